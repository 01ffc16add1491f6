// Network-parameter files read into network tables: a Touchstone (version 1) text or a keyword file
// of "datapoints" blocks becomes a real table whose column 0 is the frequency in Hz and whose
// other columns are (re, im) pairs of the N x N parameter matrix, row-major; any other text is
// read as a plain matrix table. The option line rides along as the metadata
// (datadescriptor (touchstonetag ## <unit> <letter> <format> R <reference>...)), and the unit,
// format and magnitude/angle conversions of such tables live here too.
//
// Sizes read from a file are bounded before anything is allocated: a record holds 2 N^2 values
// with N at most kTouchstoneMaxPorts. Every operation accepts NULL and then returns NULL; nothing
// is reported to a log. New tables are dense, real and without owner.
#pragma once

#include <cstdint>

#include "numerics/tlmx.h"

struct stream;

// Largest port count of a network file.
constexpr int32_t kTouchstoneMaxPorts = 128;

// --- reading ---

// New network table of the text in s (not released; read from its start): a Touchstone text, else
// a keyword file, else a plain matrix table. The frequency is scaled to Hz and the values become
// (re, im) pairs. With dc_anchor set the table is converted to magnitude and angle, anchored at
// 0 Hz (`touchstone_anchor_dc`) and converted back; its tag then names "HZ" and "RI". NULL when a
// Touchstone or keyword text is malformed (an option item or data token that is no finite number,
// a record of the wrong length, more than kTouchstoneMaxPorts ports, frequencies that do not
// rise, a keyword file without "R" or "dataunit"), for a text holding "!" comment lines but no
// option line, for a table whose format cannot be read and when nothing reads.
tlmx *touchstone_read(stream *s, int dc_anchor);
// New memory stream (read position at its start) of the comment-stripped copy of s that the
// option-line stage reads: every line of s with its leading blanks skipped and cut at its first
// "!", then ended by "\n"; lines that start with "!" and lines that keep no text are left out (an
// all-comment text gives an empty copy). s is rewound before and after. NULL for NULL.
stream *touchstone_strip_comments(stream *s);
// New memory stream holding the Touchstone text of s as a plain table: the header line
// "## <unit> <letter> <format> R <reference>..." (omitted option items take GHz, S, MA, R 50),
// then one line per record with two-port records in the order S11, S12, S21, S22; comments and
// a two-port noise block are left out. NULL when the text has no option line or is malformed; s
// is rewound in both cases.
stream *touchstone_normalise(stream *s);
// New memory stream holding the keyword file in s as a plain table: the header
// "## <unit> S RI R <reference>", then one line per "f" record. block_name is the kind the
// "datapoints" card must name (NULL: "sparam"). NULL when the text is no such file or is
// malformed; s is rewound in both cases.
stream *netkw_normalise(stream *s, const char *block_name);

// --- units and formats ---

// Factor of a frequency unit by its first letter, any case: k 1e3, m 1e6, g 1e9, t 1e12, anything
// else (and NULL) 1.
double touchstone_unit_factor(const char *unit);
// New copy of the table with column 0 multiplied by the factor of the tag's unit (its second
// value) and that value replaced by "hz". NULL when the tag's first value does not begin with "#",
// it has no second value or the unit has no factor (Hz and unknown units).
tlmx *touchstone_scale_freq(tlmx *table);
// New table of (re, im) pairs: a copy when the table has no tag or its tag names "RI"; otherwise
// the "MA" or "DB" pairs (angles in degrees) converted, column 0 multiplied by the factor of the
// tag's unit, and a new tag with "RI" for the format and "HZ" for the unit. NULL for a complex
// table, an even column count (with a tag) or a tag that names no format.
tlmx *touchstone_to_ri(tlmx *table);
// `touchstone_to_ri`, then every pair as (magnitude, angle in radians). NULL as there and for an
// even column count.
tlmx *touchstone_to_polar(tlmx *table);
// New magnitude/angle table anchored at 0 Hz, where every element is real: each element's angle
// there is the multiple of pi nearest to its own first angle (0 or pi for angles from atan2), so
// that an element negative at DC keeps its sign. When the first frequency is not 0, a row at 0 Hz
// with the first row's magnitudes and those angles is put in front; otherwise every pair's angles
// are shifted so that its angle at 0 Hz becomes that multiple of pi. NULL for a complex table or
// an even column count.
tlmx *touchstone_anchor_dc(tlmx *table);
