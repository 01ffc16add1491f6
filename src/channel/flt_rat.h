// Transfer functions in the Laplace variable s as filter forms: a rational function by its
// coefficients ("rat"), a pole-zero list ("pz"), an entry of a table of CTE codes ("ctefile",
// "cte", "agc") and three PCI Express 3.0 reference shapes ("pcix3spec2", "pcix3spec",
// "pcix3jxfr"). Also the machinery the filter shapes share: polynomial and pole-zero values on
// the j omega axis, frequency tables of rational functions with two optional first-order
// factors, and the mapping of s-plane roots onto a sampled (`tdflt`) or time-stamped (`tsflt`)
// filter.
//
// Coefficient columns are one-column complex matrices: for "rat" row k holds the coefficient of
// s^k, for "pz" the rows are roots. A rational coefficient matrix has the numerator in column 0
// and the denominator in column 1, ascending powers. Table rows sit at f_i = i fmax / (n - 1) and
// are evaluated at s = j (44/7) f_i. Companions run at T = 1 / (2 fmax). Results are new records
// the caller releases; tables larger than kTlmxGridMaxElems are refused before anything is
// allocated, and NULL or unusable arguments give NULL.
#pragma once

#include <cstdint>

#include "numerics/cplx.h"

struct tdflt;
struct tlmx;
struct tnode;
struct tsflt;

// --- form builders (`flt_builder`; ui is not used) ---

// "rat" (else "pz"): "num" / "zeros" and "den" / "poles" lists, "n" (<= 0: 2048), "fmax". A "rat"
// without numerator records the ABORT "Unable to load coefficients '%s'" and returns 0; a table
// records the INFO "Compiled rational transfer function '%s'" and returns 1. The companion is
// built whatever the table's outcome.
int flt_rat_pz(tnode *spec, tlmx **table_out, double ui, double dt, tdflt **companion_out);
// One entry of a CTE code table, from the file named by "ctefile" or else "pzrat" (the node's
// value, else its "file" child's; kept parsed under its "cache" child while its integer is
// non-zero) or the inline "cte" / "agc" table, picked by "sel" (of the file node, else of the
// specification, for a file table; of the table for an inline one; else the first entry),
// compiled as the rational or pole-zero form with the "num" and "den" lists read as real values;
// the entry's "gain" or "dcg" becomes the specification's "gain" (and a later entry without one
// gives the specification back its own).
int flt_cte_table(tnode *spec, tlmx **table_out, double ui, double dt, tdflt **companion_out);
// Two-pole one-zero CTLE w2 (s + A w0) / ((s + w0)(s + w2)), A = 10^(-dbl / 20): "dbl", "f0",
// "f2" (0 < f0 < f2, else 0 without message), "n", "fmax"; INFO "Compiled pcix3 rx ctle '%s'".
int flt_pcix3spec2(tnode *spec, tlmx **table_out, double ui, double dt, tdflt **companion_out);
// The same on the given shape list of spec (whatever its name), so that a caller holding one of
// several such lists compiles that one; 0 for a NULL form.
int flt_pcix3spec2_form(tnode *spec, tnode *form, tlmx **table_out, double dt,
                        tdflt **companion_out);
// CTLE template from its asymptotic magnitude with the minimum phase ("GBW" > 60, "Kac_dc_db" or
// "dbl", "fz" or "f0", "AC_BW", "n", "fmax"); no companion. 1 also when no table can be built.
int flt_pcix3spec(tnode *spec, tlmx **table_out, double ui, double dt, tdflt **companion_out);
// Jitter transfer s^2 / (s^2 + 2 tau1 w1 s + w1^2) ("w1", "tau1" > 0, "n", "fmax").
int flt_pcix3jxfr(tnode *spec, tlmx **table_out, double ui, double dt, tdflt **companion_out);

// --- coefficient lists ---

// Column of the list's string values, one complex number each: real and imaginary part apart by
// blanks, a comma, or "+" and one of i, I, j, J ("1+j2" is 1 + 2i); one number: imaginary part 0.
// Numbers take engineering suffixes. NULL when the list has no value.
tlmx *coef_list_read(tnode *list);
// New text: commas become blanks, "+" directly before i, I, j or J becomes one blank (both
// dropped), everything else is copied. NULL for NULL.
char *coef_text_normalise(const char *text);
// New list whose string children (its name included) are the tokens of text split at blanks,
// commas, tabs, CR and LF; NULL when there is none.
tnode *coef_text_split(const char *text);

// --- CTE entry helpers (on the working copy of an entry) ---

// Names the entry "pz" when it has a "poles" or "zeros" child, else "rat". 1; 0 for NULL.
int cte_entry_kind(tnode *entry);
// With "isripair" given, replaces "poles" and "zeros" of a "pz" entry by `ri_pairs_join` of
// them. 1 when it did; 0 otherwise.
int cte_ri_pairs(tnode *entry, tnode *isripair);
// New list of the list's name whose values join consecutive value pairs as "re,im" (an unpaired
// last value is dropped). NULL for NULL.
tnode *ri_pairs_join(tnode *list);
// The entry's "gain" (else "dcg") text becomes the value of the specification's "gain" child,
// remembering the specification's own; an entry without either gives the specification back its
// own gain (or none) when an earlier entry set one. 1 when a gain was copied, else 0.
int cte_copy_gain(tnode *entry, tnode *spec);

// --- evaluation ---

// sum_k c_k s^k of column col, by Horner's rule from the highest row.
cplx cpoly_eval(tlmx *coefs, int32_t col, cplx s);
// Column 0 over column 1 at s; a denominator of magnitude exactly 0 counts as 1.
cplx cpoly_ratio_eval(tlmx *coefs, cplx s);
// prod_i (s - r_i) over column 0 (1 for NULL).
cplx roots_product(tlmx *roots, cplx s);
// Product over the zeros over product over the poles (no division for NULL poles).
cplx pz_eval(tlmx *poles, tlmx *zeros, cplx s);
// 1 when another row of the column holds the exact conjugate of the root of that row.
int root_conj_present(tlmx *roots, int32_t row);
// Copy of the root column with the missing exact conjugates of its complex roots appended.
tlmx *roots_add_conj_exact(tlmx *roots);
// value / b / (1 + j w b) and value b (j w b / (1 + j w b)), w = (44/7) f.
cplx resp_pole_factor(cplx value, double f, double b);
cplx resp_zero_factor(cplx value, double f, double b);

// --- tables ---

// Pole-zero table (n <= 1: 1024 rows) with the exact conjugates completed; with normalise set
// divided by the real part of the first row (unless 0); no zeros count as the product 1. NULL for
// fmax <= 0.
tlmx *pz_table(tlmx *poles, tlmx *zeros, double fmax, int64_t n, int normalise);
// Table of the rational coefficient matrix (n < 2: 1024 rows), with normalise set scaled by
// 1 / Re H(0) (unless 0), with a > 0 `resp_pole_factor` and b > 0 `resp_zero_factor` applied.
// NULL for fmax <= 0.
tlmx *rat_coef_table(tlmx *coefs, double fmax, int64_t n, int normalise, double a, double b);
// `pz_table` for the form name "pz" (any case), else `rat_coef_table` of the coefficients; n < 100
// gives 1024 rows. NULL for no numerator or fmax <= 0.
tlmx *rat_pz_table(tlmx *num, tlmx *den, double fmax, int64_t n, const char *form);
// Companion: `roots_to_tdflt`(poles, zeros) for "pz", else `poly_to_tdflt`; NULL for no
// numerator or fmax <= 0.
tdflt *rat_pz_filter(tlmx *num, tlmx *den, double fmax, const char *form);

// --- sampled filters from roots ---

// H(z) = prod (1 - e^(z_i T) z^-1) / prod (1 - e^(p_i T) z^-1) of the s-plane roots (conjugates
// completed within 1e-4), taps one sample apart, sample interval T. NULL for T <= 0 or no roots.
tdflt *roots_to_tdflt(tlmx *poles, tlmx *zeros, double T, double initial);
// The same as a time-stamped filter with its coefficients T apart.
tsflt *roots_to_tsflt(tlmx *poles, tlmx *zeros, double T, double initial);
// `roots_to_tdflt` of the negated roots.
tdflt *neg_roots_to_tdflt(tlmx *poles, tlmx *zeros, double T, double initial);
// `roots_to_tdflt` of the roots of the coefficient columns, its DC gain then set to the analogue
// gain Re num[0] / Re den[0]; that step is skipped when the gain or the filter's own response at
// z = 1 is 0 or not finite. Zero highest coefficients are dropped first. NULL for an all-zero
// numerator.
tdflt *poly_to_tdflt(tlmx *num, tlmx *den, double T, double initial);

// --- PCI Express 3.0 shapes ---

// Minimum-phase table of the CTLE template magnitude (DC = GBW / AC_BW / 10^(Kdb / 20) up to fz,
// a line to HF = GBW / AC_BW at fz 10^(Kdb / 20), flat to AC_BW, then HF AC_BW / f); fmax raised
// to 2 AC_BW when below AC_BW, n <= 100: 2048. NULL for Kdb < 0 or fz 10^(Kdb / 20) >= AC_BW.
tlmx *pcix3_ctle_table(double gbw, double kdb, double fz, double ac_bw, double fmax, int64_t n);
// Table and companion of the jitter transfer (n <= 0: 2048).
tlmx *jxfr_table(double w1, double tau1, double fmax, int64_t n);
tdflt *jxfr_filter(double w1, double tau1, double fmax);
