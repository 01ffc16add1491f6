// Running one operation on every channel of a run, each in its own directory: the channel, then
// each of its loaded probes, then its loaded repeater, which in turn visits its probes and its
// repeater. The visit stops at the first channel whose log holds an ABORT. The current directory
// is process-wide: the visit changes it for each call and brings it back before it returns.
#pragma once

struct tnode;

// An operation on one channel: its root and the visit's user data (NULL for a plain visit).
// Returns the result the visit hands on.
using chan_visit_fn = int (*)(tnode *channel, void *data);

// Visits channel's root (any node of its tree), its probes and its repeater chain with op, handing
// op the data when with_data is set, else NULL. Before each call the current directory becomes
// that channel's "FilePath" (left as it is without one). Returns the last result of op; 0 for a
// NULL channel or op, and as soon as a visited channel's log holds an ABORT (the top's ABORT texts
// are then recorded once more in the top log, joined one per line), or a channel's directory
// cannot be entered (ABORT " channel '%s': unable to change directory '%s'" in its log and the top
// log; op is not called for it).
int chan_visit(tnode *channel, chan_visit_fn op, void *data, int with_data);
int chan_visit_data(tnode *channel, chan_visit_fn op, void *data);
int chan_visit_plain(tnode *channel, chan_visit_fn op);

// The top channel's ABORT record (its log's "error" "ABORT" list) when its log holds an ABORT;
// otherwise visits every channel, and for the first one whose log holds an ABORT records ABORT
// " sub channel '%s' aborted '%s'" (its name, its ABORT texts) in the top log and returns the
// top's record. NULL when nothing aborted.
tnode *chan_collect_aborts(tnode *node);
