// The stream tokenizer: cuts a text stream into tokens separated by runs of separator characters,
// with optional quoting by sets of opening and closing quote characters. It reads from a stream
// the caller owns, or owns a stream it made itself over a copy of a string or over a file.
//
// A quoted span may hold separators and line ends; the quotes are not part of the token, and a
// closing quote ends the token at once (characters right after it start the next one).
#pragma once

#include "foundation/obj.h"
#include "foundation/stream.h"

// The separators used when the caller passes none.
constexpr char kTokenizerSeparators[] = " \t\r\n";

struct tokenizer {
  obj_header hdr;             // destructor tokenizer_free
  stream *source;             // the text source
  obj_free_fn source_release; // the stream's release hook, taken from it when the tokenizer made
                              // the stream itself (the tokenizer then owns it); NULL when the
                              // caller owns the stream
  char *separators;           // owned; separator characters, NULL for none
  char *open_quotes;          // owned; characters that open a quoted span, NULL for no quoting
  char *close_quotes;         // owned; characters that close a quoted span
};

// New tokenizer over the caller's stream, with copies of the three sets (separators NULL means
// kTokenizerSeparators; NULL quote sets stay NULL). NULL for a NULL stream or exhaustion.
tokenizer *tokenizer_new(stream *source, const char *separators, const char *open_quotes,
                         const char *close_quotes);
// New tokenizer that owns a memory stream holding a copy of text. NULL for NULL text.
tokenizer *tokenizer_from_string(const char *text, const char *separators,
                                 const char *open_quotes, const char *close_quotes);
// New tokenizer without quoting that owns a file stream over path, opened with mode "r" and
// closed when the tokenizer goes. NULL for a NULL path or a file that does not open.
tokenizer *tokenizer_open_file(const char *path, const char *separators);
// `tokenizer_open_file` with copies of the two quote sets.
tokenizer *tokenizer_open_file_quoted(const char *path, const char *separators,
                                      const char *open_quotes, const char *close_quotes);

// The next token as a new string (the caller frees it), or NULL at the end of the input.
// Separators before a token are skipped; the run of separators after it is consumed. A quoted
// span returns the text collected before its opening quote together with the span; an empty
// quoted span with nothing before it is skipped. At the end of the input inside a quoted span the
// text collected so far is returned.
char *tokenizer_next(tokenizer *t);
// Replaces the separator set by a copy of separators (NULL: no separators, so the whole input,
// quotes aside, is one token). The old set goes to *old_out when given (the caller frees it),
// else it is freed. Returns 1, or 0 for a NULL tokenizer or exhaustion (nothing changes).
int tokenizer_set_separators(tokenizer *t, const char *separators, char **old_out);

// Type destructor: releases an owned stream through the taken hook, frees the sets and the
// record.
void tokenizer_free(void *t);
