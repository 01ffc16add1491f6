// Eye-parameter compilation: the settings of a channel's eye accumulators from its controls and
// jitter and noise entries, the measure-delay check that lengthens short runs, and the gathering
// of the root's jitter and noise entries into "jitternoise".
#include "engine/eye_params.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>

#include "engine/chan_state.h"
#include "engine/chan_tree.h"
#include "engine/chan_tree_impl.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/num.h"
#include "foundation/owned.h"
#include "foundation/root.h"
#include "foundation/sat.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "foundation/tree_text.h"
#include "numerics/fft_array.h"
#include "numerics/tlmx.h"
#include "stateye/eye_acc.h"
#include "stateye/eye_results.h"
#include "stateye/param_format.h"
#include "stimulus/stim_compile.h"

namespace {

using engine_impl::name_of;
using engine_impl::line_of;
using engine_impl::format_double;
using engine_impl::remove_children;
using engine_impl::root_log;
using engine_impl::value_integer;
using engine_impl::value_number;

// Bounds of the eye's voltage points as the compilation asks for them.
constexpr int64_t kVresLower = 64;
// Serves twice: as the bound the compilation passes in, and as the floor that eye_vres_points puts
// under any upper bound.
constexpr int64_t kVresUpper = 1024;
// Clamp of the lower bound of the voltage points.
constexpr int64_t kVresMinLower = 128;
// Not above kVresUpper, so the clamped lower bound cannot exceed the raised upper one; std::clamp
// in eye_vres_points needs that order.
constexpr int64_t kVresMaxLower = 1024;
// First ideal clock: edges when "fstclk_edges" is given below 1; bits per edge in the
// measure-delay check when "edge_2_bits_fact" is below 1.
constexpr int64_t kDefaultFstclkEdges = 100;
constexpr double kDefaultEdgeBitsFactor = 5.0;
// Margin of the measure-delay check over the time the measurement needs.
constexpr double kMeasDelayMargin = 1.1;
// Defaults of the BER floors.
constexpr double kDefaultTrimBer = 1e-8;
constexpr double kDefaultBathtubBerMin = 1e-16;
// Samples of a run beyond which sample times stop being exact in a double.
constexpr int64_t kMaxRunSamples = int64_t{1} << 53;

// The text of the node's tree, or an empty string when there is none. The text is copied before
// its owner frees it.
std::string indented_of(tnode *node) {
  text_owned text(tree_to_text(node));
  return text ? text.get() : "";
}

std::string precise(tnode *node, double value) {
  return format_double(precision_format(node), value);
}

// The number of the entry's first string value when there is one and it is finite.
bool number_of(tnode *entry, double *value) {
  // On failure *value is left untouched. The bool lets callers tell a missing or unusable entry
  // from a real 0, which is a valid threshold or offset.
  const char *text = tree_value_text(entry);
  if (!text) return false;
  const double x = num_parse(text);
  if (!std::isfinite(x)) return false;
  *value = x;
  return true;
}

// The channel root of node (a tree node or a record owned by one).
tnode *root_of(void *node) {
  // A chan_state is recognised first and its root is looked up from the record; anything else goes
  // to tree_root as it is.
  if (chan_state *state = chan_state_cast(node)) return tree_root(state);
  return tree_root(node);
}

// The bit period of the eyes: the slot-0 source's, else the primary's, else the channel's.
double eye_bitp(chan_state *state, tnode *root) {
  // The test for a positive value makes a source with a zero or NaN bit period fall through to the
  // next candidate instead of shaping the eye.
  if (state->tx && state->tx_slots > 0 && state->tx[0] && state->tx[0]->bitp > 0.0)
    return state->tx[0]->bitp;
  if (state->primary_tx && state->primary_tx->bitp > 0.0) return state->primary_tx->bitp;
  return chan_bitp_value(root);
}

// The six values every eye of the channel is made from.
struct EyeShape {
  // Seconds. Filled last, just before the eyes are made; the delay arithmetic before that uses the
  // channel's bit period instead.
  double bitp;
  // Seconds; the longer of the channel's own delay and the one its AMI models require.
  double measdelay;
  double dt;
  // Bits of the voltage window; they also count towards the run length that eye_measdelay_check
  // demands.
  int64_t vmeas_bits;
  // A power of two, as eye_vres_points returns it.
  int64_t points;
  double resf;
};

eye_acc *new_eye(const EyeShape &shape) {
  return eye_new(shape.bitp, shape.measdelay, shape.dt, shape.vmeas_bits, shape.points,
                 shape.resf);
}

// Step 6: "measdelay" (negative as 0), else "measdelaybits" channel bit periods.
double own_measdelay(tnode *root, tnode *controls) {
  // With 0.0 as the first argument, std::max also turns a NaN into 0. A positive "measdelay" wins
  // and "measdelaybits" is then not read.
  double delay = std::max(0.0, value_number(tree_find_child(controls, "measdelay")));
  if (delay > 0.0) return delay;
  const double bits = value_number(tree_find_child(controls, "measdelaybits"));
  if (bits > 0.0) {
    // For example, 200 bits at a bit period of 1e-10 s give a delay of 2e-8 s. A product that is
    // not positive leaves the delay at 0.
    const double by_bits = engine_impl::finite_or_zero(bits * chan_bitp_value(root));
    if (by_bits > 0.0) delay = by_bits;
  }
  return delay;
}

// Step 13: the main eye, and with "probealleyes" the receiver-input eye and the slot-0 source's
// two eyes. 0 without a main eye.
int create_eyes(chan_state *state, tnode *root, const EyeShape &shape, int log) {
  tnode *logn = root_log(root);
  // Assigned without releasing an old eye: eye_params_compile has already released it and set the
  // pointer to NULL.
  state->head.eye = new_eye(shape);
  if (tree_find_child(options_controls(root), "probealleyes")) {
    if (log) msg_report(logn, "INFO", " Directive 'probealleyes' : setting up other tx and rx eyes");
    // The secondary eyes are released here because the compilation clears the main eye alone;
    // without this a recompilation would lose the old ones.
    obj_release(state->head.input_eye);
    state->head.input_eye = new_eye(shape);
    if (state->tx && state->tx_slots > 0 && state->tx[0]) {
      chan_head &tx = state->tx[0]->head;
      obj_release(tx.eye);
      obj_release(tx.input_eye);
      tx.eye = new_eye(shape);
      tx.input_eye = new_eye(shape);
    }
  }
  // The main eye alone decides the result. A secondary eye that could not be made stays NULL and
  // the compilation goes on.
  if (state->head.eye) return 1;
  msg_report(logn, "ABORT", "unable to allocate memory for eye");
  return 0;
}

// Step 14: a fixed threshold or an offset to the computed one.
void set_user_vm(chan_state *state, tnode *root, tnode *controls, int log) {
  // The index doubles as the mode given to the eye: 0 for the fixed threshold, 1 for the offset.
  // The first entry holding a finite number wins, so "vm_offset" has no effect beside a usable
  // "fixed_vm".
  const char *names[2] = {"fixed_vm", "vm_offset"};
  for (int mode = 0; mode < 2; ++mode) {
    tnode *entry = tree_find_child(controls, names[mode]);
    double value = 0.0;
    if (!number_of(entry, &value)) continue;
    eye_set_fixed_vm(state->head.eye, value, mode);
    if (log) {
      const char *text = tree_value_text(entry);
      tnode *own = root_log(root);
      tnode *top = chan_top_file(root, "log");
      msg_report(own, "WARNING", "channel '%s' is set up with user defined vm '%s'",
                 name_of(root), text);
      // When the channel is itself the top, both logs are the same node and the warning must not
      // appear twice.
      if (top && top != own)
        msg_report(top, "WARNING", "channel '%s' is set up with user defined vm '%s'",
                   name_of(root), text);
    }
    return;
  }
}

// Step 19: the statistical pulse tables: the impulse with its time column and the per-source
// rows of bit period, rise/fall time and delay/polarity, then the PAM level row.
void set_stat_pulses(chan_state *state, tnode *root) {
  eye_acc *eye = state->head.eye;
  obj_owned<tlmx> narpul(chan_impulse_with_time(root));
  tlmx *bitpmx = stim_bitp_row(root);
  tlmx *trtfmx = stim_trtf_row(root);
  tlmx *delmx = stim_delay_invert_row(root);
  // When the eye accepts the tables, the three rows are no longer released here, while narpul is
  // still freed on return. If there is no impulse the call is skipped, and the rows are released
  // just as after a refusal.
  if (!narpul || !eye_set_stat_pulses(eye, narpul.get(), bitpmx, trtfmx, delmx)) {
    obj_release(bitpmx);
    obj_release(trtfmx);
    obj_release(delmx);
  }
  // Independent of the step above: the level row is handed over even when the pulse tables were
  // not.
  tlmx *pammx = stim_pam_row(root);
  if (pammx) eye_set_pammx(eye, pammx);
}

// Step 21: random and deterministic noise from the root.
void set_noise(chan_state *state, tnode *root, int log) {
  tnode *logn = root_log(root);
  double rn = 0.0;
  tnode *rn_entry = tree_find_child(root, "rn");
  if (!rn_entry) {
    if (log)
      msg_report(logn, "WARNING", " random noise was not specified; setting to default value '%s'",
                 precise(root, 0.0).c_str());
  } else {
    rn = value_number(rn_entry);
    // Written as a negated comparison so that NaN also becomes 0. An entry that gives no positive
    // number may still describe a distribution, which eye_rx_weights looks at below.
    if (!(rn > 0.0)) {
      rn = 0.0;
    } else if (log) {
      msg_report(logn, "INFO", "  random noise set to '%s'", precise(root, rn).c_str());
    }
  }
  const double dn = std::max(0.0, value_number(tree_find_child(root, "dn")));
  if (dn > 0.0 && log)
    msg_report(logn, "INFO", " adding deterministic noise '%s'", precise(root, dn).c_str());
  eye_set_vnoise(state->head.eye, rn, dn);
  // Complements the scalar: it declines an entry whose first value is a positive number, so such
  // an "rn" sets the noise level and installs no weight table.
  eye_rx_weights(root, "rn", log);
}

}  // namespace

// With m = 4, 10 has rest 2 and becomes 12; -10 has rest -2, corrected to 2, and becomes -8.
int64_t round_up_multiple(int64_t n, int64_t m) {
  if (m <= 0) return n;
  int64_t rest = n % m;
  if (rest == 0) return n;
  if (rest < 0) rest += m;  // n negative: the multiple above is n - rest
  const int64_t up = m - rest;
  // Compared by subtraction because n + up itself could overflow, which is undefined for signed
  // integers. The fallback is the largest multiple of m that fits.
  if (n > std::numeric_limits<int64_t>::max() - up)
    return std::numeric_limits<int64_t>::max() / m * m;
  return n + up;
}

// The presence of the entry is what counts; its value is not read.
int eye_statxtalk_on(void *node) {
  return tree_find_child(options_controls(root_of(node)), "statxtalk") ? 1 : 0;
}

// With the compilation's bounds 64 and 1024, the lower one is first clamped to 128. No "vres" then
// gives 128 points, or 1024 under "stat"; "vres" 100 gives 128, and "vres" 1500 raises the upper
// bound to 1500 and rounds up to 2048.
int64_t eye_vres_points(void *node, int64_t lower, int64_t upper) {
  tnode *controls = options_controls(root_of(node));
  lower = std::clamp(lower, kVresMinLower, kVresMaxLower);
  upper = std::max(upper, kVresUpper);
  int64_t points = value_integer(tree_find_child(controls, "vres"));
  if (points > 0) {
    upper = std::max(upper, points);
  } else {
    const bool stat =
        tree_find_child(controls, "stat") || tree_find_child(controls, "statxtalk");
    points = stat ? upper : lower;
  }
  // Rounding comes after the clamp, so the result may exceed the upper bound when that is not
  // itself a power of two.
  return pow2_at_least(std::clamp(points, lower, upper));
}

int eye_rx_weights(void *node, const char *name, int log) {
  tnode *root = root_of(node);
  // The table goes into the channel's existing eye, so the compilation calls this after
  // create_eyes; without an eye nothing is installed.
  eye_acc *eye = chan_eye(root);
  tnode *entry = name ? tree_find_child(root, name) : nullptr;
  if (!eye || !entry) return 0;
  tnode *cursor = nullptr;
  const char *first = tree_string(tree_first_value(entry, &cursor));
  // A positive plain number is a scalar level, set elsewhere as a value. A first value that is
  // text, zero or negative goes on to be read as a table.
  if (first && str_is_number(first) && num_parse(first) > 0.0) return 0;
  obj_owned<tlmx> table(param_format_table(entry, 0));
  if (!table) return 0;
  // Any name other than "rn" ends in the jitter weights, and the comparison is case-sensitive.
  if (std::strcmp(name, "rn") == 0) {
    eye_set_rn_weights(eye, table.get());
  } else {
    eye_set_rj_weights(eye, table.get());
  }
  if (log)
    msg_report(root_log(root), "INFO", " rx jitter distrbution weight found in '%s'",
               line_of(entry).c_str());
  return 1;
}

double eye_min_ber_target(void *node) {
  tnode *controls = options_controls(root_of(node));
  double smallest = 0.0;
  // Needed because the starting 0.0 is below any positive target: without the flag no positive
  // value would ever replace it.
  bool found = false;
  for (const char *name :
       {"eye_ber", "eye_nber", "eye_jnber", "eyectr_nber", "eyectr_ber", "eyectr_jnber"}) {
    tnode *entry = tree_find_child(controls, name);
    tnode *cursor = nullptr;
    for (const char *text = tree_first_string(entry, &cursor); text;
         text = tree_next_string(&cursor)) {
      const double ber = num_parse(text);
      if (!std::isfinite(ber)) continue;
      // Targets 1e-12 and 1e-15 under "eye_ber" with 1e-9 under "eyectr_ber" give 1e-15. A finite
      // zero or negative value takes part too, and eye_bathtub_ber_min then leaves its floor
      // alone.
      if (!found || ber < smallest) smallest = ber;
      found = true;
    }
  }
  return smallest;
}

double eye_bathtub_ber_min(void *node, int log) {
  tnode *root = root_of(node);
  double ber = value_number(tree_find_child(options_controls(root), "bathtub_ber_min"));
  if (!(ber > 0.0)) ber = kDefaultBathtubBerMin;
  const double target = eye_min_ber_target(root);
  // Keeps the floor a decade below the smallest target, so the bathtub reaches past it. With the
  // default 1e-16, a target of 1e-17 lowers the floor to 1e-18, while a target of 1e-12 changes
  // nothing. An equal target also lowers it.
  if (target > 0.0 && target <= ber) {
    ber = target / 10.0;
    if (log)
      msg_report(root_log(root), "INFO", "bathtub_ber_min adjusted downwards to '%s'",
                 precise(root, ber).c_str());
  }
  return ber;
}

int eye_fstclk_directive(tnode *controls, int log) {
  if (!controls) return 0;
  tnode *logn = root_log(controls);
  // Takes precedence over an "fstclk_edges" given beside it. Both removals change the controls
  // themselves, so later lookups in the compilation no longer find a clock entry or a lock offset.
  if (tree_find_child(controls, "fstclk_edges_off")) {
    if (log)
      msg_report(logn, "INFO", " directive '%s' : no attempt to precenter eye",
                 "fstclk_edges_off");
    remove_children(controls, "fstclk_edges");
    remove_children(controls, "lock_offset");
    return 0;
  }
  if (!tree_find_child(controls, "fstclk_edges")) {
    tnode *entry = tree_new_list("fstclk_edges");
    // The list is added without a value, which leaves the number of edges to the compilation's
    // default. If it cannot be added it is released here, since the tree did not take it.
    if (!tree_add_node(controls, entry)) obj_release(entry);
    if (log) msg_report(logn, "INFO", " directive '%s' automatically added", "fstclk_edges");
  }
  return 1;
}

int chan_jitternoise_consolidate(void *node) {
  tnode *root = root_of(node);
  if (!root) return 0;
  if (tree_find_child(options_controls(root), "rptr_jitternoise_off")) return 0;
  // An existing list means the entries were gathered before, so the repeated call from a
  // recompilation moves nothing.
  if (tree_find_child(root, "jitternoise")) return 1;
  tnode *gathered = tree_new_list("jitternoise");
  tnode *jitter = tree_new_list("jitter");
  tnode *noise = tree_new_list("noise");
  // If this fails, jitter does not belong to gathered yet, so all three lists are released
  // separately.
  if (!gathered || !jitter || !noise || !tree_add_node(gathered, jitter)) {
    obj_release(gathered);
    obj_release(jitter);
    obj_release(noise);
    return 1;
  }
  // From here gathered owns jitter and releases it with itself; noise is still separate and needs
  // its own release.
  if (!tree_add_node(gathered, noise)) {
    obj_release(noise);
    obj_release(gathered);
    return 1;
  }
  auto move = [root](const char *name, tnode *into) {
    tnode *entry = tree_find_child(root, name);
    if (!entry) return;
    // Replacing the entry by nothing detaches it from the root first, so the same node can then be
    // added to its new list.
    tree_replace(root, entry, nullptr);
    tree_add_node(into, entry);
  };
  for (const char *name : {"rj", "rxrj", "rx_rj", "dj", "rx_dj"}) move(name, jitter);
  for (const char *name : {"rn", "anvga"}) move(name, noise);
  if (!tree_add_node(root, gathered)) {
    obj_release(gathered);
    return 1;
  }
  msg_report(root_log(root), "INFO", "'%s' jitter and noise consolidated '%s'", name_of(root),
             line_of(gathered).c_str());
  return 1;
}

int eye_measdelay_check(void *node, const double *measdelay, int64_t vmeas_bits,
                        int64_t clock_bits) {
  tnode *root = root_of(node);
  chan_state *state = chan_state_of(root);
  tnode *controls = options_controls(root);
  if (!state || tree_find_child(controls, "force_donot_autoadj_measdel")) return 1;
  const double dt = state->view.dt;
  const double bitp = chan_bitp_value(root);
  const double delay = measdelay ? *measdelay : 0.0;
  const double bits = static_cast<double>(vmeas_bits) + static_cast<double>(clock_bits);
  // Time already simulated. It is added after the margin is applied, so the extra tenth covers
  // just the part still to come.
  const double current = static_cast<double>(state->samples_done) * dt;
  // With a delay of 1e-8 s, 500 bits of 1e-10 s and nothing simulated yet, this is 1.1 x 6e-8 =
  // 6.6e-8 s. A run of 50000 samples at 1e-12 s lasts 5e-8 s and is too short.
  const double required = kMeasDelayMargin * (delay + bits * bitp) + current;
  const double total = static_cast<double>(state->total_samples) * dt;
  if (required <= total) return 1;
  tnode *logn = root_log(root);
  if (tree_find_path(controls, "donot_autoadj_measdel")) {
    msg_report(logn, "ABORT",
               " Measure delay '%s' + current time '%s' is too high and most likely eye "
               "measurements cannot be made; Either increase the total simulation time (higher "
               "than '%s') or decrease the measure delay",
               precise(root, delay).c_str(), precise(root, current).c_str(),
               precise(root, total).c_str());
    return 0;
  }
  // Without a positive step the time cannot be turned into samples; the run keeps its length and
  // the check passes.
  if (!(dt > 0.0)) return 1;
  // Whole blocks: 66000 samples with a block size of 1024 become 65 blocks, or 66560 samples.
  // Rounding comes before the limit test, so the limit applies to the length the run would really
  // get.
  const int64_t samples = round_up_multiple(sat_i64(required / dt), state->block_size);
  if (samples > kMaxRunSamples) {
    // Beyond 2^53 samples the sample times of the run are no longer exact.
    const double spb = bitp / dt;
    msg_report(logn, "ABORT", " The number of bits '%s' is greater than max bits '%s' ",
               format_double("%lg", static_cast<double>(samples) / spb).c_str(),
               format_double("%lg", static_cast<double>(kMaxRunSamples) / spb).c_str());
    return 0;
  }
  // Stored after both refusals, so a return of 0 leaves the run length as it was.
  state->total_samples = samples;
  msg_report(logn, "WARNING",
             " measure delay '%s' + current time '%s' was too large, automatically increasing "
             "simulation time to '%s' (#bits = '%ld')",
             precise(root, delay).c_str(), precise(root, current).c_str(),
             precise(root, required).c_str(),
             static_cast<long>(sat_i64(static_cast<double>(samples) * dt / bitp)));
  return 1;
}

int eye_params_compile(void *node) {
  tnode *root = root_of(node);
  if (!root) return 0;
  tnode *logn = root_log(root);
  chan_state *state = chan_state_of(root);
  if (!state) {
    msg_report(logn, "ABORT", "unable to allocate memory for eye");
    return 0;
  }
  tnode *controls = options_controls(root);

  // 1-2: gather the jitter and noise entries; a recompilation restarts the eye quietly.
  chan_jitternoise_consolidate(root);
  // Must be read before the release below, as the old eye is the sign of a recompilation.
  const int log = state->head.eye ? 0 : 1;
  obj_release(state->head.eye);
  // Cleared at once because the measure-delay check can return before a new eye exists; the state
  // would otherwise keep a pointer to a released eye.
  state->head.eye = nullptr;
  if (log) msg_report(logn, "INFO", " compiling  eye parameters");

  // 3-6: resolution, window factor, voltage-window bits and the channel's own measure delay.
  EyeShape shape{};
  shape.points = eye_vres_points(root, kVresLower, kVresUpper);
  if (log)
    msg_report(logn, "INFO", " Eye signal resolution set to '%ld' points",
               static_cast<long>(shape.points));
  shape.resf = value_number(tree_find_child(controls, "eye_resf"));
  if (shape.resf > 1.0 && log)
    msg_report(logn, "INFO", " Eye window resolution factor set to '%s' ",
               precise(root, shape.resf).c_str());
  shape.vmeas_bits = sat_i64(value_number(tree_find_child(controls, "vmeas_determine_bits")));
  shape.measdelay = own_measdelay(root, controls);

  // 7: the system's AMI models may need a longer delay.
  const double required = chan_measdelay(root, 1);
  // The models can lengthen the delay but not shorten it: 3e-8 s replaces an own delay of 1e-8 s,
  // while 5e-9 s does not.
  if (required > 0.0 && required > shape.measdelay) {
    if (log)
      msg_report(chan_top_file(root, "log"), "WARNING",
                 " channel '%s': Measure Delay Required by system ami model is longer; Adjusting "
                 "measure delay to '%s'",
                 name_of(root), precise(root, required).c_str());
    shape.measdelay = required;
  }

  // 8-9: the first ideal clock.
  eye_fstclk_directive(controls, log);
  // Looked up after the directive call, which may have added or removed this entry. When it is
  // gone, edges stays 0 and the first clock asks for no bits.
  tnode *fstclk = tree_find_child(controls, "fstclk_edges");
  int64_t edges = 0;
  if (fstclk) {
    edges = value_integer(fstclk);
    if (edges < 1) edges = kDefaultFstclkEdges;
    if (log)
      msg_report(logn, "INFO", " directive '%s': first ideal clock will be based on '%d' edges",
                 line_of(fstclk).c_str(), static_cast<int>(std::min<int64_t>(edges, INT32_MAX)));
  }
  double moment = 1.0;
  // Read from inside the "fstclk_edges" entry, not from the controls; without a finite number the
  // moment stays 1.
  if (tnode *entry = tree_find_child(fstclk, "moment")) {
    double value = 0.0;
    if (number_of(entry, &value)) moment = value;
  }
  double factor = value_number(tree_find_child(controls, "edge_2_bits_fact"));
  if (factor < 1.0) factor = kDefaultEdgeBitsFactor;

  // 10: the run must reach the measurement.
  const int64_t clock_bits = sat_i64(static_cast<double>(edges) * factor);
  // With 100 edges and a factor of 5 the clock adds 500 bits. The check runs before any eye is
  // made, so a refusal leaves the channel without a main eye.
  if (!eye_measdelay_check(root, &shape.measdelay, shape.vmeas_bits, clock_bits)) return 0;
  if (log) {
    msg_report(logn, "INFO", " Eye meas delay set to '%s'", precise(root, shape.measdelay).c_str());
    if (shape.vmeas_bits > 0)
      msg_report(logn, "INFO", " vmeas_determine_bits set to '%ld'",
                 static_cast<long>(shape.vmeas_bits));
  }

  // 11-12: random and deterministic jitter, BER floors.
  const double rj = chan_rj_total(root, nullptr, nullptr, nullptr);
  if (rj > 0.0 && log)
    msg_report(logn, "INFO", " non zero effective random jitter '%s' set ",
               precise(root, rj).c_str());
  double trimber = value_number(tree_find_child(controls, "trimber"));
  tnode *dj_entry = tree_find_child(root, "dj");
  double dj = value_number(dj_entry);
  if (dj > 0.0 && log)
    msg_report(logn, "INFO", " adding deterministic jitter '%s'", line_of(dj_entry).c_str());
  const double bathtub_ber_min = eye_bathtub_ber_min(root, log);
  // Like the jitter clamp below, this settles the value before eye_set_jitter_ber receives it; the
  // negated comparison catches NaN as well.
  if (!(trimber > 0.0)) trimber = kDefaultTrimBer;
  if (dj < 0.0) dj = 0.0;

  // 13: the eyes.
  shape.bitp = eye_bitp(state, root);
  shape.dt = state->view.dt;
  // The steps below use the main eye without testing it again, so they rely on this return.
  if (!create_eyes(state, root, shape, log)) return 0;
  eye_acc *eye = state->head.eye;

  // 14-18: threshold, weights, first clock, lock offset, statistical settings, clock histograms.
  set_user_vm(state, root, controls, log);
  eye_rx_weights(root, "rj", log);
  eye_set_fstclk(eye, edges, moment);
  // Under "fstclk_edges_off" this finds nothing, because eye_fstclk_directive has already removed
  // the entry.
  if (tnode *entry = tree_find_child(controls, "lock_offset")) {
    double offset = 0.0;
    if (number_of(entry, &offset)) {
      if (log)
        msg_report(logn, "INFO", "setting eye 'lock_offset' to '%s' UI",
                   precise(root, offset).c_str());
      eye_set_lock_offset(eye, offset);
    }
  }
  if (tnode *stat = tree_find_child(controls, "stat")) eye_set_stat_node(eye, stat);
  if (eye_statxtalk_on(root)) {
    if (log) msg_report(logn, "INFO", " xtalk will be evaluated statistically");
    eye_set_statxtalk(eye, 1);
  }
  if (!tree_find_child(controls, "donot_output_clkpdf")) {
    const char *abs_ref = file_name(files_entry(root, "clkpdf_wrt_abs_ref"));
    const char *ref = file_name(files_entry(root, "clkpdf_wrt_ref"));
    // The two file names decide about the message alone; the clock histograms are switched on
    // below whether or not the files are named.
    if (abs_ref && *abs_ref && ref && *ref && log)
      msg_report(logn, "INFO", "clk pdf will be ouput");
    eye_clkpdf_on(eye);
  }

  // 19-22: pulse tables, jitter BERs, noise, time-jitter records.
  set_stat_pulses(state, root);
  // Receives the total random jitter computed by chan_rj_total, the deterministic jitter with
  // negatives as 0, and the two BER floors after their defaults and adjustment.
  eye_set_jitter_ber(eye, rj, dj, bathtub_ber_min, trimber);
  if (tree_find_child(controls, "jbath_from_tj")) eye_set_jbath_from_tj(eye);
  set_noise(state, root, log);
  if (tnode *entry = tree_find_child(controls, "timejitrecord")) {
    if (log)
      msg_report(logn, "INFO", " directive '%s' Time-jitter will be recorded ",
                 indented_of(entry).c_str());
    eye_set_timejit_record(eye, value_integer(entry));
  }
  return 1;
}
