// Operations on statistical-eye tables (stateye_pdf.h) that combine, normalise and smear eye
// densities: row-by-row comparison and application of one table to another, normalisation,
// clipping, convolution with a jitter PDF along time or a noise PDF along voltage, the PDFs of a
// parameter node applied in turn and the node's terms grouped into noise and jitter; and the
// circular row operation through the FFT that the comparisons use.
//
// Rows of two tables are matched by voltage: row r of a meets the row s of b whose voltage is the
// last at or below a's (`tlmx_bsearch` on b's voltage column). Results are new tables (axis
// owning its surface) without owner, released by the caller with obj_release; a result keeps
// the attachments of the table it copies (among them an eye density's decision threshold). NULL
// inputs, tables not in the statistical-eye layout and mismatched shapes give NULL, as listed.
// Nothing is reported.
#pragma once

#include <cstdint>

#include "stateye/stateye_pdf.h"

struct tlmx;
struct tnode;

// --- rows of two tables ---

// A copy of a whose every voltage row holds `stateye_compare_row`(a, b, r, mode); voltages kept.
// NULL unless both have the same number of time positions.
stateye_pdf *stateye_compare_rows(stateye_pdf *a, stateye_pdf *b, int32_t mode);
// New column (one entry per time position) comparing row r of a with its matched row s of b:
// mode 0 b(s, k) - a(r, k); mode 1 b(s, k) / (a(r, k) + 1e-15); any other mode the row of b
// deconvolved by the row of a, `fft_rowop`(b's row, a's row, divide). NULL for a row outside a
// or differing time-position counts.
tlmx *stateye_compare_row(stateye_pdf *a, stateye_pdf *b, int32_t row, int32_t mode);
// A copy of a whose every value a(r, k), x = b(s, k) of the matched row, becomes: mode 0
// a(r, k) + x; mode 1 (a(r, k) + 1e-15) x; any other mode the row convolved with b's row,
// `fft_rowop`(a's row, b's row, multiply). NULL unless both have the same number of time
// positions.
stateye_pdf *stateye_apply_rows(stateye_pdf *a, stateye_pdf *b, int32_t mode);
// New N x 1 column: N times the circular convolution of column 0 of x and of y (with divide the
// deconvolution, bins whose divisor is 0 giving 0), through a real FFT of N points and the
// unnormalised inverse. Stays zero when the transform cannot be set up. NULL for missing columns
// or differing lengths.
tlmx *fft_rowop(tlmx *x, tlmx *y, int divide);

// --- normalisation and clipping (in place) ---

// kind 1: every value column divided by its sum over the rows, the sums returned as a column;
// kind 2: every value divided by the total, returned as a 1 x 1 table; any other kind: every
// voltage row divided by its sum over the value columns, the sums returned as a column. A sum
// <= 0 leaves its row, column (or for kind 2 the table) unchanged and is returned as 0. NULL
// for a table not in the layout.
tlmx *stateye_normalize(stateye_pdf *pdf, int32_t kind);
// Every negative value set to 0; voltages kept. 1; 0 for a table not in the layout.
int stateye_clip(stateye_pdf *pdf);

// --- convolution ---

// The table convolved with the probability table P along voltage (noise set) or time: P
// resampled to the table's voltage or time step (`jit_pdf_resample`); a kernel over the voltage
// rows or the time positions holding P at each position minus the centre (0 outside P's
// range), divided by its sum; the centre is, for noise, the decision threshold attached to the
// table or without one the voltage of row bins / 2 - 1, for jitter the position of axis row
// times / 2 - 1; then `stateye_convolve_kernel` with that kernel in every column or row. NULL
// when P has fewer than two columns, cannot be resampled, or the kernel sums to 0 (no position
// within P's range).
stateye_pdf *stateye_pdf_convolve(stateye_pdf *pdf, tlmx *table, int noise);
// A copy of the table whose every value column (along_voltage set) or every voltage row is
// convolved (`conv` kConvCentre, same length) with the matching column or row of the kernel
// table, then clipped. NULL unless both have the same time positions and voltage rows counts.
stateye_pdf *stateye_convolve_kernel(stateye_pdf *pdf, stateye_pdf *kernel, int along_voltage);

// --- parameter nodes ---

// A copy of the table convolved in turn (`stateye_pdf_convolve`, noise or jitter) with every
// PDF of `pdf_list_from_node`(node, merge) that gives a result. NULL when the node yields no list
// or the table is missing.
stateye_pdf *stateye_apply_pdf_list(stateye_pdf *pdf, tnode *node, int noise, int merge);
// A copy of the table with the node's named children applied: those whose lower-case name
// contains "noise" or is "rn" as a list "amis_noise" along voltage, then the others as a list
// "amis_jit" along time, each through `stateye_apply_pdf_list`; a step that yields nothing
// leaves the table as it was. NULL for a missing table.
stateye_pdf *stateye_apply_noise_jitter(stateye_pdf *pdf, tnode *node, int merge);
