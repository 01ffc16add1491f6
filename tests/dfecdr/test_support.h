// Helpers shared by the dfecdr tests: the suite's scratch folder and file reading, owning handles
// of the CDR and DFE records, a CDR made to look measured, and the count of open files.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "common/scratch_dir.h"
#include "dfecdr/cdr.h"
#include "dfecdr/dfe.h"

namespace dfecdr_test {

// The scratch folder and file reading of the whole suite.
using TempDir = korvex_test::ScratchDir;
using korvex_test::read_text;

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

}  // namespace dfecdr_test
