// The nonlinear CTLE module of the receiver chain: an equaliser described by measured step
// responses, one file per CTLE code, each holding responses for several input amplitudes. An
// "nlcte" section becomes a module tree that gathers the code-file settings (channel/ctlecode.h)
// and the pulse switching settings (channel/npul.h); each sub-block streams through the
// amplitude-dependent switching filter, and with "adapt_on" the code moves by the decisions of
// an adaptation sampler (sampadapt.h), within "coderange", or walks the range once with the code
// sweep of the linear modules (rxlti.h) and settles on the best code.
//
//   (nlcte1 (statistics ..) (options (controls (npul_abs_input) (same_size_npul) ..)) (Files ..)
//           (bitp 1e-10) (dt 3.125e-12)
//           (ctlestepfiles (path dir) (time_scale 1e-12) (dlmt ,) (codesel 3) (imp <matrix>)
//                          (coderange 0 0 7) (codeautoselfile autosel.txt) (stepxyz ..) (gain ..))
//           (adapt (adapt_on 1) (adapt_size 4) ..) (adapt_sampler <sampadapt>)
//           (extractednpul ..) <npul_state>
//           (sweep_setup <rx_sweep>))
//
// Only direct children of the section are taken. The stage operations take the chain's module
// record (rxmod.h) as their component and work on the module root it holds. Failures of the
// code-file load are ABORTs in the module's own in-memory log, which the chain builder polls.
#pragma once

#include <cstdint>

#include "models/rxdev.h"

struct rx_section_kind;
struct tnode;

// Defaults of the code-file settings that the section does not give.
constexpr char kRxNlcteDefaultTimeScale[] = "(time_scale 1e-12)";
constexpr char kRxNlcteDefaultDelimiter[] = "(dlmt ,)";
constexpr char kRxNlcteDefaultAutoselFile[] = "(codeautoselfile autosel.txt)";
// UIs per sub-block when adaptation is on and neither "adapt_size" nor "preferred_size" gives
// a positive count.
constexpr int64_t kRxNlcteDefaultUis = 128;

// --- building ---

// New module tree of an "nlcte" section: a root (`tree_new_top`) named name (the section's own
// name when name is NULL) with "bitp" and "dt" in the root's precision format, "ctlestepfiles"
// with copies of the section's "path", "time_scale", "dlmt", "override_cntrls", "codesel", then
// "imp" holding the first row_size samples of impulse as a one-column matrix (none for a NULL
// impulse or a row_size outside 1 .. kTlmxMaxElements), "coderange" and "codeautoselfile" (the
// defaults above for those absent), the pulse switching controls (with "npul_use_m", "npul_use_p"
// and "npul_reverse_pm" when the section gives them as "1" or "true", "npul_code_flush" unless it
// gives that another value, and copies of "npul_scale", "npul_m_scale" and "in_rc"), then
// "bitres" with the samples
// per bit trunc(bit_time / sample_interval) (left out when below 1), and a copy of the section's
// "adapt". The code tables are then loaded (`ctlecode_reload`; a failure stays an ABORT in the
// module's log) and, with a non-zero "adapt_on", the adaptation sampler is made from "dt",
// "bitp" and the module's "adapt" settings (`rx_sampler_setup`). aggressors is not used. NULL
// for a NULL or unparsable text, a sample interval <= 0 or NaN, or exhaustion.
tnode *rx_new_nlcte(const char *name, double *impulse, int64_t row_size, int64_t aggressors,
                    double sample_interval, double bit_time, const char *section_text);

// --- stage operations (component: the module record) ---

// Runs the sub-block through the switching filter in place (`npul_getwave`); then, when a
// "code_sel_out_file" with a path is found in the module tree, writes " sel code = <code>" (no
// line end) into that file anew, or leaves it empty without a current code; a file that does not
// open is skipped. `npul_getwave`'s result.
int rxop_nlcte_getwave(void *component, double *wave, int64_t n, double *clock, char **io,
                       rx_stage *stage);
// Adaptation after the sub-block: without a sampler 1; otherwise the sampler learns the current
// code as its identifier, takes the sub-block and the clock buffer, the code moves by its
// decision (`rx_nlcte_code_step`), the sweep is set up when asked for and the ABORT of a refused
// step is reported to the chain (`rx_report_adapt_aborts`). 1.
int rxop_nlcte_adapt(void *component, double *wave, int64_t n, double *clock, char **io,
                     rx_stage *stage);
// Preferred sub-block length in samples: 0 when "adapt_on" reads 0; else bitres x s with s the
// integer part of "adapt_size", or of "preferred_size" when that is 0 or less, or
// kRxNlcteDefaultUis when both are 0 or less (bitres: `npul_in_bitres`). Saturates; 0 for NULL.
int64_t rxop_nlcte_setsize(void *component, int64_t n);

// The section kind "nlcte" (prefix): built by `rx_new_nlcte` from the section's text; a module
// that is not made or whose log holds an ABORT is released and its ABORT messages are the
// failure's detail. Its record takes the nonlinear operations and their setsize. Registered by
// the library's installation (rx_chain.h).
extern const rx_section_kind kRxNlcteSection;

// --- adaptation ---

// Moves the code by the sampler's new decision (replaced by the sweep's increment when a sweep
// runs), only within "coderange" and only to a code whose file loads (`npul_in_set_code`). The
// decision index last acted on is kept 64-bit in the pulse-switching state's adaptation cell
// (`npul_in_adapt_state`), so a decision counts once however long the run. 1 when the code
// moved, else 0 (also without a sampler).
int rx_nlcte_code_step(tnode *module);

// --- queries ---

// The module root a stage component (a module record) holds, or NULL.
tnode *rx_nlcte_module(void *component);
