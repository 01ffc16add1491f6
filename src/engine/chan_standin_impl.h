// STAND-INS, to be replaced by the real steps as they land: the deck front end's engine-model
// preparation, the eye-parameter compilation, the crosstalk alignment steps and the repeater
// chain's statistical pulse. Each keeps the name and the result rule of the step it stands for,
// so that the pipeline calls them as it will call the real ones; chan_standin.cpp says what each
// does meanwhile.
#pragma once

struct tlmx;
struct tnode;

namespace engine_impl {

// 1 (no deck models to prepare).
int hss_compile_all(tnode *node);
// Nothing to align: 1.
int xtalk_phase(tnode *channel);
int xtalk_autobad(tnode *channel);
// A minimal eye set-up: the main eye (released first when there is one, so accumulation
// restarts) from the slot-0 bit period, the system measure delay, dt, the voltage points (a
// positive "vres" rounded up to a power of two, else 128, 1024 under "stat"), 100 edges for the
// first ideal clock and, under "stat", the statistical pulse tables. 1; 0 with ABORT "unable to
// allocate memory for eye".
int eye_params_compile(tnode *channel);
// NULL: no cascade pulse yet.
tlmx *chan_rptr_stat_pulse(tnode *channel);

}  // namespace engine_impl
