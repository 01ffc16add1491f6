/*
 * Writes the DFE's numbers as plain text: two running traces, and the results left at release. At
 * a tick dfe_trace_taps is the entry point and calls dfe_error_trace itself, so one call serves
 * both traces. The open handles live in dfe_state between calls until dfe_close_files closes and
 * clears them. Taps and errors are held normalised, so each is multiplied back to volts as it is
 * printed, which for taps needs the learned levels.
 */
#include "dfecdr/dfe_files.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "dfecdr/arr.h"
#include "dfecdr/dfe_step.h"
#include "dfecdr/util.h"

namespace {

// Writes x as "%.<precision>g" in the C locale, whatever the process locale.
void put_number(FILE *fp, double x, int precision) {
  char text[64];
  util_format_g(text, sizeof text, x, precision);
  std::fputs(text, fp);
}

void put_count(FILE *fp, double count) {
  // The count as printf's "%ld" of the truncated value, saturated to 64 bits.
  int64_t n = 0;
  // Converting a double outside the 64-bit range is undefined, so the bounds sit just inside 2^63
  // (about 9.22e18); NaN prints as 0.
  if (count >= 9.2e18) n = INT64_MAX;
  else if (count <= -9.2e18) n = INT64_MIN;
  else if (!std::isnan(count)) n = static_cast<int64_t>(count);
  // The longest value, INT64_MIN, takes 20 characters; the last byte is kept back for the
  // terminator.
  char text[24];
  *std::to_chars(text, text + sizeof text - 1, n).ptr = '\0';
  std::fputs(text, fp);
}

bool levels_and_taps(const dfe_state *dfe) { return dfe->mid != nullptr && dfe->taps != nullptr; }

}  // namespace

int dfe_trace_taps(dfe_state *dfe, double t) {
  if (dfe == nullptr) return 0;
  // Comes before the guards so that the error trace goes on when no tap trace is named; its result
  // does not affect the return value.
  dfe_error_trace(dfe, t);
  if (dfe->coeffout == nullptr || !levels_and_taps(dfe) || dfe->ndfe <= 0) return 0;
  if (dfe->coeffout_file == nullptr && (dfe->coeffout_file = std::fopen(dfe->coeffout, "w")) == nullptr)
    return 0;  // tried again at the next tick
  FILE *fp = dfe->coeffout_file;
  const double scale = dfe_tap_scale(dfe);
  put_number(fp, t, 20);
  for (int32_t i = 0; i < dfe->ndfe; ++i) {
    if (!dfe_trace_selected(dfe, i)) continue;
    std::fputc('\t', fp);
    put_number(fp, dfe->taps[i] * scale, 20);
  }
  std::fputc('\n', fp);
  std::fflush(fp);
  return 1;
}

int dfe_error_trace(dfe_state *dfe, double t) {
  if (dfe == nullptr || dfe->form == DFECDR_DRELAN2 || dfe->dfe_errorout == nullptr) return 0;
  if (dfe->errorout_file == nullptr && (dfe->errorout_file = std::fopen(dfe->dfe_errorout, "w")) == nullptr)
    return 0;
  FILE *fp = dfe->errorout_file;
  put_number(fp, t, 6);
  std::fputc(' ', fp);
  put_number(fp, dfe->centre_error * dfe->half, 6);
  std::fputs(" \n", fp);
  std::fflush(fp);
  return 1;
}

int dfe_trace_selected(dfe_state *dfe, int32_t tap) {
  if (dfe == nullptr) return 0;
  // The drelan2 form ignores the list and prints every tap.
  arr *ids = dfe->form == DFECDR_LIBRARY ? dfe->coeffoutid : nullptr;
  if (ids == nullptr) return 1;
  for (int32_t row = arr_row_lo(ids); row <= arr_row_hi(ids); ++row) {
    const int64_t id = arr_get_int(ids, row, 0);
    // With coeffoutids set, an id is a count: 3 selects taps 0, 1 and 2. Otherwise it is a 1-based
    // tap number: 3 selects tap 2 alone.
    if (dfe->coeffoutids ? tap < id : id == int64_t{tap} + 1) return 1;
  }
  return 0;
}

int dfe_write_last_taps(dfe_state *dfe) {
  if (dfe == nullptr || !levels_and_taps(dfe) || dfe->coeffout_last == nullptr) return 0;
  FILE *fp = std::fopen(dfe->coeffout_last, "w");
  if (fp == nullptr) return 0;
  const double scale = dfe_tap_scale(dfe);
  for (int32_t i = 0; i < dfe->ndfe; ++i) {
    put_number(fp, dfe->taps[i] * scale, 20);
    std::fputc('\n', fp);
  }
  std::fclose(fp);
  return 1;
}

int dfe_write_hist(arr *histogram, double bin, const char *path, const char *mode) {
  if (histogram == nullptr || arr_rows(histogram) <= 0 || path == nullptr) return 0;
  FILE *fp = std::fopen(path, mode != nullptr ? mode : "w");
  if (fp == nullptr) return 0;
  for (int32_t row = arr_row_lo(histogram); row <= arr_row_hi(histogram); ++row) {
    put_number(fp, row * bin, 6);
    std::fputc(' ', fp);
    put_count(fp, arr_get(histogram, row, 0));
    std::fputc('\n', fp);
  }
  std::fclose(fp);
  return 1;
}

void dfe_close_files(dfe_state *dfe) {
  if (dfe == nullptr) return;
  if (dfe->dvtarget_file != nullptr) {
    std::fputs("\n", dfe->dvtarget_file);
    // A positive dvtarget takes precedence over b0, as in dfe_centre_error.
    put_number(dfe->dvtarget_file, dfe->dvtarget > 0 ? dfe->dvtarget : dfe->b0, 6);
    std::fputs("\n", dfe->dvtarget_file);
    std::fclose(dfe->dvtarget_file);
    dfe->dvtarget_file = nullptr;
  }
  // With b0_dynamic, dfe_b0_learn moves each finished histogram to b0_hist_prev, while b0_hist may
  // hold only part of a pass.
  if (dfe->b0_dist_file != nullptr)
    dfe_write_hist(dfe->b0_hist_prev != nullptr ? dfe->b0_hist_prev : dfe->b0_hist, dfe->b0_dvres,
                   dfe->b0_dist_file, "w");
  dfe_write_last_taps(dfe);
  if (dfe->coeffout_file != nullptr) std::fclose(dfe->coeffout_file);
  if (dfe->errorout_file != nullptr) std::fclose(dfe->errorout_file);
  // Cleared handles keep a second call from closing twice, but a later trace call would reopen
  // with "w" and truncate the file.
  dfe->coeffout_file = nullptr;
  dfe->errorout_file = nullptr;
}
