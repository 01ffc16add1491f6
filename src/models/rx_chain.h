// The receiver chain builder: turns a parameter subtree into a runnable receiver chain, a root
// tree holding the preprocessed parameters, a receiver device (rxdev.h) with one stage per module
// and the list of the modules. Each child list of the parameters is a section whose name prefix
// (ignoring case) chooses the module: "ffe" the transmitter FFE model itself in GetWave mode
// (stage "ffe"), "agc" and "cte" linear equalisers, "nlcte" nonlinear CTLEs, "dfe" the DFE and
// clock recovery section; "userfilters" offers outside modules. The FFE model builds such a chain
// from its "backchannelflt" section and runs its pulse through it.
//
//   (rxmodules_rx ... (params (ffe ...) (cte1 ...)) (rx <rxdev root>) (moduleslist <list>))
//
// The "agc" and "cte" sections are the linear equaliser modules of rxlti.h and the "nlcte"
// sections the nonlinear CTLE modules of rxnlcte.h, each a stage under its section name; an
// "nlcte" section whose code tables do not load stops the build with ABORT "failed to load
// '<name>' section; message '<its ABORT messages>' returned". A "dfe" section is the DFE section
// of rxdfe.h (stage "dfe"), built from its text; one that cannot be built stops the build with
// ABORT "failed to load '<name>' section". Every report goes to the chain root's in-memory log.
//
// Outside modules come from code only (`rx_register_external`): lists parsed from parameter text
// carry no user data, so a "userfilters" section from text registers nothing.
#pragma once

#include <cstdint>

#include "foundation/obj.h"
#include "models/rxdev.h"

struct tnode;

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
// `rx_params_preprocess`): every section in order, those switched off (`rx_section_is_off`) and
// those of no known kind skipped. *chain_out receives the chain root in every case once the
// arguments are valid, also when the build stopped part way (the stages loaded so far run); the
// caller releases it. parameters_out and msg are not used. 1 when every section loaded; 0 when
// one did not (reported in the chain's log), and 0 with *chain_out untouched for a NULL chain_out
// or unless 0 < sample_interval < bit_time. Parameters that give no tree build an empty chain.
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
// registers its stage by the name's kind: "agc"- and "cte"-prefixed names under the name with
// the linear operations and their setsize (rxlti.h), "ffe"-prefixed names as stage "ffe",
// "dfe"-prefixed ones as stage "dfe" (getwave `rxop_dfe_getwave`), "nlcte"- and
// "abtnlcte"-prefixed names under the name with the nonlinear CTLE operations and their setsize
// (rxnlcte.h); other names register nothing. 0 for NULL arguments or when a stage of that name
// exists (nothing reported), and when no device results (ABORT "Failed to load '<name>'
// component"); else 1. A second "ffe"-prefixed module under another name is wrapped but not
// registered (the stage "ffe" stays the first one's), and so is a second "dfe"-prefixed one: 1.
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

// --- modules ---

// The FFE module of an "ffe" section's text (name not used): the section's child "ffe" when it
// holds named lists, else the section itself, with "usegetwave" set to 1 (the keyword as the
// model reads it, ignoring case), initialised as the FFE model with the impulse and times and no
// message. The new `ffe_state`, or NULL for a NULL impulse or when the initialisation fails. A
// text that does not parse gives the default FFE `rx_default_ffe_tree`.
void *rx_new_ffe(const char *name, double *impulse, int64_t row_size, int64_t aggressors,
                 double sample_interval, double bit_time, const char *section_text);
// `rx_new_ffe` for a section of a chain nested depth deep.
void *rx_new_ffe_at_depth(const char *name, double *impulse, int64_t row_size, int64_t aggressors,
                          double sample_interval, double bit_time, const char *section_text,
                          int depth);
// New tree "(rxdev (ffe (csum 1 ) (lffe 0.25 1 0.5 ) (UseNormCoeff 1 ) (refine_coeff 1 1.2 1 ) ))".
tnode *rx_default_ffe_tree();
// The getwave operation of an "ffe" stage: `ffe_ami_getwave` of the wrapper's state with the
// sub-block, the clock buffer (left as it is) and io as the parameter-out pointer.
int rxop_ffe_getwave(void *component, double *wave, int64_t n, double *clock, char **io,
                     rx_stage *stage);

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
