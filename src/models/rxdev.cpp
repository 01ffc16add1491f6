/*
 * Runs waveforms through an ordered list of named stages that live as nodes of a parameter tree.
 * Registration adds a node and drops a cached stage array; initialisation, block sizing and the
 * passes walk that array, which is rebuilt from the nodes when next needed, so node order is
 * execution order. A waveform call picks a sub-block length, gives each sub-block up to three
 * passes over one wave and one clock buffer, and collects the clock times in between. Failures of
 * stages are recorded in the tree's log, and that log decides the result of a waveform call.
 */
#include "models/rxdev.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/root.h"
#include "foundation/sat.h"
#include "foundation/str.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "foundation/tree_text.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_stats.h"

namespace {

constexpr char kDeviceName[] = "rxdev";
constexpr char kFilters[] = "filters";

// Longest sub-block whose clock buffer (one double more than the sub-block) can be allocated.
constexpr int64_t kMaxClockBuffer =
    static_cast<int64_t>(PTRDIFF_MAX / sizeof(double)) - 1;

tnode *device_filters(tnode *root) { return tree_find_path(root, kFilters); }

// The stage record holds no name of its own; it is read from the owner node that registration
// sets. The empty text keeps a null pointer out of the %s of the failure reports.
const char *stage_name(rx_stage *stage) {
  const char *name = tree_name(static_cast<tnode *>(obj_owner(stage)));
  return name ? name : "";
}

// The device's failures all go to its in-memory log as ABORTs.
tnode *device_log(tnode *root) { return files_entry(root, "log"); }

// A rows x cols copy of the column-major values; NULL when they are missing or do not fit a
// matrix.
tlmx *impulse_matrix(const double *values, int64_t rows, int64_t cols) {
  // The size tests come first so that the division never has a zero divisor, and dividing avoids a
  // product that could overflow. With a limit of 10 and 3 columns, 10 / 3 is 3: 3 rows pass (9
  // elements) and 4 are refused (12).
  if (!values || rows <= 0 || cols <= 0 || rows > kTlmxMaxElements / cols) return nullptr;
  return tlmx_from_array(values, static_cast<int32_t>(rows), static_cast<int32_t>(cols));
}

// The old matrix is released before the new values are read, so values must not point into it.
// Refused values leave no matrix; the old one does not come back.
void store_impulse(rxdev_state *state, const double *values, int64_t rows, int64_t cols) {
  obj_release(state->impulse);
  state->impulse = impulse_matrix(values, rows, cols);
}

void store_params(rxdev_state *state, const char *text) {
  obj_release(state->params);
  state->params = tree_parse(text);
}

// Needed after a registration, because a list built earlier lacks the new stage. Arrays that
// rxdev_stage_list handed out before this call are no longer valid. The state is created here if
// the device has none yet.
void drop_stage_list(tnode *root) {
  if (rxdev_state *state = rxdev_get_state(root)) {
    mem_free(state->stage_list);
    state->stage_list = nullptr;
  }
}

// Calls one wave operation of a stage and remembers the io text it leaves.
int call_wave_op(rx_stage *stage, rx_wave_fn rx_stage::*op, char *rx_stage::*output,
                 double *wave, int64_t n, double *clock, char **io) {
  // An absent operation counts as success, so a pass goes on past a stage that has, say, only a
  // sampler; a 0 would stop the pass with an ABORT.
  if (!stage || !(stage->*op)) return 1;
  char *before = io ? *io : nullptr;
  int result = (stage->*op)(stage->component, wave, n, clock, io, stage);
  // Pointers are compared, not characters: text that an earlier stage left in io is not credited
  // to this stage, and text rewritten in the same buffer does not count as new.
  if (io && *io != before) stage->*output = *io;
  return result;
}

}  // namespace

// --- state ---

rxdev_state *rxdev_get_state(tnode *device) {
  tnode *root = tree_root(device);
  if (!root) return nullptr;
  // Only this family puts user data into the device root, so its first one is the state.
  tnode *cursor = nullptr;
  if (void *found = tree_first_userdata(root, &cursor)) return static_cast<rxdev_state *>(found);
  auto *state = static_cast<rxdev_state *>(mem_calloc(1, sizeof(rxdev_state)));
  if (!state) return nullptr;
  obj_set_hooks(state, rxdev_state_free);
  obj_set_owner(state, root);
  // Once the atom exists it holds the state with obj_release as its release function. So a failed
  // insertion below releases only the atom, while a failure to make the atom has to release the
  // state itself.
  tnode *atom = tree_new_userdata(state, obj_release);
  if (!atom) {
    obj_release(state);
    return nullptr;
  }
  if (!tree_insert_node(root, atom)) {
    obj_release(atom);
    return nullptr;
  }
  return state;
}

void rxdev_state_free(void *rec) {
  auto *state = static_cast<rxdev_state *>(rec);
  if (!state) return;
  mem_free(state->stage_list);
  obj_release(state->impulse);
  obj_release(state->params);
  mem_free(state);
}

void rx_stage_free(void *rec) {
  auto *stage = static_cast<rx_stage *>(rec);
  if (!stage) return;
  if (stage->destroy && stage->component) stage->destroy(stage->component);
  mem_free(stage);
}

// --- registration ---

tnode *rxdev_add_filter(tnode *device, const char *name, void *component, rx_destroy_fn destroy,
                        rx_init_fn init, rx_wave_fn getwave, rx_wave_fn adapt,
                        rx_wave_fn sampler) {
  tnode *root = tree_root(device);
  if (device && !root) return device;
  if (!name || !*name || !component) return root;
  // The component is not taken over here, nor on the other early returns: destroy is not run and
  // the caller keeps it. The returned root looks the same as after success, so a caller that must
  // know looks the stage up.
  if (rx_stage *existing = rxdev_find_stage(root, name); existing && existing->component)
    return root;
  // The device is made only after the arguments were accepted, so a refused registration without a
  // device leaves no empty tree behind.
  if (!root) {
    root = tree_new_top(kDeviceName);
    if (!root) return nullptr;
  }
  tnode *filters = tree_get_or_add(root, kFilters);
  // A node left without a stage by an earlier failed registration is taken again.
  tnode *node = tree_find_child(filters, name);
  if (!node) node = tree_get_or_add(filters, name);
  auto *stage = node ? static_cast<rx_stage *>(mem_calloc(1, sizeof(rx_stage))) : nullptr;
  tnode *atom = nullptr;
  if (stage) {
    obj_set_hooks(stage, rx_stage_free);
    atom = tree_new_userdata(stage, obj_release);
  }
  // Covers a missing record as well as a missing atom. The record has no component yet, so freeing
  // it plainly cannot destroy the caller's component; the fields are filled in only once both
  // allocations have succeeded.
  if (!atom) {
    mem_free(stage);
    msg_report(device_log(root), "ABORT", "%s: Unable to create filt '%s'", tree_name(root), name);
    return root;
  }
  stage->component = component;
  stage->destroy = destroy;
  stage->init = init;
  stage->getwave = getwave;
  stage->adapt = adapt;
  stage->sampler = sampler;
  tree_insert_node(node, atom);
  obj_set_owner(stage, node);
  drop_stage_list(root);
  return root;
}

int rxdev_set_blocksize_fn(tnode *device, const char *name, rx_setsize_fn setsize) {
  tnode *node = tree_find_path(device_filters(tree_root(device)), name);
  tnode *cursor = nullptr;
  auto *stage = static_cast<rx_stage *>(tree_first_userdata(node, &cursor));
  if (!stage) return 0;
  // The cached stage list stays valid, since it points to this same record.
  stage->setsize = setsize;
  return 1;
}

// --- settings ---

int rxdev_set_real1(tnode *device, double value) {
  rxdev_state *state = rxdev_get_state(device);
  if (!state) return 0;
  state->real1 = value;
  return 1;
}

int rxdev_set_real2(tnode *device, double value) {
  rxdev_state *state = rxdev_get_state(device);
  if (!state) return 0;
  state->real2 = value;
  return 1;
}

int rxdev_set_block_size(tnode *device, int64_t value) {
  rxdev_state *state = rxdev_get_state(device);
  if (!state) return 0;
  state->block_size = value;
  return 1;
}

// Takes precedence over both the stages' preferred lengths and the block size, and no setter
// clears it again.
int rxdev_set_whole_input(tnode *device) {
  rxdev_state *state = rxdev_get_state(device);
  if (!state) return 0;
  state->whole_input = 1;
  return 1;
}

// The result is 1 even when the values were refused and no matrix is held. A later rxdev_init
// replaces whatever is stored here.
int rxdev_set_impulse(tnode *device, const double *values, int64_t rows, int64_t cols) {
  rxdev_state *state = rxdev_get_state(device);
  if (!state) return 0;
  store_impulse(state, values, rows, cols);
  return 1;
}

int rxdev_set_params(tnode *device, const char *text) {
  rxdev_state *state = rxdev_get_state(device);
  if (!state) return 0;
  store_params(state, text);
  return 1;
}

// --- queries ---

rx_stage **rxdev_stage_list(tnode *device) {
  rxdev_state *state = rxdev_get_state(device);
  if (!state) return nullptr;
  if (state->stage_list) return state->stage_list;
  tnode *filters = device_filters(tree_root(device));
  int32_t count = tree_value_count(filters);
  // Keeps count + 1 below from overflowing 32 bits.
  if (count >= INT32_MAX) return nullptr;
  // The extra zeroed entry is the terminator. Nodes without a stage are left out without a gap:
  // three nodes of which one is empty give two pointers followed by two nulls. A device with no
  // stages gets an array holding just the terminator, which callers can tell from the null of a
  // failure.
  auto *stages = static_cast<rx_stage **>(mem_calloc(count + 1, sizeof(rx_stage *)));
  if (!stages) return nullptr;
  int32_t used = 0;
  tnode *cursor = nullptr;
  for (tnode *node = tree_first_value(filters, &cursor); node && used < count;
       node = tree_next_value(&cursor)) {
    tnode *data_cursor = nullptr;
    if (void *stage = tree_first_userdata(node, &data_cursor))
      stages[used++] = static_cast<rx_stage *>(stage);
  }
  state->stage_list = stages;
  return stages;
}

rx_stage *rxdev_find_stage(tnode *device, const char *name) {
  tnode *node = tree_find_child(device_filters(tree_root(device)), name);
  tnode *cursor = nullptr;
  return static_cast<rx_stage *>(tree_first_userdata(node, &cursor));
}

void *rxdev_stage_component(tnode *device, const char *name) {
  rx_stage *stage = rxdev_find_stage(device, name);
  return stage ? stage->component : nullptr;
}

const char *rxdev_stage_output(tnode *device, const char *name, const char *op) {
  rx_stage *stage = rxdev_find_stage(device, name);
  if (!stage || !op) return nullptr;
  if (str_icmp(op, "init") == 0) return stage->init_output;
  if (str_icmp(op, "getwave") == 0) return stage->getwave_output;
  if (str_icmp(op, "sampler") == 0) return stage->sampler_output;
  if (str_icmp(op, "adapt") == 0) return stage->adapt_output;
  return nullptr;
}

int64_t rxdev_block_size(tnode *device, int64_t n) {
  rx_stage **stages = rxdev_stage_list(device);
  if (!stages) return 0;
  // Not tested for null, because a stage list can only have come from an existing state.
  const rxdev_state *state = rxdev_get_state(device);
  if (state->whole_input) return n;
  // Zero means that no stage has asked for a length yet. For n = 1000 and stages answering 256, 0
  // and 4096, the candidates are 256, 0 (ignored) and 1000, so length becomes 256; a device block
  // size of 100 then lowers it to 100.
  int64_t length = 0;
  for (rx_stage **stage = stages; *stage; ++stage) {
    if (!(*stage)->setsize) continue;
    int64_t preferred = std::min((*stage)->setsize((*stage)->component, n), n);
    if (preferred > 0 && (length == 0 || preferred < length)) length = preferred;
  }
  // The device's own block size only caps a length that some stage asked for.
  if (length > 0 && state->block_size > 0 && state->block_size < length)
    length = state->block_size;
  return length > 0 ? length : n;
}

int64_t rxdev_sample_count(tnode *device) {
  if (!tree_root(device)) return 0;
  rxdev_state *state = rxdev_get_state(device);
  return state ? state->samples : 0;
}

// --- running ---

int rxop_call_getwave(rx_stage *stage, double *wave, int64_t n, double *clock, char **io) {
  // The two member pointers choose the operation and the slot for its text. They must belong
  // together, or rxdev_stage_output would return the text under the wrong operation.
  return call_wave_op(stage, &rx_stage::getwave, &rx_stage::getwave_output, wave, n, clock, io);
}

int rxop_call_sampler(rx_stage *stage, double *wave, int64_t n, double *clock, char **io) {
  return call_wave_op(stage, &rx_stage::sampler, &rx_stage::sampler_output, wave, n, clock, io);
}

int rxop_call_adapt(rx_stage *stage, double *wave, int64_t n, double *clock, char **io) {
  return call_wave_op(stage, &rx_stage::adapt, &rx_stage::adapt_output, wave, n, clock, io);
}

const char *rxdev_op_name(rxdev_stage_call call) {
  if (call == rxop_call_getwave) return "getwave";
  if (call == rxop_call_sampler) return "sampler";
  if (call == rxop_call_adapt) return "adapt";
  return "pass";
}

int rxdev_pass(tnode *device, double *wave, int64_t n, double *clock, char **io,
               rxdev_stage_call call) {
  // The array is borrowed from the device state for the whole loop. A stage's operation must not
  // register another stage on this device, since that frees the array being walked.
  rx_stage **stages = rxdev_stage_list(device);
  // An empty list gives 0 without an ABORT, so rxdev_getwave on a device without stages still
  // returns 1, with the wave unchanged, as long as its log holds no ABORT.
  if (!call || !stages || !*stages) return 0;
  int result = 0;
  for (rx_stage **stage = stages; *stage; ++stage) {
    result = call(*stage, wave, n, clock, io);
    if (!result) {
      msg_report(device_log(tree_root(device)), "ABORT", "filter '%s' failed during '%s'",
                 stage_name(*stage), rxdev_op_name(call));
      return 0;
    }
  }
  return result;
}

int rxdev_run_block(tnode *device, double *wave, int64_t n, double *clock, char **io) {
  // Counted before the passes run, so a sub-block in which a stage fails is included.
  if (rxdev_state *state = rxdev_get_state(device); state && n > 0)
    state->samples = sat_add64(state->samples, n);
  // All stages work on the same wave in place, so each getwave sees what the previous ones left,
  // and the samplers start only when the last getwave is done.
  int result = rxdev_pass(device, wave, n, clock, io, rxop_call_getwave);
  if (result) result = rxdev_pass(device, wave, n, clock, io, rxop_call_sampler);
  if (result) result = rxdev_pass(device, wave, n, clock, io, rxop_call_adapt);
  return result;
}

int rxdev_getwave(tnode *device, double *wave, int64_t n, double *clock_out, char **io) {
  tnode *root = tree_root(device);
  if (!root || !wave || n <= 0) return 0;
  int64_t length = rxdev_block_size(root, n);
  if (length <= 0 || length > kMaxClockBuffer) return 0;
  // One slot more than the sub-block: a stage that finds a clock time at every sample still has
  // room for the value that ends them.
  const int64_t buffer_size = length + 1;
  std::unique_ptr<double[]> clock(new (std::nothrow) double[buffer_size]());
  if (!clock) return 0;
  // Write position in clock_out across all sub-blocks. With n = 5 and length = 2 the sub-blocks
  // hold 2, 2 and 1 samples; if they leave 1, 2 and 0 times, three times are stored and -1.0 goes
  // to index 3.
  int64_t collected = 0;
  for (int64_t offset = 0; offset < n;) {
    const int64_t count = std::min(length, n - offset);
    // Marks the buffer as holding no times, so a sub-block in which no stage writes a clock adds
    // nothing to clock_out.
    clock[0] = -1.0;
    rxdev_run_block(root, wave + offset, count, clock.get(), io);
    // A sub-block yields at most one time per sample, so the times of a call never exceed n.
    if (clock_out)
      for (int64_t i = 0; i < count && clock[i] > 0; ++i) clock_out[collected++] = clock[i];
    // Clears the times of this sub-block, which would otherwise be collected again after a later
    // one that writes fewer. The zeros also end the list of a stage that writes no terminator.
    std::fill(clock.get(), clock.get() + buffer_size, 0.0);
    offset += count;
  }
  if (clock_out && collected < n) clock_out[collected] = -1.0;
  return log_has_abort(root) ? 0 : 1;
}

int rxdev_init(tnode *device, double *impulse, int64_t row_size, int64_t aggressors,
               double sample_interval, double bit_time, const char *params, char **io) {
  // Written as a negated comparison so that a NaN bit time is refused too.
  if (!device || !(bit_time > 0)) return 0;
  rxdev_state *state = rxdev_get_state(device);
  if (!state) return 0;
  // An aggressor count that is negative or would overflow gives 0 columns, so no matrix is stored;
  // the stages' inits still receive the count as given.
  const int64_t columns = aggressors >= 0 && aggressors < INT64_MAX ? aggressors + 1 : 0;
  // Stored before the inits run, because they may change the impulse in place; the device thus
  // keeps the values as the host passed them.
  store_impulse(state, impulse, row_size, columns);
  store_params(state, params);
  rx_stage **stages = rxdev_stage_list(device);
  if (!stages) return 0;
  // Unlike in the passes, a missing init does not count as success; it leaves the result as it
  // was. A first stage returning 7 followed by one without an init gives 7.
  int result = 0;
  for (rx_stage **entry = stages; *entry; ++entry) {
    rx_stage *stage = *entry;
    if (!stage->init) continue;
    char *before = io ? *io : nullptr;
    result = stage->init(stage->component, impulse, row_size, aggressors, sample_interval,
                         bit_time, params, io, stage);
    if (io && *io != before) stage->init_output = *io;
    if (!result) {
      msg_report(device_log(tree_root(device)), "ABORT", "filter '%s' failed during initialization",
                 stage_name(stage));
      break;
    }
  }
  return result;
}
