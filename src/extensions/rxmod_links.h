// Links between the modules of a receiver chain (models/rxmod.h). Modules hold no pointers to one
// another: each publishes what others may need under fixed names in its chain's root, and each
// finds what it needs there by name.
//
//   (rxmodules_rx .. (broadcast (code (cte1 <tree> <getter>)) (codemax (cte1 <tree> <getter>)))
//                 (find_tapcntrls <rxdfe> <getter>) (find_clktime <rxdfe> <getter>)
//                 (find_3state_eq <rxdfe> <getter>) (retimer <rxmod>) ..)
//
// - Parent link: a module's own tree (agc, cte, offset) has "rxmparent", a reference to the
//   record that wraps it, whose code fields give the module's code range and current code.
// - Publications: a child of the chain root holding the object (not owned) and a getter that
//   returns the published item; publishing replaces the entry of the same name.
// - Chain paths: a "path_" section is a whole chain of its own ("rxpath" under the section, owned;
//   its root refers back through "path_parent"), run over a copy of each block; the clock times it
//   finds feed the external-clock input of the chain's DFE modules.
// - Retimer: a DFE module whose DFE returns its decision states; after the chain's device has run,
//   its sliced values replace the block and the clock times move by half a UI.
//
// Look-ups that find nothing return NULL or 0, and the modules that use them skip their step.
// Thread rule: everything belongs to one chain and runs on its caller's thread.
#pragma once

#include <cstdint>

#include "models/rx_chain.h"

struct list;
struct rxdfe;
struct tlmx;
struct tnode;

// Returns the published item of an object.
using rxmod_getter_fn = void *(*)(void *object);

// --- parents and codes ---

// Appends to tree's "rxmparent" a reference to the record of the section node (its first
// user-data value). The entry, or NULL when there is no record.
tnode *rxmod_set_parent(tnode *tree, tnode *section);
// The record behind tree's "rxmparent", or NULL.
rxmod *rxmod_parent(tnode *tree);
// With "code" in tree the parent's current code becomes its integer part; with "codemax" the
// parent's range becomes 0 .. its integer part. 1 when the parent exists.
int rxmod_publish_code(tnode *tree);
// Sets the parent's code range. 1 when the parent exists.
int rxmod_set_parent_range(tnode *tree, int32_t minimum, int32_t maximum);
// Sets the parent's current code. 1 when the parent exists.
int rxmod_set_parent_code(tnode *tree, int32_t code);

// --- roots ---

// The chain root of any node: its tree's root, followed out of module trees through
// "rxmparent" to the root of the chain that holds the record. NULL for NULL.
tnode *rxmod_chain_root(tnode *node);
// The outermost root: from the chain root, "path_parent" and "rxmparent" are followed outwards.
tnode *rxmod_path_root(tnode *node);
// Bit time over sample interval of the outermost root ("bit_time", "sample_interval"), rounded to
// the nearest integer, an exact half down; 0 when the sample interval is not positive.
int64_t rxmod_samples_per_ui(tnode *node);

// --- publications ---

// Publishes object with its getter under name (a child of the chain root of node, replacing an
// older one). 1; 0 for NULL arguments or on exhaustion.
int rxmod_publish(tnode *node, const char *name, void *object, rxmod_getter_fn getter);
// The getter's result of the entry name of the chain root of node, or NULL.
void *rxmod_published(tnode *node, const char *name);
// "broadcast" / kind / module: publishes the tree's first value of its child kind ("code" or
// "codemax").
int rxmod_broadcast(tnode *node, const char *kind, const char *module, tnode *tree);
// The text that "broadcast" / kind / module publishes, or NULL.
const char *rxmod_broadcast_get(tnode *node, const char *kind, const char *module);
// The DFE's probe records of its last block (a list of `dfe_probe`), or NULL.
list *rxmod_find_tapcntrls(tnode *node);
// The DFE's 3-state results of its last block (a list of int32_t), or NULL.
list *rxmod_find_3state_eq(tnode *node);
// The DFE's last clock time (s), or -1 when no DFE publishes one.
double rxmod_find_clktime(tnode *node);
// The stage of the chain's device registered under the section's name, or NULL.
rx_stage *rxmod_find_rx_root(tnode *section);

// --- module operations (component: the record) ---

// Getwave of an agc or cte module: publishes its "code" and "codemax", then filters the block in
// place (the recursive filter under "td", else the block FIR under "blkflt").
int rxmod_broadcast_filter(void *component, double *wave, int64_t n, double *clock, char **io,
                           rx_stage *stage);
// Getwave of a dfe module: the DFE section record learns its record, publishes
// "find_tapcntrls", "find_clktime" and "find_3state_eq", becomes the retimer when its DFE returns
// its decision states, then runs its block (`rxmod_dfe_getwave`).
int rxmod_find_controls(void *component, double *wave, int64_t n, double *clock, char **io,
                        rx_stage *stage);
// The external-clock input of a dfe module: the matrix's times go to the DFE.
void rxmod_dfe_external_clock(void *component, tlmx *clock);
// Makes the record the retimer of its chain ("retimer", one reference, replaced) when its DFE
// returns its decision states. 1 when it did.
int rxmod_register_retimer(rxmod *record);

// --- chain paths ---

// Builds the nested chain of a path section from its text (`rx_build_from_section` at depth) and
// links both ways; a failure, or a chain deeper than kRxMaxChainDepth, reports ABORT "Failed to
// load path '<name>'" in the enclosing chain. The build's result.
int rxmod_load_path(double *impulse, int64_t row_size, int64_t aggressors, double sample_interval,
                    double bit_time, tnode *section, char **parameters_out, char **msg, int depth);
// The nested chain root of a path section, or NULL.
tnode *rxmod_path_chain(tnode *section);
// Getwave of a path module: `rxmod_external_clock` with the path section's parent as the
// receiving tree (the chain root when the parent is "params").
int rxop_path_getwave(void *component, double *wave, int64_t n, double *clock, char **io,
                      rx_stage *stage);
// Runs the nested chain's device over a copy of the block, its clock times into a new matrix of
// n + 1 rows (ended by -1); on success the matrix becomes the receiving tree's "external_clock"
// and goes to every record of the chain's "moduleslist" with an external-clock input (receiving
// tree the chain root), else to each later sibling of the receiving tree that has one. The run's
// result; the previous "external_clock" stays after a failed run.
int rxmod_external_clock(double *wave, int64_t n, double *ignored, char **io, tnode *receiving,
                         tnode *nested);

// --- retimer ---

// Before a chain's block of n samples: the retimer of the outermost root gets a fresh capture.
void rxmod_retimer_prepare(tnode *chain, int64_t n);
// After it: the filled rows' sliced values replace the block's samples, and half a bit time is
// added to each clock time (optional) up to the first that is not positive.
void rxmod_retimer_apply(tnode *chain, double *wave, int64_t n, double *clock);
