/*
 * Drives the adaptation of the linear equaliser modules and keeps their records' codes in step.
 * For each block the adapt step feeds the sampler, then either updates the recursive filter or
 * moves the csv selection by the decision taken, and the new setting goes to the parent record, to
 * the tree's "code" entry or to both. The size functions turn a number of UIs into samples for the
 * preferred sub-block. Registration must have linked the module tree to its record, since the code
 * updates reach the record through that link.
 */
#include "extensions/rxmod_lti.h"

#include <cstdio>

#include "channel/npul.h"
#include "extensions/adapt_size.h"
#include "extensions/rxmod_links.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/num.h"
#include "foundation/owned.h"
#include "foundation/root.h"
#include "foundation/sat.h"
#include "foundation/str.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "models/rx_chain.h"
#include "models/rxlti.h"
#include "models/sampadapt.h"

namespace {

constexpr int64_t kDefaultUis = 128;

tnode *tree_of(void *component) {
  return static_cast<tnode *>(rxmod_component(static_cast<rxmod *>(component)));
}

int64_t int_in(tnode *tree, const char *name) {
  return sat_i64(tree_value_number(tree_find(tree, name)));
}

// The UIs of a preferred sub-block: the module layer's adapt size when its settings give one,
// else "preferred_size", else kDefaultUis.
int64_t preferred_uis(tnode *tree) {
  int64_t uis = 0;
  if (tree_find(tree, "adapt_size") || tree_find(tree, "adapt_voter"))
    uis = adapt_size_voter(tree, nullptr);
  if (uis <= 0) uis = int_in(tree, "preferred_size");
  return uis > 0 ? uis : kDefaultUis;
}

// Walks the string values from the first one; a list shorter than index + 1 gives NULL, which
// callers take as not set.
const char *text_value_at(tnode *list, int index) {
  tnode *cursor = nullptr;
  const char *text = tree_first_string(list, &cursor);
  for (int i = 0; text && i < index; ++i) text = tree_next_string(&cursor);
  return text;
}

// The record's code range and current code from the module's setting: a grid's index range, or
// the current "sel".
void follow_setting(tnode *tree) {
  // The values are read by position: low, high, then index. An index takes precedence over "sel",
  // and a range with both ends is applied with or without one.
  tnode *range = tree_find_path(tree, "sel_range");
  const char *low = text_value_at(range, 0), *high = text_value_at(range, 1);
  const char *index = text_value_at(range, 2);
  if (low && high) rxmod_set_parent_range(tree, sat_i32(num_parse(low)), sat_i32(num_parse(high)));
  if (index) {
    rxmod_set_parent_code(tree, sat_i32(num_parse(index)));
    return;
  }
  if (const char *sel = tree_value_text(tree_find(tree_find_path(tree, "params"), "sel")))
    rxmod_set_parent_code(tree, sat_i32(num_parse(sel)));
}

// The selection report of a new csv selection.
void report_selection(tnode *tree, int32_t code) {
  text_owned sel(str_printf("%ld", long{code}));
  if (!sel) return;
  const char *name = tree_name(tree);
  std::printf("%s new sel=%s\n", name, sel.get());
  rx_lti_state *state = rx_lti_get_state(tree);
  const char *path = tree_value_text(tree_find(tree, "adapt_cte_sel_file"));
  if (!state || !path || str_icmp(path, "nil") == 0) return;
  // Opened at the first reported selection and kept in the state, so the "w" mode truncates the
  // file once and later reports follow on.
  if (!state->trace && !(state->trace = file_open(path, "w"))) return;
  const double time = rxmod_find_clktime(tree);
  if (time >= 0) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    text_owned when(str_printf(precision_format(tree), time));
#pragma GCC diagnostic pop
    std::fprintf(state->trace, "%s %s\n", when ? when.get() : "", sel.get());
  } else {
    std::fprintf(state->trace, "%s new sel=%s\n", name, sel.get());
  }
  // Flushed per report, so the trace can be read while the run is still going.
  std::fflush(state->trace);
}

}  // namespace

// Returns 1 only when a new selection took effect. With "sel" 7, a decision of +1 and a range of 0
// to 7, the move to 8 is refused and everything stays as it was.
int rxmod_blkflt_select(tnode *tree) {
  const int decision = rx_lti_increment(tree);
  if (decision == 0) return 0;
  int32_t low = 0, high = 0;
  if (!rx_csv_sel_range(tree, &low, &high)) return 0;
  tnode *params = tree_find_path(tree, "params");
  // Added in 64 bits, so a saturated "sel" plus the decision cannot overflow before the range
  // check.
  const int64_t moved =
      int64_t{sat_i32(tree_value_number(tree_find(params, "sel")))} + int64_t{decision};
  if (moved < low || moved > high) return 0;
  const auto code = static_cast<int32_t>(moved);
  const int queued = int_in(tree, "adapt_replaceimp_cont") != 0 ? 1 : 0;
  if (!rx_csv_select(tree, code, queued)) return 0;
  rxmod_set_parent_code(tree, code);
  text_owned text(str_printf("%ld", long{code}));
  // This is the text that the "code" broadcast returns, so other modules see the new selection
  // from here on.
  if (text) tree_set_child_value(tree, "code", text.get());
  report_selection(tree, code);
  return 1;
}

int rxmod_lti_adapt(void *component, double *wave, int64_t n, double *clock, char ** /*io*/,
                    rx_stage * /*stage*/) {
  tnode *tree = tree_of(component);
  if (!tree || !wave) return 0;
  sampadapt *sampler = rx_lti_sampler(tree);
  // A module without a sampler has nothing to adapt, which counts as success.
  if (!sampler) return 1;
  rx_sampler_set_code(tree);
  // The module's record owns the sampler during its step: the steps that read the chain's
  // publications reach the chain, and the module's code and code range, through it.
  obj_set_owner(sampler, component);
  sampadapt_update(sampler, wave, n, clock, nullptr);
  if (rx_lti_state *state = rx_lti_get_state(tree)) {
    if (n > 0) state->samples = sat_add64(state->samples, n);
    // Derived from the running total instead of being summed per block, so partial UIs are not
    // lost: two blocks of 1000 samples at 32 per UI give 62, not 31 + 31 plus a dropped rest.
    if (state->lbitp != 0) state->uis = state->samples / state->lbitp;
  }
  // Counted before the filter update or selection, giving the report at the end a baseline for
  // aborts added since.
  const int32_t aborts = log_abort_count(tree);
  tnode *cursor = nullptr;
  const bool recursive = tree_first_userdata(tree_find_path(tree, "td"), &cursor) != nullptr;
  if (recursive) {
    if (rx_lti_update(tree)) follow_setting(tree);
  } else {
    rxmod_blkflt_select(tree);
  }
  rx_sweep_setup(tree, 0);
  rx_report_adapt_aborts(component, aborts);
  return 1;
}

// The block length is ignored. With "lbitp" 32 and no size settings the result is 32 * 128 = 4096
// samples.
int64_t rxmod_lti_setsize(void *component, int64_t /*n*/) {
  tnode *tree = tree_of(component);
  if (!tree) return 0;
  const int64_t lbitp = sat_i64(tree_value_number(tree_find_path(tree, "lbitp")));
  return sat_mul64(lbitp, preferred_uis(tree));
}

int64_t rxmod_nlcte_setsize(void *component, int64_t /*n*/) {
  tnode *tree = tree_of(component);
  // With adaptation off the module states no preferred size and returns 0.
  if (!tree || int_in(tree, "adapt_on") == 0) return 0;
  return sat_mul64(npul_in_bitres(tree), preferred_uis(tree));
}

int rxmod_lti_registered(const rx_section_args *args, rxmod *record) {
  auto *tree = static_cast<tnode *>(rxmod_component(record));
  // The link comes first because the two calls below find the record through it. follow_setting
  // runs last, so a grid range or "sel" overrides what "code" and "codemax" gave.
  if (!rxmod_set_parent(tree, args->section)) return 0;
  if (rx_lti_state *state = rx_lti_get_state(tree)) state->adapt_size = adapt_size_voter(tree, nullptr);
  rxmod_publish_code(tree);
  follow_setting(tree);
  return 1;
}
