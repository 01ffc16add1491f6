// Helpers shared by the dfecdr tests: a scratch folder, file reading, owning handles of the CDR
// and DFE records, a CDR made to look measured, and the count of open files.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "dfecdr/cdr.h"
#include "dfecdr/dfe.h"

namespace dfecdr_test {

// A fresh folder under the system temp folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    static std::atomic<int> serial{0};
    path_ = std::filesystem::temp_directory_path() /
            ("dfecdr_test_" + std::to_string(::getpid()) + "_" + std::to_string(serial++));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  std::string path(const std::string &name) const { return (path_ / name).string(); }
  std::string write(const std::string &name, const std::string &content) const {
    std::ofstream(path_ / name, std::ios::binary) << content;
    return path(name);
  }

 private:
  std::filesystem::path path_;
};

struct CdrDeleter {
  void operator()(cdr_state *c) const { cdr_free(c); }
};
using Cdr = std::unique_ptr<cdr_state, CdrDeleter>;

struct DfeDeleter {
  void operator()(dfe_state *d) const { dfe_free(d); }
};
using Dfe = std::unique_ptr<dfe_state, DfeDeleter>;

// Gives the CDR a measured range of vmin .. vmax on its voltage grid, as the end of the measuring
// window does.
inline void set_measured(cdr_state *c, double vmin, double vmax) {
  c->thr_value = c->v_pts / 2;
  c->thr = &c->thr_value;
  c->v_max = c->v_pts - 1;
  c->vmin = vmin;
  c->vmax = vmax;
  c->vrange = vmax - vmin;
}

// Number of file descriptors the process holds open.
inline int open_fd_count() {
  int n = 0;
  if (DIR *d = opendir("/proc/self/fd")) {
    while (readdir(d) != nullptr) ++n;
    closedir(d);
  }
  return n;
}

inline std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace dfecdr_test
