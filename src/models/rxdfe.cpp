#include "models/rxdfe.h"

#include <cstdio>
#include <exception>
#include <limits>
#include <memory>
#include <vector>

#include "dfecdr/dfe.h"
#include "dfecdr/dfe_step.h"
#include "foundation/num.h"
#include "foundation/owned.h"
#include "foundation/root.h"
#include "foundation/sat.h"
#include "foundation/str.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "foundation/tree_text.h"
#include "models/rx_chain.h"
#include "models/sampadapt.h"

namespace {

constexpr char kLoggerName[] = "vivurerod";
constexpr char kSectionChild[] = "dfe";

// The number of the node's first value truncated to an integer, saturated (0 when absent).
int64_t integer_of(tnode *node) { return sat_i64(tree_value_number(node)); }

int64_t samples_per_ui(const rxdfe *r) { return sat_i64(r->bit_time / r->sample_interval); }

// The root "vivurerod" with the parse of text as its last child (no child when it does not parse).
tnode *rxdfe_logger(const char *text, tnode **params_out) {
  tnode *root = tree_new_top(kLoggerName);
  tnode *params = root ? tree_parse(text) : nullptr;
  if (params && !tree_add_node(root, params)) {
    obj_release(params);
    params = nullptr;
  }
  *params_out = params;
  return root;
}

// The training length and the control block in samples from the train tree (NULL: none).
void rxdfe_train_limit(rxdfe *r, tnode *train) {
  const int64_t max_train_time = integer_of(tree_find(train, "max_train_time"));
  r->max_train_samples = sat_mul64(samples_per_ui(r), max_train_time);
}

void rxdfe_control_setup(rxdfe *r, tnode *train) {
  const double uis = static_cast<double>(train_control_size(train));
  r->control_samples = sat_i64(uis * r->bit_time / r->sample_interval);
}

// The adaptation sampler of a section with a train file: the first "sampler", else "vsampler",
// else "adapt" list in the params, its decision size defaulting to the control block in UIs.
void rxdfe_sampler_setup(rxdfe *r) {
  tnode *node = tree_find(r->params, "sampler");
  if (!node) node = tree_find(r->params, "vsampler");
  if (!node) node = tree_find(r->params, "adapt");
  if (!node) return;
  if (!tree_find(node, "adapt_size")) {
    text_owned uis(str_printf("%ld", static_cast<long>(r->control_samples / samples_per_ui(r))));
    if (!uis || !tree_add_child_value(node, "adapt_size", uis.get())) return;
  }
  r->sampler = sampadapt_new(r->sample_interval, r->bit_time, node);
  if (r->sampler) r->sampler_destructor = obj_release;
}

// Feeds the equalised block and its clock times to the sampler; a new decision becomes the
// vote and, with io, the reply, which is shown on standard output unless the decision is 0.
void rxdfe_sampler_block(rxdfe *r, double *wave, int64_t n, const double *clock, char **io) {
  sampadapt_update_block(r->sampler, clock, n, wave);
  const int64_t seen = r->sampler_index;
  r->votes = sampadapt_result(r->sampler, &r->sampler_index);
  if (r->sampler_index == seen || !io) return;
  *io = rxdfe_rx2tx(r, io);
  if (r->votes != 0 && *io) std::printf("\n\n rx2tx: %s \n", *io);
}

// Counts one processed sample and, unless a sampler decides, its clock recovery vote.
void count_sample(rxdfe *r, int32_t early, int32_t late, bool count_votes) {
  ++r->total_samples;
  if (count_votes) {
    if (early)
      ++r->votes;
    else if (late)
      --r->votes;
  }
  ++r->samples_since_reply;
}

// One sample through the DFE with fresh vote flags: each vote counts once. *clock_time is -1
// unless a clock tick fell within the sample.
double step_dfe(rxdfe *r, double x, double *clock_time, int32_t *early, int32_t *late,
                double *state) {
  *clock_time = -1;
  *early = 0;
  *late = 0;
  int32_t decision = 0;
  return dfe_step_sample(r->dfe, x, clock_time, early, late, &decision, state);
}

// End of a block: a full control block starts the next one.
void rxdfe_block_end(rxdfe *r) {
  if (r->samples_since_reply < r->control_samples) return;
  r->samples_since_reply = 0;
  if (!r->sampler) r->votes = 0;
}

const char *increment_text(int64_t votes) { return votes > 0 ? "1" : votes < 0 ? "-1" : "0"; }

}  // namespace

// --- creation ---

tnode *rxdfe_read_train_file(tnode *params) {
  const char *path = tree_value_text(tree_find_child(params, "train"));
  return path ? tree_read_file(path) : nullptr;
}

int rxdfe_create(double sample_interval, double bit_time, const char *params_text,
                 rxdfe **record_out) {
  if (!record_out || !(sample_interval > 0) || !(sample_interval < bit_time)) return 0;
  auto *r = static_cast<rxdfe *>(mem_calloc(1, sizeof(rxdfe)));
  if (!r) return 0;
  obj_set_hooks(r, rxdfe_free);
  r->bit_time = bit_time;
  r->sample_interval = sample_interval;
  r->logger = rxdfe_logger(params_text, &r->params);
  r->dfe = dfe_new(bit_time, sample_interval, kRxdfePhaseSteps, kRxdfeMeasureDelay, 0);
  if (r->dfe) r->dfe_destructor = dfe_free;
  if (!r->logger || !r->dfe) {
    obj_release(r);
    return 0;
  }
  if (params_text) dfe_parse_params(r->dfe, params_text);
  if (!dfe_start(r->dfe)) {
    obj_release(r);
    return 0;
  }
  r->control_samples = 1;
  r->last_clock_time = -1;
  *record_out = r;
  return 1;
}

int rxdfe_new(double * /*impulse*/, int64_t /*row_size*/, int64_t /*aggressors*/,
              double sample_interval, double bit_time, const char *params_text, void * /*unused*/,
              rxdfe **record_out) {
  rxdfe *r = nullptr;
  if (!record_out || !rxdfe_create(sample_interval, bit_time, params_text, &r)) return 0;
  obj_owned<tnode> train(rxdfe_read_train_file(r->params));
  rxdfe_train_limit(r, train.get());
  rxdfe_control_setup(r, train.get());
  if (train) rxdfe_sampler_setup(r);
  *record_out = r;
  return 1;
}

char *rx_dfe_section_text(const char *section_text) {
  obj_owned<tnode> section(tree_parse(section_text));
  if (!section) return nullptr;
  tnode *child = tree_find_child(section.get(), kSectionChild);
  if (tnode *inner = tree_find_child(child, kSectionChild)) child = inner;
  return child ? tree_to_text(child) : str_dup(section_text);
}

void *rx_new_dfe(const char * /*name*/, double *impulse, int64_t row_size, int64_t aggressors,
                 double sample_interval, double bit_time, const char *section_text) {
  text_owned text(rx_dfe_section_text(section_text));
  rxdfe *record = nullptr;
  rxdfe_new(impulse, row_size, aggressors, sample_interval, bit_time,
            text ? text.get() : section_text, nullptr, &record);
  return record;
}

int64_t train_control_size(tnode *train) {
  const int64_t controlsize = integer_of(tree_find(train, "controlsize"));
  if (controlsize > 0) return controlsize;
  if (tnode *frame = tree_find(train, "frame")) {
    int64_t frame_uis = tree_value_count(tree_find(frame, "marker"));
    frame_uis = sat_add64(frame_uis, integer_of(tree_find(frame, "len")));
    frame_uis = sat_add64(frame_uis, tree_value_count(tree_find(frame, "trailing")));
    if (frame_uis > 0) return frame_uis;
  }
  const int64_t getwavesize = integer_of(tree_find(train, "getwavesize"));
  return getwavesize > 0 ? getwavesize : kRxdfeDefaultControlUis;
}

// --- running ---

int rxdfe_getwave(double *wave, int64_t n, double *clock, char **io, rxdfe *record) {
  if (!record || !wave || n <= 0) return 0;
  rxdfe *r = record;
  std::vector<double> states;
  if (dfe_get_return_state(r->dfe)) {
    try {
      states.assign(static_cast<size_t>(n), 0.0);
    } catch (const std::exception &) {  // no memory, or more than a vector can hold
      return 0;
    }
  }
  // The block through the DFE at once: each sample as step_dfe and count_sample take it.
  int64_t votes = 0;
  const int64_t clocks = dfe_step_block(r->dfe, wave, n, clock, states.empty() ? nullptr : states.data(), &votes);
  r->total_samples += n;
  r->samples_since_reply += n;
  if (!r->sampler) r->votes += votes;
  if (clock && clocks < n) clock[clocks] = -1;
  if (r->sampler) rxdfe_sampler_block(r, wave, n, clock, io);
  if (!r->sampler && io && r->samples_since_reply >= r->control_samples) {
    *io = rxdfe_rx2tx(r, io);
    r->samples_since_reply = 0;
    r->votes = 0;
  }
  if (!states.empty()) std::copy(states.begin(), states.end(), wave);
  rxdfe_block_end(r);
  return 1;
}

double rxdfe_step_sample(rxdfe *record, double sample, double *clock_out) {
  if (!record) return 0;
  if (clock_out) *clock_out = -1;
  double clock_time, state = 0;
  int32_t early, late;
  const double equalised = step_dfe(record, sample, &clock_time, &early, &late, &state);
  if (clock_out && clock_time > 0) *clock_out = clock_time;
  count_sample(record, early, late, true);
  return dfe_get_return_state(record->dfe) ? state : equalised;
}

int rxdfe_reply(rxdfe *record, char **io) {
  if (!record) return 0;
  if (io) *io = rxdfe_rx2tx(record, io);
  rxdfe_block_end(record);
  return 1;
}

char *rxdfe_rx2tx_voted(rxdfe *record, char **io, int64_t (*vote)(rxdfe *record, int64_t tap)) {
  if (!vote) return nullptr;
  if (!record || !io) return nullptr;
  if (record->train_done) return record->reply;
  obj_owned<tnode> request(tree_parse(*io));
  tnode *requested = tree_find(request.get(), "tapincdec");
  if (!requested) return nullptr;
  obj_owned<tnode> reply(tree_new_list(tree_name(record->params)));
  tnode *increments = tree_get_or_add(reply.get(), "tapincdec");
  tnode *done = tree_get_or_add(reply.get(), "train_done");
  if (!increments || !done) return nullptr;
  int64_t selected = integer_of(tree_find(record->params, "train_modify_tap"));
  if (selected == 0) selected = integer_of(tree_find(record->params, "tx_modify_tap"));
  tnode *cursor = nullptr;
  int64_t i = 1;
  for (tnode *entry = tree_first_sublist(requested, &cursor); entry;
       entry = tree_next_sublist(&cursor), ++i) {
    const char *name = tree_name(entry);
    const int64_t tap = str_atoi(name);
    const char *value = "0";
    // Not the selected tap, the main tap, or a tap the transmitter has at the end of its range.
    if ((selected == 0 || i == selected) && tap != 0 && integer_of(entry) == 0)
      value = increment_text(vote(record, tap));
    if (!tree_set_child_value(increments, name, value)) return nullptr;
  }
  const bool finished = record->max_train_samples < record->total_samples;
  if (!tree_set_value(done, finished ? "1" : "0")) return nullptr;
  char *line = tree_to_line(reply.get());
  if (!line) return nullptr;
  if (finished) record->train_done = 1;
  mem_free(record->reply);
  record->reply = line;
  return line;
}

char *rxdfe_rx2tx(rxdfe *record, char **io) {
  return rxdfe_rx2tx_voted(record, io, [](rxdfe *r, int64_t) { return r->votes; });
}

int rxop_dfe_getwave(void *component, double *wave, int64_t n, double *clock, char **io,
                     rx_stage * /*stage*/) {
  auto *record = static_cast<rxdfe *>(rxmod_component(static_cast<rxmod *>(component)));
  return rxdfe_getwave(wave, n, clock, io, record);
}

// --- queries and release ---

cdr_state *rxdfe_get_cdr(rxdfe *record) { return record ? dfe_get_cdr(record->dfe) : nullptr; }

int rxdfe_release(rxdfe *record) {
  obj_release(record);
  return 1;
}

void rxdfe_free(void *rec) {
  auto *r = static_cast<rxdfe *>(rec);
  if (!r) return;
  mem_free(r->reply);
  obj_release(r->logger);
  if (r->dfe_destructor && r->dfe) r->dfe_destructor(r->dfe);
  if (r->sampler_destructor && r->sampler) r->sampler_destructor(r->sampler);
  if (r->post_release && r->post_sampler) r->post_release(r->post_sampler);
  if (r->pre_release && r->pre_sampler) r->pre_release(r->pre_sampler);
  obj_release(r->reply_taps);
  mem_free(r->tap_votes);
  obj_release(r->probes);
  obj_release(r->tick_states);
  obj_release(r->retimer_capture);
  mem_free(r);
}

// --- section kinds ---

namespace {

void *build_dfe_section(const rx_section_args *args, char ** /*detail*/) {
  return rx_new_dfe(args->name, args->impulse, args->row_size, args->aggressors,
                    args->sample_interval, args->bit_time, args->text);
}

}  // namespace

const rx_section_kind kRxDfeSection = {
    .name = "dfe", .build = build_dfe_section, .getwave = rxop_dfe_getwave};
