// A source of symbols: the state of a generator with its next-bit operation and an optional
// release operation. Every generator of the stimulus (random bits, table PRBS, bit lists, the
// 8b/10b coded source, the frame scrambler) hands out its symbols through this one record, and
// the coders and scramblers wrap another source held in one.
#pragma once

#include <cstdint>

// The next symbol (0 or 1 for bits) of the generator's state; must accept the state it was
// paired with.
using bit_source_next_fn = int (*)(void *state);
// Frees a generator's state.
using bit_source_release_fn = void (*)(void *state);

struct bit_source {
  void *state = nullptr;                    // the generator's record; owned when release is set
  bit_source_next_fn next = nullptr;        // its next-bit operation
  bit_source_release_fn release = nullptr;  // frees state; NULL when the state is not owned
};

// The next symbol of the source: its next-bit operation on its state; 0 for a NULL source or
// one without an operation.
inline int bit_source_next(const bit_source *source) {
  return source && source->next ? source->next(source->state) : 0;
}

// Releases the state the source owns (when it has a release operation) and empties the source.
inline void bit_source_release(bit_source *source) {
  if (!source) return;
  if (source->release && source->state) source->release(source->state);
  *source = bit_source{};
}
