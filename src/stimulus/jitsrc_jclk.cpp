/*
 * Builds jitter clock items and adds them to a jitter-source list. Apart from the ppm builder,
 * which converts its value and forwards, a builder clears *item_out, checks its arguments, makes
 * an item under a local owner, configures it and passes it to append_built. The item stays with
 * that local owner until the list has taken it, so an early return releases it and gives back the
 * caller's list.
 */
#include "stimulus/jitsrc_jclk.h"

#include <cmath>
#include <utility>

#include "foundation/list.h"
#include "foundation/owned.h"
#include "numerics/tlmx.h"
#include "stimulus/jclk.h"

namespace {

// `jclk_jitter_at` as the list's jitter-at operation.
double jclk_item_jitter(void *item, double t) {
  return jclk_jitter_at(static_cast<jclk *>(item), t);
}

// NaN fails the comparison and infinity fails isfinite, so both are refused along with zero and
// negative values.
bool positive(double x) { return x > 0.0 && std::isfinite(x); }

int32_t item_count(const jitsrc_list *jl) { return jl ? list_count(jl->items) : 0; }

// Appends a configured item; on failure releases it and hands back jl. *item_out receives the
// item that was appended, else NULL.
jitsrc_list *append_built(jitsrc_list *jl, obj_owned<jclk> item, jclk **item_out) {
  if (item_out) *item_out = nullptr;
  if (!item) return jl;
  // A failed append hands back the same list, so a non-NULL result proves nothing; only the count
  // shows success. With 3 items before, 4 after means appended and 3 means refused. A NULL list
  // counts as 0.
  const int32_t before = item_count(jl);
  jitsrc_list *result = jitsrc_append(jl, item.get());
  if (!result || item_count(result) == before) return jl;
  // The pointer is read before release() empties the owner.
  if (item_out) *item_out = item.get();
  item.release();  // the list holds its release now
  return result;
}

// A fresh item of period T, or an empty pointer.
obj_owned<jclk> new_item(double T) { return obj_owned<jclk>(jclk_new(T, nullptr)); }

}  // namespace

jitsrc_list *jitsrc_append(jitsrc_list *jl, jclk *item) {
  if (!item) return jl;
  return jitsrc_append(jl, static_cast<void *>(item), jclk_item_jitter);
}

jitsrc_list *jitsrc_add_sine_ui(jitsrc_list *jl, double T, double a, double f, double degrees,
                                jclk **item_out) {
  if (item_out) *item_out = nullptr;
  if (!positive(T)) return jl;
  obj_owned<jclk> item = new_item(T);
  if (!jclk_set_sine_ui(item.get(), a, f, degrees)) return jl;
  return append_built(jl, std::move(item), item_out);
}

jitsrc_list *jitsrc_add_sine_noise(jitsrc_list *jl, double A, double f, double degrees,
                                   jclk **item_out) {
  if (item_out) *item_out = nullptr;
  if (!positive(A) || !positive(f)) return jl;
  // Half a tone cycle: f = 1e9 gives a period of 5e-10. The check on f above keeps the divisor
  // from being zero.
  obj_owned<jclk> item = new_item(1.0 / (2.0 * f));
  if (!jclk_set_sine_noise(item.get(), A, f, degrees)) return jl;
  return append_built(jl, std::move(item), item_out);
}

jitsrc_list *jitsrc_add_pdf(jitsrc_list *jl, double T, tlmx *table, int absolute, jclk **item_out) {
  if (item_out) *item_out = nullptr;
  // With absolute set, T is not checked and reaches new_item as given.
  if (tlmx_cols(table) < 2 || (!absolute && !positive(T))) return jl;
  obj_owned<jclk> item = new_item(T);
  if (!jclk_set_pdf(item.get(), table, 1, absolute)) return jl;
  return append_built(jl, std::move(item), item_out);
}

jitsrc_list *jitsrc_add_pdf_node(jitsrc_list *jl, double T, tnode *entry, int absolute,
                                 jclk **item_out) {
  if (item_out) *item_out = nullptr;
  if (!entry || (!absolute && !positive(T))) return jl;
  obj_owned<jclk> item = new_item(T);
  if (!jclk_set_pdf_node(item.get(), entry, absolute)) return jl;
  return append_built(jl, std::move(item), item_out);
}

jitsrc_list *jitsrc_add_dcd(jitsrc_list *jl, double T, double d, jclk **item_out) {
  if (item_out) *item_out = nullptr;
  if (!positive(T) || !positive(d)) return jl;
  obj_owned<jclk> item = new_item(T);
  // d is a fraction of the period, so d = 0.05 at T = 1e-10 sets 5e-12.
  if (!jclk_set_dcd(item.get(), d * T)) return jl;
  return append_built(jl, std::move(item), item_out);
}

jitsrc_list *jitsrc_add_ami_rj(jitsrc_list *jl, double T, tnode *entry, jclk **item_out) {
  if (item_out) *item_out = nullptr;
  if (!positive(T) || !entry) return jl;
  obj_owned<jclk> item = new_item(T);
  if (!jclk_set_ami_rj(item.get(), entry)) return jl;
  return append_built(jl, std::move(item), item_out);
}

jitsrc_list *jitsrc_add_freq_offset(jitsrc_list *jl, double T, double df, jclk **item_out) {
  if (item_out) *item_out = nullptr;
  // Zero and negative offsets pass; only NaN and infinities are refused.
  if (!positive(T) || !std::isfinite(df)) return jl;
  obj_owned<jclk> item = new_item(T);
  if (!jclk_set_freq_offset(item.get(), df)) return jl;
  return append_built(jl, std::move(item), item_out);
}

jitsrc_list *jitsrc_add_ppm(jitsrc_list *jl, double T, double ppm, jclk **item_out) {
  if (item_out) *item_out = nullptr;
  if (!positive(T)) return jl;
  // 100 ppm at T = 1e-10 gives 1e-4 / 1e-10 = 1e6 Hz. A ppm that is not finite is refused by the
  // callee's check on df.
  return jitsrc_add_freq_offset(jl, T, ppm * 1e-6 / T, item_out);
}
