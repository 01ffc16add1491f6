/*
 * Turns a channel's impulse response into energy figures and files them in the channel tree
 * together with the matrix they came from. Recording checks the bit period, the time step and the
 * impulse before it creates the label's list, then attaches the matrix and appends the figures as
 * text. The lookups walk the same path without creating it, so they find a matrix only after a
 * recording under that label.
 */
#include "engine/snrstat.h"

#include <cmath>
#include <cstdint>
#include <string>

#include "channel/pulse_metrics.h"
#include "engine/chan_state.h"
#include "engine/chan_tree_impl.h"
#include "foundation/owned.h"
#include "foundation/root.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "foundation/tree_text.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_access.h"
#include "stimulus/stim_compile.h"

namespace {

using engine_impl::format_double;

// root/"snrstat"/"signoise"/label (found exactly), created when create is set.
tnode *label_list(tnode *node, const char *label, bool create) {
  tnode *root = tree_root(node);
  if (!root || !label || !*label) return nullptr;
  if (!create) return tree_find_pathv(root, "snrstat", "signoise", label, nullptr);
  return tree_get_or_add(tree_get_or_add(tree_get_or_add(root, "snrstat"), "signoise"), label);
}

void put(tnode *list, const char *name, const std::string &text) {
  tree_append_string(tree_get_or_add(list, name), text.c_str());
}

}  // namespace

double chan_step_dc(void *node) {
  tlmx *impulse = chan_impulse(node);
  const double *column = mx_col(impulse, 0);
  if (!column) return 0.0;
  double sum = 0.0;
  for (int32_t i = 0; i < tlmx_rows(impulse); ++i) sum += column[i];
  return sum * chan_dt_value(node);
}

int snrstat_signoise(tnode *node, const char *label) {
  if (!node || !label || !*label) return 0;
  obj_owned<tlmx> bitp_row(stim_bitp_row(node));
  const double bitp = bitp_row ? tlmx_get(bitp_row.get(), 0, 0) : 0.0;
  const double dt = chan_dt_value(node);
  if (!(bitp > 0.0) || !(dt > 0.0)) return 0;
  obj_owned<tlmx> table(chan_impulse_with_time(node));
  if (!table) return 0;
  tnode *list = label_list(node, label, true);
  if (!list) return 0;

  double s = 0.0;
  double n = 0.0;
  double x = 0.0;
  // The cast drops the fraction: a 100 ps bit at a 3 ps step gives 33 samples per bit.
  const auto spu = static_cast<int64_t>(bitp / dt);
  pulse_energy_fractions(table.get(), bitp, spu, &s, &n, &x);
  // Column 0 is time and column 1 the primary, so a third column means at least one aggressor.
  const bool aggressors = tlmx_cols(table.get()) > 2;

  const int32_t before = tree_child_count(list);
  tlmx *kept = table.get();
  // An unchanged child count means the matrix was not attached; table still owns it and frees it
  // on return.
  if (tree_child_count(tree_add_userdata(list, kept, obj_release)) == before) return 0;
  // The smart pointer lets go only after the attach, because the list now releases the matrix;
  // holding on would free it twice.
  obj_set_owner(table.release(), list);

  const char *number = num_format();
  put(list, "stepresponse", format_double(precision_format(node), chan_step_dc(node)));
  put(list, "signal", format_double(number, s));
  put(list, "noise", format_double(number, n));
  if (aggressors) put(list, "xtk", format_double(number, x));
  // With s = 0.8 and n = 0.2, snr is 4 and nir is 0.2.
  put(list, "snr", format_double(number, s / n));
  put(list, "nir", format_double(number, n / (s + n)));
  if (aggressors) {
    put(list, "snr_with_xtk", format_double(number, s / (n + x)));
    put(list, "nir_with_xtk", format_double(number, (n + x) / (n + x + s)));
  }
  return 1;
}

tlmx *snrstat_imp(tnode *node, const char *label) {
  tnode *cursor = nullptr;
  for (void *data = tree_first_userdata(label_list(node, label, false), &cursor); data;
       data = tree_next_userdata(&cursor))
    if (obj_class(data) == kClassMatrix) return static_cast<tlmx *>(data);
  return nullptr;
}

tlmx *snrstat_imp_ref(tnode *node) { return tlmx_copy(snrstat_imp(node, "ref")); }

tlmx *snrstat_imp_postami(tnode *node) { return tlmx_copy(snrstat_imp(node, "postami")); }
