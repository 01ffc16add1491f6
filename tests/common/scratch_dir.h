// A fresh folder under the temporary directory, removed with everything in it at the end of the
// scope; tests write their scratch files there.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/file_text.h"

namespace korvex_test {

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "korvex-test-XXXXXX").string();
    if (mkdtemp(pattern.data())) path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir &) = delete;
  ScratchDir &operator=(const ScratchDir &) = delete;

  // The folder itself.
  const std::string &path() const { return path_; }

  // Path of a file name inside the folder.
  std::string file(const char *name) const { return path_ + "/" + name; }

  // Writes text as the whole file name inside the folder; returns its path.
  std::string write(const char *name, const std::string &text) const {
    std::string path = file(name);
    write_text(path, text);
    return path;
  }

 private:
  std::string path_;
};

}  // namespace korvex_test
