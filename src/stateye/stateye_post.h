// Statistical post-processing of an eye: once per eye accumulator the measured eye density becomes
// the through density (with the aggressors' statistical crosstalk when "statxtalk" asks) and the
// jitter-and-noise density (extended to two UI and smeared by time jitter and voltage noise, then
// by the receiver's and the AMI models' weightings); both are kept in the eye's result slots. Also
// the trimmed bathtubs at the middle of the post-processed density, its rectangle BER surface, and
// the "(x y)" profile and two-UI table builders.
//
// Two-UI layout: for n value columns V, F = columns 0 .. n/2 - 1 and S = n/2 .. n - 1, the
// two-UI matrix is S, V, F (2n columns). `axis_centred`(n, dt): n rows, 0 at row n/2, k dt at
// row n/2 + k. Densities are statistical-eye tables (stateye_pdf.h) with header "volt" and a copy
// of the input's "bitp" attribute.
//
// Everything but `density_with_stats` returns new objects owned by the caller; NULL inputs give
// NULL. Nothing is reported.
#pragma once

#include <cstdint>

#include "stateye/stateye_pdf.h"

struct eye_acc;
struct tlmx;
struct tnode;

// The jitter-and-noise density of the eye, computed once and kept in its slot (the through
// density goes to the other slot): later changes of the settings have no effect. With
// bitp_resample_size both come from the rerun on the resampled grid (the through density of the
// first pass when the resampled one cannot be made). Both are clipped at 0 and, when the eye asks
// for it (`eye_set_density_col_normalize`), normalised to unit sums per time column; once stored,
// each is cut into the eye's PAM slices (`pam_xyz_merge`, pam_slice.h). NULL, with the
// jitter-and-noise slot left empty so that the next call tries again, when the eye density, the
// narrow pulses or the bit matrix is missing.
stateye_pdf *density_with_stats(eye_acc *eye);
// Per-time-column normalisation of the post-processed densities: on for a non-zero flag, off
// (the default) for 0. Takes effect at the next post-processing. 1; 0 for NULL.
int eye_set_density_col_normalize(eye_acc *eye, int flag);
// New jitter-and-noise density of *through; *through is replaced by the crosstalk density when
// `density_statxtalk` gives one. NULL when an input is missing.
stateye_pdf *density_apply_stats(eye_acc *eye, stateye_pdf **through, tlmx *pulses, tlmx *bits);
// With "statxtalk": the through density with the aggressors' phase-averaged ISI convolved in
// (window of the two-UI result at m - h - 1), and through *jn_out (optional) its jitter-and-noise
// density. NULL without "statxtalk", a density, or when the window does not fit.
stateye_pdf *density_statxtalk(eye_acc *eye, stateye_pdf *density, tlmx *pulses, tlmx *bits,
                               stateye_pdf **jn_out);
// `density_jitter_recentred` with the eye's rj, dj, v_rj, v_dj.
stateye_pdf *density_apply_eye_jitter(eye_acc *eye, stateye_pdf *density, tlmx *bits);
// The two-UI density of `density_recentre_2ui` with jitter and noise applied.
stateye_pdf *density_jitter_recentred(stateye_pdf *density, tlmx *bits, double rj, double dj,
                                      double v_rj, double v_dj);
// The density's values in the two-UI layout on an `axis_centred`(2n, step) axis.
stateye_pdf *density_recentre_2ui(stateye_pdf *density);
// `density_apply_jitter` of the values (m's columns 1 .. with plain, else the two-UI extension of
// m) at trunc(bits(0, 0)) samples per UI; *volts_out (optional) receives m's voltage column. NULL
// when that count is not positive.
tlmx *density_apply_jitter_2ui(tlmx *m, tlmx *bits, double rj, double dj, double v_rj, double v_dj,
                               tlmx **volts_out, int plain);
// The two-UI matrix of m's value columns (m's column 0 is the voltage); *volts_out (optional)
// receives a copy of column 0.
tlmx *density_extend_2ui(tlmx *m, tlmx **volts_out);
// Table on `axis_centred`(cols(window), axis(1) - axis(0)) with the surface volts, window. NULL
// unless the axis has as many rows as the window has columns.
stateye_pdf *density_from_window(tlmx *axis, tlmx *window, tlmx *volts);
// New n x 1 axis column: 0 at row n/2, k dt at row n/2 + k. NULL for n < 1 or n > kPdfMaxRows.
tlmx *axis_centred(int64_t n, double dt);
// The density convolved with the receiver jitter and noise weight tables and the AMI weight
// lists; NULL when no weighting applies.
stateye_pdf *density_ami_weights(eye_acc *eye, stateye_pdf *density);
stateye_pdf *density_ami_weight_lists(eye_acc *eye, stateye_pdf *density);
// In every entry of the list: the child "res" replaced by (res S), S the eye's samples per UI.
// 1; 0 for S <= 0 or a NULL list.
int weights_set_res(eye_acc *eye, tnode *list);
// The same with (dx dv), "%lg". 1; 0 for a NULL list.
int weights_set_dx(tnode *list, double dv);
// Surface voltage of row 1 minus row 0.
double density_volt_step(stateye_pdf *density);
// `ber_rect_surface`(`density_with_stats`(eye), 0, log10).
stateye_pdf *eye_ber_rect(eye_acc *eye);
// The noise bathtub at the middle time column of the post-processed density (lower side
// returned, upper through *upper_out) / the time bathtub at its middle voltage row over "bitp"
// positions (left returned, right through *right_out), trimmed by trimber and cut at
// bathtub_ber_min. NULL without the density (or its "bitp").
tlmx *bathtub_volt_trimmed(eye_acc *eye, tlmx **upper_out);
tlmx *bathtub_ui_trimmed(eye_acc *eye, tlmx **right_out);
// "(x y)" table of rows (x0 + (x1 - x0) / n i, y(i)), n the rows of the column y; with rj > 0 or
// dj > 0 `profile_apply_kernel`(table, rj, dj, rotate) of it instead.
tlmx *xy_profile(tlmx *y, double x0, double x1, double rj, double dj, int rotate);
tlmx *profile_table(tlmx *y, double x0, double x1);
// The value column convolved (centred) with `gauss_box_kernel`(N, span, sigma, width), negatives
// set to 0; with rotate its halves are swapped (`pdf_half_swap`) before and after. New x from the
// first x in steps of span / rows. Labels kept.
tlmx *profile_apply_kernel(tlmx *table, double sigma, double width, int rotate);
// The plain density matrix (column 0 voltage, n time columns) in the two-UI layout with every
// voltage row smeared by `xy_profile`(row, lo, hi, rj, dj, 0), lo = -(n - h) / n, hi = (n + h) /
// n, h = n / 2; labels "volt" and the 2n positions. A copy when rj <= 0 and dj <= 0.
tlmx *density_jitter_2ui_table(tlmx *m, double rj, double dj);
