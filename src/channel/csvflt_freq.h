// Frequency-domain csv filter inputs: the text of a csv filter table may carry "*" comment lines,
// and a table marked "isyz" may hold frequency responses (magnitudes, magnitudes and phases, in
// linear or dB units, or real and imaginary parts) instead of time responses. Such a table is
// made causal and turned into a time-domain impulse table, whose text then takes the place of the
// file's, so that the rest of the csv filter processing runs unchanged.
//
// Keywords of the "csvfilt" list (direct children, any case; "set" means the integer part of the
// first value is not 0): "isyz", "freqmag" (format "a"), "freqmagph" ("aph"), "freqdbmag"
// ("adb"), "freqdbmagph" ("adbph"), none of them: "ri"; "pts" (points of the uniform grid, 2048
// below 10, refused above kCsvfltMaxPoints), "nounwrap", "donotenforce_causality", "delshift",
// "isnpul".
//
// Frequency table: column 0 the frequency in Hz, ascending, then one column per response
// ("a", "adb") or one (magnitude, phase in radians) or (re, im) pair per response. Results are new
// records without owner (obj_release) or new streams; NULL arguments give NULL or 0.
#pragma once

#include <cstdint>

struct stream;
struct tlmx;
struct tnode;

// Most points of a frequency grid the conversion builds, "pts" or the uniform rebuild's own.
constexpr int64_t kCsvfltMaxPoints = int64_t{1} << 22;
// Points of the frequency grid when "pts" is below kCsvfltMinPoints.
constexpr int64_t kCsvfltDefaultPoints = 2048;
constexpr int64_t kCsvfltMinPoints = 10;

// --- texts ---

// New memory stream of the lines of s (read from its start; lines end at CR or LF, empty lines
// are not kept) whose first character is none of comment_chars, each followed by "\n". NULL when
// no line is kept.
stream *csvflt_drop_comment_lines(stream *s, const char *comment_chars);
// New memory stream of the lines of s (read from its start), each cut into tokens at blanks,
// commas, tabs, CR and LF (a double quote begins a quoted span that runs to the next one, quotes
// kept) and written with single blanks between them and a "\n" after; lines without a token are
// dropped. NULL when no line has a token.
stream *csvflt_normalise_text(stream *s);

// --- conversion ---

// What `csvflt_freq_convert` made of a text.
enum class CsvfltFreq {
  kNotFrequency,  // no table, or an axis spanning less than 1: a time table, left as it is
  kConverted,     // the time-domain text is in *out
  kRefused,       // a frequency table that cannot be converted (too many points, a shape the
                  // format does not fit, no memory): the table cannot be loaded
};
// The conversion of the normalised table text in s (rewound afterwards) under the csvfilt list:
// the table read (`tlmx_read_stream`), conditioned (`csvfilt_freq_to_imp`), transformed to a
// time table (`wave_fft`, inverse) and, with "isnpul" set, delayed by one row
// (`tlmx_delay_one_row`); *out (cleared first) receives a new memory stream of that table's
// tab-separated text without a label line.
CsvfltFreq csvflt_freq_convert(tnode *csvfilt, stream *s, stream **out);
// The time-domain text of `csvflt_freq_convert`, or NULL when the table is no frequency table or
// cannot be converted.
stream *csvflt_load_freq(tnode *csvfilt, stream *s);
// New string: the format the csvfilt list sets, "a", "aph", "adb", "adbph" (the first of
// "freqmag", "freqmagph", "freqdbmag", "freqdbmagph" that is set) or "ri".
char *csvfilt_freq_format(tnode *csvfilt);
// The conditioned (frequency, re, im, ...) table of a frequency table: dB to linear ("adb",
// "adbph"), a 0 Hz row in front (`csvflt_add_dc_row`), the uniform grid of "pts" points
// (`csvflt_freq_resample`, phases unwrapped unless "nounwrap" is set), the minimum phase of a
// magnitude ("a"), (re, im) pairs, and, unless "donotenforce_causality" is set, the causal
// response (`flt_causal_with_delay`) with the removed delays put back when "delshift" is set. NULL
// when a step fails, "pts" exceeds kCsvfltMaxPoints, or the uniform rebuild would.
tlmx *csvfilt_freq_to_imp(tnode *csvfilt, tlmx *table);

// --- steps ---

// Copy of the table with a row at 0 Hz in front when its first frequency is above 0: format "a"
// repeats the first row's values from first_col on, the pair formats repeat the first column of
// each pair from first_col on and put 0 in the second. A copy otherwise. NULL for a NULL table or
// format, or an even column count of a pair format.
tlmx *csvflt_add_dc_row(tlmx *table, int32_t first_col, const char *format);
// The table on points (below kCsvfltMinPoints: kCsvfltDefaultPoints) frequencies spread evenly
// from its first to its last, f_i = first + (last - first) i / (points - 1), every column
// interpolated linearly (`tlmx_interp`, end values held). Format "aph" with unwrap set: the phases
// unwrapped down the rows first (jumps above pi corrected by 2 pi); format "ri": the pairs
// interpolated as magnitude and phase (unwrapped with unwrap set) and turned back. NULL for a
// NULL table or format, fewer than 2 columns, points above kCsvfltMaxPoints, an even column count
// of a pair format or a grid beyond kTlmxGridMaxElems.
tlmx *csvflt_freq_resample(tlmx *table, int64_t points, const char *format, int unwrap);
// Copy with every column from first_col on (every second one with every_second set) as
// 10^(v / divisor). NULL for a NULL table or a divisor of 0.
tlmx *tlmx_db_to_lin(tlmx *table, int32_t first_col, int every_second, double divisor);
// New table one row longer: row 0 at time 0 holds zeros, row i at time i dt the values of former
// row i - 1 (dt the table's first step, 0 for a one-row table). NULL for NULL.
tlmx *tlmx_delay_one_row(tlmx *table);
