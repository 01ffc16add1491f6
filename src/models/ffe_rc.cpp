// The RC low-pass of the FFE model's statistical mode, kept apart: it is the one step that runs a
// block FIR filter. Until the numerical core carries the block FIR filter (KORVEX_HAVE_BLKFLT,
// set by the build when numerics/blkflt.h exists), it refuses every request and leaves the
// samples as they are.
#include <cmath>
#include <cstdint>
#include <vector>

#include "foundation/obj.h"
#include "models/ffe_ami.h"

#ifdef KORVEX_HAVE_BLKFLT
#include "numerics/blkflt.h"
#endif

int ffe_rc_filter_block(double dt, double rc, double *samples, int64_t n) {
  if (!(dt > 0) || !(rc > 0) || !samples || !(dt / rc <= 1) || n < 1) return 0;
#ifdef KORVEX_HAVE_BLKFLT
  std::vector<double> kernel(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i)
    kernel[static_cast<size_t>(i)] = dt / rc * std::exp(-static_cast<double>(i) * dt / rc);
  blkflt *filter = blkflt_new(0.0, kernel.data(), n);
  if (!filter) return 0;
  const int result = blkflt_run(filter, samples, n);
  obj_release(filter);
  return result;
#else
  return 0;
#endif
}
