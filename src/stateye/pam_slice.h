// PAM eye slices: a statistical-eye surface (a through or jitter-and-noise density, stateye_pdf.h)
// cut into the sub-eyes of a PAM signal, one per pair of adjacent levels, each window reaching
// half a level spacing beyond its two levels; the same slices superposed into one merged eye; the
// lists an eye accumulator keeps of both after its statistical post-processing, and the surface
// the eye's BER contours then read.
//
// A slice list is a tree list (named "xyzpams" when made) whose values are user-data atoms owning
// the slices, in level order from the bottom. The eye keeps four such lists: "xyzpams" and
// "xyzpams_merge" of the through density, "xyzjnpams" and "xyzjnpams_merge" of the
// jitter-and-noise density. NULL inputs give NULL or 0; nothing is reported.
#pragma once

#include <cstdint>

#include "stateye/stateye_pdf.h"

struct eye_acc;
struct tnode;

// Names of the lists an eye keeps.
inline constexpr const char *kPamSlicesIsi = "xyzpams";
inline constexpr const char *kPamSlicesIsiMerged = "xyzpams_merge";
inline constexpr const char *kPamSlicesJn = "xyzjnpams";
inline constexpr const char *kPamSlicesJnMerged = "xyzjnpams_merge";
// The level whose slice the eye's BER contours read when it has more than two levels.
inline constexpr int64_t kPamLevelSlot = 0;

// --- slicing ---

// New copy of the surface with its voltage axis extended in whole steps (row 1 minus row 0) until
// it covers [low, high]; the new rows hold 0. The axis positions are copied, attachments are not.
// NULL for fewer than 2 voltage rows, a step that is not positive and finite, bounds that are not
// finite, or a result of more than kPdfMaxRows rows.
stateye_pdf *xyz_extend_axis(stateye_pdf *surface, double low, double high);
// New list "xyzpams" of the levels - 1 slices of a surface with an ascending voltage axis: with
// the top level t and the centre c (*centre, or without one the middle of the voltage axis), the
// bottom level b = 2c - t, the spacing s = (t - b) / (levels - 1) and h = s / 2, slice k covers
// the voltage rows nearest to b + k s - h and b + (k + 1) s + h (clamped to the axis range),
// every time column, on the surface as it is or, with extend, on its copy extended to
// [b - h, t + h]. Each slice carries the axis positions and the header "volt". NULL for levels
// outside 2 .. kEyeMaxLevels, t or c not finite, t not above c, or a surface not in the layout.
tnode *pam_xyz_matrix(stateye_pdf *surface, int64_t levels, const double *centre, double top,
                      int extend);
// Adds, element by element over the rows and columns they share, the values (every column but the
// voltage) of every following slice into the first one. 1; 0 for a list without a slice.
int pam_slices_sum(tnode *list);
// The k-th slice of a list (0-based), kept by the list; NULL when there is none.
stateye_pdf *pam_slice_at(tnode *list, int64_t k);
// The top level of a surface of `levels` levels: `arr_span_stats`(levels, trimmed, by mass) over
// the middle value column (column cols / 2 of the value columns), read on the voltage column.
// 1 with *top; 0 for levels < 2, a column that holds nothing or a value that is not finite.
int pam_top_level(stateye_pdf *surface, int64_t levels, double *top);

// --- the eye's slices ---

// The eye's PAM level count: trunc of element (0, 0) of the "pammx" matrix of its "eyeparams"
// tree (saturated, 0 for NaN); 0 without one or for a NULL eye.
int64_t pam_level_count(eye_acc *eye);
// Cuts the surface of the eye's post-processing (jitter 0: the through density, else the
// jitter-and-noise density) into the slices of its max(2, `pam_level_count`) levels, twice with
// the extension on: the first list as it is, the second merged by `pam_slices_sum`; every slice
// gets the "bitp" attribute of the eye's samples per UI. The centre is `eye_mid`; the top level
// the last of the levels the eye's own CDR found (`cdr_levels_copy`) when it has them, else
// `pam_top_level` of the surface.
// The eye keeps both lists ("xyzpams" and "xyzpams_merge", or "xyzjnpams" and "xyzjnpams_merge")
// in place of those of an earlier call, which are dropped also when this call makes none. 1; 0
// (no lists of that surface) without "pammx", without a top level or when the slicing fails.
int pam_xyz_merge(eye_acc *eye, stateye_pdf *surface, int jitter);
// The list the eye keeps under that name (one of the four above), or NULL; the eye keeps it.
tnode *eye_pam_slices(eye_acc *eye, const char *name);
// The surface the eye's statistical results use, after `density_with_stats` (stateye_post.h): for
// at most two levels the eye's own jitter-and-noise density, otherwise slice kPamLevelSlot of its
// "xyzjnpams" list. Kept by the eye; NULL without it.
stateye_pdf *eye_ber_slice_current(eye_acc *eye);
