// What the 8b/10b coder shares with the code-group text converters of this folder: the lock of
// the two process-wide disparities and the coding steps that run while it is held, so that one
// text is converted under one lock from its first group to its last.
#pragma once

#include <cstdint>
#include <mutex>

// The mutex that guards both shared disparities.
std::mutex &code8b10b_shared_mutex();
// `enc8b10b_shared` and `dec8b10b_shared` for a caller that holds `code8b10b_shared_mutex`.
int enc8b10b_shared_locked(const int32_t *reset, int K, int byte, int32_t *code);
int dec8b10b_shared_locked(const int32_t *reset, int code, int32_t *K_out, int32_t *byte_out,
                           int32_t *error_out);
