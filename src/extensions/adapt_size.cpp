/*
 * Looks up all three settings independently, so a given size overrides the voter and scaler
 * product while both still shape the window.
 */
#include "extensions/adapt_size.h"

#include <algorithm>

#include "foundation/sat.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"

int64_t adapt_size_voter(tnode *settings, int64_t *voter_out) {
  tnode *size_node = tree_find(settings, "adapt_size");
  tnode *voter_node = tree_find(settings, "adapt_voter");
  tnode *scaler_node = tree_find(settings, "adapt_scaler");
  const int64_t voter = sat_i64(tree_value_number(voter_node));
  const int64_t scaler = sat_i64(tree_value_number(scaler_node));
  int64_t size = kAdaptDefaultSize;
  if (size_node)
    size = sat_i64(tree_value_number(size_node));
  else if (voter_node)
    size = sat_mul64(voter, scaler == 0 ? 1 : scaler);
  // Voter 8 and scaler 4 give size 32, window 8; size 64 with only scaler 4 gives window 16.
  if (voter_out) {
    int64_t window = 0;
    if (voter_node)
      window = voter;
    else if (scaler_node && scaler != 0)
      window = size / scaler;
    *voter_out = std::min(window, size);
  }
  return size;
}
