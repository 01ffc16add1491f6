// Text helpers: NULL-safe file handles, case conversion, NULL-safe and case-insensitive
// comparisons, the star wildcard and glob matchers, duplication, formatted strings built into new
// buffers, replacement, splitting into tokens (plain, quoted, into lists, into parameter trees, at
// operator strings) and cutting a path into directory, name and extension.
//
// Every returned string is a new zero-filled block that the caller frees with `mem_free`, unless
// a function says that it points into its argument. NULL texts are answered with NULL, 0 or the
// value stated. Formatting always uses the C locale's conventions (a '.' decimal point), and case
// conversion maps the ASCII letters only, whatever locale the host process has set. Thread rule:
// the one process-wide value here, the switch byte of `str_switch`, is atomic, so every function
// may run in several threads at once.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

struct list;
struct tnode;

// The separator set the splitters use when the caller passes none.
constexpr char kDefaultSeparators[] = " \t\n\r";

// --- file handles ---

// The opened file, or NULL when either argument is NULL or opening fails.
FILE *file_open(const char *path, const char *mode);
// Closes a non-NULL file.
void file_close(FILE *file);

// --- case, in place ---

void str_upper(char *text);
void str_lower(char *text);

// --- comparisons (strcmp's sign: negative, 0, positive) ---

// strcmp(a, b); -1 when a is NULL (also when both are), 1 when only b is NULL.
int str_cmp(const char *a, const char *b);
// strncmp(a, b, n) with the NULL rule of `str_cmp`.
int str_ncmp(const char *a, const char *b, int32_t n);
// Compares a and b without regard to case: whole texts for n <= 0, else the first n characters.
// -1 when either is NULL.
int str_icmp_n(const char *a, const char *b, int32_t n);
int str_icmp(const char *a, const char *b);
int str_nicmp(const char *a, const char *b, int32_t n);

// --- wildcards ---

// 1 when text holds a '*'.
int str_has_star(const char *text);
// 0 when a and b match with '*' wildcards, nonzero otherwise. The text holding the '*' is the
// pattern; two texts that both hold one, or a NULL, never match. In a single pass without
// backtracking a '*' inside the pattern takes at least one subject character and then skips to the
// first occurrence of the pattern's next character; a final '*' also matches nothing ("a*c"
// matches "abc", not "ac"; "abc*" matches "abc" and "abcd"). exact = 0 ignores case.
int str_wildcmp(const char *a, const char *b, int exact);
int str_wildcmp_exact(const char *a, const char *b);
int str_wildcmp_nocase(const char *a, const char *b);
// 1 when text holds any of "*?{".
int str_has_glob(const char *text);
// 1 when a and b match as glob pattern and subject: b is the pattern when it holds a glob
// character, else a is.
int str_glob(const char *a, const char *b);
// 1 when subject matches pattern: '?' any one character, "{set}" one character of the set, '*' the
// shortest run up to the first occurrence of the character after it (no backtracking; a final '*'
// matches the rest, but at the subject's end only an empty pattern matches, so "a*" does not match
// "a"); any other character itself. 0 otherwise or for NULL.
int str_glob_match(const char *subject, const char *pattern);

// --- building strings ---

// New copy of text; NULL for NULL text or exhaustion.
char *str_dup(const char *text);
// New string holding the formatted text. The buffer is sized by measuring the output first, so
// any width, precision or magnitude fits. NULL for a NULL format, a conversion error or
// exhaustion.
char *str_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
// `str_printf` over a va_list (the list itself is left unconsumed for the caller).
char *str_vprintf(const char *format, va_list args);
// New string: prefix (may be NULL) followed by the formatted text, measured as `str_printf` does;
// a NULL format gives a copy of the prefix. NULL when the result would be empty, for a conversion
// error or exhaustion.
char *str_appendf(const char *prefix, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
// Replaces every character from by to, in place.
void str_replace_char(char *text, char from, char to);
// New string with the occurrences of target replaced by replacement (left to right, never
// overlapping); with first_only the result ends right after the first replacement. An empty
// target replaces nothing. NULL for a NULL argument and for an empty result.
char *str_replace(const char *text, const char *target, const char *replacement, int first_only);
// Pointer to the last occurrence of character c in text, or NULL (also for an empty text).
char *str_last_char(char *text, int c);
// The first character that is neither blank nor tab (0, the terminator, when there is none); 0
// for NULL.
int str_first_nonblank(const char *text);
// The process-wide switch byte (starts as 1): v = 0 or 1 sets it; returns it (after a set, the
// value set). Safe to call from several threads at once.
int str_switch(int v);

// --- splitting (separators NULL means kDefaultSeparators) ---

// List of pointers into text, which is cut in place at runs of separator characters; the list
// does not own the pieces (release it with obj_release). NULL when text yields no piece.
list *str_split(char *text, const char *separators);
// List of new token strings read with `stream_read_token` (the list frees them). NULL when text
// yields no token.
list *str_split_quoted(const char *text, const char *separators, int quote);
// New list of one string atom per piece of a copy of text cut at runs of separators; NULL when
// there is no piece.
tnode *str_split_to_node(const char *text, const char *separators);
// New list of string atoms of the pieces and operator strings of text. operators is an array of
// strings ended by NULL (empty ones are ignored). Without separators text is one piece; else it is
// cut with `str_split_quoted` when quote is not 0, else with `str_split`. A piece that begins with
// the quote character is taken whole; every other piece is cut repeatedly at the operator that
// occurs nearest to its start (the earlier operator in the array at equal positions), taking the
// text before it (when not empty) and the operator. NULL when nothing was taken.
tnode *str_split_ops(const char *text, const char *separators, const char *const *operators,
                     int quote);
// `str_split_ops` with the operators taken from the string children of a tree list, its name
// included.
tnode *str_split_ops_node(const char *text, const char *separators, tnode *operators, int quote);
// `str_split_ops_node` without separators.
tnode *str_split_ops_plain(const char *text, tnode *operators, int quote);

// --- paths ---

// Cuts path at its last '/' (only when there is none, its last '\') into the directory (keeping
// the separator), and the name; the extension is what follows the name's last '.' unless that '.'
// begins the name, and the name is then cut there. Each output (optional) receives a new string or
// NULL. Returns 0 when there is neither directory nor extension, 2 when there are both, else 1;
// 0 for NULL.
int path_split_name(const char *path, char **dir_out, char **name_out, char **ext_out);
