/*
 * Passes a stream of bits through the 8b/10b coder, one output bit per call. When bit_index is
 * below zero, coded_source_next_bit reads a whole input group from the wrapped source and codes it
 * into out; it then hands out that word from its top bit down, so the wrapped source is read in
 * bursts. A request made with coded_source_request_reset therefore waits for the next group.
 */
#include "stimulus/coded_source.h"

#include "stimulus/code8b10b.h"

namespace {

constexpr int kByteBits = 8;
constexpr int kGroupBits = 10;

// Collects width source bits, the first one the most significant; a symbol other than 0 or 1 is
// XORed in as it stands.
int32_t collect_group(bit_source *source, int width) {
  uint32_t word = 0;
  for (int n = width; n >= 1; --n)
    word ^= static_cast<uint32_t>(bit_source_next(source)) << (n - 1);
  return static_cast<int32_t>(word);
}

}  // namespace

coded_source *coded_source_new(bit_source_next_fn next, void *state, bit_source_release_fn release,
                               int mode) {
  if (!next) return nullptr;
  auto *cs = static_cast<coded_source *>(mem_calloc(1, sizeof(coded_source)));
  if (!cs) return nullptr;
  obj_set_hooks(cs, coded_source_free);
  cs->reset = 1;
  cs->bit_index = -1;
  cs->mode = mode ? kCodedDecode : kCodedEncode;
  cs->source = bit_source{state, next, release};
  return cs;
}

int coded_source_next_bit(void *source) {
  auto *cs = static_cast<coded_source *>(source);
  if (!cs) return 0;
  if (cs->bit_index < 0) {
    if (cs->mode == kCodedEncode) {
      cs->word = collect_group(&cs->source, kByteBits);
      // enc8b10b clears reset once it has zeroed rd, so one request acts on one group.
      enc8b10b(&cs->reset, &cs->rd, cs->k_flag, cs->word, &cs->out);
      cs->bit_index = kGroupBits - 1;
    } else {
      cs->word = collect_group(&cs->source, kGroupBits);
      dec8b10b(&cs->reset, &cs->rd, cs->word, &cs->k_flag, &cs->out, &cs->error);
      cs->bit_index = kByteBits - 1;
    }
  }
  const int bit = (cs->out >> cs->bit_index) & 1;
  --cs->bit_index;
  return bit;
}

void coded_source_request_reset(coded_source *cs) {
  if (cs) cs->reset = 1;
}

void coded_source_clear_reset(coded_source *cs) {
  if (cs) cs->reset = 0;
}

// rd is left as it is, since the pending reset zeroes it when the next group is coded.
void coded_source_reset(coded_source *cs) {
  if (!cs) return;
  cs->bit_index = -1;
  cs->word = 0;
  cs->out = 0;
  cs->k_flag = 0;
  cs->reset = 1;
  cs->mode = kCodedDecode;
}

void coded_source_free(void *rec) {
  auto *cs = static_cast<coded_source *>(rec);
  bit_source_release(&cs->source);
  mem_free(cs);
}
