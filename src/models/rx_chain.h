// The receiver chain builder: turns a parameter subtree into a runnable receiver chain, a root
// tree holding a copy of the preprocessed parameters, the chain's sample interval and bit time, a
// receiver device (rxdev.h) with one stage per module and the list of the modules. Each child list
// of the parameters is a section whose name (ignoring case) chooses its kind in the process-wide
// table of section kinds (below), which korvex's installation fills. Every section that builds a
// module is wrapped in a module record (rxmod.h) that the section node owns; the device's stage,
// named after the section, dispatches to it. The FFE model builds such a chain from its
// "backchannelflt" section and runs its pulse through it. Thread rule: rows are registered under
// one process-wide lock and never changed or removed, so registrations, lookups and builds may run
// from any number of threads at once; nothing else here is process-wide, and two chains may run
// in two threads at once.
//
//   (rxmodules_rx ... (sample_interval 1.25e-11) (bit_time 1e-10)
//                 (params (ffe .. <rxmod>) (cte1 .. <rxmod>)) (rx <rxdev root>)
//                 (moduleslist <list>))
//
// A section carries its own shaping: its direct children "exprin" and "exprout" are taken out
// before the section is read and compiled into its record afterwards (the module layer's
// services, rxmod.h). Every report goes to the chain root's in-memory log.
#pragma once

#include <cstdint>

#include "foundation/obj.h"
#include "models/rxdev.h"
#include "models/rxmod.h"

struct tnode;

// Most receiver chains nested inside one another, through "ffe" sections that carry a
// "backchannelflt" section of their own or through nested chain paths; deeper, the section fails
// to load.
constexpr int kRxMaxChainDepth = 8;

// --- building ---

// Builds the chain of the sections of params (a parameter subtree; its text is preprocessed with
// `rx_params_preprocess`, then `rx_build_tree`). *chain_out receives the chain root in every case
// once the arguments are valid, also when the build stopped part way (the stages loaded so far
// run); the caller releases it. 1 when every section loaded; 0 when one did not (reported in the
// chain's log), and 0 with *chain_out untouched for a NULL chain_out or unless 0 <
// sample_interval < bit_time. Parameters that give no tree build an empty chain.
int rx_build(double *impulse, int64_t row_size, int64_t aggressors, double sample_interval,
             double bit_time, tnode *params, char **parameters_out, tnode **chain_out, char **msg);
// `rx_build` of a chain that depth - 1 chains enclose (1 for one that a host-level model builds).
// Its "ffe" sections initialise models, and its nested paths build chains, one level deeper.
int rx_build_at_depth(double *impulse, int64_t row_size, int64_t aggressors, double sample_interval,
                      double bit_time, tnode *params, char **parameters_out, tnode **chain_out,
                      char **msg, int depth);
// The builder itself, on a copy of params (NULL: no sections) named "params" under a new root
// "rxmodules_rx" that also gets "sample_interval" and "bit_time" in its precision format. Every
// section in order: "exprin" and "exprout" taken out of it; a section of no kind skipped; one
// switched off (`rx_section_is_off`) skipped; a kind that loads takes the section whole; a kind
// that builds makes the component from the section's text (ABORT "failed to load '<name>'
// section", with the kind's detail "failed to load '<name>' section; message '<detail>'
// returned", when it cannot), which a record attached to the section wraps (`rxmod_attach`); the
// record is registered (`rxmod_register`) and the kind's after-registration step runs (ABORT
// "Failed to load '<name>' component" when it fails). Unless the section is off, each child
// section of a nested kind (a chain path) that is not off is then loaded as a module of this
// chain too; a failure or an ABORT in the chain's log stops the build. Last, "exprin" and then
// "exprout" are compiled into the section's record; names left unresolved report ABORT "failed
// to load '<name>' section; unresolved expr '<names>'", print "ABORT: failed to load '<name>'
// section; unresolved expr '<names>'" and stop the build. The shaping of a section without a
// record is released unread. Arguments and results as `rx_build_at_depth`.
int rx_build_tree(double *impulse, int64_t row_size, int64_t aggressors, double sample_interval,
                  double bit_time, tnode *params, char **parameters_out, tnode **chain_out,
                  char **msg, int depth);
// The chain of one section: prints the section's text on standard output, then `rx_build_at_depth`
// of it (the preprocessing reads its "pfile" and gives its "dfe" a copy of its "train").
int rx_build_from_section(double *impulse, int64_t row_size, int64_t aggressors,
                          double sample_interval, double bit_time, tnode *section,
                          char **parameters_out, tnode **chain_out, char **msg, int depth);
// `rx_build` of the parse of text; when the build failed and a chain was made, prints
// "\n\n <the chain's ABORT messages> \n" on standard output (when there are any).
int rx_build_from_text(double *impulse, int64_t row_size, int64_t aggressors,
                       double sample_interval, double bit_time, const char *text,
                       char **parameters_out, tnode **chain_out, char **msg);

// --- running and queries ---

// `rxdev_getwave` of the chain's device over n samples of wave (clock_out, optional, needs room
// for n doubles; io optional), between the module layer's run_prepare and run_finish (a retimer,
// rxmod.h). 0 when the chain has no device.
int rx_run(tnode *chain, double *wave, int64_t n, double *clock_out, char **io);
// The chain's receiver device root, or NULL.
tnode *rx_chain_device(tnode *chain);
// The component of the stage registered under name (ignoring case), or NULL: the module record.
void *rx_chain_stage_component(tnode *chain, const char *name);
// The component the record of the stage registered under name wraps, or NULL.
void *rx_chain_module(tnode *chain, const char *name);

// --- section kinds ---

// What a kind's operations are given: the section and the arguments of the chain's build.
struct rx_section_args {
  tnode *chain;            // the chain being built; its log takes the reports
  tnode *section;          // the section (a child of the chain's "params", or of a section)
  const char *name;        // the section's name
  const char *text;        // the section's text (`tree_to_text`), or NULL
  double *impulse;         // the host's impulse matrix, row_size x (aggressors + 1), column-major
  int64_t row_size;        // samples per impulse column
  int64_t aggressors;      // crosstalk columns
  double sample_interval;  // s, > 0
  double bit_time;         // s, one UI, > sample_interval
  int depth;               // of the chain being built: 1 for the chain of a host-level model
  char **parameters_out;   // the build's parameter-out, or NULL
  char **msg;              // the build's message out, or NULL
};

// Builds the component of a section: a new record with the common header, or NULL when it cannot
// be built. A kind whose failures carry the module's own reasons leaves them in *detail, a new
// text that the chain frees ("" when there are none).
using rx_section_build_fn = void *(*)(const rx_section_args *args, char **detail);
// Takes a section whole instead of building a component from it (it attaches and registers its
// own record); 0 stops the build (the kind reports why).
using rx_section_load_fn = int (*)(const rx_section_args *args);
// Runs once the section's record is registered. 0 fails the load.
using rx_section_registered_fn = int (*)(const rx_section_args *args, rxmod *record);

// One kind of section and of module. The builder takes the first row, in registration order,
// whose name matches.
struct rx_section_kind {
  const char *name = nullptr;  // the prefix of the kind's section names, compared ignoring case
  uint8_t exact = 0;           // 1: the whole section name must equal name (ignoring case)
  rx_section_build_fn build = nullptr;  // builds the component of a section that is not off
  rx_destroy_fn destroy = nullptr;      // releases a built component; NULL: obj_release
  rx_section_load_fn load = nullptr;    // takes a section that is not off whole, when build is
                                        // NULL; with neither, the kind's sections are skipped
  rx_wave_fn getwave = nullptr;     // the record's operations (component: the record)
  rx_wave_fn adapt = nullptr;
  rx_setsize_fn setsize = nullptr;
  rxmod_clock_fn external_clock = nullptr;  // the record's external-clock input, or NULL
  rx_section_registered_fn registered = nullptr;  // after-registration step, or NULL
  uint8_t nested = 0;  // 1: a child section of this kind inside any section is loaded as a
                       // module of the chain as well (chain paths)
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
