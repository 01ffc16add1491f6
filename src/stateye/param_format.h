// IBIS-AMI parameter nodes turned into tables: the legal values of a "Format" child (Value, List,
// Range, Step or Steps, Increment, Table) as a value table, its distributions (Gaussian,
// Dual-Dirac, DjRj) as a probability table, and the jitter and noise terms ("tx_rj", "dcd",
// "Rx_Noise", ...) and the reserved clock-recovery parameters ("Rx_Clock_Recovery_Rj", ...)
// named by the node itself as probability tables on the one-UI grid; also the strings of a
// string-typed Format as a cell table.
//
// A node's values are its string atoms after its name (lists skipped); value n (1-based) is read
// with the engineering-suffix reader, a missing one as 0. Children are found by name without
// regard to case. A value table has one column (a "Table" Format as many as its widest row) and
// is not normalised; a probability table (`pdf_table` of jit_pdf.h) has ascending positions in
// column 0 and unit sums in its other columns. Results are new dense matrices without owner,
// released by the caller with obj_release. Nothing is reported: a node that does not fit, a
// stepping that could not end and a size beyond kPdfMaxRows all give NULL.
#pragma once

#include <cstdint>

struct celltbl;
struct tlmx;
struct tnode;

// --- the entry ---

// The table of a parameter node, or NULL: first the term names (`jit_term_table`, then
// `clkrec_term_table`), normalised; otherwise the node's "Format" child, refused when a "type"
// child says neither "integer" nor "float". "step"/"steps" and "increment" step through
// [min, max]; "range" gives points values (points <= 0 reads the "pts" child; 20 unless above
// 1); "table", "list" and "value" as their builders; any other keyword is a distribution with the
// "sdfact" (> 0, else 8) and "dx" (> 0, else 0; without a "dx" child 1 / "res" when "res" > 0)
// children: "Gaussian", "Dual-Dirac" or "DjRj", normalised. An "interpol_off" child marks the
// result to hold the lower row between rows. A distribution whose probabilities sum to 0 gives
// NULL. Signature of `param_format_table_fn`.
tlmx *param_format_table(tnode *param, int32_t points);
// Installs `param_format_table` as the foundation's parameter-format service, through which
// `param_find_format_table` and the stimulus sources reach it. Idempotent and safe from several
// threads; called by korvex's installation of its process-wide tables (korvexmodel), and by
// nothing in this or any lower folder. Returns 1.
int stateye_install_services();

// --- term names ---

// The table of the term the node's own name gives (without regard to case), with res = the
// "res" child (<= 0: 32 points per UI) and v = value 1 of the node (0: the "ui" child, still 0:
// the "ampl" child): "offset" `jit_offset_pdf`(v, res); "tx_dj", "rx_dj", "dj" `jit_dj_pdf`(2 v,
// res), v being the half-width; "tx_sj", "rx_sj", "sj", "tx_sn", "rx_sn", "sn" `jit_sj_density`(v,
// "dx" (> 0, else 1 / res)), NULL for v <= 0; "tx_dcd", "rx_dcd", "dcd" `jit_dcd_pdf`(v, res),
// v <= 0 taking the "dcd" child, NULL while still <= 0; "tx_rj", "rx_rj", "rj", "sysrj", "rn",
// "Rx_Noise", "anvga" `gauss_pdf_grid`(v, 0, "sdfact" (> 0, else 8), 0, "dx" (0: 1 / res)).
// NULL for any other name. A "dx" or "sdfact" that is no finite number counts as absent.
tlmx *jit_term_table(tnode *node);
// "Rx_Clock_Recovery_Mean", "_Rj", "_Dj", "_Sj" and "_DCD" tabled as the terms "offset", "rj",
// "dj", "sj" and "dcd" (`jit_term_table` on a renamed copy). NULL for other names, and for a node
// that carries no number of its own (no value, no "ui", "ampl" or "dcd" child), whose Format
// then decides.
tlmx *clkrec_term_table(tnode *node);

// --- values ---

// `tree_nth_string` read with `num_parse`; 0 when missing.
double param_value_num(tnode *node, int32_t n);

// --- Format builders (each takes the "Format" node; value 1 is its keyword) ---

// (Step typ min max nsteps): `values_by_step`(min, max, (max - min) / trunc(nsteps)). NULL with
// fewer than 5 values, trunc(nsteps) < 1 or min > max.
tlmx *param_steps_table(tnode *format);
// (Increment typ min max delta): `values_by_step`(min, max, delta). NULL with fewer than 5
// values, delta <= 0 or min > max.
tlmx *param_increment_table(tnode *format);
// (Range typ min max): `values_evenly`(min, max, points). NULL with fewer than 4 values,
// points <= 2 or min > max.
tlmx *param_range_table(tnode *format, int64_t points);
// (List v1 v2 ...) or (Value v): one row per value after the keyword. NULL with no value.
tlmx *param_list_table(tnode *format);
// (Table (labels a b ...) (r00 r01 ...) (r10 ...) ...): every list child other than "labels" is
// row r (counted from 0 for every such child), its strings, name included, read as numbers into
// columns 0, 1, ...; as many rows as up to the last child with a string and as many columns as
// the widest; the collected labels are attached when there is one per column. NULL when nothing
// was read.
tlmx *param_table_table(tnode *format);
// (Gaussian mean sigma): `gauss_pdf_grid` with column 1 normalised.
tlmx *param_gauss_pdf(tnode *format, double sdfact, int64_t points, double dx);
// (Dual-Dirac m1 m2 sigma): `dualdirac_pdf_grid` with column 1 normalised.
tlmx *param_dualdirac_pdf(tnode *format, double sdfact, int64_t points, double dx);
// (DjRj minDj maxDj sigma): `djrj_pdf_grid`.
tlmx *param_djrj_pdf(tnode *format, double sdfact, int64_t points, double dx);

// --- grids on numbers ---

// One column min, min + step, ... (accumulated) while <= max; a step of 0 gives min alone. NULL
// for min > max, a negative step, or a stepping that would pass kPdfMaxRows values or stops
// advancing.
tlmx *values_by_step(double min, double max, double step);
// One column of n values from min by (max - min) / (n - 1), accumulated. NULL for n <= 1 or
// n > kPdfMaxRows.
tlmx *values_evenly(double min, double max, int64_t n);
// Gaussian density table: points <= 10 becomes 100; with dx > 0, points = trunc(2 sdfact sigma /
// dx + 1), at least 32, else dx = 2 sdfact sigma / (points - 1). The mean sits at row
// points/2 - 1, positions step by dx either side (accumulated). NULL for sigma <= 0, a step that
// is not positive or more than kPdfMaxRows rows.
tlmx *gauss_pdf_grid(double sigma, double mean, double sdfact, int64_t points, double dx);
// Two Gaussians of sigma at m1 and m2 on positions from m1 - k dx while <= m2 + k dx,
// k = trunc(sdfact sigma / dx); dx <= 0 becomes (m2 - m1) / points (points <= 10: 100). NULL for
// sigma <= 0, a step that is still not positive (m2 <= m1 without a positive dx) or more than
// kPdfMaxRows rows.
tlmx *dualdirac_pdf_grid(double m1, double m2, double sigma, double sdfact, int64_t points,
                         double dx);
// A Gaussian (sigma > 0) convolved with a box of half-width max(|minDj|, |maxDj|) (when either is
// non-zero) on points rows (< 10: 100) centred at row points/2 - 1 (position 0 stays there for
// odd and even points alike), over the span 2 (sigma sdfact'
// + the box's half-width), sdfact' = max(sdfact, |minDj| / sigma, |maxDj| / sigma) (3 without a
// sigma); dx > 0 sets points = trunc(span / dx + 1), else dx = span / (points - 1). Column 1 has
// unit sum. NULL with neither part, a step that is not positive, or more than kPdfMaxRows rows.
tlmx *djrj_pdf_grid(double min_dj, double max_dj, double sigma, double sdfact, int64_t points,
                    double dx);

// --- strings ---

// For a node whose "type" child says "string": the Format's strings after its keyword as copies
// in row 0 of a new cell table, one column each. NULL without a Format of at least 2 values,
// without a "string" type, or when out of memory.
celltbl *param_string_list(tnode *param);
