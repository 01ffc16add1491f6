// Engine models from decks: before a channel is compiled, the channel root and each of its
// sources may describe their device by a deck instead of the command file's own keys. Keys of a
// channel node (names ignoring case):
//
//   (hsstarvik file)            a ready engine-model tree
//   (hssfile file)              a whole deck configuration, processed with the channel's values
//   (vmi (deck ...))            a deck given inline (the first named list)
//   (hfgfile file), (vmefile file), (vmifile file)   a deck file (the first present counts)
//   (hgl (...)), (hglfile file) on the channel root: an override merged into every deck
//   (vtt v), (vtr v)            a termination voltage that replaces the deck's own
//
// Each deck is processed by the deck front end (hss_config.h); the "tarvik" tree of the result
// holds keys of the channel command file (source entries under "sources"/<name>) and is merged
// into the channel root. The output files "_hss_tarvik" (the last node's tree) and
// "_hss_tarvik_merged" (the whole channel tree) are written when the file table names them. The
// channel's controls "abort_after_hss", "vme_compile" and "vmi_compile" stop the run after this
// step; a template circuit the deck rewrote stops it too (a new characterization is needed)
// unless "ignore_hss_cktchange" is set. Failures are ABORT reports in the channel's log.
//
// Thread rule: nothing here is process-wide, but processing a deck changes the process's current
// directory while its scripts run (hss_exec.h): prepare one channel at a time per process.
#pragma once

struct tnode;

// Prepares the channel of node's tree: the root's engine-model tree and then each source's (in
// the order of the root's "sources") merged into the channel root (`hss_merge`), the merged tree
// written to "_hss_tarvik_merged", and the stop requested by the controls reported as ABORT
// " 'abort_after_hss': aborting after processing hfg/hss" (else, for "vme_compile" or
// "vmi_compile", " 'vme_compile': terminate after compiling vendor model") when at least one node
// brought a deck. 1 when no ABORT is recorded afterwards, else 0.
int hss_compile_all(tnode *node);
// The engine-model tree of a channel node (the root or a source) by the first of its keys that
// applies: "hsstarvik", "hssfile", else a deck ("vmi", "hfgfile", "vmefile", "vmifile"). The
// tree is written to "_hss_tarvik" with INFO " compiled hss/hfg/vmi for '%s'". A new tree the
// caller releases; NULL when the node brings no deck, a file cannot be read (ABORT " Unable to
// open '%s' in '%s' for '%s'"), the deck's processing recorded an ABORT (reported in the channel's
// log with the deck's ABORT list) or its template circuits changed (`hss_check_circuits`).
tnode *hss_compile_node(tnode *node);
// 1 when the processed configuration rewrote template circuits and the channel's controls do not
// hold "ignore_hss_cktchange": then ABORT " hss circuits '%s' have changed" (the changed list) and
// ABORT "rerun characterization" in node's channel log. 0 otherwise.
int hss_check_circuits(tnode *node, tnode *config);
// Pushes the channel's values into a whole configuration before it is processed: the channel
// root's bit period (`chan_bitp`, when positive) replaces "bitp" and "baud" of the configuration
// root and of its "hfg" (as "bitp" in "hfg"), its "vtr" replaces theirs; for every source of the
// configuration, the channel's source of that name (ignoring case) does the same with its bit
// period and its "vtt". 1 (0 for NULL).
int hss_push_channel_values(tnode *node, tnode *config);
