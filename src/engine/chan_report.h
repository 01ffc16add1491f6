// The channel report: a human-readable summary of a simulated channel (data rate, bits, coding,
// sources and crosstalk, the AMI models, jitter and noise inputs, the eye and its BER tables),
// built from the channel's command tree, its channel state and the main eye, and written by the
// output step to the "report" file ("chrpt.txt").
//
// Lines are "label = value": every labelled line and table line starts after `indent` blanks, and
// the value starts at `value_column` unless the label is too long (then three characters after
// it). Labels, separators and values are written as plain text: source and file names from the
// command file appear as they are, and no text is ever used as a printf format. Numbers are
// shortened by `report_number_text`.
//
// Nothing here is process-wide: separate channels may build reports from separate threads at once.
// Nothing is reported to the log.
#pragma once

#include <cstdint>

struct eye_acc;
struct list;
struct stream;
struct tlmx;
struct tnode;

// The fixed layout of every report.
struct report_layout {
  int32_t indent;        // blanks in front of every labelled line and table line
  int32_t value_column;  // column (from 0) at which the value begins after " = "
  int32_t decimals;      // decimal places of most numbers
  double highest_lber;   // last level of the BER tables
};
inline constexpr report_layout kReportLayout = {8, 42, 2, -3.0};

// --- lines ---

// Writes indent blanks, the label, the blanks that bring the end of the separator to column
// (max(column, indent + label length + 3) - (indent + label length + 3)), the separator, the value
// and a line feed, each as plain text (NULL texts count as empty). 1; 0 for a NULL stream or a
// failed write.
int report_line(stream *s, const char *label, const char *separator, const char *value,
                int32_t indent, int32_t column);
// `report_line` with the separator " = ".
int report_field(stream *s, const char *label, const char *value, int32_t indent, int32_t column);
// `report_field` of `report_number_text`(number, decimals, suffix).
int report_number_field(stream *s, const char *label, double number, int32_t decimals,
                        int32_t indent, int32_t column, const char *suffix);

// New string (mem_free): x with |x| < 10^-d taken as 0, converted with "%<d>lg" for d > 0 (d is a
// field width, padded with blanks) or with the process-wide number format for d <= 0; for d >= 0
// a mantissa before an exponent letter is shortened the same way (the exponent kept), and the
// digits after a '.' are cut (not rounded) to d, the '.' dropped for d = 0; the suffix (may be
// NULL) appended as it is. NULL on exhaustion.
char *report_number_text(double x, int32_t d, const char *suffix);

// --- the report ---

// New string (mem_free): the whole report of node's channel. NULL when the root has no channel
// state or on exhaustion.
char *report_write(void *node);

// --- pieces of the report ---

// New string: the data pattern of a "stimulus" list ("prbs <poly>", "random", "Sinusoidal",
// "Sawtooth", "Clock", "pwl", "User Defined in file '<file>'", "User Defined"); NULL for none.
char *report_data_pattern(tnode *stimulus);
// The crosstalk mode of node's channel: "statxtalk", "odd", "random" or "even". NULL for NULL.
const char *report_xtalk_mode(void *node);
// Tone frequency (Hz) of a "pjit" or "pnoise" entry: its "freq" when positive, else its
// "cycperui" over the bit period of its source's record; 0 outside a source, without a record or
// a positive bit period.
double report_tone_freq(tnode *entry);
// New string: the names of the model items owning the `ami_model` records of the list, each
// followed by one blank; NULL for a NULL list or exhaustion.
char *report_model_names(list *models);
// The eye lines of a contour table: "Eye height", "Eye Jitter", "Eye Norm Jitter and Noise (NJN)".
// 1; 0 for a NULL stream (nothing for a NULL contour).
int report_eye_lines(stream *s, tlmx *contour, const report_layout &layout);
// The lines of a BER opening table (column 0 the log10 BER level, column 1 the opening): the
// column header ("LBER\tUI", voltage: "LBER\tVolt"), then one line per level from the smallest
// level (truncated, one lower when it was more than 0.5 away) up to the layout's highest level,
// the opening (2 decimals, voltage 3) read at each, 0 below 0.001 or negative. Nothing for a table
// without rows or level column. 1; 0 for a NULL stream.
int report_ber_lines(stream *s, tlmx *opening, int voltage, const report_layout &layout);
// The start level of those lines for the smallest level m.
double report_ber_start(double m);
