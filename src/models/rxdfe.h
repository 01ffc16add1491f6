// The DFE section of the receiver chain: the adaptive DFE with its bang-bang clock recovery
// (dfecdr/dfe.h) as a module. It equalises each sample in place, hands the clock times its clock
// recovery finds to the chain, counts the clock recovery's early and late votes (or takes the
// decisions of an adaptation sampler) and answers a transmitter's back-channel request in the io
// text with an rx2tx reply: an increment of 1, -1 or 0 for every transmitter tap the request
// lists, and whether training is done. The CTLE model uses the same record as its optional DFE.
//
// The reply is one line of compact tree text named like the section's parameters, for example
//
//   (dfe (tapincdec (-1 1 ) (0 0 ) (1 0 ) ) (train_done 0 ) )
//
// Training length and control block come from the parameter file that the parameters' direct
// child "train" names ("max_train_time" in UIs; "controlsize", "frame" with "marker", "len" and
// "trailing", or "getwavesize" for the control block in UIs). Sample counts are 64-bit and the
// values read from text saturate when they become integers. Every operation answers NULL.
#pragma once

#include <cstdint>

#include "foundation/obj.h"
#include "models/rxdev.h"

struct cdr_state;
struct dfe_state;
struct list;
struct rx_section_kind;
struct rxmod;
struct sampadapt;
struct tlmx;
struct tnode;

// Phase steps per UI and measurement delay (s) of the section's DFE and clock recovery.
constexpr int32_t kRxdfePhaseSteps = 64;
constexpr double kRxdfeMeasureDelay = 5e-8;
// Control block in UIs when the train file sets none.
constexpr int64_t kRxdfeDefaultControlUis = 1024;

using rxdfe_dfe_free_fn = void (*)(dfe_state *dfe);

// One row of the per-tap table of the chain's module layer: the sampler that votes for one
// transmitter tap.
struct rxdfe_tap_vote {
  int64_t tap;         // transmitter tap index, non-zero
  sampadapt *sampler;  // not owned (its settings node in params holds it)
  int64_t last_id;     // the sampler's decision index last seen
  int32_t decision;    // its latest decision, -1, 0 or +1 (0 when none was new)
};

struct rxdfe {
  obj_header hdr;                    // destructor rxdfe_free; no owner when created
  rxdfe_dfe_free_fn dfe_destructor;  // dfe_free
  dfe_state *dfe;                    // owned (dfe_destructor); the DFE with its CDR
  char *reply;                       // owned; the last rx2tx reply, or NULL
  double bit_time;                   // s, > sample_interval
  double sample_interval;            // s, > 0
  int64_t max_train_samples;         // samples: trunc(bit_time / sample_interval) x
                                     // trunc(max_train_time), saturated; 0 without a train file
  int64_t total_samples;             // samples processed since creation
  tnode *logger;                     // owned; root "vivurerod" holding params and its log
  tnode *params;                     // the section's parameters (last child of logger), or NULL
  int64_t votes;                     // early minus late votes since the last reply, or the
                                     // sampler's latest decision
  uint8_t train_done;                // 1 once a reply said "train_done" 1; replies then repeat
  int64_t control_samples;           // samples per control block, >= 1
  int64_t samples_since_reply;       // samples since the last control block ended
  sampadapt *sampler;                // owned (sampler_destructor), or NULL
  obj_free_fn sampler_destructor;    // obj_release when there is a sampler
  int64_t sampler_index;             // the sampler's decision index, last seen

  // What the chain's module layer keeps (empty in the plain form, released with the record).
  tlmx *reply_taps;                  // owned, n x 1: transmitter tap indices that get votes
  rxdfe_tap_vote *tap_votes;         // owned array of tap_vote_count rows, or NULL
  int32_t tap_vote_count;            // rows of tap_votes
  sampadapt *post_sampler;           // owned (post_release), or NULL
  obj_free_fn post_release;          // obj_release when there is a post-cursor sampler
  sampadapt *pre_sampler;            // owned (pre_release), or NULL
  obj_free_fn pre_release;           // obj_release when there is a pre-cursor sampler
  int64_t post_id, pre_id;           // the cursor samplers' decision indices last seen
  int32_t post_vote, pre_vote;       // their latest decisions, -1, 0 or +1
  list *probes;                      // owned; probe records of the current block, or NULL
  list *tick_states;                 // owned; 3-state result of each tick of the block, or NULL
  double last_clock_time;            // s, of the latest tick; -1 before the first
  rxmod *module;                     // not owned; the record that wraps the section, or NULL
  tlmx *retimer_capture;             // owned, n x 2 (sliced value, decision) per sample, or NULL
  int64_t retimer_fill;              // rows of retimer_capture written in this block
};

// --- creation ---

// New section record in *record_out from the parameter text: the parse of params_text under a
// new root "vivurerod", a DFE with its clock recovery of kRxdfePhaseSteps phase steps per UI, a
// measurement delay of kRxdfeMeasureDelay and the default tap count, its DFE and CDR keywords
// read from the same text, started; then the training limits and the control block of the train
// file and, when that file was read, the adaptation sampler (sampadapt.h) of the params' first
// "sampler", else "vsampler", else "adapt" list, to which "adapt_size" (the control block in
// UIs) is added when it has none. impulse, row_size, aggressors and the last argument are not used.
// 1; 0 for a NULL record_out, unless 0 < sample_interval < bit_time, when the DFE does not start or
// out of memory (*record_out untouched then).
int rxdfe_new(double *impulse, int64_t row_size, int64_t aggressors, double sample_interval,
              double bit_time, const char *params_text, void *unused, rxdfe **record_out);
// The record of `rxdfe_new` without the training limits, the control block and the sampler: the
// parse of params_text, the DFE with its clock recovery, its keywords, started; control_samples
// 1 and max_train_samples 0 until the caller sets them. Arguments and result as `rxdfe_new`.
int rxdfe_create(double sample_interval, double bit_time, const char *params_text,
                 rxdfe **record_out);
// The text of a "dfe" section that the section's DFE reads: the text of its direct child "dfe"
// when it has one (that child's own direct child "dfe" when that exists), else the whole
// section's text. A new text (freed by the caller), or NULL for text that does not parse.
char *rx_dfe_section_text(const char *section_text);
// The tree of the train file the params' direct child "train" names, or NULL.
tnode *rxdfe_read_train_file(tnode *params);
// The module of a "dfe" section of the chain (name not used): built by `rxdfe_new` from the text
// of the section's direct child "dfe" when it has one (that child's own direct child "dfe" when
// that exists), else from the whole section's text. The new `rxdfe`, or NULL.
void *rx_new_dfe(const char *name, double *impulse, int64_t row_size, int64_t aggressors,
                 double sample_interval, double bit_time, const char *section_text);
// Control block size in UIs of a train tree: trunc("controlsize") when > 0; else the number of
// "marker" values plus trunc("len") plus the number of "trailing" values under "frame" when that
// sum is > 0; else trunc("getwavesize") when > 0; else kRxdfeDefaultControlUis (also for NULL).
// Keywords are found anywhere in the tree, ignoring case; the result saturates.
int64_t train_control_size(tnode *train);

// --- running ---

// Equalises the n samples of wave in place (or, when the DFE returns its decision state, replaces
// them by the decision states). clock (optional, room for n doubles) receives the clock times
// found, followed by -1 when fewer than n were found. io (optional) is the caller's
// parameter-out pointer: at the end of a control block *io becomes the reply to the request it
// holds (`rxdfe_rx2tx`). With a sampler, the sampler takes the equalised block and the clock
// times instead of the votes, its latest decision is the vote, and at each new decision *io
// becomes the reply, shown as "\n\n rx2tx: <reply> \n" on standard output unless the decision is
// 0. 1; 0 for a NULL record or wave or n <= 0.
int rxdfe_getwave(double *wave, int64_t n, double *clock, char **io, rxdfe *record);
// One sample through the DFE: the equalised value, or the decision state when the DFE returns
// it; *clock_out (optional) is -1, or the time (s) of a clock tick found in this sample. Counts
// the sample and its vote as `rxdfe_getwave` does. 0 for a NULL record.
double rxdfe_step_sample(rxdfe *record, double sample, double *clock_out);
// Builds the reply into *io now (when io is given), then ends the control block when it is full.
// 1; 0 for a NULL record.
int rxdfe_reply(rxdfe *record, char **io);
// The reply to the request in *io: one entry per entry of the request's "tapincdec" list (found
// anywhere, ignoring case), in its order, each "0" unless it is the selected tap
// ("train_modify_tap", else "tx_modify_tap", counting entries from 1; 0 selects all), not the
// main tap (its name reads as integer 0) and not at the end of its range (its value reads 0),
// then the sign of the votes; and "train_done" 1 once more samples than max_train_samples were
// processed. Once a reply said "train_done" 1 the stored reply is returned unchanged. The text
// is owned by the record and replaced by the next reply; NULL for NULL arguments, a *io that
// does not parse or holds no "tapincdec", or parameters without a name.
char *rxdfe_rx2tx(rxdfe *record, char **io);
// The same reply with each answered tap's vote taken from vote(record, tap) (the tap's name read
// as an integer) instead of the record's one vote count.
char *rxdfe_rx2tx_voted(rxdfe *record, char **io, int64_t (*vote)(rxdfe *record, int64_t tap));
// The getwave operation of a "dfe" stage: `rxdfe_getwave` of the module record's DFE section record with the
// sub-block, the clock buffer and io.
int rxop_dfe_getwave(void *component, double *wave, int64_t n, double *clock, char **io,
                     rx_stage *stage);

// The section kind "dfe" (prefix): built by `rx_new_dfe` from the section's text, stage "dfe"
// with `rxop_dfe_getwave`. Registered by the library's installation (rx_chain.h).
extern const rx_section_kind kRxDfeSection;

// --- queries and release ---

// The CDR of the record's DFE, or NULL.
cdr_state *rxdfe_get_cdr(rxdfe *record);
// Releases the record with obj_release; 1.
int rxdfe_release(rxdfe *record);
// Type destructor: frees the reply, releases the logger (and the params), frees the DFE and the
// samplers through their destructors, releases what the module layer keeps and frees the record.
void rxdfe_free(void *rec);
