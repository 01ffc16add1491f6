// What channel data reads of the channel simulation that runs it: the simulation time step and
// the bit period of the slot-0 transmitter, held by a small record that the simulation hangs as
// the first user-data value of the channel tree's root; the bit period a channel tree names in
// its own keywords; and the "snrstat" statistics list of the channel root.
//
// The engine lies above channel data, so channel data declares the record it reads and the
// engine fills one in. Every operation answers NULL with NULL or 0.
#pragma once

#include <cstdint>

#include "foundation/obj.h"

struct tnode;

// Kind tag of a `chan_state_view` in its common header ("CSTV").
constexpr uint32_t kChanStateViewKind = 0x43535456u;

struct chan_state_view {
  obj_header hdr;            // kind kChanStateViewKind; destructor frees the record
  double dt;                 // s, the simulation time step; > 0 once the channel has one
  const double *first_bitp;  // s, bit period of the slot-0 transmitter, or NULL; not owned
};

// New view with the time step dt (s) and the address of the slot-0 transmitter's bit period
// (NULL when there is none yet); released with obj_release. NULL when out of memory.
chan_state_view *chan_state_view_new(double dt, const double *first_bitp);

// The channel state of node's tree: the first user-data value of the tree's root when it is a
// `chan_state_view`; NULL when the root has no user data or its first one is something else.
chan_state_view *chan_state_cached(void *node);
// Address of the state's time step; NULL for NULL.
double *chan_dt_ptr(chan_state_view *state);
// The bit period (s) of the slot-0 transmitter of the channel state of node's tree; 0 when there
// is no state or it has no transmitter yet.
double chan_bitp_value(void *node);

// The bit period (s) a channel tree names for node: node's "bitp" value when positive, else
// 1 / its "datarate" when positive, else the same read from node's "stimulus" child, else (for a
// node that is not the root) the same read from the tree's root; 0 when none is found.
double chan_bitp(tnode *node);

// Appends a copy of text under root/"snrstat"/name of node's tree (both lists found exactly,
// created when missing). 1; 0 when the root is no named list, the name or the text is missing,
// or the tree cannot grow.
int snrstat_put(tnode *node, const char *name, const char *text);
