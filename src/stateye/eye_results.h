// What an eye accumulator (eye_acc.h) is reduced to: the extremes table and closed eye contours,
// the eye density and its resampled forms, profiles and bathtubs, the crossing-time and
// centre-voltage records, the clock-position histograms, and the "eyeparams" tree through which
// the statistical post-processing reads the eye's settings and attached matrices; access to the
// result slots in which the post-processing keeps its densities and BER surfaces, and to the
// weight tables and lists the channel engine attaches.
//
// Every table returned is a new matrix owned by the caller (obj_release), unless the operation
// returns a slot's occupant, which the eye keeps: a generic release of an occupant does nothing.
// A NULL eye, and an eye without its voltage window where the window is needed, give NULL or 0.
// Nothing is reported.
#pragma once

#include <cstdint>

#include "stateye/stateye_pdf.h"

struct eye_acc;
struct tlmx;
struct tnode;

// Texts of the contour table's column labels.
inline constexpr const char *kContourLabels = "(ui\trmin\trmax\tfmin\tfmax)";

// --- extremes and contours ---

// S rows: column 0 = i / S, columns 1 to 4 the voltages of the extreme tracks of time bin i
// (`eye_bin_volt`, read against the current window), minus the window's mid level when contours
// are relative; resampled to bitp_resample_size rows (`tlmx_resample_rows`, nothing scaled) when
// S is below it. Labelled "ui", "rmin", "rmax", "fmin", "fmax". NULL before the window exists.
tlmx *eye_extremes_table(eye_acc *eye);
// After `density_with_stats`: flag 0 the extremes table; flag 1 `contour_from_density` of the
// jitter-and-noise density at level 1 / `eye_ui_count` (the eye's contour BER step before any UI)
// over the density's "bitp" time positions. NULL without that density.
tlmx *eye_contour_raw(eye_acc *eye, int flag);
// `eye_contour_ber1`(eye, 1e-12) when a statistical result tree is attached, else NULL.
tlmx *eye_stat_contour(eye_acc *eye);
// `contour_close` of the statistical contour, or without one of `eye_contour_raw`(eye, 0) / (eye,
// 1).
tlmx *eye_contour(eye_acc *eye);
tlmx *eye_contour_jn(eye_acc *eye);
// A copy; when |last ui - first ui - 1| > 1e-8 one row more at ui = last + (second - first) whose
// other columns repeat the first row, so that the table spans one UI. NULL for NULL.
tlmx *contour_close(tlmx *table);

// --- density and resampling ---

// The statistical result's "xyz_pdf2" table copied when present, else the eye density from the
// counts (B voltage rows, column 0 the bin voltages, column i + 1 the counts of time bin i; axis
// i / S - 0.5); header "volt", "bitp" attribute S, second attached complex value 0. NULL before
// the window exists (without a statistical table).
stateye_pdf *eye_density_table(eye_acc *eye);
// The B counts of time bin k (resampled to min_rows rows when fewer) as an "(x y)" profile over
// [volt(0) - mid, volt(B - 1) - mid), mid the window's mid level. NULL before the window or for k
// outside 0 .. S - 1.
tlmx *eye_density_column(eye_acc *eye, int64_t k, int64_t min_rows);
// Attaches the list (bitp n) ("%ld") as the matrix's attribute tree, replacing any earlier one.
// 1; 0 for NULL.
int eye_attach_bitp(tlmx *m, int64_t n);
// Samples per UI from a table's "bitp" attribute; 0 without one.
int64_t eye_bitp_of(tlmx *m);
// The first user-data value of the statistical result's child of that name (case-insensitive),
// kept by the result; NULL when none.
void *eye_stat_entry(eye_acc *eye, const char *name);
// Copies (`xyz_copy`) of the "xyz_pdf2" and "xyz_lber" entries, or NULL.
stateye_pdf *eye_stat_pdf2(eye_acc *eye);
stateye_pdf *eye_stat_lber(eye_acc *eye);
// bitp_resample_size / S when bitp_resample_size > 0, else 1; the voltage factor is always 1.
double eye_time_resample_factor(eye_acc *eye);
double eye_volt_resample_factor(eye_acc *eye);
// `eye_density_table` resampled (`xyz_resample`) to trunc(rows x time factor) time points and the
// same voltage points, with "bitp" trunc(S x factor).
stateye_pdf *eye_density_resampled(eye_acc *eye);
// `bit_pulse_response` of the "eyeparams" matrices narpul, bitpmx, trtfmx, delmx; *bits_out
// (optional) receives an element copy of "bitpmx" (NULL without one).
tlmx *eye_bit_pulses(eye_acc *eye, tlmx **bits_out);
// The bit pulses resampled to trunc(rows x time factor) rows (nothing scaled); in the bit matrix
// copy every entry of row 0 becomes trunc(entry x factor).
tlmx *eye_bit_pulses_resampled(eye_acc *eye, tlmx **bits_out);
// `density_jitter_2ui_table` of the eye density's surface with the eye's rj and dj.
tlmx *eye_density_jitter(eye_acc *eye);

// --- profiles and bathtubs (of the slots' densities, after `density_with_stats`) ---

// (voltage, density at time 0 and that voltage) for every voltage row.
tlmx *eye_vbathtub_isi(eye_acc *eye);
tlmx *eye_vbathtub_jn(eye_acc *eye);
// (x, density at x and the first threshold) for every axis row from x >= -0.5 up to the first x
// above 0.5 (excluded); before the window the middle of the surface's voltage range is the level.
tlmx *eye_hbathtub_isi(eye_acc *eye);
tlmx *eye_hbathtub_jn(eye_acc *eye);
// The smaller of trimber (1e-8 when not positive) and S / (the last accumulated sample index);
// 0 before any sample.
double eye_trim_level(eye_acc *eye);
// Time bathtub: `bathtub_ui_trimmed`, or with "jbath_from_tj" the extended sides of
// `eye_hbathtub_isi` (recentred on 0, trim `eye_trim_level`, minimum bathtub_ber_min).
tlmx *eye_bathtub_time(eye_acc *eye, tlmx **right_out);
// Noise bathtub: `bathtub_volt_trimmed`.
tlmx *eye_bathtub_noise(eye_acc *eye, tlmx **upper_out);
// `eye_stat_lber`, or without it `eye_ber_rect`.
stateye_pdf *eye_ber_lber(eye_acc *eye);

// --- result slots ---

// After `density_with_stats`: the through / jitter-and-noise density, kept by the eye.
stateye_pdf *eye_density_isi(eye_acc *eye);
stateye_pdf *eye_density_isijn(eye_acc *eye);
// The occupants as they are, without running anything.
stateye_pdf *eye_isi_slot(eye_acc *eye);
stateye_pdf *eye_jn_slot(eye_acc *eye);
stateye_pdf *eye_ber_v1(eye_acc *eye);
stateye_pdf *eye_ber_v2(eye_acc *eye);
stateye_pdf *eye_ber_v3(eye_acc *eye);
// The previous occupant released, the object stored and taken over (NULL only clears). 1; 0 for
// a NULL eye.
int eye_set_density_isi(eye_acc *eye, stateye_pdf *pdf);
int eye_set_density_jn(eye_acc *eye, stateye_pdf *pdf);
int eye_set_ber_v1(eye_acc *eye, stateye_pdf *pdf);
int eye_set_ber_v2(eye_acc *eye, stateye_pdf *pdf);
int eye_set_ber_v3(eye_acc *eye, stateye_pdf *pdf);

// --- parameters, weights and records ---

// New list "eyeparams": "bitp" (S, "%ld"); "bitp_resample_size" ("%ld", when positive); "rj",
// "dj", "v_rj", "v_dj", "dcoffset" (the window's mid level), "bathtub_ber_min", "trimber" (the
// effective trim level: trimber, 1e-8 when not positive, or one over the UIs seen when smaller;
// the setting before the first UI) ("%lg"); "v_pts" (B, "%ld"); "dt" ("%lg");
// "bitpmx", "pammx", "narpul", "trtfmx", "delmx" (each a list borrowing the attached matrix as a
// user-data value, empty without one); "statxtalk" (an empty list, when set); a copy of the "stat"
// node and of the "xweights_ami" and "yweights_ami" lists when present. Released by the caller.
tnode *eye_params_tree(eye_acc *eye);
// The number of the first value of the "eyeparams" child of that name (0 when absent), as the
// post-processing reads it.
double eye_param_number(eye_acc *eye, const char *name);
// Keeps a copy of the node. 1; 0 for a NULL eye or node.
int eye_set_stat_node(eye_acc *eye, tnode *node);
// Appends a copy of the entry to "yweights_ami" (noise set) or "xweights_ami", creating the list
// on first use. 1; 0 for a NULL eye or entry.
int eye_add_ami_weights(eye_acc *eye, tnode *entry, int noise);
// Release the previous table and keep a copy (NULL only clears). 1; 0 for a NULL eye.
int eye_set_rj_weights(eye_acc *eye, tlmx *table);
int eye_set_rn_weights(eye_acc *eye, tlmx *table);
int eye_set_aux_table1(eye_acc *eye, tlmx *table);
int eye_set_aux_table2(eye_acc *eye, tlmx *table);
// The kept tables, or NULL.
tlmx *eye_rj_weights(eye_acc *eye);
tlmx *eye_rn_weights(eye_acc *eye);
tlmx *eye_aux_table1(eye_acc *eye);
tlmx *eye_aux_table2(eye_acc *eye);
// The crossing-time / centre-voltage record as a table of all its rows, oldest first; with
// uniform `table_to_uniform_time` of it. NULL without the record.
tlmx *eye_timejit_table(eye_acc *eye, int uniform);
tlmx *eye_vcenter_table(eye_acc *eye, int uniform);
// Same rows on the uniform step (last time - first time) / (rows - 1): column 0 = j x step, every
// other column interpolated at first time + j x step. NULL for 2 rows or fewer.
tlmx *table_to_uniform_time(tlmx *table);
// `clkpdf_table` of the absolute / previous-clock histogram.
tlmx *eye_clkpdf_abs(eye_acc *eye);
tlmx *eye_clkpdf_prev(eye_acc *eye);
// One row per offset with a count, ascending: (offset / S, count / total). counts holds 2S + 1
// bins, offset o at o + S. NULL for S < 1, NULL counts or an empty histogram.
tlmx *clkpdf_table(int64_t spb, const int64_t *counts);
// New dense matrix of m's elements, real or complex as m, without labels or attachments. NULL
// for NULL.
tlmx *mx_copy_elements(tlmx *m);
