// Small matrix helpers of the statistical-eye and filter code: centred convolution of a range of
// columns or rows with one distribution, the centred box distribution, the middle columns of a
// matrix, the gathering of equally spaced rows of several columns into one column, and the
// area-preserving resampling of columns through their running sums.
//
// Results are new dense real matrices without owner, released by the caller with obj_release,
// unless said otherwise. NULL inputs, sizes beyond their bounds and exhaustion give NULL. Nothing
// is reported.
#pragma once

#include <cstdint>

struct tlmx;

// A matrix of the input's shape whose columns first .. last (last -1: the last column) are those
// columns convolved with column 0 of the distribution, centred and of the same length (`conv`
// kConvCentre); every other column 0. NULL when last lies beyond the matrix.
tlmx *pdf_convolve_cols(tlmx *m, tlmx *distribution, int64_t first, int64_t last);
// The same along the rows first .. last (-1: the last row), each row taken as a signal.
tlmx *pdf_convolve_rows(tlmx *m, tlmx *distribution, int64_t first, int64_t last);
// One column of n rows: 1 over rows n/2 - b .. n/2 + b - 1 (the 2b rows around the centre; row
// n/2 alone for b = 0), divided by their sum. NULL for n < 1, b < 0, n < 2b or n > kPdfMaxRows.
tlmx *pdf_dual_spike(int64_t n, int64_t b);
// The w columns from cols / 2 - w / 2 on, every row. NULL for w < 1 or fewer than w columns.
tlmx *tlmx_center_cols(tlmx *m, int64_t w);
// Gathers rows of the source into column dest_col of the destination: row 0 the value at
// source(start(0, 0), 0), then for every source column i (column 0 alone unless all_cols is
// set) the rows g congruent to start(0, i) modulo step(0, i), from the lowest such g >= 0 upward
// while g < rows(source), each appended in turn (start and step read from row 0, truncated;
// a start outside the source reads 0 at row 0). A given destination is written in place, growing
// as `tlmx_set` makes it, and returned; without one a new matrix of as many rows as gathered and
// dest_col + 1 columns is made. *index_out (optional) receives a new column of every output row's
// source column, *start_out (optional) a new 1 x columns row of the output row at which each
// source column's rows start (-1 for a column not gathered or without such a row). NULL (outs
// NULL) for a missing source, start or step, dest_col < 0, a step below 1 of a column used, or
// more than kPdfMaxRows rows.
tlmx *xyz_trace_path(tlmx *dest, int32_t dest_col, tlmx *source, tlmx *start, tlmx *step,
                     int all_cols, tlmx **index_out, tlmx **start_out);
// Every column but axis_col resampled to n rows keeping its sum: its running sum (direction >= 0
// from row 0 down, otherwise from the last row up), read by linear interpolation at k / (n - 1),
// k = 0 .. n - 1, of a 0 .. 1 grid over the rows, then differenced back (the first row of the
// direction keeps its running sum). The axis column (none when axis_col lies outside the matrix)
// is read at the same points without summing. NULL for n < 2, n > kPdfMaxRows or fewer than 2
// rows.
tlmx *spectrum_window_fft(tlmx *m, int64_t n, int direction, int32_t axis_col);
