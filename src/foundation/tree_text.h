// Parameter text in the IBIS-AMI parenthesised syntax: the reader that turns text (a string, an
// open FILE, a named file or a stream) into a parameter tree, the printer that writes a tree back
// in the pretty and the one-line form, and the process-wide number format with which printers
// write doubles.
//
// Syntax: "(" opens a list and ")" closes it; tokens are separated by blanks, tabs and line ends
// (CR and LF); a comment character (";" by default) skips to the end of its line, even inside a
// token; double quotes take everything up to the next double quote into the token, blanks,
// parentheses and comment characters included. Every token becomes a string atom. Thread rule:
// the number format is the one process-wide value; it is swapped atomically and every text it
// ever was stays valid, so reading, printing and setting the precision may run in several threads
// at once (a precision set meanwhile shows in the next print).
#pragma once

#include <cstdio>

#include "foundation/stream.h"
#include "foundation/tree.h"

// Deepest nesting of lists the readers accept (the top list counts as 1); deeper text gives NULL.
constexpr int kTreeMaxDepth = 4096;

// --- reading: every reader returns a new top list owned by the caller, or NULL for text that does
// not begin with "(" after whitespace, NULL sources, unreadable files, nesting deeper than
// kTreeMaxDepth and exhaustion. Only the first top-level list is read; the end of the input
// closes every list still open. ---

tnode *tree_parse(const char *text);
// As tree_parse with "|" as the comment character.
tnode *tree_parse_bar(const char *text);
// Reads from an open FILE at its current position (the FILE stays open).
tnode *tree_parse_fp(FILE *file);
// Reads the file at path, taken whole through `stream_from_file`: NULL also for a file of more
// than kStreamMaxFileBytes bytes (a device, a huge file), which is reported there.
tnode *tree_read_file(const char *path);
// Reads from a FILE (is_file 1) or a string (0); comments NULL means ";".
tnode *tree_parse_source(void *source, int is_file, const char *comments);
// The core. With list NULL: skips whitespace, requires "(", and returns the first top-level list.
// With a list: appends what follows to it up to its closing ")" (or the end) and returns it; on a
// failure it returns NULL and the list keeps what was read.
tnode *tree_parse_stream(tnode *list, stream *s, const char *comments);
// Reads top-level lists into one new list without name: ";" comments and any other text between
// lists are skipped. limit > 0 stops after max(1, limit - 1) lists; 0 or less reads to the end.
// NULL when the input holds no "(" or a list cannot be read.
tnode *tree_read_lists(stream *s, int limit);
tnode *tree_read_lists_source(void *source, int is_file, int limit);
tnode *tree_read_lists_fp(FILE *file, int limit);
// Every top-level list of the file at path, taken whole as `tree_read_file` takes it.
tnode *tree_read_lists_file(const char *path);
// Reads one token: skips whitespace, then collects characters up to whitespace (consumed) or a
// parenthesis (left in the stream), following the comment and double-quote rules above; NUL bytes
// are dropped. Returns a new string, or NULL when the token is empty.
char *tree_read_token(stream *s, const char *whitespace, const char *comments);
// Makes a node of kind from value (tree_make_node) and appends it to list. Returns the node, or
// NULL when list is not a list or nothing was inserted; *inserted_out (may be NULL) tells which.
tnode *tree_add_kind(void *value, uint32_t kind, tnode *list, obj_free_fn callback,
                     int *inserted_out);

// --- printing ---

// Writes node to s. depth >= 0 gives the pretty form (each list on a new line indented by its
// depth), a negative depth the one-line form. Every child is followed by one blank; strings are
// quoted when text_needs_quotes; doubles use num_format(); user-data atoms print through their
// to-string property; complex, pointer and block atoms print nothing.
void tree_print(tnode *node, stream *s, int depth);
// New string: the pretty form (it begins with a line feed); NULL when nothing was printed.
char *tree_to_text(tnode *node);
// New string: the one-line form; NULL when nothing was printed.
char *tree_to_line(tnode *node);
// Writes the pretty form and a line feed to path opened with mode (default "w"). Returns 1, or 0
// when the tree prints nothing, path is NULL, the file does not open or writing fails.
int tree_write_file(tnode *node, const char *path, const char *mode);
// Writes text, between double quotes when text_needs_quotes(text). Returns 1, 0 for NULL text or
// stream.
int tree_print_text(const char *text, stream *s);
// 1 when text holds whitespace, "(", ")" or the comment character ";", which the reader would
// otherwise take apart.
int text_needs_quotes(const char *text);

// --- number format ---

// Highest precision the number format takes; larger requests are cut to it (as the root's
// precision option is).
constexpr int kNumFormatMaxPrecision = 99;

// The process-wide printf conversion for one double with which every printer writes doubles;
// starts as "%lg". The text returned stays valid and unchanged for the life of the process; a
// precision set meanwhile by another thread shows in later calls. One tree is printed with the
// format read when its print began.
const char *num_format();
// *current_out (may be NULL) receives the precision now in the format (the number between "."
// and "l", 6 without "."). Then, for n > 6, the format becomes "%.<n>lg" with n cut to
// kNumFormatMaxPrecision. Returns the format. Safe to call from several threads at once.
const char *num_format_precision(int n, int *current_out);
