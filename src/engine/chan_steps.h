// The simulation steps a pass runs once its channels are loaded, and the channel state they leave
// behind. The compilation and simulation steps are not built yet: the steps visit every channel in
// its directory and report what aborted, then run the output step (chan_output.h). The channel
// state itself is chan_state.h's.
#pragma once

#include "engine/chan_output.h"
#include "engine/chan_state.h"

struct tnode;

// Visits every channel of top's run (`chan_visit`, each in its directory), then, with
// write_outputs, every channel with `chan_output_step`. 1; 0 when a channel aborted.
int chan_run_steps(tnode *top, int write_outputs);
