#include "engine/train_glue.h"

#include <algorithm>

#include "models/rxdfe.h"

int64_t train_block_size(tnode *train) {
  if (!train) return 0;
  const int64_t uis = train_control_size(train);
  return uis > 0 ? std::min(uis, kTrainMaxBlockUis) : 0;
}
