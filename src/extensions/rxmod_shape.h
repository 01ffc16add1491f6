// Signal shaping and wave capture around the modules of a receiver chain (models/rxmod.h).
//
// Shaping: a section's "exprin" shapes what its module sees, "exprout" what the next module sees:
// first a soft clip ("tanclip" a: a tanh(v / a); else "atanclip" a: a atan(v / a)), then an
// expression ("expr", in the parameter-value expression language) evaluated per sample with the
// sample as the variable "in". The names the shaping tree's "params" defines are bound to their
// numbers when the expression is compiled; "sign" (-1 below 0, else 1) is known too.
//
//   (cte1 .. (exprout (tanclip 0.4)) (exprin (params (k 2)) (expr "k*in")))
//
// Capture: a section with "wavecnt" (anywhere below it) keeps the latest wavecnt UIs of its
// module's input and output; when the record is released, each window is written as
// "<name>_in.txt" / "<name>_out.txt" (one value per line, oldest first), and, for windows of at
// least 10 UIs, the eye contour of the window as "<name>_in_eye.txt" / "<name>_out_eye.txt".
// The name is the section name cut to its last path component; a name that is empty, "." or ".."
// writes nothing. Thread rule: works on one record on its chain's thread.
#pragma once

#include <cstdint>

struct rxmod;
struct tlmx;
struct tnode;

// UIs of a capture whose "wavecnt" is not positive.
constexpr int64_t kRxmodDefaultWaveUis = 1000;
// Largest capture window in samples: a larger one is cut to it.
constexpr int64_t kRxmodMaxCapture = int64_t{1} << 24;
// Fewest UIs of a window whose eye contour is written.
constexpr int64_t kRxmodMinEyeUis = 10;

// --- shaping ---

// Stores shaping (taken over) in the section's record, as input shaping when it is named
// "exprin", else as output shaping, releasing the one stored before, and compiles its "expr".
// 1 when no name is left unresolved; else 0 and the unresolved names, blank-separated ("in"
// excluded), as a new text in *unresolved (optional). 0 (shaping released) without a record.
int rxmod_compile_expr(tnode *section, tnode *shaping, char **unresolved);
// Shapes the n samples of wave in place with the record's input (input_side 1) or output
// shaping. 1; 0 when the record or that shaping is missing.
int rxmod_shape_output(rxmod *record, double *wave, int64_t n, int input_side);

// --- capture ---

// Sets up both captures of the record when the section has "wavecnt": wavecnt UIs
// (kRxmodDefaultWaveUis when not positive) times the chain's samples per UI, at most
// kRxmodMaxCapture samples. 1 when set up.
int rxmod_capture_alloc(rxmod *record, tnode *section);
// Moves the input (input_side 1) or output window by each of the n samples.
void rxmod_capture_push(rxmod *record, const double *wave, int64_t n, int input_side);
// Writes the window's files (see the header's notes). 1 when the wave file was written.
int rxmod_dump_wave(rxmod *record, int input_side);
// The file name "<name>_<side>.txt" (eye 0) or "<name>_<side>_eye.txt" (eye 1) of a dump, the
// name cut to its last path component: a new text, or NULL when the name is refused (NULL,
// empty, "." or "..").
char *rxmod_dump_name(const char *name, const char *side, int eye);
