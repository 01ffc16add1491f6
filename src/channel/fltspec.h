// The filter specification compiler. A specification is a list of a parameter tree that carries
// one filter form among its children ("pkflt_spec", "eq_spec", "profile", "ctefile" / "pzrat" /
// "cte" / "agc", "rat" / "pz", "pcix3spec2", "pcix3spec2auto", "pcix3spec", "pcix3jxfr",
// "mipi_ctle", "mipi_preamp"); `flt_compile` tries the forms in that order, the first that yields
// a table wins, then applies "gain" and "enforce_causality".
// The result, a `compiled_filter`, is a frequency table (frequency, real, imaginary), a network
// table of a profile file or a time table (time, value), with, for most forms, a companion
// sampled filter (`tdflt`, sample interval 1 / (2 fmax)) that realises the same response.
//
// Here too: the conversions from compiled tables to impulse and time responses, the compile to an
// impulse at the sample interval with its trim and its area-keeping resampling, a compile with a
// private in-memory log, and the profile form. Messages go to the "log" entry of the
// specification's root. Every new table belongs to the caller (obj_release); inputs are never
// changed except by `tbl_axis_from_zero` and `flt_apply_gain`. NULL arguments give NULL or 0.
#pragma once

#include <cstdint>

struct tdflt;
struct tlmx;
struct tnode;

// A compiled table in one of the layouts above.
using compiled_filter = tlmx;

// A form builder: reads its form under the specification node, stores its table (or NULL) in
// *table_out and, when companion_out is given, its companion filter there. Only the table decides
// whether the form applied; the return value (1 or 0) is not consulted by the dispatcher.
// ui is the bit time (s), dt the sample interval (s).
using flt_builder = int (*)(tnode *spec, tlmx **table_out, double ui, double dt,
                            tdflt **companion_out);

// --- compiling ---

// Compiles the specification: the forms in order while no table has come and no ABORT is in the
// root's log (the first form is always tried), then the gain and, for a frequency table, the
// causality step. The companion of the form that built the table goes to *companion_out when
// given (a companion of a form that built none is released; without companion_out none is
// built). NULL when no form applies.
compiled_filter *flt_compile(tnode *spec, double ui, double dt, tdflt **companion_out);
// The "gain" step: a "gain" other than 0 (one that is no finite number counts as none)
// multiplies every column of the table from column 1 on, with the INFO " scaled by gain '%lg'".
// The companion (*companion, when there is one) is made to follow the scaled table's DC response:
// unless the gain is 1, its numerator is multiplied by (gain Re H(0) + 1e-16) / (p + 1e-16), p its
// output after one sample of 0 and rows - 1 samples of 1 (run on a copy, so it stays at rest).
// A companion of a time table, or one whose p or whose table's Re H(0) lies below 1e-12 of the
// table's peak magnitude (a DC-blocking response), is multiplied by the gain itself. 1 (also for a
// gain of 0 or none); 0 for a NULL specification or table.
int flt_apply_gain(tnode *spec, tlmx *table, double ui, double dt, tdflt **companion);
// `flt_compile` of a copy of the specification under a private root "sys" whose log is kept in
// memory only. *text_out (when given) receives a new text the caller frees: every ABORT message
// followed by "\n" when one was recorded, else the warning and notice text of the log (empty when
// there is none).
compiled_filter *flt_compile_logged(tnode *spec, double ui, double dt, char **text_out,
                                    tdflt **companion_out);
// Upper table frequency of a form: the first "fmax" found depth-first in the form node (the node
// itself first) when > 0, else 0.5 / dt.
double flt_fmax(tnode *form, double dt);

// --- impulses at the sample interval ---

// The compiled table as an impulse at dt: `flt_to_impulse_raw` of it; with trim set and a
// "rel_err" > 0 found anywhere in the specification, only the rows up to the start of the settled
// tail (`imp_relerr_span`); with an integer "use_tdflt" > 0 and a companion, column 1 is the
// companion's response to a unit sample (run on a copy, so the companion handed out starts
// afresh); finally resampled to dt with the area kept when its first step differs from dt.
// *copy_out (when given) receives a copy of the compiled table. The companion goes to
// *companion_out, or is released. NULL when nothing compiles, the impulse has fewer than 2 rows
// or cannot be resampled.
tlmx *flt_impulse_at_dt(tnode *spec, double ui, double dt, int trim, tlmx **copy_out,
                        tdflt **companion_out);
// `flt_impulse_at_dt` with trim and no copy; a ui below dt is taken as 32 dt.
tlmx *flt_impulse_default(tnode *spec, double ui, double dt, tdflt **companion_out);
// Two-column table (t, value) at t = t0, t0 + step, ... while t <= t_last, the values column 1
// interpolated linearly times step / (t1 - t0), then corrected so that they sum to the sum of the
// input's column 1 (the difference spread in proportion to the magnitudes). NULL for fewer than
// 2 rows or columns, t1 <= t0, a step that is not positive, or more than kTlmxGridMaxElems / 2
// rows.
tlmx *imp_resample_keep_area(tlmx *impulse, double step);

// --- conversions ---

// Impulse of a compiled table: a 3-column frequency table is transformed to time (`wave_fft`,
// inverse); a step response is differenced (`tbl_step_diff`, divided by the time step unless
// no_division is set); anything else is copied. NULL for fewer than 2 columns.
tlmx *flt_to_impulse(tlmx *table, int no_division);
// `flt_to_impulse` without division.
tlmx *flt_to_impulse_raw(tlmx *table);
// Time response of a compiled table: a 3-column frequency table transformed to time, anything
// else copied. NULL for fewer than 2 columns.
tlmx *flt_to_time(tlmx *table);
// 1 when column 1 is a step: with F the first value, L the last and P the value of largest
// magnitude (F when none is larger), |L - F| > |P - F| / 2. 0 otherwise and for fewer than 2
// columns.
int tbl_is_step(tlmx *table);
// Table of the same shape: column 0 copied, column 1 row 0 is 0 and row i the difference
// v_i - v_(i-1), divided by t_i - t_(i-1) unless no_division is set; other columns 0.
tlmx *tbl_step_diff(tlmx *table, int no_division);
// Step table to impulse at a step: every value column less its first value, the axis moved to
// start at 0, resampled at the step (`tbl_resample_all`), each value (less the first of its
// resampled column with subtract_first set) times scale (0 counts as 1), then first differences
// from the last row down to row 1. NULL for fewer than 2 columns or a grid that cannot be made.
tlmx *tbl_to_impulse_at(tlmx *table, double step, int subtract_first, double scale);
// Every column on t = t_first, t_first + step, ... while t <= t_last (t accumulated), values
// interpolated linearly with the end values held. NULL for a step that is not positive, no rows
// or a grid beyond kTlmxGridMaxElems.
tlmx *tbl_resample_all(tlmx *table, double step);
// The same for column 1 only: columns (t, value), or the value column alone with values_only.
tlmx *tbl_resample_col1(tlmx *table, double step, int values_only);
// Copy with every value column less its first value.
tlmx *tbl_sub_first(tlmx *table);
// Copy with every value column replaced by its running sum from row 0 down.
tlmx *tbl_cumsum(tlmx *table);
// In place: every abscissa becomes t - t_0. 1; 0 for NULL.
int tbl_axis_from_zero(tlmx *table);

// --- profile form ---

// The "profile" form (a `flt_builder`; ui and companion_out are not used): the file named by the
// first value of the "profile" child. A table of 3 or more columns is read again as a Touchstone
// file anchored at DC; fewer columns are a magnitude against frequency (`profile_freq_table`) or
// a time response, summed when it is no step, resampled at dt, differenced and transformed to a
// frequency table. An unreadable file (also one the Touchstone reader refuses) records the ABORT
// "Unable to read file '%s'" and returns 0; a table built records " Compiled transfer function
// from profile '%s'". 1 otherwise, with the table or NULL; 0 without the child or its value.
int flt_profile(tnode *spec, tlmx **table_out, double ui, double dt, tdflt **companion_out);
// For a table whose abscissa spans more than 10 (a magnitude against frequency): the frequency
// table of its magnitude with the minimum phase, *is_magnitude (when given) 1. Otherwise NULL and
// *is_magnitude 0.
tlmx *profile_freq_table(tlmx *table, int *is_magnitude);

// --- spline cache ---

// Rebuilds the table's cached cubic-spline second derivatives (the cache `spline_eval_col`
// reads), converting it to dense storage. 1; 0 for a NULL, complex or one-column table or when
// the cache cannot be made.
int spline_cache_build(tlmx *table);
