/*
 * Generates pseudo-random bits from a shift register whose feedback taps are looked up in a table
 * held as text. lfsr_new has prim_taps parse the table once, keeps the matching row as integers
 * and seeds the register. After that a bit costs one pass of lfsr_step over those few numbers,
 * with no parsing or allocation. Stepping changes the register alone; the exponents stay fixed
 * until table_lfsr_free releases them with the record.
 */
#include "stimulus/table_lfsr.h"

#include "foundation/num.h"
#include "foundation/owned.h"
#include "foundation/tree.h"
#include "foundation/tree_text.h"

namespace {

// Row 57 reads "57 53 2" and row 81 ends in a blank before its closing parenthesis; both are
// part of the table as it stands.
constexpr char kPrimTable[] =
    "(prim"
    " (1) (2 1) (3 1) (4 1) (5 2)"
    " (6 1) (7 1) (8 4 3 2) (9 4) (10 3)"
    " (11 2) (12 6 4 1) (13 4 3 1) (14 5 3 1) (15 1)"
    " (16 5 3 2) (17 3) (18 5 2 1) (19 5 2 1) (20 3)"
    " (21 2) (22 1) (23 5) (24 4 3 1) (25 3)"
    " (26 6 2 1) (27 5 2 1) (28 3) (29 2) (30 6 4 1)"
    " (31 3) (32 7 5 3 2 1) (33 6 4 1) (34 7 6 5 2 1) (35 2)"
    " (36 6 5 4 2 1) (37 5 4 3 2 1) (38 6 5 1) (39 4) (40 5 4 3)"
    " (41 3) (42 5 4 3 2 1) (43 6 4 3) (44 6 5 2) (45 4 3 1)"
    " (46 8 5 3 2 1) (47 5) (48 7 5 4 2 1) (49 6 5 4) (50 4 3 2)"
    " (51 6 3 1) (52 3) (53 6 2 1) (54 6 5 4 3 2) (55 6 2 1)"
    " (56 7 4 2) (57 53 2) (58 6 5 1) (59 6 5 4 3 1) (60 1)"
    " (61 5 2 1) (62 6 5 3) (63 1) (64 4 3 1) (65 4 3 1)"
    " (66 8 6 5 3 2) (67 5 2 1) (68 7 5 1) (69 6 5 2) (70 5 3 1)"
    " (71 5 3 1) (72 6 4 3 2 1) (73 4 3 2) (74 7 4 3) (75 6 3 1)"
    " (76 5 4 2) (77 6 5 2) (78 7 2 1) (79 4 3 2) (80 7 5 3 2 1)"
    " (81 4 ) (82 8 7 6 4 1) (83 7 4 2) (84 8 7 5 3 1) (85 8 2 1)"
    " (86 6 5 2) (87 7 5 1) (88 8 5 4 3 1) (89 6 5 3) (90 5 3 2)"
    " (91 7 6 5 3 2) (92 6 5 2) (93 2) (94 6 5 1) (95 6 5 4 2 1)"
    " (96 7 6 4 3 2) (97 6) (98 7 4 3 2 1) (99 7 5 4) (100 8 7 2))";

// sizeof counts the terminating zero, hence the minus one.
static_assert(sizeof(kPrimTable) - 1 == 1052, "the table text keeps its length");

}  // namespace

const char *prim_table_text() { return kPrimTable; }

int32_t *prim_taps(int32_t degree, int32_t *count) {
  // The parsed tree lives only for this call, so the row has to be turned into integers before the
  // return releases it.
  obj_owned<tnode> table(tree_parse(kPrimTable));
  tnode *cursor = nullptr;
  for (tnode *row = tree_first_sublist(table.get(), &cursor); row;
       row = tree_next_sublist(&cursor)) {
    if (str_atoi(tree_name(row)) != degree) continue;
    // The child count sizes the array and also bounds the fill below, so the loop cannot write
    // past it; *count reports the values stored.
    int32_t atoms = tree_child_count(row);
    auto *values = static_cast<int32_t *>(mem_calloc(atoms, sizeof(int32_t)));
    if (!values) return nullptr;
    int32_t n = 0;
    tnode *atom = nullptr;
    for (const char *text = tree_first_string_child(row, &atom); text && n < atoms;
         text = tree_next_string_child(&atom))
      values[n++] = str_atoi(text);
    if (count) *count = n;
    return values;
  }
  return nullptr;
}

table_lfsr *lfsr_new(int32_t degree, int32_t seed) {
  auto *gen = static_cast<table_lfsr *>(mem_calloc(1, sizeof(table_lfsr)));
  if (!gen) return nullptr;
  obj_set_hooks(gen, table_lfsr_free);
  obj_set_kind(gen, kTableLfsrKind);
  gen->reg = static_cast<uint32_t>(seed);
  gen->exponents = prim_taps(degree, &gen->count);
  if (!gen->exponents) gen->count = 0;
  return gen;
}

void table_lfsr_free(void *rec) {
  auto *gen = static_cast<table_lfsr *>(rec);
  if (!gen) return;
  mem_free(gen->exponents);
  mem_free(gen);
}

int lfsr_next_bit(void *gen) {
  auto *prbs = static_cast<table_lfsr *>(gen);
  if (!prbs) return 0;
  return lfsr_step(&prbs->reg, prbs->exponents, prbs->count);
}

int lfsr_step(uint32_t *reg, const int32_t *exponents, int32_t count) {
  if (!reg) return 0;
  // Taps are read before the shift. With exponents 5 and 2 and a register of 1, bits 4 and 1 are
  // both 0, so b is 0 and the register becomes 2; the next step finds bit 1 set, returns 1 and
  // leaves 5.
  uint32_t b = 0;
  for (int32_t i = 0; exponents && i < count; ++i)
    b ^= (*reg >> ((static_cast<uint32_t>(exponents[i]) - 1u) & 31u)) & 1u;
  *reg = (*reg << 1) | b;
  return static_cast<int>(b);
}
