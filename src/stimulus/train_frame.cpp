#include "stimulus/train_frame.h"

#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include "foundation/num.h"
#include "foundation/owned.h"
#include "foundation/sat.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "foundation/tree_text.h"
#include "numerics/tlmx.h"
#include "stimulus/bit_list.h"
#include "stimulus/lfsr.h"

namespace {

// Appends text to list as a string value; false when it could not be made.
bool append_text(tnode *list, const char *text) {
  int32_t before = tree_child_count(list);
  return tree_child_count(tree_add_string(list, text)) > before;
}

// The register seed of a PRBS section: the number truncated to an integer within the 32 bits of
// the register (negative values as their two's complement), 0 counting as 1.
uint32_t prbs_seed(double value) {
  uint32_t seed = value >= 0.0 ? (value >= 4294967295.0 ? UINT32_MAX : static_cast<uint32_t>(value))
                               : static_cast<uint32_t>(sat_i32(value));
  return seed == 0 ? 1 : seed;
}

// The section's register, made from its tap values and seed and attached to the "lfsr" entry on
// first use. NULL when the values make no register or out of memory.
lfsr_reg *section_register(tnode *prbs, tnode *lfsr_entry) {
  if (void *reg = obj_attached(lfsr_entry)) return static_cast<lfsr_reg *>(reg);
  int32_t values = 0;
  tnode *cursor = nullptr;
  for (const char *text = tree_first_string(lfsr_entry, &cursor); text;
       text = tree_next_string(&cursor))
    ++values;
  obj_owned<tlmx> taps(values > 0 ? tlmx_new_checked(values, 1, 0, nullptr, kTlmxMaxElements)
                                  : nullptr);
  if (!taps) return nullptr;
  int32_t row = 0;
  for (const char *text = tree_first_string(lfsr_entry, &cursor); text && row < values;
       text = tree_next_string(&cursor))
    tlmx_set(taps.get(), row++, 0, num_parse(text));
  uint32_t seed = prbs_seed(tree_child_number(prbs, "seed"));
  lfsr_reg *reg = lfsr_reg_from_poly(seed, taps.get());
  if (!reg) return nullptr;
  if (!obj_attach(lfsr_entry, reg, obj_release)) {
    obj_release(reg);
    return nullptr;
  }
  return reg;
}

// The bit text of parent's child name joined to *list. false when out of memory (*list then
// released and NULL), true otherwise, also when there is no such child.
bool join_section(tnode **list, tnode *parent, const char *name) {
  tnode *section = tree_find_child(parent, name);
  if (!section) return true;
  obj_owned<tnode> copy(tree_copy(section));
  if (copy) tree_set_name(copy.get(), "bits");
  obj_owned<tnode> bits(copy ? bits_from_node(copy.get()) : nullptr);
  if (!bits) {
    obj_release(*list);
    *list = nullptr;
    return false;
  }
  *list = tree_join_values(*list, bits.get(), 1);
  return *list != nullptr;
}

// The PRBS section of data joined to *list; false when out of memory (*list then released and
// NULL), true otherwise, also when there is no section or it is skipped.
bool join_prbs(tnode **list, tnode *data) {
  tnode *prbs = tree_find_child(data, "prbs");
  if (!prbs) return true;
  tnode *lfsr_entry = tree_find_child(prbs, "lfsr");
  double len = tree_child_number(prbs, "len");
  if (!lfsr_entry || !(len >= 1.0 && len <= static_cast<double>(kFramePrbsMaxLen))) return true;
  lfsr_reg *reg = section_register(prbs, lfsr_entry);
  if (!reg) return true;
  const auto count = static_cast<int64_t>(len);
  obj_owned<tnode> bits(tree_new_list("prbs"));
  bool made = bits != nullptr;
  for (int64_t n = 0; made && n < count; ++n)
    made = append_text(bits.get(), lfsr_reg_step(reg) ? "1" : "0");
  if (!made) {
    obj_release(*list);
    *list = nullptr;
    return false;
  }
  *list = *list ? tree_join_values(*list, bits.get(), 1) : bits.release();
  return *list != nullptr;
}

// The sections of the frame's "data" entry joined to *list in their fixed order.
bool join_data(tnode **list, tnode *frame) {
  tnode *data = tree_find_child(frame, "data");
  if (!data) return true;
  return join_section(list, data, "leading") && join_section(list, data, "bits") &&
         join_prbs(list, data) && join_section(list, data, "trailing");
}

}  // namespace

tnode *tree_join_values(tnode *a, tnode *b, int values_only) {
  if (!b) return a;
  if (!a) return tree_copy(b);
  auto first = values_only ? tree_first_string : tree_first_string_child;
  auto next = values_only ? tree_next_string : tree_next_string_child;
  // The texts are counted first, so that joining a list to itself ends.
  int64_t count = 0;
  tnode *cursor = nullptr;
  for (const char *text = first(b, &cursor); text; text = next(&cursor)) ++count;
  const char *text = first(b, &cursor);
  for (int64_t n = 0; n < count && text; ++n, text = next(&cursor)) {
    if (!append_text(a, text)) {
      obj_release(a);
      return nullptr;
    }
  }
  return a;
}

tnode *frame_section_bits(tnode *list, tnode *parent, const char *name) {
  join_section(&list, parent, name);
  return list;
}

tnode *frame_marker_bits(tnode *list, tnode *frame) {
  join_section(&list, frame, "marker");
  return list;
}

tnode *pattern_prbs_bits(tnode *list, tnode *data) {
  join_prbs(&list, data);
  return list;
}

tnode *frame_data_bits(tnode *list, tnode *frame) {
  join_data(&list, frame);
  return list;
}

tnode *pattern_frame_bits(tnode *pattern) {
  tnode *frame = tree_find_child(pattern, "frame");
  if (!frame) return nullptr;
  // A section that cannot be had ends the frame: no frame is handed out with a part missing.
  tnode *list = nullptr;
  if (!join_section(&list, frame, "marker") || !join_data(&list, frame)) return nullptr;
  return list;
}
