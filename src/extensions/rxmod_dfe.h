// The DFE section of the receiver chain's module layer: the section record of models/rxdfe.h
// with the back-channel cursor samplers and the probes of each block. Its votes come from
// eye-sampler adaptations (models/sampadapt.h) run over each block: one per transmitter tap named
// under "adapt_backchannel", or a post-cursor and a pre-cursor sampler; without either, from the
// clock recovery's early and late votes as in the plain form. At every clock tick it records a
// probe of the DFE's state and the clock recovery's 3-state result, which other modules read
// through the chain's publications (rxmod_links.h), and, while it is the chain's retimer, the
// sliced value and decision of every sample.
//
// The reply to the transmitter answers only the reply taps (-1 and 1) with the sign of the vote
// kept for that tap; every other entry gets "0". Replies go out whenever one of those votes has a
// new decision, without a printout. Counts of samples and ticks are 64-bit. Thread rule: a record
// belongs to one chain and runs on its caller's thread.
#pragma once

#include <cstdint>

#include "foundation/obj.h"

struct arr;
struct rx_section_args;
struct rxdfe;
struct tnode;

// Transmitter tap indices a per-tap sampler may have; a child beyond them builds no sampler.
constexpr int64_t kRxdfeMaxBackchannelTap = 1024;
// Training length in UIs of a section without a train file.
constexpr int64_t kRxdfeDefaultTrainUis = 150000;

// One probe of the DFE's state at a clock tick (owned by the record's probe list).
struct dfe_probe {
  obj_header hdr;  // destructor dfe_capture_free
  arr *data;       // owned copy of the DFE's data capture, or NULL
  arr *edge;       // owned copy of its edge capture, or NULL
  arr *precursor;  // owned copy of its pre-cursor capture, or NULL
  arr *taps;       // owned, ndfe x 1: the taps in volts
  arr *summary;    // owned, 4 x 3: centre sample and its decision level and level index, edge
                   // sample and its level index, mid level, b0 and its flags (dfe_levels_table)
};

// Releases the five arrays and the probe.
void dfe_capture_free(void *rec);

// The component of a "dfe" section: the section record made from the section's DFE text
// (`rx_dfe_section_text`), its training set up as this layer does it (below), reply taps -1 and 1.
// NULL when the record cannot be made.
void *rxmod_dfe_new(double sample_interval, double bit_time, const char *section_text);
// The training set-up: the train file the params' "train" names; the control block from it in
// samples; "max_train_time" (UIs) from it (0 when it has none), kRxdfeDefaultTrainUis without a
// train file; then the per-tap samplers of the first "adapt_backchannel" (one per child named by
// a non-zero tap index n with |n| <= kRxdfeMaxBackchannelTap whose "adapt_on" is absent or
// non-zero: its "adapt_dfe_taps" set to n moved one step towards 0, "adapt_size" raised to the
// control block in UIs, the sampler attached to the child); then the post-cursor and the
// pre-cursor sampler (`train_backchannel_cursors`). 1; 0 for NULL.
int rxmod_dfe_training(rxdfe *record);
// One cursor sampler: post-cursor (precursor 0) from the first "sampler" in the params, else
// the first "adapt_backchannel_postcursor"; pre-cursor from the first
// "adapt_backchannel_precursor". Built from a copy named "adapt" whose adapt size is raised to
// the control block in UIs; none when there is no subtree or its direct "adapt_on" reads 0. 1 when
// built.
int train_backchannel_cursors(rxdfe *record, int precursor);

// The block step: every sample through the DFE (replaced by its equalised value, or by its
// decision state when the DFE returns it), the retimer capture filled while there is one, the
// probe and 3-state lists of the block refilled, clock times (optional) appended and ended by
// -1; then the votes of the block and, with io (optional), the reply when a vote has a new
// decision or, without samplers, at the end of each control block. 1; 0 for a NULL record or
// wave or n <= 0.
int rxmod_dfe_getwave(double *wave, int64_t n, double *clock, char **io, rxdfe *record);
// The reply to the request in *io (see the header's notes; train_done as in the plain form). The
// text is owned by the record; NULL for NULL arguments or a request without "tapincdec".
char *rxmod_dfe_rx2tx(rxdfe *record, char **io);

// The section kind's builder (rx_chain.h).
void *rxmod_build_dfe_section(const rx_section_args *args, char **detail);
