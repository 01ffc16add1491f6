// Card decks: regrouping the continuation and comment lines of a deck behind the card they belong
// to, and wrapping long lines into continued cards. Both read a stream line by line (lines that
// yield no text are skipped) and return a new memory stream in which every line ends with "\n".
#pragma once

#include <cstdint>

#include "foundation/stream.h"

// New memory stream with the lines of s regrouped: a line whose first non-blank character is the
// continuation mark (0 means '+') or the comment mark (0 means '*') is held until the next other
// line, and each group is written as the card's line, then its continuation lines, then its
// comment lines; so comment lines move behind the continuation lines of the card they interrupt.
// NULL for a NULL stream or exhaustion.
stream *deck_regroup(stream *s, int continuation_mark, int comment_mark);
// New memory stream with the lines of s longer than width wrapped: the line is cut into tokens at
// blanks, tabs and line ends (a span between two quote characters, 0 meaning '"', stays one
// token) and written token by token, a blank after each; when a line is full the next token starts
// a new line that begins with the continuation text and a blank. An assignment ("a=", "a=5", or
// "a" followed by "=5" or by "=" and a value) is written joined and ends its output line; from a
// token that begins with the tail mark (0: none) on, the rest stays on the current line. Lines no
// longer than width and lines beginning with the comment mark (0: none) are copied unchanged.
// NULL for a NULL stream or continuation text, a width of 0 or less, or exhaustion.
stream *deck_wrap(stream *s, const char *continuation, int32_t width, int comment_mark,
                  int tail_mark, int quote);
