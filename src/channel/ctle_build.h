// CTLE filter builders: a CTLE description (a csv filter table or a filter specification) turned
// into an impulse table at the sample interval, optionally trimmed to its settling and optionally
// replaced by the response of the specification's recursive filter; and small builders that
// compile a one-pole RC low-pass, a rational or pole-zero form or a two-pole one-zero CTLE into a
// recursive sampled filter at a given sample interval.
//
// The receiver modules, the CTLE model, the FFE model's RC low-pass and the amplitude-dependent
// pulse sets stand on these. Results are new records the caller releases with obj_release;
// outs are optional and cleared first.
#pragma once

#include <cstdint>

struct tdflt;
struct tlmx;
struct tnode;

// --- the CTLE impulse ---

// The impulse table (time, value) of the CTLE described by params (bit_time and sample_interval
// in s). A "csvfilt" child is compiled first (`csvflt_compile` with impulse as the reference;
// its code goes to *csv_code_out, -1 when no csv table gave one) into rows (k sample_interval,
// value k), with its forward transform in *freq_out. Otherwise the specification is compiled
// (`flt_compile`), or, when nothing compiles, the flat response of m = trunc(2 bit_time /
// sample_interval) points (m below 2 counts as 2) at the level of params' "gain" (1 when it gives
// none or 0) with its recursive filter (numerator [gain]); *freq_out gets a
// copy of the frequency table and the impulse is `flt_to_impulse` of it without division. Then:
// with trim set and a "rel_err" > 0 (found anywhere in params), only the rows up to the end of
// the settling window when that lies beyond row m; with an integer "use_tdflt" > 0 and a
// recursive filter, the value column is the filter's response to a unit sample (run on a copy,
// so that the filter handed out starts afresh). The recursive filter goes to *filter_out or is
// released. NULL for NULL params, a sample interval that is not positive, an ABORT in the log of
// params' root after the csv step, or nothing to build.
tlmx *ctle_build_filter(tnode *params, double bit_time, double sample_interval, tlmx *impulse,
                        int trim, int32_t *csv_code_out, tlmx **freq_out, tdflt **filter_out);
// `ctle_build_filter` guarded for the receiver modules: NULL unless params are given and
// bit_time > sample_interval > 0.
tlmx *ctle_td_filter(tnode *params, double bit_time, double sample_interval, tlmx *impulse,
                     int trim, int32_t *csv_code_out, tlmx **freq_out, tdflt **filter_out);
// The flat frequency table of m rows (frequency i / (2 sample_interval) / (m - 1), real part 1,
// imaginary part 0; m below 2 counts as 2) and, in *filter_out (optional), the unit recursive
// filter (numerator [1]) at the sample interval. NULL for a sample interval that is not positive
// or m beyond the table bound.
tlmx *ctle_flat_response(int64_t m, double sample_interval, tdflt **filter_out);

// --- small recursive builders ---

// New root "didurectwf" with a log kept in memory; the small builders compile under it.
tnode *ctle_logger();
// One-pole RC low-pass 1 / (1 + rc s + c2 s^2) (the c2 term only when c2 > 0) times gain (a gain
// of 0 applies none), as the "rat" form at the sample interval. NULL when rc <= 0 or the sample
// interval is not positive.
tdflt *ctle_rc_filter(double sample_interval, double rc, double c2, double gain);
// The "rat" form (numerator from first, denominator from second; ascending powers of s) or, with
// pole_zero set, the "pz" form (poles from first, zeros from second), each matrix row one complex
// value (column 0), times gain (0: none), compiled at the sample interval. The frequency table
// goes to *table_out (optional). NULL when the sample interval is not positive, both matrices are
// empty or nothing compiles.
tdflt *ctle_ratpz_filter_ex(double sample_interval, tlmx *first, tlmx *second, double gain,
                            int pole_zero, tlmx **table_out);
tdflt *ctle_ratpz_filter(double sample_interval, tlmx *first, tlmx *second, double gain,
                         int pole_zero);
// The two-pole one-zero "pcix3spec2" CTLE of dc gain -dbl dB and corner frequencies f0 < f2 (Hz),
// times gain (0: none), at the sample interval; the frequency table to *table_out (optional).
// NULL unless sample_interval > 0, dbl >= 0 and 0 < f0 < f2.
tdflt *ctle_pcix3spec2_filter_ex(double sample_interval, double dbl, double f0, double f2,
                                 double gain, tlmx **table_out);
tdflt *ctle_pcix3spec2_filter(double sample_interval, double dbl, double f0, double f2,
                              double gain);
