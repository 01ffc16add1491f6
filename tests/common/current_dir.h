// Makes a folder the process's current directory for the lifetime of the object and goes back to
// the one that was current before, so that tests of relative paths leave the suite where it was.
#pragma once

#include <filesystem>
#include <string>

namespace korvex_test {

class CurrentDir {
 public:
  explicit CurrentDir(const std::string &folder) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~CurrentDir() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
  }
  CurrentDir(const CurrentDir &) = delete;
  CurrentDir &operator=(const CurrentDir &) = delete;

 private:
  std::filesystem::path previous_;
};

}  // namespace korvex_test
