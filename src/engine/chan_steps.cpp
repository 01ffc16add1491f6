#include "engine/chan_steps.h"

#include "engine/chan_visit.h"

namespace {

int step_nothing(tnode *, void *) { return 1; }

int output_step(tnode *channel, void *) { return chan_output_step(channel); }

}  // namespace

int chan_run_steps(tnode *top, int write_outputs) {
  if (!top) return 0;
  chan_visit_plain(top, step_nothing);
  if (chan_collect_aborts(top)) return 0;
  if (!write_outputs) return 1;
  return chan_visit_plain(top, output_step);
}
