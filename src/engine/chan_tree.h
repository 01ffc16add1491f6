// The channel tree of a simulation run: the top channel read from the command file, the repeater
// chain it names ("rptr") and the probe channels of each of them ("probes"), each a parameter
// tree of its own. A loaded sub-channel's tree is owned by the entry that names it (a user-data
// value of that entry) and its root holds "owner", a reference back to that entry; the top
// channel is reached by following "owner" links until a root has none.
//
//   (top (datarate 10e9) (options (controls (FilePath /run) ...)) (sources (tx1 ...)) (ami ...)
//        (rptr r.txt <tree>) (probes (p1 p1.txt <tree>)) (_System_Data (bitpmin ..) (dtmin ..)))
//   (r (owner <ref to the rptr entry>) ...)
//
// This family navigates between channels and keeps the system data that all channels of a run
// share, under the top's "_System_Data". Every operation accepts any node of a channel's tree and
// climbs to its root; NULL gives NULL or 0. Keywords are found without regard to case, the
// engine's own entries ("owner", "_System_Data", "__CmdFileDir") exactly. Nothing is reported.
#pragma once

#include <cstdint>

struct tnode;

// The child list name of list, else a string value of list equal to name (both ignoring case):
// the way a control or a switch of a keyword is given, as (debug (nosrc)) or (debug nosrc). NULL
// when list holds neither.
tnode *chan_holds(tnode *list, const char *name);

// --- navigation ---

// The root of the top channel of node's run.
tnode *chan_top(tnode *node);
// The top channel's "options" "controls", or NULL.
tnode *chan_top_controls(tnode *node);
// The top channel's output-file entry name ("log" in most uses), or NULL.
tnode *chan_top_file(tnode *node, const char *name);
// The entry ("rptr", or a child of "probes") that names node's channel; NULL for the top.
tnode *chan_owner_node(tnode *node);
// The root of the channel that names node's channel; NULL for the top.
tnode *chan_upstream(tnode *node);
// 1 when node's channel is a probe (its owner entry is a child of a list named "probes") / a
// repeater (its owner entry is a direct child of its root named "rptr"), else 0.
int chan_is_probe(tnode *node);
int chan_is_rptr(tnode *node);
// The channel's "FilePath" control (its first value), or NULL.
const char *chan_filepath(tnode *node);
// New list "path" holding references (pointer values, not owned) to node's channel root and each
// upstream channel root up to the top, nearest first. NULL on exhaustion.
tnode *chan_path(tnode *node);

// --- sub-channel links ---

// The sub-channel tree an entry holds once it is loaded (its first user-data value that is a
// parameter tree), or NULL.
tnode *chan_sub_tree(tnode *entry);
// Makes entry the owner of the channel whose root is sub: replaces sub's "owner" by a reference to
// entry. 1; 0 for NULL or on exhaustion.
int chan_set_owner(tnode *sub, tnode *entry);
// The loaded repeater tree of node's channel, or NULL.
tnode *chan_rptr_tree(tnode *node);

// --- system data ---

// The top's "_System_Data" list, created when missing (NULL only on exhaustion or for NULL).
tnode *sys_data(tnode *node);
// 1 when the system data hold "dtmin", with *dtmin_out and *bitpmin_out (both optional, s) set
// from "dtmin" and "bitpmin"; 0 otherwise, the outs set to 0.
int sys_dt_bitp(tnode *node, double *dtmin_out, double *bitpmin_out);
// The measurement delay (s) for node's eye: the larger of node's own delay and the system's
// "min_measdelay", the largest own delay over the top, its probes, each repeater of the chain and
// each repeater's probes, computed and stored (with the precision format) on first use. A
// channel's own delay is its "measdelay" control (a negative value counts as 0), else
// "measdelaybits" bit periods of its slot-0 transmitter; with with_models also at least the
// longest Ignore_Bits time of its AMI models and, for a probe, of its upstream channel's
// transmitter models. 0 for NULL.
double chan_measdelay(tnode *node, int with_models);
// Raises the system's "simblks" to n when n is not below it (stored as a decimal integer) and
// returns the stored value, the largest block count seen; 0 for NULL.
int64_t sys_simblks(tnode *node, int64_t n);
