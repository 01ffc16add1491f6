#include "extensions/ffe_scalef.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

#include "foundation/num.h"
#include "foundation/obj.h"
#include "foundation/owned.h"
#include "foundation/str.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "foundation/tree_text.h"
#include "models/ffe_ami.h"
#include "models/ffe_state.h"

namespace {

constexpr char kScalefKeyword[] = "scalef";

// 1 when the impulse has a shape the model accepts, so that a scaled copy of it can be made.
bool impulse_in_reach(const double *impulse, int64_t row_size, int64_t aggressors) {
  return impulse && row_size >= 1 && aggressors >= 0 && aggressors < kFfeMaxImpulseElements &&
         row_size <= kFfeMaxImpulseElements / (aggressors + 1);
}

}  // namespace

double ffe_take_scalef(tnode *root) {
  tnode *found = nullptr;
  tnode *cursor = nullptr;
  for (tnode *child = tree_first_sublist(root, &cursor); child && !found;
       child = tree_next_sublist(&cursor))
    found = tree_find(child, kScalefKeyword);
  if (!found) return 1.0;
  const char *text = tree_value_text(found);
  const double gain = text ? num_parse(text) : NAN;
  tree_remove(static_cast<tnode *>(obj_owner(found)), found);
  // A gain of 0 would erase the channel: like an absent one it is 1, as the model's numbers take
  // their defaults at 0.
  return std::isfinite(gain) && gain != 0.0 ? gain : 1.0;
}

int ffe_apply_scalef(double *impulse, int64_t row_size, int64_t aggressors, double dt,
                     double bit_time, const char *parameters, char **parameters_out, void **handle,
                     char **msg) {
  if (msg) *msg = nullptr;
  // The model receives the text without "scalef"; text that gives no tree goes on as it is, for
  // the model to report.
  double gain = 1.0;
  text_owned edited;
  const char *text = parameters;
  if (obj_owned<tnode> tree(parameters ? tree_parse(parameters) : nullptr); tree) {
    gain = ffe_take_scalef(tree.get());
    edited.reset(tree_to_line(tree.get()));
    if (!edited) {
      if (msg) *msg = str_dup("korvex: no memory for the parameter text");
      return 0;
    }
    text = edited.get();
  }
  if (!impulse_in_reach(impulse, row_size, aggressors))
    return ffe_ami_init(impulse, row_size, aggressors, dt, bit_time, text, parameters_out, handle,
                        msg, 0);
  const int64_t count = row_size * (aggressors + 1);
  std::vector<double> scaled;
  try {
    scaled.assign(impulse, impulse + count);
  } catch (const std::bad_alloc &) {
    if (msg) *msg = str_dup("korvex: no memory for the scaled impulse");
    return 0;
  }
  if (gain != 1.0)
    for (double &x : scaled) x *= gain;
  const int result = ffe_ami_init(scaled.data(), row_size, aggressors, dt, bit_time, text,
                                  parameters_out, handle, msg, 0);
  std::copy(scaled.begin(), scaled.end(), impulse);
  if (handle) ffe_state_set_input_scale(ffe_state_from_handle(*handle), gain);
  return result;
}
