// The adaptation size of a receiver module's settings: how many decisions, probes or UIs one
// adaptation step collects, and the voter window that groups them. Used by the offset module, the
// back-channel cursor samplers and the preferred sub-block sizes of the chain's modules.
// Thread rule: reads the caller's tree only.
#pragma once

#include <cstdint>

struct tnode;

// Adapt size when the settings give none.
constexpr int64_t kAdaptDefaultSize = 32;

// The adapt size of a settings tree (keywords found anywhere in it, ignoring case; integer parts,
// saturated): "adapt_size" when given, else "adapt_voter" x "adapt_scaler" (a scaler of 0 counts
// as 1) when "adapt_voter" is given, else kAdaptDefaultSize. *voter_out (optional): "adapt_voter"
// when given, else the size divided by "adapt_scaler" when that is given and not 0, at most the
// size; 0 when neither is given. NULL settings give kAdaptDefaultSize and a window of 0.
int64_t adapt_size_voter(tnode *settings, int64_t *voter_out);
