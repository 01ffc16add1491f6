// csv filter tables: several step (or pulse) responses of one filter, one per setting (code), in
// a delimited text file, optionally enciphered in the data-file layout, with "*" comment lines and,
// marked "isyz", possibly frequency responses (csvflt_freq.h). A specification is a
// node with a "csvfilt" child holding the keywords "file", "decrypt", "cache", "sel", "autosel",
// "input", "isyz", "isnpul", "csvgain" and "encryptfile". The compile loads the table (kept under
// "csvfilt"/"cache" when asked), picks a candidate by index or by the best main-lobe to ISI
// ratio of its pulse on a reference response, and turns it into an impulse column at the sample
// interval.
//
// Table layout: cells apart by blanks, tabs or commas, row 0 a header. Pair layout: candidate e
// in columns 2e (time) and 2e + 1 (response). Shared-x layout ("isyz" 1 or true): column 0 the
// time, candidate e in column e + 1.
//
// A loaded table carries a deep copy of the "csvfilt" node as its property 0; in the shared-x
// layout the copy's "isyz" child also holds the table's numeric matrix as user data. Results are
// new records without owner, released with obj_release; NULL arguments give NULL or 0.
#pragma once

#include <cstdint>

struct celltbl;
struct tlmx;
struct tnode;

// The cell delimiters of a table file.
constexpr char kCsvfltDelimiters[] = " \t,";

// --- compiling ---

// The impulse of the selected candidate: one column, row k at time k dt, divided by "input"
// (<= 0 counts as 1), times "csvgain" when non-zero. The selection is "auto" when "autosel" is
// non-zero or "sel" is absent or "auto" (any case): the candidate with the largest metric on
// reference (scanning all; none without a reference: index 0, NULL impulse); otherwise the
// integer of "sel". The index goes to *index_out (optional; untouched when nothing loads), the
// range of selectable codes to code_range_out[0] (0) and code_range_out[1]
// (`csvflt_data_columns`; optional, two integers, untouched when nothing loads). ui is the bit
// time, dt the sample interval (s). Writes "encryptfile" when given. NULL without a "csvfilt"
// child; NULL with the ABORT "Unable to process csv file '%s'" when the table cannot be loaded.
tlmx *csvflt_compile(tnode *spec, double ui, double dt, tlmx *reference, int32_t *index_out,
                     int32_t *code_range_out);
// 1 when the compile of spec selects its candidate automatically: "autosel" non-zero, or "sel"
// absent or "auto" (any case); 0 otherwise and without a "csvfilt" child.
int csvflt_selection_is_auto(tnode *spec);

// --- loading ---

// The table of the specification: the one cached under "csvfilt"/"cache" when its integer is
// non-zero, else the file read (deciphered with a non-zero "decrypt"), its lines beginning with
// "*" dropped, and parsed; with caching the new table is kept there and the cache child releases
// it (obj_release on it does nothing); with "cache" 0 the "cache" child is removed. With "isyz"
// present without a value or set, the text is first normalised (`csvflt_normalise_text`) and a
// frequency table in it replaced by its time-domain table (`csvflt_freq_convert`), which is then
// read in the shared-x layout whatever "isyz" holds. NULL without "csvfilt" or "file", or when
// the file cannot be read, deciphered or parsed, keeps no line, or holds a frequency table that
// cannot be converted.
celltbl *csvflt_load(tnode *spec);
// The same operation under the name the receiver modules use.
celltbl *csvflt_load_wrap(tnode *spec);
// The highest selectable code of a loaded table: its candidates less 1 (shared-x layout: the
// matrix's columns less the time column; pair layout: half the columns, none for an odd count);
// -1 without a candidate or table.
int32_t csvflt_data_columns(celltbl *table);

// --- candidates ---

// Candidate index as an impulse column at dt: its (time, response) rows (shared-x layout: all
// rows of the matrix, a column beyond it reading as 0; pair layout: rows 1 on of columns 2 index
// and 2 index + 1), summed first when `csvflt_isnpul` is non-zero, then less its first value,
// its axis from 0, resampled at dt, times scale and differenced. NULL for a NULL table, a
// negative index, columns outside a pair-layout table or a grid that cannot be made.
tlmx *csvflt_pair_impulse(celltbl *table, int32_t index, double scale, double dt);
// Index of the candidate with the largest `csvflt_pair_metric`, the first of equal ones; without
// scan_all the scan stops at the first candidate whose metric does not exceed the one before. 0
// for no table or reference, an odd column count in the pair layout or fewer than 2 candidates.
int32_t csvflt_autosel(celltbl *table, double scale, double dt, double ui, tlmx *reference,
                       int scan_all);
// `pulse_metric_of` of the candidate's impulse at trunc(ui / dt) samples per UI.
double csvflt_pair_metric(celltbl *table, int32_t index, double scale, double dt, double ui,
                          tlmx *reference);
// Main-lobe to ISI ratio (`pulse_isi_ratio`, window spu) of the pulse of reference column 0
// filtered by impulse: the filtered column summed over a moving window of spu samples. 0 when a
// filter cannot be made or the filtered reference is shorter than spu rows.
double pulse_metric_of(tlmx *impulse, tlmx *reference, int64_t spu);

// --- helpers ---

// Copy of matrix (real parts) with every column run through a block FIR over column 0 of impulse
// (history 0), as long as the input. NULL for NULL arguments or a filter that cannot be made.
tlmx *mx_filter_cols(tlmx *matrix, tlmx *impulse);
// Column of length rows whose first count rows are 1, the rest 0. NULL for count < 1, length <
// count or more than kTlmxGridMaxElems rows.
tlmx *rect_window(int64_t count, int64_t length);
// In place: every column from first_col on replaced by its running sum down the rows. 1; 0 for
// NULL.
int tbl_cumsum_cols(tlmx *matrix, int32_t first_col);

// --- shared-x layout ---

// When the table's property copy says "isyz" 1 or true (any case): the whole table as a matrix
// (non-numeric cells 0) replaces the first user-data value of the copy's "isyz" child. 1 when the
// matrix was stored; 0 otherwise (no copy, other layout, no number, or a table beyond
// kTlmxGridMaxElems cells).
int csvflt_isyz_prepare(celltbl *table);
// The stored shared-x matrix (owned by the table), or NULL in the pair layout.
tlmx *csvflt_isyz_matrix(celltbl *table);
// New (time, response) matrix of candidate index: all rows of the shared-x matrix, columns 0 and
// index + 1 (0 beyond the matrix). NULL without the matrix or for a negative index.
tlmx *csvflt_isyz_pair(celltbl *table, int32_t index);
// The "isnpul" number of the table's property copy; 0 when absent.
double csvflt_isnpul(celltbl *table);

// --- gain and enciphered copy ---

// A non-zero "csvgain" of the csvfilt node multiplies every element of impulse, with the INFO
// " scaled by gain '%s'" (the gain as "%lg"): 1. 0 for a gain of 0 or none, or NULL arguments.
int csvflt_apply_gain(tnode *csvfilt, tlmx *impulse);
// With "file" and "encryptfile" under the specification's "csvfilt": the file read whole
// (deciphered first when "decrypt" is non-zero), sealed in the data-file layout (carriage returns
// removed) and written to the "encryptfile" path. Nothing is written when a step fails. Returns
// 0.
int csvflt_write_encrypted(tnode *spec);
