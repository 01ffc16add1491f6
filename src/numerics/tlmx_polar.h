// Complex tables in their three shapes and the ways between them: complex matrices (one complex
// column per signal), RI tables (real matrices of (re, im) column pairs, with the abscissa in
// column 0 when the column count is odd: the frequency-response form) and polar matrices
// (magnitude in the real part, angle in radians in the imaginary part). On top of them: phase
// unwrapping, component splits and joins, spectra resampled by magnitude and unwrapped phase,
// circular rotation of rows or columns and a plain binary search on an ascending real column.
//
// Every operation accepts NULL matrices and then returns NULL or 0. New matrices are dense and
// without owner unless an operation names the owner of its source; the caller releases them.
#pragma once

#include <cstdint>

#include "numerics/tlmx.h"

// --- phase ---

// Unwraps, in place, the angles (imaginary parts) of every column from first on: walking down a
// column, each jump between raw neighbouring angles larger than threshold (strictly) adds or
// removes one turn of 2 pi from the rows after it. 1; 0 (nothing done) for a real or NULL matrix.
int tlmx_unwrap_phase_thr(tlmx *m, double threshold, int32_t first);
// `tlmx_unwrap_phase_thr` with the threshold pi, so a jump of exactly pi is kept.
int tlmx_unwrap_phase(tlmx *m, int32_t first);
// In place: every element (re, im) becomes (`cplx_abs`, `cplx_arg`). A real matrix keeps the
// magnitudes of its elements.
void tlmx_polar_inplace(tlmx *m);

// --- shapes ---

// New real RI table of the polar matrix m: element (r, a) of column k becomes r cos a, r sin a in
// columns 2k, 2k + 1 (2 cols columns); with axis set column 0 takes r unchanged (the abscissa) and
// column k >= 1 goes to columns 2k - 1, 2k (2 cols - 1 columns). A real m is first read as
// interleaved (magnitude, angle) pairs (`tlmx_ri_to_complex`).
tlmx *tlmx_polar_to_ri(tlmx *m, int axis);
// New complex matrix of the real parts of the RI table m: an even column count pairs columns
// (2k, 2k + 1) into complex column k; an odd count keeps column 0 as complex column 0 (imaginary
// part 0) and pairs (2k - 1, 2k) into column k.
tlmx *tlmx_ri_to_complex(tlmx *m);
// New real matrix with every complex column k as columns 2k (re) and 2k + 1 (im); a real matrix is
// copied (`tlmx_copy`).
tlmx *tlmx_complex_to_ri(tlmx *m);
// axis 0: `tlmx_complex_to_ri`. axis set: column 0 keeps the real part of column 0 and column
// k >= 1 becomes columns 2k - 1, 2k (2 cols - 1 columns); a real matrix is copied.
tlmx *tlmx_complex_to_ri_axis(tlmx *m, int axis);
// The axis form of `tlmx_complex_to_ri_axis` for any matrix (real ones included): turns a polar
// matrix into the real table abscissa, magnitude 1, phase 1, magnitude 2, phase 2, ...
tlmx *tlmx_c_to_ri_cols(tlmx *m);
// Takes a real table of interleaved (re, im) columns (an odd column count keeps column 0 as a lone
// real column) and returns a new complex matrix whose every element, column 0 included, is
// (magnitude, atan2(im, re)). The table itself is not changed.
tlmx *tlmx_ri_pairs_to_polar(tlmx *m);
// New real matrix of every other column, from column 1 with odd set, else from column 0. A complex
// matrix is first split by `tlmx_complex_to_ri`, so it yields its real parts (odd 0) or imaginary
// parts (odd set). NULL when no column is left (odd set on a one-column real matrix).
tlmx *tlmx_alt_cols(tlmx *m, int odd);

// --- splits and joins ---
// A result matrix that cannot be allocated is filed in the process-wide message table under
// "tlmx_mx2mxreal" with level "ABORT"; the operation then returns NULL and leaves its
// out-parameter NULL.

// New real matrix of the magnitudes, owned by m's owner; with phase_out also a real matrix of the
// angles (atan2) of the same shape. A real m gives `tlmx_copy` and *phase_out NULL.
tlmx *tlmx_mx2mxreal(tlmx *m, tlmx **phase_out);
// New real matrix of the real parts, owned by m's owner; with imag_out also one of the imaginary
// parts. A real m gives `tlmx_copy` and *imag_out NULL.
tlmx *tlmx_split_reim(tlmx *m, tlmx **imag_out);
// New complex matrix owned by magnitude's owner with element m (cos p, sin p) from the real parts m
// of magnitude and p of phase; a NULL phase reads as 0. NULL when both are given with different
// shapes.
tlmx *tlmx_join_magphase(tlmx *magnitude, tlmx *phase);
// New complex matrix owned by re's owner with element (a, b) from the real parts a of re and b of
// im; a NULL im reads as 0. NULL when both are given with different shapes.
tlmx *tlmx_join_reim(tlmx *re, tlmx *im);

// --- spectra ---
// A spectrum is an RI table with axis (an odd column count): column 0 the frequencies, ascending
// from the first row, then one (re, im) pair per signal. Magnitude and unwrapped phase are
// interpolated linearly, and extrapolated linearly beyond the spectrum's frequency range.

// New spectrum on count evenly spaced frequencies 0 .. top. With polar_out the spectrum in polar
// form (abscissa (|f|, 0), phases unwrapped) and with resampled_out the resampled polar matrix
// (column 0 the grid) are handed over too; both are cleared first. NULL for a NULL or complex
// spectrum, an even column count, count <= 1, count x cols above kTlmxGridMaxElems or an
// allocation failure.
tlmx *tlmx_resample_spectrum(tlmx *s, int64_t count, double top, tlmx **polar_out,
                             tlmx **resampled_out);
// `tlmx_resample_spectrum` without out-parameters.
tlmx *tlmx_resample_spectrum_n(tlmx *s, int64_t count, double top);
// `tlmx_resample_spectrum_n`, then the band beyond the spectrum's last frequency c: with hold set
// every grid row after the first one at or above c takes that row's magnitude; with a cap every
// grid row after the first one above c whose magnitude exceeds *cap (strictly) is cut to *cap.
// Angles are kept; hold runs before the cap.
tlmx *tlmx_resample_spectrum_ext(tlmx *s, int64_t count, double top, int hold, const double *cap);
// New spectrum of count rows spread evenly over the spectrum's rows: magnitude, unwrapped phase and
// frequency are interpolated between neighbouring rows. Out-parameters as for
// `tlmx_resample_spectrum`. NULL as there, and for a one-row spectrum.
tlmx *tlmx_resample_spectrum_rows(tlmx *s, int64_t count, tlmx **polar_out, tlmx **resampled_out);
// `tlmx_resample_spectrum_rows` without out-parameters.
tlmx *tlmx_resample_spectrum_rows_n(tlmx *s, int64_t count);
// `tlmx_resample_rows`(m, count, 0) for a real matrix; a complex matrix is split into an RI table,
// resampled and joined back. NULL for count <= 1 and as `tlmx_resample_rows`.
tlmx *tlmx_resample_rows_c(tlmx *m, int64_t count);

// --- search and rotation ---

// Row of the ascending real column col at or below x, by bisection over the real parts: 0 for x
// below the column (and for a one-row or NULL matrix), rows - 2 above its last element (rows - 1
// only when x equals it).
int32_t tlmx_bsearch(tlmx *m, int32_t col, double x);
// `tlmx_copy` of m with its columns (columns set) or rows shifted circularly by shift: a shift of
// 1 moves column 0 to column 1 and the last column to column 0; negative shifts go the other way.
tlmx *tlmx_rotate(tlmx *m, int64_t shift, int columns);
tlmx *tlmx_rotate_cols(tlmx *m, int64_t shift);
tlmx *tlmx_rotate_rows(tlmx *m, int64_t shift);
