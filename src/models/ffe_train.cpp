#include "models/ffe_train.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "dfecdr/util.h"
#include "foundation/obj.h"
#include "foundation/owned.h"
#include "foundation/sat.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "foundation/tree_text.h"
#include "models/ffe_limits.h"
#include "models/ffe_params.h"
#include "models/ffe_state.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_checked.h"

namespace {

constexpr char kTapIncDec[] = "tapincdec";

tlmx *zero_column(int64_t rows) {
  if (rows < 1 || rows > kTlmxMaxElements) return nullptr;
  return tlmx_new(static_cast<int32_t>(rows), 1, 0, nullptr);
}

int64_t sat_neg(int64_t a) { return a == INT64_MIN ? INT64_MAX : -a; }

// A training keyword anywhere in the parameter tree, as a saturated integer; 0 when absent.
int64_t train_keyword(ffe_state *state, const char *name) {
  return sat_i64(ffe_real(tree_value_text(tree_find(state->params, name))));
}

// The code range of tap i: at least 0.
int64_t code_range(ffe_state *state, int64_t i) {
  return std::max<int64_t>(ffe_code_max(tlmx_at(state->widths, i), state->qffe_dec), 0);
}

// Twice the largest code range of the taps, saturating.
int64_t escalation_limit(ffe_state *state) {
  int64_t largest = 0;
  for (int64_t i = 0; i < tlmx_row_count(state->taps); ++i)
    largest = std::max(largest, code_range(state, i));
  return sat_add64(largest, largest);
}

// The step tried after s (>= 1) when s left the taps as they were: twice s, and max_step once
// that is reached, so that a request ends after at most some 64 tries whatever the code ranges
// and steps (a step of 2^31 already moves every code to the end of its range).
int64_t next_step(int64_t s, int64_t max_step) { return s > max_step / 2 ? max_step : s + s; }

// The offset of each tap from the main tap: the largest-magnitude limit's, else the model's.
int64_t main_tap(ffe_state *state) {
  return state->limits ? ffe_main_index(state->limits) : state->main_index;
}

}  // namespace

// --- requests and replies ---

tlmx *ffe_parse_tapincdec(const char *text, int64_t ntaps) {
  if (!text || ntaps < 1) return nullptr;
  obj_owned<tnode> tree(tree_parse(text));
  tnode *request = tree_find(tree.get(), kTapIncDec);
  if (!request) return nullptr;
  obj_owned<tlmx> increments(zero_column(ntaps));
  tnode *cursor = nullptr;
  int64_t i = 0;
  for (tnode *entry = tree_first_sublist(request, &cursor); entry && i < ntaps;
       entry = tree_next_sublist(&cursor), ++i)
    tlmx_put_inside(increments.get(), i, 0,
                    static_cast<double>(sat_i64(ffe_real(tree_value_text(entry)))));
  return increments.release();
}

tlmx *ffe_tap_offsets(tlmx *limits) {
  if (!limits) return nullptr;
  const int64_t main = ffe_main_index(limits);
  obj_owned<tlmx> offsets(zero_column(limits->rows));
  for (int64_t i = 0; i < tlmx_row_count(offsets.get()); ++i)
    tlmx_put_inside(offsets.get(), i, 0, static_cast<double>(i - main));
  return offsets.release();
}

char *ffe_build_tapincdec(ffe_state *state, tlmx *status) {
  if (!state) return nullptr;
  const char *name = tree_name(state->params);
  obj_owned<tnode> reply(name ? tree_new_list(name) : tree_new());
  tnode *list = tree_new_list(kTapIncDec);
  if (!reply || !list) {
    obj_release(list);
    return nullptr;
  }
  tree_add_node(reply.get(), list);
  const int64_t main = main_tap(state);
  for (int64_t i = 0; i < tlmx_row_count(state->taps); ++i) {
    tnode *entry = tree_new_list(std::to_string(i - main).c_str());
    if (!entry) return nullptr;
    tree_add_string(entry, std::to_string(sat_i64(tlmx_at(status, i))).c_str());
    tree_add_node(list, entry);
  }
  return tree_to_line(reply.get());
}

int ffe_set_reply(ffe_state *state, char *text) {
  if (!state) return 0;
  if (state->reply != text) mem_free(state->reply);
  state->reply = text;
  return 1;
}

int ffe_ami_getwave(double *wave, int64_t n, double *clock_times, char **out, ffe_state *state) {
  if (!state || !wave || n < 1) return 0;
  const int64_t ntaps = tlmx_row_count(state->taps);
  // The model's own reply handed back is no request: only another text is read.
  obj_owned<tlmx> increments(out && *out != state->reply ? ffe_parse_tapincdec(*out, ntaps)
                                                         : nullptr);
  const int result = ffe_getwave_block(wave, n, clock_times, state, increments.get());
  if (out && (!*out || *out != state->reply)) {
    char *reply = nullptr;
    if (increments) {
      reply = ffe_build_tapincdec(state, increments.get());
    } else if (!state->reply_sent) {
      obj_owned<tlmx> zeros(zero_column(ntaps));
      reply = ffe_build_tapincdec(state, zeros.get());
      if (reply) state->reply_sent = 1;
    }
    if (reply) {
      ffe_set_reply(state, reply);
      *out = reply;
    }
  }
  return result;
}

// --- moving the taps ---

int ffe_train_increments(ffe_state *state, tlmx *increments) {
  if (!state || !increments) return 0;
  int64_t step = train_keyword(state, "train_min_inc");
  if (step <= 0) step = 1;
  int64_t max_step = train_keyword(state, "train_max_inc");
  if (max_step <= 0) max_step = sat_add64(step, 1);
  return ffe_train_escalate(state, increments, step, max_step);
}

int ffe_train_escalate(ffe_state *state, tlmx *increments, int64_t step, int64_t max_step) {
  if (!state || !increments || max_step < step) return 0;
  const int64_t limit = escalation_limit(state);
  // Every step below 1 applies as 1.
  for (int64_t s = std::max<int64_t>(step, 1);; s = next_step(s, max_step)) {
    obj_owned<tlmx> kept_taps(tlmx_copy(state->taps));
    obj_owned<tlmx> kept_increments(tlmx_copy(increments));
    if (!kept_taps || !kept_increments) return 0;
    const int result = ffe_apply_increments(state, increments, s);
    if (result != 1 || !mx_equal(state->taps, kept_taps.get())) return result;
    mx_copy_into(kept_increments.get(), increments);
    if (s >= max_step || s > limit) return 0;
  }
}

int ffe_apply_increments(ffe_state *state, tlmx *increments, int64_t step) {
  if (!state || !state->taps || !increments) return 0;
  step = std::max<int64_t>(step, 1);
  const int64_t ntaps = tlmx_row_count(state->taps);
  if (!state->limits || !state->widths) {
    // No code ranges: every code sits at the end of its (empty) range.
    for (int64_t i = 0; i < ntaps; ++i) tlmx_put_inside(increments, i, 0, 1.0);
    return 0;
  }
  obj_owned<tlmx> codes(
      ffe_taps_to_codes(state->taps, state->widths, state->limits, state->qffe_dec));
  if (!codes) return 0;
  bool requested = false;
  for (int64_t i = 0; i < ntaps; ++i) {
    // A tap whose limit is 0 has no value but 0 to move to: its increment is no request, and it
    // reports the end of its range.
    if (tlmx_at(state->limits, i) == 0.0) {
      tlmx_put_inside(increments, i, 0, 1.0);
      continue;
    }
    int64_t code = sat_i64(tlmx_at(codes.get(), i));
    int64_t inc = sat_i64(tlmx_at(increments, i));
    const int64_t toward = code < 0 ? -1 : 1;
    if (inc != 0) {
      requested = true;
      if (sat_abs64(inc) < step) inc = inc > 0 ? step : -step;
    }
    // The increment acts on the code's magnitude; the code may pass zero to the other sign.
    code = sat_add64(code, toward < 0 ? sat_neg(inc) : inc);
    const int64_t range = code_range(state, i);
    double status = 0.0;
    if (sat_abs64(code) >= range) {
      code = code < 0 ? -range : range;
      status = 1.0;
    }
    tlmx_put_inside(increments, i, 0, status);
    tlmx_put_inside(codes.get(), i, 0, static_cast<double>(code));
  }
  if (!requested) return 0;
  obj_owned<tlmx> kept_codes(tlmx_copy(codes.get()));
  if (!kept_codes) return 0;
  obj_release(state->codes);
  state->codes = kept_codes.release();
  ffe_codes_to_taps(state->widths, state->limits, codes.get(), state->qffe_dec);
  ffe_limit_taps(state->limits, codes.get());
  ffe_apply_csum(codes.get(), state->params);
  ffe_quantise_taps(state->widths, state->limits, codes.get(), state->qffe_dec);
  obj_release(state->taps);
  state->taps = codes.release();
  ffe_log_taps(state);
  return 1;
}

// --- the adapt coefficient file ---

FILE *ffe_adapt_file(ffe_state *state) {
  if (!state) return nullptr;
  tnode *node = state->adapt_node;
  tnode *cursor = nullptr;
  if (auto *open = static_cast<FILE *>(tree_first_userdata(node, &cursor))) return open;
  const char *path = tree_value_text(node);
  if (!path || ffe_is_nil(path)) return nullptr;
  FILE *file = std::fopen(path, "w");
  if (!file) return nullptr;
  tree_append_userdata(node, file, nullptr);
  return file;
}

int ffe_log_taps(ffe_state *state) {
  FILE *file = ffe_adapt_file(state);
  if (!file) return 0;
  char text[64];
  for (int64_t i = 0; i < tlmx_row_count(state->taps); ++i) {
    util_format_g(text, sizeof text, tlmx_at(state->taps, i), 6);
    std::fputs(text, file);
    std::fputc(' ', file);
  }
  std::fputc('\n', file);
  std::fflush(file);
  return 1;
}

// --- columns ---

int mx_equal(tlmx *a, tlmx *b) {
  if (!a || !b || a->rows != b->rows) return 0;
  for (int64_t i = 0; i < a->rows; ++i)
    if (tlmx_at(a, i) != tlmx_at(b, i)) return 0;
  return 1;
}

void mx_copy_into(tlmx *from, tlmx *to) {
  for (int64_t i = 0; i < std::min(tlmx_row_count(from), tlmx_row_count(to)); ++i)
    tlmx_put_inside(to, i, 0, tlmx_at(from, i));
}
