// Piecewise-linear ("pwl") stimulus files: time/value pairs that become a driver's breakpoint
// table. Tokens are separated by blanks, tabs, CR, LF and the parentheses (commas are no
// separators); they pair up as time value, time value, ..., each read with the engineering-
// suffix reader, and a token ".." or "r" (either case) in place of a time is the repetition
// marker that ends the pairs. A pair with a number that is not finite ends the pairs too, so
// that no NaN or infinity reaches a waveform.
#pragma once

struct stream;
struct tlmx;
struct tokenizer;

// Tokenizer over the file at path with the pwl separators; NULL when the file does not open.
// Release it with obj_release.
tokenizer *pwl_tokenizer_open(const char *path);
// Reads the next pair. The outputs (each may be NULL) are cleared first. No token left gives 0;
// the repetition marker sets *marker_out and gives 1; otherwise *t_out is the token's number and
// *v_out that of the token after it, and the result is 1, or 0 when there is no token after it
// (*v_out then 0) or either number is not finite (both outputs then 0).
int pwl_read_pair(tokenizer *tok, double *t_out, double *v_out, int *marker_out);
// Every pair of the stream, read from its current position until the tokens end, a pair fails
// or the marker is read (*marker_out, may be NULL, is then 1, else 0), as a new two-column matrix
// of (time, value) rows; a stream without pairs gives the single row (0, 0). NULL for a NULL
// stream, more pairs than a matrix may hold, or out of memory.
tlmx *pwl_read_all(stream *s, int *marker_out);
