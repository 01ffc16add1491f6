// CTLE code step files: the measured step responses of a nonlinear CTLE, one text file per
// equaliser setting (code), each holding the step response at several input levels and a gain
// per level. The file of the selected code is loaded into the module tree of a nonlinear CTLE
// (its "ctlestepfiles" child), the code is chosen automatically when asked by scoring every
// code's response to the channel pulse, and the loaded table becomes the "extractednpul" tree of
// per-level responses that the amplitude-dependent pulse sets switch between.
//
//   (nlcte (dt ..) (bitp ..)
//          (ctlestepfiles [file] (path dir) (time_scale 1e-12) (dlmt ,) (codesel 3)
//                         (coderange first low high) (codeautoselfile autosel.txt)
//                         (imp <matrix>) (stepxyz <x-y-z table>) (gain <matrix>))
//          (extractednpul (dt ..) (isstep) (npul (0.1 <column>) (0.2 <column>) ..))
//          (extractednpul_m ..))   ; from the "m" file of a split code file
//
// Step file: lines are runs of characters between CR and LF; a line made only of delimiter
// characters is skipped wherever it stands. Line 1: a label, then one level per response column;
// line 2: a label, then one gain per column; line 3 is ignored; then data lines of a time and one
// value per level (missing cells read 0). Tokens are cut at runs of the delimiter characters and
// read with engineering suffixes.
//
// `ctlecode_load` takes the module root; the other tree operations take any node of the module
// tree and work from its root. Failures are reported as ABORT in the root's log. Results are new
// records (released with obj_release) or new texts (freed with mem_free); NULL arguments give
// NULL or 0.
#pragma once

#include <cstdint>

struct stream;
struct tlmx;
struct tnode;

// Delimiters of a step file when none are given.
constexpr char kSteptabDefaultDelimiters[] = "\t\r\n";
// Delimiter and time scale with which the code files of the automatic-selection table are read,
// whatever the tree's own settings.
constexpr char kCtlecodeTableDelimiters[] = ",";
constexpr double kCtlecodeTableTimeScale = 1e-12;
// Samples per bit when controls "bitres" gives none.
constexpr int64_t kCtlecodeDefaultBitres = 32;
// Most codes an automatic-selection table is built for (high - low + 1).
constexpr int64_t kCtlecodeMaxCodes = 4096;

// --- the module tree ---

// Loads the code file into "ctlestepfiles": the node's own first value when it has one, else the
// file `ctlecode_autosel` chooses, read through `ctlecode_find_file` (so a split "p" / "m" pair
// stands in for a missing file). A non-zero, finite "code_input" found anywhere in the tree
// divides the step values (not the times) of the step table and of its "m" steps. On success
// "stepxyz" and "gain" are made anew holding the new tables (a list without value for a table
// the file did not give) and `ctlecode_install_gain` runs: 1. 0 with the ABORT "ctle code file
// load error; unable to determine code" when no file can be determined, or "ctle code file load
// error" when neither it nor its "p" variant can be opened (the previous tables then stay).
int ctlecode_load(tnode *tree);
// Appends the "extractednpul" tree of the loaded step table (`npul_from_xyz`) to the root, and,
// when the table carries "m" steps (`ctlecode_m_steps`), their tree under the name
// "extractednpul_m" beside it; existing ones stay. 1 when "extractednpul" was appended, else 0.
int ctlecode_extract(tnode *tree);
// `ctlecode_load`, then `ctlecode_extract`; 1.
int ctlecode_reload(tnode *tree);
// Removes every "extractednpul" and "extractednpul_m" of the root and "stepxyz" and "gain" of
// "ctlestepfiles", and
// drops the controls' reference to the gain table (`ctlecode_install_gain`); 1 (0 for NULL).
int ctlecode_clear(tnode *tree);
// Makes a copy of code the "codesel" value of the root's "ctlestepfiles" (the child is added when
// missing). 1; 0 without such a node or code.
int ctlecode_set_code(tnode *tree, const char *code);
// The "codesel" text (points into the tree), or NULL.
const char *ctlecode_code(tnode *tree);
// The loaded step table (x-y-z: axis the levels, surface time then one step per level) and gain
// table (level, gain), owned by the tree; NULL when none is loaded.
tlmx *ctlecode_stepxyz(tnode *tree);
tlmx *ctlecode_gain(tnode *tree);
// The low and high codes of a "coderange" list (plain integer conversion): one value is the high
// code (low 0), two are low and high, of three the first is read by no operation; none reads 0 to
// 0. A high code below the low one reads as 0 to 0. *low and *high (optional) get the codes; 1,
// or 0 when the range was reversed.
int ctlecode_range_values(tnode *coderange, int32_t *low, int32_t *high);
// The low and high codes of "ctlestepfiles"/"coderange" (`ctlecode_range_values`). Both outs
// (optional) are set to -1 first and get the codes: 1; 0 for a NULL tree.
int ctlecode_range(tnode *tree, int32_t *low, int32_t *high);
// high - low + 1 of `ctlecode_range`, 0 when high < low.
int64_t ctlecode_count(tnode *tree);

// The controls' "npul_input_scale" node made anew: its value (when it had one) kept, then, when a
// gain table is loaded, an "absin" child and the gain table as user data the node does not own.
// Without a gain table the node keeps only its value (it is removed when it had none). 1; 0
// without controls.
int ctlecode_install_gain(tnode *tree);

// --- settings of the tree ---

// Time step: the root's "dt" when positive; else `ctlecode_bit_time` / `ctlecode_bitres`, 0 when
// the bit time is negative.
double ctlecode_dt(void *node);
// Bit time: the root's "bitp" when positive, else 1 / "datarate" when that is positive, else the
// (non-positive) "bitp".
double ctlecode_bit_time(void *node);
// Samples per bit: the integer part of controls "bitres" when that is positive, else
// kCtlecodeDefaultBitres.
int64_t ctlecode_bitres(void *node);

// --- code selection ---

// The code file of the "ctlestepfiles" node: NULL without a "codesel" value. A code other than
// "auto" and "-1" (any case) is written back and its path returned. Automatic selection (bit time
// and time step positive, a matrix in "imp"): the code table read from "codeautoselfile" (joined
// with "path"), or built by `ctlecode_build_table` from "path" and the code range (none for a
// reversed range) and written there when it cannot be read; the code of the row
// `npul_pick_column` chooses (the table's axis value) is written back as "%ld" and its path
// returned. NULL when a step fails.
char *ctlecode_autosel(tnode *ctlestepfiles);
// New path of a code file: "path" of the node joined with name (`path_join`), or a copy of name
// without "path". NULL for a NULL name.
char *ctlecode_file_path(tnode *ctlestepfiles, const char *name);
// New code table for the codes low .. high: axis the codes, surface the time column and, per
// code, the first-level step of the file "%s/%ld" (path, code; "%ld" alone without a path) read
// through `ctlecode_find_file` with kCtlecodeTableDelimiters and kCtlecodeTableTimeScale, not
// resampled. The first file that
// reads fixes the time column; a longer file lengthens the table (its times fill the time column
// there, other cells read 0); a file that cannot be read leaves its column 0. NULL when high <
// low, the range holds more than kCtlecodeMaxCodes codes, no file reads, the table exceeds
// kTlmxGridMaxElems or memory runs out.
tlmx *ctlecode_build_table(const char *path, int32_t low, int32_t high);
// Row of the code table that scores best against pattern (one column of samples at dt, or a time
// column and value columns, which are then summed, resampled to dt and differenced): row k's
// score is `npul_column_score`, chosen by `npul_pick_best`. 0 without a surface or pattern.
int64_t npul_pick_column(tlmx *code_table, double dt, double bit_time, tlmx *pattern, int scan_all);
// Score of code table row k: surface column k + 1 sampled every dt from the first time while not
// beyond the last (linear, ends held), differenced into an impulse (first sample kept), then the
// main-lobe to ISI ratio of the pattern's pulse through it over samples_per_bit
// (`pulse_metric_of`). 0 when a step cannot be made.
double npul_column_score(tlmx *code_table, int64_t k, double dt, tlmx *pattern,
                         int64_t samples_per_bit);
// The scan rule: row 0 first holds the best score; for k = 1 .. rows - 1, without scan_all the
// scan stops when the previous row's score is not below row k's; a score above the best makes
// row k the best (the earlier of equal scores stays). The best row; 0 for rows < 1 or no score.
int64_t npul_pick_best(int64_t rows, double (*score)(void *user, int64_t row), void *user,
                       int scan_all);

// --- step files ---

// Reads a step file (delimiters NULL or empty: kSteptabDefaultDelimiters): *step_out the step
// table (times multiplied by time_scale; resampled to time_step when that is positive), NULL when
// the data lines do not carry one value per level; *gain_out the (level, gain) table, one row per
// gain; each out optional, cleared first. 0 when the file cannot be opened, else 1.
int steptab_read_file(const char *path, const char *delimiters, tlmx **step_out, tlmx **gain_out,
                      double time_scale, double time_step);
// The same on the rest of a stream.
int steptab_read(stream *s, const char *delimiters, tlmx **step_out, tlmx **gain_out,
                 double time_scale, double time_step);
// `steptab_read_file` of path; when that file cannot be opened, of its "p" variant, with the step
// table of its "m" variant (read without a gain table; a missing one is no error) attached to the
// "p" step table (`ctlecode_m_steps`). The variants: the base name (after the last "/" or "\",
// up to its first ".") followed by "p" or "m", then "." and the extension (the text between the
// base name's first and second "."; the rest is dropped) when there is one, after the directory
// and a "/" when the path has one: dir/ctle.txt gives dir/ctlep.txt and dir/ctlem.txt,
// ctle.rev.txt gives ctlep.rev and ctlem.rev. Outs optional, cleared first (tables without a slot
// are released). 1 when the file or its "p" variant was read; 0 otherwise (also without a base
// name).
int ctlecode_find_file(const char *path, const char *delimiters, tlmx **step_out,
                       tlmx **gain_out, double time_scale, double time_step);
// The "m" step table attached to a step table by `ctlecode_find_file` (owned by it), or NULL.
tlmx *ctlecode_m_steps(tlmx *step_table);
// New table on a uniform grid of column 0: trunc((last - first) / step) rows (saturated), row i
// at the first time plus i steps (repeated addition), every column interpolated linearly with the
// end rows held; the last time is not included. NULL for no rows, a step that is not positive,
// fewer than 1 resulting row, a grid beyond kTlmxGridMaxElems or out of memory.
tlmx *steptab_resample(tlmx *table, double step);
// New "extractednpul" tree of a step table: "dt" (time of row 1 minus time of row 0), "isstep",
// and "npul" with one child per level, named by the level, holding its step column (values only,
// owned). Numbers printed with the process-wide number format. NULL without a surface.
tnode *npul_from_xyz(tlmx *step_table);
