// Matrices as text: the reader that recognises a "!"-separated sample list, an HSPICE ASCII
// listing or a plain numeric table (with a label line and "##" metadata), the tab-separated writer
// of every coefficient and table file, the "!" sample-list writer, matrices hung on the lists of a
// parameter tree, and the column labels and metadata that travel with a table.
//
// Numbers are read with `num_parse` (engineering suffixes: 1k is 1000) and written with the
// process-wide number format `num_format`, both independent of the host's locale. Lines are read
// with `stream_read_line` and cut into tokens at runs of " \t\n\r" unless stated otherwise.
//
// Labels: a parameter-tree list whose name is the label of column 0 and whose values are the
// labels of columns 1, 2, ...; a matrix carries labels only when their count equals its columns.
// Metadata of the plain reader: (datadescriptor (touchstonetag ## token2 token3 ...)).
#pragma once

#include <cstdint>

#include "numerics/tlmx.h"

struct stream;
struct tnode;

// --- reading ---

// New matrix read from the stream to its end: a "!" sample list, else an HSPICE listing, else a
// plain table whose lines starting with a number are rows (the first row fixes the column count;
// complex_flag reads (re, im) pairs). The first "##" line becomes the metadata, the first other
// non-numeric line the labels. NULL for a NULL stream, no data row, an odd first row in complex
// mode or exhaustion.
tlmx *tlmx_read_stream(stream *s, int complex_flag);
// `tlmx_read_stream` over the whole file read into memory; NULL when it cannot be read.
tlmx *tlmx_read_file(const char *path, int complex_flag);
// `tlmx_read_stream` over the text; NULL for NULL text.
tlmx *tlmx_read_text(const char *text, int complex_flag);
// A "!" sample list converted to a new memory stream in the plain table layout: a label line
// (Time and the node names, each followed by a tab), an empty line, and one row per time step
// (the time, then that step's values in record order, tab-separated). Values are written in
// round-trip form, so distinct times stay distinct. NULL when s holds no "!" list or a record has
// no time or no value; s is rewound in every case.
stream *tlmx_read_bang(stream *s);
// The list "Time" followed by the node names (blanks replaced by '.') of the first time step of a
// "!" list, or NULL when the first line does not begin with "A!" or a record has no time. Rewinds
// s.
tnode *tlmx_bang_names(stream *s);
// New real matrix of an HSPICE ASCII listing (sections from an "x" line to a "y" line; later
// sections extend the rows of the first, data lines beyond its rows are ignored), labelled when
// the label count fits. NULL (s rewound) when the first line is not an HSPICE header, a section
// has no heading or no data row was read.
tlmx *tlmx_read_hspice(stream *s);
// Reads lines until one equals text exactly; returns that line (new string) or NULL at the end.
char *tlmx_skip_to_line(stream *s, const char *text);

// --- writing ---

// New string: the tab-separated text of the matrix, each number followed by a tab (a complex
// element as real part, tab, imaginary part, tab), a line feed after each row; with with_labels
// set and labels present a first line of the labels, each followed by a tab. NULL for NULL.
char *tlmx_to_text(tlmx *m, int with_labels);
// `tlmx_to_text` without the label line.
char *tlmx_to_text_plain(tlmx *m);
// Writes `tlmx_to_text`(m, 1) to the file opened with mode ("w", "a", ...). 1 when the whole text
// was written; 0 for a NULL argument, a file that does not open, a failed write or no text.
int tlmx_write(tlmx *m, const char *path, const char *mode);
// New string: the matrix as a "!" sample list (column 0 the time, one record per further column
// and row, an "_i" record for each imaginary part). NULL for NULL.
char *tlmx_write_bang(tlmx *m);
// New string: the record line S!time!j<suffix>!value!label<suffix>! without line end; suffix
// NULL or "_i".
char *tlmx_bang_record(double time, double value, int32_t j, tnode *labels, const char *suffix);
// New string: the label of column j in the label list (its name is position 0), or the decimal
// number j when there is no list or it is shorter.
char *tlmx_label_at(tnode *labels, int32_t j);

// --- labels and metadata ---

// The labels list, metadata tree and auxiliary tree (owned by the matrix), or NULL.
tnode *tlmx_labels(tlmx *m);
tnode *tlmx_meta(tlmx *m);
tnode *tlmx_aux_tree(tlmx *m);
// Stores list as the labels (releasing older ones) when its child count, the name included,
// equals the column count: 1. Otherwise 0 and the list is not taken.
int tlmx_set_labels(tlmx *m, tnode *list);

// --- matrices in a parameter tree ---

// Parses parameter text (file_flag 0: source is the text) or an open FILE (file_flag 1) and, for
// each value v of the top list, builds the square matrix whose row i holds the numbers of the
// i-th value list of v (its name first) and appends it as user data to v's child list "mx". The
// tree owns the matrices; returns the tree, or NULL for a NULL source or unreadable text.
tnode *tlmx_tree_to_mx(void *source, int file_flag);
