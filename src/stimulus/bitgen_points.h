// The breakpoint buffer of a driver waveform generator (the `points` fields of `bitgen`): an
// ordered run of (time, level) pairs with unique times, appended at the back as edges are placed
// and dropped from the front as time goes on. Shared by the generator's configuration and its
// evaluation; not part of the generator's interface.
#pragma once

#include <cstdint>

#include "stimulus/bitgen.h"

// Inserts (t, v) in time order; a time already held keeps its level, and a time that is not a
// number is not placed. false only when the buffer cannot grow (nothing changed).
bool bitgen_points_insert(bitgen *gen, double t, double v);
// Appends the pairs in any order, then restores time order with the first pair placed at a time
// kept (earlier breakpoints before the new ones, the new ones in their given order). false when
// the buffer cannot grow (nothing changed).
bool bitgen_points_insert_many(bitgen *gen, const bitgen_point *pairs, int64_t count);
// Frees the buffer.
void bitgen_points_release(bitgen *gen);
