// The receiver chain builder: turns a parameter subtree into a runnable receiver chain, a root
// tree holding the preprocessed parameters, a receiver device (rxdev.h) with one stage per module
// and the list of the modules. Each child list of the parameters is a section whose name (ignoring
// case) chooses its kind in the process-wide table of section kinds (below), which korvex's
// installation fills with today's kinds in this order: "agc" and "cte" (rxlti.h), "ffe"
// (rxffe.h), "nlcte" and, for modules loaded by name only, "abtnlcte" (rxnlcte.h), "userfilters"
// (the whole name) and "dfe" (rxdfe.h). The FFE model builds such a chain from its
// "backchannelflt" section and runs its pulse through it. Thread rule: rows are registered under
// one process-wide lock and never changed or removed, so registrations, lookups and builds may run
// from any number of threads at once; nothing else here is process-wide, and two chains may run
// in two threads at once.
//
//   (rxmodules_rx ... (params (ffe ...) (cte1 ...)) (rx <rxdev root>) (moduleslist <list>))
//
// The "agc" and "cte" sections are the linear equaliser modules of rxlti.h and the "nlcte"
// sections the nonlinear CTLE modules of rxnlcte.h, each a stage under its section name; an
// "nlcte" section whose code tables do not load stops the build with ABORT "failed to load
// '<name>' section; message '<its ABORT messages>' returned". An "ffe" section is the transmitter
// FFE model itself in GetWave mode (stage "ffe"), a "dfe" section the DFE and clock recovery
// section of rxdfe.h (stage "dfe"), each built from its text; one that cannot be built stops the
// build with ABORT "failed to load '<name>' section". A "userfilters" section offers outside
// modules. Every report goes to the chain root's in-memory log.
//
// Outside modules come from code only (`rx_register_external`): lists parsed from parameter text
// carry no user data, so a "userfilters" section from text registers nothing.
#pragma once

#include <cstdint>

#include "foundation/obj.h"
#include "models/rxdev.h"

struct tnode;
struct rx_module;

// Most receiver chains nested inside one another through "ffe" sections that carry a
// "backchannelflt" section of their own; deeper, the "ffe" section fails to load.
constexpr int kRxMaxChainDepth = 8;

// A loaded module: the component of its stage (the device never frees it: the stage has no
// destroy), held in the chain's module list, which releases it.
struct rx_module {
  obj_header hdr;  // destructor rx_module_free; owner the chain root
  char *name;      // owned; copy of the section name
  void *module;    // owned (obj_release); an ffe_state for an "ffe" section
};

// --- building ---

// Builds the chain of the sections of params (a parameter subtree; its text is preprocessed with
// `rx_params_preprocess`): every section in order by its kind (`rx_find_section_kind`), those of
// no kind or of a kind that neither builds nor loads skipped; a kind that loads takes its section
// whole, a kind that builds skips the sections switched off (`rx_section_is_off`), builds the
// module from the section's text and loads it (`rx_load_component`). A module that cannot be built
// stops the build with ABORT "failed to load '<name>' section" (with the kind's detail,
// "failed to load '<name>' section; message '<detail>' returned"). *chain_out receives the chain
// root in every case once the arguments are valid, also when the build stopped part way (the
// stages loaded so far run); the caller releases it. parameters_out and msg are not used. 1 when
// every section loaded; 0 when one did not (reported in the chain's log), and 0 with *chain_out
// untouched for a NULL chain_out or unless 0 < sample_interval < bit_time. Parameters that give
// no tree build an empty chain.
int rx_build(double *impulse, int64_t row_size, int64_t aggressors, double sample_interval,
             double bit_time, tnode *params, char **parameters_out, tnode **chain_out, char **msg);
// `rx_build` of a chain that depth - 1 chains enclose (1 for one that a host-level model builds).
// Its "ffe" sections initialise models at that depth.
int rx_build_at_depth(double *impulse, int64_t row_size, int64_t aggressors, double sample_interval,
                      double bit_time, tnode *params, char **parameters_out, tnode **chain_out,
                      char **msg, int depth);
// `rx_build` of the parse of text; when the build failed and a chain was made, prints
// "\n\n <the chain's ABORT messages> \n" on standard output (when there are any).
int rx_build_from_text(double *impulse, int64_t row_size, int64_t aggressors,
                       double sample_interval, double bit_time, const char *text,
                       char **parameters_out, tnode **chain_out, char **msg);
// Wraps the module (taken over in every case: released at once when it cannot be wrapped) and
// registers its stage by the kind of the name (`rx_find_section_kind`): under the kind's fixed
// stage name, or the name itself, with the kind's getwave and adapt and its setsize, then the
// kind's after-registration step. With today's kinds: "agc"- and "cte"-prefixed names under the
// name with the linear operations and their setsize (rxlti.h), "ffe"-prefixed names as stage
// "ffe", "dfe"-prefixed ones as stage "dfe" (getwave `rxop_dfe_getwave`), "nlcte"- and
// "abtnlcte"-prefixed names under the name with the nonlinear CTLE operations and their setsize
// (rxnlcte.h); names of no kind or of a kind without stage operations register nothing. 0 for
// NULL arguments or when a stage of that name exists (nothing reported), and when no device
// results or the after-registration step fails (ABORT "Failed to load '<name>' component"); else
// 1. A second "ffe"-prefixed module under another name is wrapped but not registered (the stage
// "ffe" stays the first one's), and so is a second "dfe"-prefixed one: 1.
int rx_load_component(tnode *chain, void *module, const char *name);
// Registers the outside module described by module_list: a list named after the module holding
// its component as user data and children "destroy", "getwave", "adapt" and "setsize" holding
// the operations as user data (each may be absent). The chain (created when NULL); unchanged
// when the list has no name or component or a stage of its name exists.
tnode *rx_register_module(tnode *chain, tnode *module_list);
// Builds the list of `rx_register_module` from the arguments and registers it. The chain; NULL
// when name or component is NULL.
tnode *rx_register_external(tnode *chain, const char *name, void *component, rx_destroy_fn destroy,
                            rx_wave_fn getwave, rx_wave_fn adapt, rx_setsize_fn setsize);
// Offers every child list of the "userfilters" section to `rx_register_module`; the chain.
tnode *rx_register_userfilters(tnode *chain, tnode *section);

// --- running and queries ---

// `rxdev_getwave` of the chain's device over n samples of wave (clock_out, optional, needs room
// for n doubles; io optional). 0 when the chain has no device.
int rx_run(tnode *chain, double *wave, int64_t n, double *clock_out, char **io);
// The chain's receiver device root, or NULL.
tnode *rx_chain_device(tnode *chain);
// The component of the stage registered under name (ignoring case), or NULL.
void *rx_chain_stage_component(tnode *chain, const char *name);
// The module a wrapper holds, or NULL.
void *rx_module_object(rx_module *wrapper);

// --- section kinds ---

// What a kind's builder is given: the section and the arguments of the chain's build.
struct rx_section_args {
  tnode *chain;            // the chain being built; its log takes the reports
  tnode *section;          // the section, a child of the chain's "params"
  const char *name;        // the section's name
  const char *text;        // the section's text (`tree_to_text`), or NULL
  double *impulse;         // the host's impulse matrix, row_size x (aggressors + 1), column-major
  int64_t row_size;        // samples per impulse column
  int64_t aggressors;      // crosstalk columns
  double sample_interval;  // s, > 0
  double bit_time;         // s, one UI, > sample_interval
  int depth;               // of the chain being built: 1 for the chain of a host-level model
};

// Builds the module of a section: a new record with the common header (the chain's wrapper takes
// it over), or NULL when it cannot be built. A kind whose failures carry the module's own reasons
// leaves them in *detail, a new text that the chain frees ("" when there are none).
using rx_section_build_fn = void *(*)(const rx_section_args *args, char **detail);
// Takes a section whole instead of building a module from it; 0 stops the build.
using rx_section_load_fn = int (*)(tnode *chain, tnode *section);
// Runs once the stage of a module is registered under stage. section: the section the module was
// built from, NULL when the module came to `rx_load_component` from elsewhere. 0 fails the load.
using rx_section_registered_fn = int (*)(tnode *chain, tnode *section, const char *stage,
                                         rx_module *wrapper);

// One kind of section and of module. The builder and `rx_load_component` take the first row, in
// registration order, whose name matches.
struct rx_section_kind {
  const char *name = nullptr;  // the prefix of the kind's section names, compared ignoring case
  uint8_t exact = 0;           // 1: the whole section name must equal name (ignoring case)
  rx_section_build_fn build = nullptr;  // builds a section that is not switched off; or NULL
  rx_section_load_fn load = nullptr;    // takes a section whole, switched off or not, when build
                                        // is NULL; with neither, the kind's sections are skipped
  const char *stage = nullptr;  // fixed stage name; NULL: the stage takes the module's name
  rx_wave_fn getwave = nullptr;     // the stage's operations (the device's getwave, adapt and
  rx_wave_fn adapt = nullptr;       // setsize slots); all three NULL: the kind's modules are
  rx_setsize_fn setsize = nullptr;  // wrapped but register no stage
  rx_section_registered_fn registered = nullptr;  // after-registration step, or NULL
};

// Rows the table holds at most.
constexpr int kRxMaxSectionKinds = 32;

// Appends the row to the process-wide table; the table keeps its address, so the row must live as
// long as the process (a constant). A row already registered changes nothing. 1; 0 for NULL, a
// row without a name, or a full table. Safe from several threads at once.
int rx_register_section_kind(const rx_section_kind *kind);
// The first registered row whose name matches name (ignoring case; its prefix, or the whole name
// for an exact row), or NULL (also for NULL). Safe from several threads at once, also while rows
// are registered.
const rx_section_kind *rx_find_section_kind(const char *name);
// The row of "userfilters" sections (the whole name): each child list offered to
// `rx_register_module` (`rx_register_userfilters`); modules of the name register no stage.
extern const rx_section_kind kRxUserfiltersSection;

// --- parameters ---

// New preprocessed text of the parameter text: the tree read from the file its direct child
// "pfile" names in place of the text (none when the file cannot be read), and a copy of its
// direct child "train" added to its direct child "dfe" when that has none. NULL for NULL or
// unparsable text and when no tree remains.
char *rx_params_preprocess(const char *text);
// 1 when the section is switched off: its direct child "mode" is "off" (ignoring case), its
// direct child "module_off" reads non-zero after truncation, or a "module_on" anywhere in it
// reads 0 or less after truncation; else 0 (also for NULL).
int rx_section_is_off(tnode *section);

// Type destructor: frees the name copy and releases the module.
void rx_module_free(void *rec);
