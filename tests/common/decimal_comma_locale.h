// Puts the process's LC_NUMERIC into a decimal-comma locale for the lifetime of the object, as an
// AMI host may do, so that tests can show that numbers are still read and written with a '.'.
// When the machine has no such locale compiled, one is built once per process with localedef
// into a scratch folder (the locale sources come with Debian's "locales" package).
#pragma once

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace korvex_test {

class DecimalCommaLocale {
 public:
  DecimalCommaLocale() {
    const char *current = std::setlocale(LC_NUMERIC, nullptr);
    previous_ = current ? current : "C";
    active_ = try_locales() || (build_locale() && try_locales());
  }
  ~DecimalCommaLocale() { std::setlocale(LC_NUMERIC, previous_.c_str()); }
  DecimalCommaLocale(const DecimalCommaLocale &) = delete;
  DecimalCommaLocale &operator=(const DecimalCommaLocale &) = delete;

  // true when LC_NUMERIC now writes a decimal comma.
  bool active() const { return active_; }

 private:
  static bool try_locales() {
    for (const char *name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "de_DE"}) {
      if (std::setlocale(LC_NUMERIC, name) && std::strcmp(std::localeconv()->decimal_point, ",") == 0)
        return true;
    }
    return false;
  }

  // Compiles de_DE.UTF-8 into a scratch folder and points LOCPATH at it.
  static bool build_locale() {
    static std::string folder = [] {
      std::string pattern = (std::filesystem::temp_directory_path() / "korvex-locale-XXXXXX").string();
      if (!mkdtemp(pattern.data())) return std::string();
      std::string command = "localedef -i de_DE -f UTF-8 '" + pattern + "/de_DE.UTF-8' >/dev/null 2>&1";
      if (std::system(command.c_str()) != 0 &&
          !std::filesystem::exists(pattern + "/de_DE.UTF-8/LC_NUMERIC")) {
        std::filesystem::remove_all(pattern);
        return std::string();
      }
      return pattern;
    }();
    static struct Cleanup {
      ~Cleanup() {
        std::error_code ignored;
        if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
      }
    } cleanup;
    if (folder.empty()) return false;
    setenv("LOCPATH", folder.c_str(), 1);
    return true;
  }

  std::string previous_;
  bool active_ = false;
};

}  // namespace korvex_test
