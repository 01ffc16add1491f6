/*
 * Turns text into a two-column table of times and values. pwl_read_all puts a tokenizer over the
 * stream, calls pwl_read_pair until it returns 0 or reports a marker, and gathers the pairs in a
 * vector because the row count is known only at the end. The reading position lives in the
 * tokenizer, so successive pwl_read_pair calls continue where the last one stopped.
 */
#include "stimulus/pwl.h"

#include <cmath>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "foundation/num.h"
#include "foundation/owned.h"
#include "foundation/str.h"
#include "foundation/tokenizer.h"
#include "numerics/tlmx.h"

namespace {

constexpr char kPwlSeparators[] = " ()\t\r\n";
// A row takes two elements, hence half the matrix limit.
constexpr int64_t kPwlMaxRows = kTlmxMaxElements / 2;

bool is_repeat_marker(const char *token) {
  return std::strcmp(token, "..") == 0 || str_icmp(token, "r") == 0;
}

}  // namespace

tokenizer *pwl_tokenizer_open(const char *path) {
  return tokenizer_open_file(path, kPwlSeparators);
}

int pwl_read_pair(tokenizer *tok, double *t_out, double *v_out, int *marker_out) {
  if (t_out) *t_out = 0.0;
  if (v_out) *v_out = 0.0;
  if (marker_out) *marker_out = 0;
  text_owned time_token(tokenizer_next(tok));
  if (!time_token) return 0;
  if (is_repeat_marker(time_token.get())) {
    if (marker_out) *marker_out = 1;
    return 1;
  }
  const double t = num_parse(time_token.get());
  text_owned value_token(tokenizer_next(tok));
  const double v = value_token ? num_parse(value_token.get()) : 0.0;
  if (!std::isfinite(t) || !std::isfinite(v)) return 0;
  // Stored before the missing value is tested: a lone last token 5 leaves time 5, value 0 and
  // result 0.
  if (t_out) *t_out = t;
  if (!value_token) return 0;
  if (v_out) *v_out = v;
  return 1;
}

tlmx *pwl_read_all(stream *s, int *marker_out) {
  if (marker_out) *marker_out = 0;
  if (!s) return nullptr;
  obj_owned<tokenizer> tok(tokenizer_new(s, kPwlSeparators, nullptr, nullptr));
  if (!tok) return nullptr;
  std::vector<std::pair<double, double>> rows;
  double t = 0.0;
  double v = 0.0;
  int marker = 0;
  try {
    while (pwl_read_pair(tok.get(), &t, &v, &marker)) {
      if (marker) {
        if (marker_out) *marker_out = 1;
        // The marker adds no row: "0 0 1n 1 r" gives (0, 0) and (1e-9, 1).
        break;
      }
      // Too many pairs fail the whole read; no shortened table is returned.
      if (static_cast<int64_t>(rows.size()) >= kPwlMaxRows) return nullptr;
      rows.emplace_back(t, v);
    }
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
  const int64_t count = rows.empty() ? 1 : static_cast<int64_t>(rows.size());
  tlmx *table = tlmx_new_checked(count, 2, 0, nullptr, kTlmxMaxElements);
  if (!table) return nullptr;
  for (size_t i = 0; i < rows.size(); ++i) {
    tlmx_set(table, static_cast<int32_t>(i), 0, rows[i].first);
    tlmx_set(table, static_cast<int32_t>(i), 1, rows[i].second);
  }
  return table;
}
