// The statistical-eye driver: from the pulse matrices of an eye accumulator's "eyeparams" tree it
// builds the bit pulse responses, the ISI density and its voltage axis, centres and crops the
// density, and hangs the results under fixed names on the "stateye" list the eye keeps
// (`eye_attach_stat`); two further steps add jitter and noise and derive the BER surface, contour
// and bathtub sides. Also the 2-D helpers that centre and crop densities and resample x-y-z
// tables through their running sums.
//
// The "stateye" list holds one child per result, named "pul", "pdf", "vscale", "xyz_pdf2",
// "pdfj", "ber3d", "pdf2j", "eyectr", "xyz_pdf2j", "xyz_lber", "jltub", "jrtub", "nltub",
// "nrtub", each holding its matrix as a user-data value that owns it. The list is the eye's; the
// caller never releases it. Other results are new and the caller's. Nothing is reported.
#pragma once

#include <cstdint>

struct eye_acc;
struct tlmx;
struct tnode;

// --- the driver ---

// The ISI density and its companions on a new "stateye" list attached to the eye; the list, or
// NULL (nothing done for "bitp" below 1; without a pulse, or with one holding a sample that is
// not finite, no list is attached).
tnode *stateye_run(eye_acc *eye);
// Adds "pdfj", the density with the eye's jitter and noise. The list, or NULL without "bitp" of
// at least 1, without the eye's list or when the density cannot be made.
tnode *stateye_run_jitter(eye_acc *eye);
// Adds the BER results derived from "pdfj"; a result that cannot be made is skipped. The eye's
// list, or NULL without "bitp" of at least 1 or without the list.
tnode *stateye_run_ber(eye_acc *eye);

// --- the result list ---

// The object appended as a user-data value under the child named exactly name (created when
// missing) of the list (a new "stateye" list when NULL), which takes the object's release over.
// The list; NULL when the name or the object is NULL.
tnode *stateye_list(tnode *list, const char *name, void *object);
// The first user-data value of the child of that name / its first value as a number (0 when
// missing) / as text (NULL).
tlmx *stateye_get_mx(tnode *list, const char *name);
double stateye_get_num(tnode *list, const char *name);
const char *child_first_string(tnode *list, const char *name);

// --- centring and cropping ---

// Copy circularly shifted so that the centre of line *index (rows along = 0, columns otherwise;
// an index outside picks the middle line, or with x > 0 the first row from there reaching x)
// moves to the middle: mode 1 halfway between the half peaks, 0 the half-mass index, other the
// weighted mean position. *index receives the line used. NULL (with require when x exceeds a half
// peak) when no centre is found.
tlmx *eye_centre_axis(tlmx *m, int32_t *index, int along, double x, int mode, int require);
// Along rows with threshold x when row is given, then along columns with threshold 0 when col is
// given (on the row-centred result when there is one). NULL when nothing was centred.
tlmx *eye_centre(tlmx *m, int32_t *row, int32_t *col, double x, int mode, int require);
// `eye_centre` with the require flag (a copy when it gives NULL), then `eye_threshold_crop` (the
// centred matrix kept when that gives NULL).
tlmx *eye_centre_crop(tlmx *m, int32_t *row, int32_t *col, double x, int mode);
// Copy with the rows before the first and after the last row reaching x set to 0 and every row
// between that does not reach x interpolated between those that do; *fraction (optional) the
// reaching rows over (last - first), 0 when first >= last. NULL for x <= 0 or when no row reaches.
tlmx *eye_threshold_crop(tlmx *m, double x, double *fraction);
// Positions (1-based, -1 for a half of zeros) and magnitudes of the first largest |value| in each
// half of line index. 1; 0 for NULL or a negative index.
int half_peaks(tlmx *m, int32_t index, int along, int32_t *first, int32_t *second,
               double *first_value, double *second_value);
// 1-based index of the column (or row) where the running sums reach half the total (the earlier
// boundary on a tie); 1 when none does.
int32_t half_mass_index(tlmx *m, int over_columns);
// 1 when an element of the row is >= x. / The first row from start on that reaches x, -1 when
// none.
int row_reaches(tlmx *m, int32_t row, double x);
int32_t first_row_reaching(tlmx *m, int32_t start, double x);
// Shift that puts the pulse's eye (weighted "rmin" of its eye scan) in the middle; 0 when there is
// no pulse, n <= 0, the pulse is shorter than n or no "rmin" is positive.
int64_t pulse_eye_centre_shift(tlmx *pulse, int64_t n, int64_t offset);
// The matrix's columns rotated by that shift.
tlmx *rotate_to_pulse_eye(tlmx *m, tlmx *pulse, int64_t n, int64_t offset);

// --- resampling through running sums ---

// The table's surface as running sums (down the columns along x, else along the rows), resampled
// to n surface rows (along x) or n axis rows, and differenced back. NULL for n <= 1.
tlmx *xyz_resample_cdf(tlmx *table, int64_t n, int along_x);
// A copy of the target's grid filled with the source's running sums looked up at its points and
// differenced back.
tlmx *pdf_resample_cdf(tlmx *source, tlmx *target, int along_x);
