// The RC low-pass as a block FIR filter over the sampled RC impulse, which gives the GetWave block
// filter its RC tail. The kernel is the impulse response of GetWave's one-pole, (1 - a) a^i with
// a = exp(-dt / rc), whose gain at DC is 1: both filter paths equalise a channel alike.
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/obj.h"
#include "foundation/owned.h"
#include "models/ffe_ami.h"
#include "numerics/blkflt.h"

namespace {}  // namespace

int ffe_rc_filter_block(double dt, double rc, double *samples, int64_t n) {
  if (!(dt > 0) || !(rc > 0) || !samples || !(dt / rc <= 1) || n < 1) return 0;
  const double gain = -std::expm1(-dt / rc);  // 1 - a, exact also for rc far above dt
  std::vector<double> kernel(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i)
    kernel[static_cast<size_t>(i)] = gain * std::exp(-static_cast<double>(i) * dt / rc);
  obj_owned<blkflt> filter(blkflt_new(0.0, kernel.data(), n));
  if (!filter) return 0;
  return blkflt_run(filter.get(), samples, n);
}
