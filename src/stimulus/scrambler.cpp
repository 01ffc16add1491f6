#include "stimulus/scrambler.h"

#include <cctype>
#include <cstring>
#include <new>
#include <string>

#include "foundation/num.h"
#include "foundation/owned.h"
#include "foundation/sat.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "numerics/rng.h"
#include "numerics/tlmx.h"
#include "stimulus/lfsr.h"
#include "stimulus/ringbuf.h"

namespace {

constexpr char kFrameSizeAbort[] =
    " Missing or invalid 'framesize'; framesize has to be > 2; abort ";

// The preset entries of the block codes that are built as scramblers. The 128b/130b text lacks
// the closing parenthesis of its outer list; the tree parser closes it at the end of the text.
// 1949628 is 1DBFBC hexadecimal, the lane-0 scrambler seed of PCI Express 3.0.
constexpr char k64b67bText[] = "(scrambler (framesize 67) (preamblebits 0 1 0) (togglepreamble))";
constexpr char k128b130bText[] =
    "(scrambler (framesize 130) (preamblebits 0 1) (togglepreamble) (lfsr 1 2 5 8 16 21 23) "
    "(lfsr_seed 1949628)";

// Separators of the pieces of a number list.
constexpr char kNumberSeparators[] = " ,\t\r\n";

// The next-bit operation of the uniform random source.
int random_bit(void *r) { return rng_bit(static_cast<rng *>(r)); }

// The first user-data value of the entry's child of that name, or NULL.
void *child_userdata(tnode *entry, const char *name) {
  tnode *cursor = nullptr;
  return tree_first_userdata(tree_find_child(entry, name), &cursor);
}

// The first value of the entry's child of that name by plain integer conversion; fallback when
// there is no such child.
int32_t child_int(tnode *entry, const char *name, int32_t fallback) {
  tnode *child = tree_find_child(entry, name);
  return child ? str_atoi(tree_value_text(child)) : fallback;
}

// The column an entry's child names: a user-data matrix it holds (borrowed), else the numbers of
// its values (new, handed to holder); NULL when there is no such child or it holds no numbers.
tlmx *child_column(tnode *entry, const char *name, obj_owned<tlmx> &holder) {
  tnode *child = tree_find_child(entry, name);
  if (!child) return nullptr;
  void *data = child_userdata(entry, name);
  if (data && obj_class(data) == kClassMatrix) return static_cast<tlmx *>(data);
  holder.reset(node_numbers(child));
  return holder.get();
}

bool same_text_ignoring_case(const char *a, const char *b) {
  for (; *a && *b; ++a, ++b)
    if (std::tolower(static_cast<unsigned char>(*a)) !=
        std::tolower(static_cast<unsigned char>(*b)))
      return false;
  return *a == *b;
}

}  // namespace

scrambler_gen *scrambler_new(bit_source_next_fn next, void *state, bit_source_release_fn release,
                             int64_t frame_size, tlmx *taps, tlmx *preamble, int32_t toggle,
                             bit_source_next_fn *next_out, uint32_t seed) {
  const int32_t preamble_rows = tlmx_rows(preamble);
  if (frame_size < preamble_rows) return nullptr;
  obj_owned<tlmx> default_taps;
  if (!taps) {
    default_taps.reset(scrambler_default_taps());
    if (!default_taps) return nullptr;
    taps = default_taps.get();
    if (frame_size <= 0) frame_size = kScramblerDefaultFrame;
  }
  obj_owned<scrambler_gen> gen(static_cast<scrambler_gen *>(mem_calloc(1, sizeof(scrambler_gen))));
  if (!gen) return nullptr;
  obj_set_hooks(gen.get(), scrambler_free);
  if (preamble_rows > 0) {
    gen->preamble = ringbuf_new(preamble_rows, sizeof(int32_t));
    if (!gen->preamble) return nullptr;
    for (int32_t row = 0; row < preamble_rows; ++row) {
      int32_t bit = sat_i32(tlmx_get(preamble, row, 0));
      ringbuf_push(gen->preamble, &bit);
    }
    gen->preamble_len = preamble_rows;
    gen->toggle = toggle;
  }
  gen->lfsr = lfsr_reg_from_poly(seed == 0 ? 1 : seed, taps);
  if (!gen->lfsr) return nullptr;
  gen->frame_size = frame_size;
  gen->first = 1;
  // The source comes last: until here a failure leaves the caller's source with the caller.
  if (next && state) {
    gen->source = bit_source{state, next, release};
  } else {
    rng *random = rng_new_seed(1);
    if (!random) return nullptr;
    gen->source = bit_source{random, random_bit, obj_release};
  }
  if (next_out) *next_out = scrambler_next_bit;
  return gen.release();
}

void scrambler_free(void *rec) {
  auto *gen = static_cast<scrambler_gen *>(rec);
  if (!gen) return;
  obj_release(gen->preamble);
  obj_release(gen->lfsr);
  bit_source_release(&gen->source);
  mem_free(gen);
}

int scrambler_next_bit(void *rec) {
  auto *gen = static_cast<scrambler_gen *>(rec);
  if (!gen) return 0;
  int bit = 0;
  if (gen->frame_pos < gen->preamble_len) {
    void *cell = gen->first ? ringbuf_oldest(gen->preamble, &gen->preamble_pos)
                            : ringbuf_next_wrap(gen->preamble, &gen->preamble_pos);
    gen->first = 0;
    if (cell) {
      int32_t value = *static_cast<const int32_t *>(cell);
      bit = value;
      if (gen->toggle) {
        int32_t complement = value == 0 ? 1 : 0;
        ringbuf_write_at(gen->preamble, gen->preamble_pos, &complement);
      }
    }
  } else {
    bit = lfsr_reg_scramble_bit(gen->lfsr, bit_source_next(&gen->source));
  }
  // Without a positive frame size there is no preamble and the position stays at 0.
  if (++gen->frame_pos >= gen->frame_size) gen->frame_pos = 0;
  return bit;
}

scrambler_gen *scrambler_from_params(tnode *entry, bit_source_next_fn *next_out) {
  if (!entry) return nullptr;
  auto next = reinterpret_cast<bit_source_next_fn>(child_userdata(entry, "bitgennext"));
  void *state = child_userdata(entry, "bitgenobj");
  auto release = reinterpret_cast<bit_source_release_fn>(child_userdata(entry, "bitgenobjdest"));
  obj_owned<tlmx> own_taps, own_preamble;
  tlmx *taps = child_column(entry, "lfsr", own_taps);
  tlmx *preamble = child_column(entry, "preamblebits", own_preamble);
  int32_t toggle = child_int(entry, "togglepreamble", 0);
  if (tnode *flag = tree_find_child(entry, "togglepreamble"); flag && !tree_value_text(flag))
    toggle = 1;
  auto seed = static_cast<uint32_t>(child_int(entry, "lfsr_seed", 1));
  scrambler_gen *gen = scrambler_new(next, state, release, child_int(entry, "framesize", 0), taps,
                                     preamble, toggle, next_out, seed);
  if (gen && tree_find_child(entry, "lfsr_sidestream")) lfsr_reg_set_sidestream(gen->lfsr);
  return gen;
}

tnode *scrambler_check(tnode *entry) {
  tnode *errors = tree_new_list("error");
  if (!errors) return nullptr;
  if (child_int(entry, "framesize", 0) > 2) return errors;
  if (!tree_add_child_value(errors, "ABORT", kFrameSizeAbort)) {
    obj_release(errors);
    return nullptr;
  }
  return errors;
}

scrambler_gen *scrambler_64b66b(bit_source_next_fn next, void *state, bit_source_release_fn release,
                                bit_source_next_fn *next_out, uint32_t seed) {
  obj_owned<tlmx> taps(scrambler_default_taps());
  obj_owned<tlmx> preamble(tlmx_new(2, 1, 0, nullptr));
  if (!taps || !preamble || !preamble->data) return nullptr;
  tlmx_set(preamble.get(), 0, 0, 0.0);
  tlmx_set(preamble.get(), 1, 0, 1.0);
  return scrambler_new(next, state, release, kScramblerDefaultFrame, taps.get(), preamble.get(), 1,
                       next_out, seed);
}

tlmx *scrambler_default_taps() {
  tlmx *taps = tlmx_new(3, 1, 0, nullptr);
  if (!taps || !taps->data) {
    obj_release(taps);
    return nullptr;
  }
  tlmx_set(taps, 0, 0, 1.0);
  tlmx_set(taps, 1, 0, 19.0);
  tlmx_set(taps, 2, 0, 58.0);
  return taps;
}

tlmx *node_numbers(tnode *entry) {
  // The pieces are counted first, so that the column is made once at its size.
  int64_t count = 0;
  tnode *cursor = nullptr;
  for (const char *text = tree_first_string(entry, &cursor); text; text = tree_next_string(&cursor))
    for (const char *at = text; *at;) {
      at += std::strspn(at, kNumberSeparators);
      if (!*at) break;
      ++count;
      at += std::strcspn(at, kNumberSeparators);
    }
  if (count == 0) return nullptr;
  tlmx *column = tlmx_new_checked(count, 1, 0, nullptr, kTlmxMaxElements);
  if (!column) return nullptr;
  try {
    int32_t row = 0;
    std::string piece;
    for (const char *text = tree_first_string(entry, &cursor); text;
         text = tree_next_string(&cursor))
      for (const char *at = text; *at;) {
        at += std::strspn(at, kNumberSeparators);
        if (!*at) break;
        size_t length = std::strcspn(at, kNumberSeparators);
        // Each piece on its own: the multiplier letter is looked for within the piece only.
        piece.assign(at, length);
        tlmx_set(column, row++, 0, num_parse(piece.c_str()));
        at += length;
      }
  } catch (const std::bad_alloc &) {
    obj_release(column);
    return nullptr;
  }
  return column;
}

const char *scrambler_preset_text(const char *code) {
  if (!code) return nullptr;
  if (same_text_ignoring_case(code, "64b67b")) return k64b67bText;
  if (same_text_ignoring_case(code, "128b130b")) return k128b130bText;
  return nullptr;
}
