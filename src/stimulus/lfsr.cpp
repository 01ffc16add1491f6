#include "stimulus/lfsr.h"

#include <algorithm>
#include <cmath>

#include "foundation/rbmap.h"
#include "foundation/sat.h"
#include "numerics/tlmx.h"
#include "stimulus/ringbuf.h"

namespace {

// Comparator of the tap set's int32 keys.
int tap_compare(const void *a, const void *b) {
  int32_t x = *static_cast<const int32_t *>(a);
  int32_t y = *static_cast<const int32_t *>(b);
  return (x > y) - (x < y);
}

void drop_taps(lfsr_reg *reg) {
  obj_release(reg->taps);
  reg->taps = nullptr;
  mem_free(reg->tap_array);
  reg->tap_array = nullptr;
  reg->tap_count = 0;
}

// The tap array from the tap set, ascending. 1; 0 when out of memory.
int cache_taps(lfsr_reg *reg) {
  int32_t count = rbmap_count(reg->taps);
  if (count == 0) return 1;
  reg->tap_array = static_cast<int32_t *>(mem_calloc(count, sizeof(int32_t)));
  if (!reg->tap_array) return 0;
  rbnode *cursor = nullptr;
  int32_t n = 0;
  for (void *key = rbmap_first(reg->taps, &cursor); key && n < count; key = rbmap_next(&cursor))
    reg->tap_array[n++] = *static_cast<const int32_t *>(key);
  std::sort(reg->tap_array, reg->tap_array + n);
  reg->tap_count = n;
  return 1;
}

// The feedback f = cell[0] XOR cell[t1] XOR ... XOR input, pushed over the oldest cell. The cells
// are read straight from the ring: cell k lies k slots after the write position, wrapped once.
int32_t feed(lfsr_reg *reg, int32_t input) {
  auto *cells = reinterpret_cast<int32_t *>(reg->cells->storage);
  const int32_t length = reg->length;
  const int32_t oldest = reg->cells->write_pos / static_cast<int32_t>(sizeof(int32_t));
  int32_t f = cells[oldest] ^ input;
  for (int32_t i = 0; i < reg->tap_count; ++i) {
    int32_t at = oldest + reg->tap_array[i];
    if (at >= length) at -= length;
    f ^= cells[at];
  }
  ringbuf_push(reg->cells, &f);
  return f;
}

// The largest value of column 0, or NaN for an empty column or one without numbers.
double column_max(tlmx *column) {
  double largest = std::nan("");
  for (int32_t row = 0; row < tlmx_rows(column); ++row) {
    double v = tlmx_get(column, row, 0);
    if (std::isnan(largest) || v > largest) largest = v;
  }
  return largest;
}

}  // namespace

lfsr_reg *lfsr_reg_new(uint32_t seed, int64_t length) {
  if (length < 1 || length > kLfsrMaxLength) return nullptr;
  auto *reg = static_cast<lfsr_reg *>(mem_calloc(1, sizeof(lfsr_reg)));
  if (!reg) return nullptr;
  obj_set_hooks(reg, lfsr_reg_free);
  reg->length = static_cast<int32_t>(length);
  reg->cells = ringbuf_new(length, sizeof(int32_t));
  if (!reg->cells) {
    obj_release(reg);
    return nullptr;
  }
  if (seed == 0) seed = 1;
  for (int32_t k = 0; k < reg->length; ++k) {
    int32_t bit = k < 32 ? static_cast<int32_t>((seed >> k) & 1u) : 0;
    ringbuf_push(reg->cells, &bit);
  }
  return reg;
}

void lfsr_reg_free(void *rec) {
  auto *reg = static_cast<lfsr_reg *>(rec);
  if (!reg) return;
  obj_release(reg->cells);
  drop_taps(reg);
  mem_free(reg);
}

int lfsr_reg_set_taps(lfsr_reg *reg, tlmx *column) {
  if (!reg) return 0;
  drop_taps(reg);
  for (int32_t row = 0; row < tlmx_rows(column); ++row) {
    int32_t tap = sat_i32(tlmx_get(column, row, 0));
    if (tap <= 0 || tap >= reg->length) continue;
    // The entry made or the equal one already there; NULL only when out of memory.
    rbnode *entry = nullptr;
    rbmap *taps =
        rbmap_add_node(reg->taps, &tap, sizeof(tap), tap_compare, nullptr, nullptr, &entry);
    if (!taps || !entry) {
      if (!reg->taps) obj_release(taps);
      drop_taps(reg);
      return 0;
    }
    reg->taps = taps;
  }
  if (!cache_taps(reg)) {
    drop_taps(reg);
    return 0;
  }
  return 1;
}

lfsr_reg *lfsr_reg_from_poly(uint32_t seed, tlmx *column) {
  double largest = column_max(column);
  if (std::isnan(largest)) return nullptr;
  int32_t length = sat_i32(largest);
  lfsr_reg *reg = lfsr_reg_new(seed, length);
  if (!reg) return nullptr;
  // The middle taps: every value but 1 and L (values outside 0 < t < L are dropped by the set).
  int32_t rows = tlmx_rows(column);
  tlmx *middle = tlmx_new(rows, 1, 0, nullptr);
  if (!middle || !middle->data) {
    obj_release(middle);
    obj_release(reg);
    return nullptr;
  }
  for (int32_t row = 0; row < rows; ++row) {
    int32_t tap = sat_i32(tlmx_get(column, row, 0));
    tlmx_set(middle, row, 0, tap == 1 || tap == length ? 0.0 : static_cast<double>(tap));
  }
  int ok = lfsr_reg_set_taps(reg, middle);
  obj_release(middle);
  if (!ok) {
    obj_release(reg);
    return nullptr;
  }
  return reg;
}

int lfsr_reg_set_sidestream(lfsr_reg *reg) {
  if (!reg) return 0;
  reg->sidestream = 1;
  return 1;
}

int lfsr_reg_step(lfsr_reg *reg) {
  if (!reg) return 0;
  return feed(reg, 0);
}

int lfsr_reg_scramble_bit(lfsr_reg *reg, int d) {
  if (!reg) return 0;
  int32_t data = d != 0 ? 1 : 0;
  if (!reg->sidestream) return feed(reg, data);
  feed(reg, 0);
  return data ^ *static_cast<const int32_t *>(ringbuf_oldest(reg->cells, nullptr));
}

tlmx *lfsr_reg_to_column(lfsr_reg *reg) {
  if (!reg) return nullptr;
  tlmx *column = tlmx_new(reg->length, 1, 0, nullptr);
  if (!column || !column->data) {
    obj_release(column);
    return nullptr;
  }
  for (int32_t k = 0; k < reg->length; ++k)
    tlmx_set(column, k, 0, *static_cast<const int32_t *>(ringbuf_at(reg->cells, k, nullptr)));
  return column;
}
