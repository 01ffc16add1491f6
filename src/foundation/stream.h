// The one character source and sink of the library: a growing text buffer in memory or a wrapper
// around an open FILE, read and written one character at a time, plus record readers that cut a
// stream into words, lines and continued cards with comment rules.
//
// Streams hand out every byte as 0 to 255 and -1 only at the real end of the input, so binary data
// passes through them. A NULL stream gives 0 for puts and -1 for reads, seeks and tells.
#pragma once

#include <cstdint>
#include <cstdio>

#include "foundation/obj.h"

struct list;

// Flag bit of `stream::flags`.
constexpr uint8_t kStreamFile = 1;       // backed by a FILE; clear: memory text
constexpr uint8_t kStreamOwnsFile = 2;   // the FILE is closed with the stream, whatever its path

struct stream {
  obj_header hdr;          // destructor stream_destroy
  uint8_t flags;           // kStreamFile (with kStreamOwnsFile), or 0 for memory text
  char *buffer;            // owned; memory text, zero-filled and always zero-terminated; NULL
                           // until the first character is put
  FILE *file;              // file stream: the FILE (closed by the stream only when it opened it)
  char *path;              // owned; the name opened ("stdout", "stdin" included), or NULL
  char *mode;              // owned; the open mode, or NULL
  int32_t capacity;        // bytes in the memory block (0 without one)
  int32_t length;          // characters in the memory text
  int32_t read_pos;        // index of the next character to read from the memory text
  int32_t grow_threshold;  // the block is enlarged when the length reaches it; starts at 28
  int32_t grow_step;       // characters added at the next enlargement; starts at 30
};

// --- construction (release every stream with obj_release) ---

// Empty memory stream owned by owner (may be NULL).
stream *stream_new(void *owner);
// As `stream_new`, but for n > 2 the first block and the first growth step hold n characters.
stream *stream_new_sized(void *owner, int32_t n);
// as_file != 0: a file stream over the caller's FILE (not closed by the stream; NULL FILE gives
// NULL). Otherwise a memory stream holding a copy of the text source (NULL gives an empty one).
stream *stream_attach(void *owner, void *source, int as_file);
// A file stream over an open FILE that the stream closes when it is closed or released. NULL
// for a NULL FILE; when the stream cannot be made the FILE is closed at once and NULL returned.
stream *stream_attach_owned(void *owner, FILE *file);
// Opens path with mode (default "r"); "stdout" and "stdin" bind the process's standard streams.
// NULL path gives an empty memory stream; a failed open gives NULL.
stream *stream_open(void *owner, const char *path, const char *mode);
// Longest file `stream_from_file` reads, in bytes: 64 MiB. Text files (matrices, tables, taps,
// filter specifications) stay far below it; a device or a huge file named by mistake stops here.
constexpr int64_t kStreamMaxFileBytes = int64_t{64} << 20;
// Memory stream holding every byte of the file (opened "rb" and closed again); NULL for a NULL
// path, a file that does not open, on exhaustion, and for a file of more than
// kStreamMaxFileBytes bytes, which is reported (gerror, level "ABORT", source
// "stream_from_file") and not read further.
stream *stream_from_file(const char *path);
// Memory stream holding a copy of text; NULL for NULL text.
stream *stream_from_string(const char *text);
// Type destructor: closes the stream, frees its text, path and mode copies and the record.
void stream_destroy(void *rec);
// Closes a file the stream opened itself (standard streams and caller's FILEs are only forgotten
// or kept); the read position goes back to 0.
void stream_close(stream *s);
// Binds a file stream again: standard streams to themselves, others by closing and opening the
// path anew with mode (default "r"). Memory streams are left alone. Returns s.
stream *stream_reopen(stream *s, const char *mode);

// --- characters ---

// Appends one character (the low 8 bits of ch). Returns ch (putc's result for files), -1 when a
// memory block cannot grow, 0 for a file stream without FILE or a NULL stream.
int stream_putc(int ch, stream *s);
// Every character of text through stream_putc; 1 on success, 0 for NULL arguments or a failure.
int stream_puts(const char *text, stream *s);
// Next byte, 0 to 255, or -1 at the end.
int stream_getc(stream *s);
// Steps back over the byte just read (memory) or pushes ch back (file); nothing for ch = -1.
void stream_ungetc(int ch, stream *s);
// 1 at the end of a memory text, feof of a file, 1 for NULL or a file stream without FILE.
int stream_eof(stream *s);
void stream_rewind(stream *s);
long stream_tell(stream *s);
// Memory text: whence 0 from the start, 1 from the read position, 2 to length - offset - 1; the
// target must lie in 0 .. length - 1. Returns 0 on success, -1 otherwise (no move).
int stream_seek(stream *s, long offset, int whence);
void stream_flush(stream *s);
// Characters in the memory text, or bytes in the file (the position is kept); -1 for NULL.
long stream_length(stream *s);
// New copy of the memory text up to its first zero character; NULL when nothing was ever put
// and for file streams.
char *stream_text(stream *s);
// File streams: the named file read again as a new string (NULL without path); memory streams:
// stream_text.
char *stream_file_text(stream *s);
// New buffer holding the first length bytes of a memory stream's text (NULs included) and a
// terminating NUL; NULL when the length is 0 or less and for file streams.
char *stream_copy_text(stream *s);
// The rest of the stream from its read position as a new string; NULL when nothing is left.
char *stream_rest_text(stream *s);
// New memory stream holding the rest of s without its carriage returns; NULL for NULL s or
// exhaustion.
stream *stream_strip_cr(stream *s);
// Writes the rest of s to the file at path, opened with mode "wb" and closed again; without a
// path to standard output, which stays open. Returns 1 on success, 0 for a NULL stream, a file
// that does not open or a failed write.
int stream_write_file(stream *s, const char *path);
// Writes every item of a list of strings to s with nothing between them. Returns 1, or 0 for a
// NULL stream or a failed write.
int stream_put_list(list *strings, stream *s);
// Appends every byte src still yields onto dst, creating a memory stream for a NULL dst. Returns
// dst (unchanged for a NULL src).
stream *stream_append_stream(stream *dst, stream *src);
// Appends the formatted text (C-locale numbers, any length). Returns 1, or 0 for a NULL stream or
// format or when the text cannot be made.
int stream_printf(stream *s, const char *format, ...) __attribute__((format(printf, 2, 3)));

// --- record readers ---

// Reads one record: skips separators, then reads characters up to a separator, with optional
// continuation characters (a following line that begins with one joins the record with one blank
// in place of the line break), card-comment characters (a record beginning with one is a comment
// card; such lines between continuations are skipped and read as records of their own later),
// comment marks (outside quotes they drop the rest of the line) and quote characters (toggling the
// in-quotes state; kept in the text). Every set is a zero-terminated list of characters; all but
// separators may be NULL. Returns the record as a new memory stream, or NULL when it is empty;
// *last_out (may be NULL) receives the separator that ended it, 0 when the input ended after some
// text, -1 when it ended before any.
stream *stream_read_record(stream *s, int *last_out, const char *separators,
                           const char *continuation, const char *card_comment,
                           const char *comment_marks, const char *quotes);
// The same, returning the record's text (new string, NULL for an empty record).
char *stream_read_record_text(stream *s, int *last_out, const char *separators,
                              const char *continuation, const char *card_comment,
                              const char *comment_marks, const char *quotes);
// The readers below return the ending character as above and hand the text (new string, NULL
// when there is none) through text_out, or free it when text_out is NULL.
int stream_read_word(stream *s, char **text_out);      // blank, tab, line ends separate
int stream_read_line(stream *s, char **text_out);      // never an empty line
int stream_read_contline(stream *s, char **text_out);  // lines continued by a leading "+"
int stream_read_card(stream *s, char **text_out);      // cards: "+" continues, "*$" comment cards,
                                                       // "$*" comments, "'" quotes
// stream_read_card until the input ends or a card holds a character other than blank, tab and
// line ends; skipped cards are freed.
int stream_read_card_nonblank(stream *s, char **text_out);

// Next token: skips separator characters (NULL means " \t\n\r"), then collects characters up to
// a separator, which is consumed, or the end. A quote character (0: none) is copied together with
// everything up to and including the next quote character, separators included, and ends the
// token right after it; an unterminated quote runs to the end. Returns a new string, or NULL at
// the end of the input.
char *stream_read_token(stream *s, const char *separators, int quote);

// --- character sets ---

// 1 when the byte ch (compared as an 8-bit character) is in set; 0 for a NULL set.
int char_in(const char *set, int ch);
int char_is_in(int ch, const char *set);
inline int char_in_set(const char *set, int ch) { return char_in(set, ch); }
// 1 when every character of text is in set (1 for NULL or empty text, 0 for a NULL set).
int text_only_chars(const char *text, const char *set);
