// Loading the sub-channels of a run: every repeater of the chain and every probe is read from the
// file its entry names (relative names from the directory the run started in), linked to that
// entry, given its own directory (created when missing), the top's controls and default stimuli,
// and its own run set-up; then the system bit period and time step of the run are fixed. Failures
// are ABORT entries in the top log, and the loading stops at the first.
//
// A probe is driven by the transmitted stream of the channel that names it, after that channel's
// transmitter models: a probe cannot carry AMI models of its own, and a probe file that holds
// some loads with them left out.
#pragma once

struct tnode;

// Loads the repeater chain and the probes of top (`chan_load_chain`), then stores the system data
// "bitpmin" (the smallest `chan_bitp` of any channel root) and "dtmin" (bitpmin / the top's
// "bitres", else the top's "timestep", else bitpmin / 32). 1 on success; 0 for a tree that has an
// "owner", when the top log already holds an ABORT and after any ABORT: " Unable to find min bit
// length" without channels, " Unable to find min timestep" when bitpmin is not positive.
int chan_load_all(tnode *top, int quiet);
// The repeater named by channel's "rptr" (and, recursively, its own chain) then each entry of its
// "probes", each attached with `chan_attach_sub`; stops at the first ABORT of the top log. 1 when
// the top log holds no ABORT afterwards, else 0.
int chan_load_chain(tnode *channel, int quiet);
// The sub-channel tree of entry: the one it already holds, else `chan_init_sub`, attached to the
// entry as owned user data with "owner" pointing back at the entry. NULL, with ABORT "unable to
// load '%s' for channel '%s'" (the entry's one-line text, the name of the channel that names it)
// in the top log, when no tree results.
tnode *chan_attach_sub(tnode *entry, tnode *top_log, int quiet);
// Reads the file named by entry's first value, links it to entry, assigns and enters its
// directory, copies the top's controls, gives every source a default stimulus ("rand" unless it
// has "rand" or "bits"), records the file's absolute directory as "__CmdFileDir" and runs its run
// set-up as (tarvik <file>) with quiet; logs INFO "Initialized '%s'  '%s'" in the top log. The
// new tree (the caller's), or NULL when the entry names no file, the file cannot be read or has no
// name, or its directory cannot be had (ABORT). The current directory is back where it was.
tnode *chan_init_sub(tnode *entry, tnode *top_log, int quiet);
// Gives channel its directory: the top first (once per run, marked by "filepath_done" in the top's
// options); an explicit "FilePath" stays where it points (made absolute from the current
// directory); without one the top takes the current directory and a sub-channel its upstream
// channel's directory, "/" and its own name, stored as its "FilePath" (INFO "File path for channel
// '%s' is '%s'"; WARNING " channel '%s' : duplicate paths present '%s'" when another channel has
// it already). Every directory is created with its missing parents and kept in the set
// "__FilePathList" of the top's controls. 1; 0 with ABORT " channel '%s': unable to change
// directory '%s'" in the top log when a directory cannot be made or entered.
int chan_assign_filepath(tnode *channel, tnode *top);
// Copies the top's controls that every channel of a run shares into sub: "useblkflt" (the largest
// training block size of the receiver models loaded so far, else "512", set in the top when it
// has none), "bitres", "timestep", "wavecnt", "probealleyes", and the root's "datarate" and "bitp"
// (sub's own go). 1; 0 for NULL.
int chan_copy_controls(tnode *sub, tnode *top);
