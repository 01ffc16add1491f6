// Feeds arbitrary bytes to the network-file reader (Touchstone, keyword files, plain tables). The
// first byte chooses the DC anchor and whether the table read goes on through the network algebra
// (Y parameters, reflections removed, magnitude and phase). A text the Touchstone normaliser takes
// must read into a real network table of 1 + 2 N^2 columns with N within the port bound; the
// keyword normaliser runs on the same bytes. Everything must be released (the leak checker
// watches).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "channel/nwk.h"
#include "channel/tlmx_pairs.h"
#include "channel/touchstone.h"
#include "foundation/obj.h"
#include "foundation/stream.h"

namespace {

stream *bytes_stream(const uint8_t *data, size_t size) {
  stream *s = stream_new(nullptr);
  for (size_t i = 0; s && i < size; ++i) stream_putc(data[i], s);
  return s;
}

[[noreturn]] void fail(const char *what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

void exercise(tlmx *table) {
  tlmx *y = nwk_to_yparam(table);
  obj_release(y);
  tlmx *zeroed = nwk_zero_diagonal(table);
  obj_release(zeroed);
  tlmx *magphase = tlmx_magphase(table, 1);
  tlmx *back = tlmx_magphase_to_ri(magphase);
  obj_release(back);
  obj_release(magphase);
}

// A normalised text must give a network table.
void check_normalised(stream *normalised, tlmx *table) {
  if (!normalised) return;
  obj_release(normalised);
  const int32_t ports = nwk_port_count(table);
  if (!table || ports < 1 || ports > kTouchstoneMaxPorts || tlmx_is_complex(table))
    fail("a normalised network text did not read into a network table");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const int dc_anchor = data[0] & 1;
  const bool algebra = (data[0] & 2) != 0;
  stream *s = bytes_stream(data + 1, size - 1);
  tlmx *table = touchstone_read(s, dc_anchor);
  if (algebra) exercise(table);
  stream *touchstone = touchstone_normalise(s);
  if (!dc_anchor) {
    check_normalised(touchstone, table);
  } else {
    obj_release(touchstone);
  }
  stream *keyword = netkw_normalise(s, nullptr);
  obj_release(keyword);
  obj_release(table);
  obj_release(s);
  return 0;
}
