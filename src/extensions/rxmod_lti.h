// The agc, cte and nlcte modules of the receiver chain's module layer: the linear and nonlinear
// equaliser modules of models/rxlti.h and models/rxnlcte.h wrapped in module records, with the
// adaptation size of the module layer (adapt_size.h), their code published to the record, and the
// code step of an agc or cte section whose filter is a table of selectable block filters.
// Thread rule: a module belongs to one chain and runs on its caller's thread.
#pragma once

#include <cstdint>

#include "models/rxdev.h"

struct rx_section_args;
struct rxmod;
struct tnode;

// The code step of an agc or cte section without a "td" filter: the sampler's new decision
// (`rx_lti_increment`) moves "sel" within the csv range ("sel_range", else "selmin"/"selmax",
// else the table's candidates) and the block FIR takes the rebuilt impulse (queued with a
// non-zero "adapt_replaceimp_cont"); the record's current code and the tree's "code" follow, and
// the new selection is reported: "<name> new sel=<sel>" on standard output and into
// "adapt_cte_sel_file" (unless "nil"), there as "<time> <sel>" once the DFE's clock time is known.
// 1 when a new selection was made, else 0.
int rxmod_blkflt_select(tnode *tree);

// --- module operations (component: the record) ---

// The agc/cte adaptation: with a sampler, the current code goes to it, it takes the block and the
// clock buffer, the samples are counted, the setting moves one step (a recursive filter's grid or
// CTE-table step, else `rxmod_blkflt_select`), the record's code follows the setting, the sweep
// is set up and refused steps are reported to the chain. 1; 0 for NULL.
int rxmod_lti_adapt(void *component, double *wave, int64_t n, double *clock, char **io,
                    rx_stage *stage);
// Samples per UI times the adapt size of the module layer when the settings give "adapt_size" or
// "adapt_voter", else times "preferred_size", else times 128. 0 for NULL.
int64_t rxmod_lti_setsize(void *component, int64_t n);
// The nlcte preferred size: 0 when "adapt_on" reads 0; else samples per bit of the pulse
// switching times the adapt size as above (else "preferred_size", else 128).
int64_t rxmod_nlcte_setsize(void *component, int64_t n);

// After registration of an agc or cte module: the parent link, the module state's adapt size,
// the published code.
int rxmod_lti_registered(const rx_section_args *args, rxmod *record);
