/*
 * Rewrites the stimulus entries of a channel's sources from the channel-wide controls, and feeds
 * the reserved jitter terms of transmitter models to the waveform generators. Most results go back
 * into the tree as text (a seed, a delay, a bit list, a jitter item), so these functions must run
 * before the steps that read those entries; duty-cycle distortion and the random and deterministic
 * jitter go straight to a source's generator, which must already exist. State is kept in the tree
 * itself: a control entry carries its random generator as a tagged atom, and a marker child stops
 * the worst-case pattern from being computed twice. Sources are matched to waveform records by
 * slot, slot 0 being the primary one.
 */
#include "stimulus/stim_controls.h"

#include <string>
#include <vector>

#include "channel/chan_state.h"
#include "foundation/log.h"
#include "foundation/owned.h"
#include "foundation/sat.h"
#include "numerics/rand.h"
#include "numerics/rng.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_checked.h"
#include "numerics/tlmx_text.h"
#include "stimulus/ami_params.h"
#include "stimulus/bitgen.h"
#include "stimulus/stim_chan.h"
#include "stimulus/stim_impl.h"
#include "stimulus/worst_pattern.h"

using stim::child_i64;
using stim::child_number;
using stim::control;
using stim::finite_number;
using stim::log_of;
using stim::name_of;
using stim::number_text;
using stim::Text;

namespace {

// Tag of the user-data atom that caches a control's generator.
constexpr int32_t kNodeRngTag = 0x524e4721;
constexpr double kRandSeedRange = 100000.0;
constexpr double kWorstPreambleFactor = 10.0;
// Fallbacks for the "sdfact" and "pts" settings of the "bitgen_tx_rj" control, used when those are
// not positive.
constexpr double kTxRjSdfact = 8.0;
constexpr int64_t kTxRjPoints = 256;

// The child name of list, appended when missing; NULL when it cannot be made.
tnode *child_or_add(tnode *list, const char *name) {
  if (tnode *child = tree_find_child(list, name)) return child;
  tnode *child = tree_new_list(name);
  if (!child) return nullptr;
  // The add reports no result here, so the child count tells whether the list took the new node.
  // If the count did not grow, the node still belongs to this function and is released.
  const int32_t before = tree_child_count(list);
  tree_add_node(list, child);
  if (tree_child_count(list) > before) return child;
  obj_release(child);
  return nullptr;
}

// Removes every child name of list.
void remove_children(tnode *list, const char *name) {
  while (tnode *child = tree_find_child(list, name)) tree_remove(list, child);
}

// The children of the root's "sources" list.
std::vector<tnode *> sources_of(void *node) {
  // The nodes are copied into a vector, so callers can edit the tree while looping without
  // disturbing the cursor.
  std::vector<tnode *> sources;
  tnode *cursor = nullptr;
  for (tnode *source = tree_first_sublist(tree_find_child(tree_root(node), "sources"), &cursor);
       source; source = tree_next_sublist(&cursor))
    sources.push_back(source);
  return sources;
}

// The source's bit period: its record's, else the one its tree names.
double source_bitp(tnode *source) {
  const double bitp = stim_record_bitp(stim_record_of(source));
  return bitp > 0.0 ? bitp : chan_bitp(source);
}

// The source node whose record is in slot 0 of the channel's source array, or NULL.
tnode *primary_source(void *node) {
  void **records = stim_tx_array(node);
  if (!records || !records[0]) return nullptr;
  // Tree order need not be slot order, so the source is found by comparing record pointers and not
  // by taking the first child.
  for (tnode *source : sources_of(node))
    if (stim_record_of(source) == records[0]) return source;
  return nullptr;
}

// The parameters of a source's transmitter model: its first model's reserved parameters and the
// bit period of its "ami" entry.
struct TxModel {
  tnode *model = nullptr;
  tnode *reserved = nullptr;
  double T = 0.0;
  bitgen *gen = nullptr;
};

// Fills what it can and returns true only when the reserved parameters, a positive T and a
// generator are all present. Callers must not use the result after false: the positive T is what
// makes the divisions in term_ui and term_hz valid.
bool tx_model_of(tnode *stimulus, TxModel *out) {
  tnode *source = stim_source_node(stimulus);
  tnode *ami = tree_find_child(source, "ami");
  tnode *cursor = nullptr;
  out->model = tree_first_sublist(ami, &cursor);
  out->reserved = ami_find_reserved(out->model, "Reserved_Parameters");
  out->T = chan_bitp(ami);
  out->gen = stim_record_bitgen(stim_record_of(source));
  return out->reserved && out->T > 0.0 && out->gen;
}

// A reserved term's amount in UI: its first value, divided by T when its "type" is "float"
// (seconds).
double term_ui(tnode *term, double T) {
  const double v = finite_number(term);
  const char *type = tree_value_text(tree_find_child(term, "type"));
  // With T = 1e-10 s, a "float" value of 5e-12 becomes 0.05 UI. A term of another type, or with no
  // type, is taken as already being in UI.
  return type && str_icmp(type, "float") == 0 ? v / T : v;
}

// A frequency term in Hz: its first value, from cycles per UI when its "type" is "ui".
double term_hz(tnode *term, double T) {
  const double v = finite_number(term);
  const char *type = tree_value_text(tree_find_child(term, "type"));
  // With T = 1e-10 s, a "ui" value of 0.01 cycles per UI becomes 1e8 Hz; other types pass through
  // as Hz.
  return type && str_icmp(type, "ui") == 0 ? v / T : v;
}

// Sets the entry's "delay" (created when missing) to the number.
void set_delay(tnode *stimulus, double value) {
  const std::string text = number_text(num_format(), value);
  if (tnode *delay = child_or_add(stimulus, "delay")) tree_set_value(delay, text.c_str());
}

// Moves item from its list to dest; false when it cannot be unlinked.
bool move_item(tnode *from, tnode *item, tnode *dest) {
  // The owner is checked first because the item must leave its old list before it joins another; a
  // node must not hang in two lists.
  if (obj_owner(item) != from) return false;
  tree_replace(from, item, nullptr);
  tree_add_node(dest, item);
  return true;
}

}  // namespace

rng *node_rng(tnode *entry) {
  if (!entry) return nullptr;
  tnode *cursor = nullptr;
  // The generator is looked up among the entry's own values, and the tag tells it from other user
  // data. Finding it again lets successive calls continue one random sequence instead of
  // restarting from the seed.
  for (tnode *value = tree_first_value(entry, &cursor); value; value = tree_next_value(&cursor))
    if (obj_kind(value) == kNodeUserdata && tree_userdata_tag(value) == kNodeRngTag)
      return static_cast<rng *>(tree_userdata(value));
  obj_owned<rng> generator(rng_new_seed(sat_i32(finite_number(entry))));
  if (!generator) return nullptr;
  const int32_t before = tree_child_count(entry);
  tree_add_userdata(entry, generator.get(), obj_release);
  // An unchanged count means the atom was not attached, so the generator is still owned here and
  // is freed on return.
  if (tree_child_count(entry) == before) return nullptr;
  // The atom was just appended, so it is the tail; without the tag the next call would not
  // recognise it and would add a second generator.
  tree_set_userdata_tag(tree_tail(entry), kNodeRngTag);
  // Ownership passes to the atom, which was given obj_release for it; the caller gets a borrowed
  // pointer.
  return generator.release();
}

int stim_randseed(tnode *rand) {
  tnode *randseed = control(rand, "randseed");
  if (!rand || !randseed) return 0;
  const double range =
      tree_find_child(randseed, "range") ? child_number(randseed, "range") : kRandSeedRange;
  const double u = rng_uniform(node_rng(randseed));
  // The product is cut to an integer: u = 0.25 with the default range gives seed 25000. Each
  // further "rand" entry takes the next draw, so seeds depend on the order of the calls.
  const long seed = static_cast<long>(sat_i64(u * range));
  Text text(str_printf("%ld", seed));
  if (tnode *entry = child_or_add(rand, "seed")) tree_set_value(entry, text.c_str());
  msg_report(log_of(rand), "INFO",
             " cntrls->randseed directive found; setting random seed for tx '%s' to '%ld'",
             name_of(stim_source_node(rand)), seed);
  return 1;
}

int stim_worstpattern(tnode *stimulus) {
  tnode *worst = control(stimulus, "worstpattern");
  if (!stimulus || !worst || tree_find_child(worst, "done")) return 0;
  // The marker is set before the work, so a failed attempt is not repeated for the next source.
  child_or_add(worst, "done");
  tnode *log = log_of(stimulus);
  msg_report(log, "INFO", " 'worstpattern' directive ; setting worst pattern..");
  tnode *controls = options_controls(stimulus);
  // The controls are shared by the whole channel, so removing them here also affects the sources
  // handled later.
  for (const char *name : {"autobadxtalk", "alignxtalk", "randdelay"})
    remove_children(controls, name);
  const double tol = child_number(worst, "tol");
  const int peakalign = tree_find_child(worst, "peakalign") ? 1 : 0;
  const double lenf = tree_find_child(worst, "preamblelenf") ? child_number(worst, "preamblelenf")
                                                             : kWorstPreambleFactor;
  tlmx *offsets_out = nullptr, *preamble_out = nullptr;
  obj_owned<tlmx> pattern(
      stim_worst_bits(stimulus, &offsets_out, peakalign, tol, lenf, &preamble_out));
  // Both outputs are taken over before the early return below, so they are released even when no
  // pattern came back.
  obj_owned<tlmx> offsets(offsets_out), preamble(preamble_out);
  void **records = stim_tx_array(stimulus);
  if (!pattern || !records) return 0;
  // When there is a preamble matrix it is what the sources play; the bare pattern is the fallback.
  tlmx *bits = preamble ? preamble.get() : pattern.get();
  // Offsets count time steps, and the delay needs seconds: an offset of 12 with a step of 1e-12 s
  // gives 1.2e-11 s.
  const double dt = stim_chan_dt(stimulus);
  const char *format = precision_format(stimulus);
  // Column i belongs to the record in slot i. The record array ends at a null pointer, and the
  // column bound guards against more records than columns.
  for (int32_t i = 0; records[i] && i < pattern->cols; ++i) {
    tnode *source = stim_record_source(records[i]);
    tnode *source_stimulus = child_or_add(source, "stimulus");
    if (!source_stimulus) continue;
    // The old symbol sources go first, so that the new bit list does not compete with them.
    remove_children(source_stimulus, "bits");
    remove_children(source_stimulus, "rand");
    obj_owned<tnode> list(tree_new_list("bits"));
    if (!list) continue;
    // A column holding 1, 0, -1 yields the list "1 0 ..", since negative cells are skipped and the
    // closing ".." makes it repeat.
    for (int64_t row = 0; row < bits->rows; ++row) {
      const double bit = tlmx_at(bits, row, i);
      if (bit < 0.0) continue;  // no bit: a shorter column's padding
      Text text(str_printf("%ld", static_cast<long>(sat_i64(bit))));
      tree_add_string(list.get(), text.c_str());
    }
    tree_add_string(list.get(), "..");
    tree_add_node(source_stimulus, list.release());
    // An existing first value stays in force; the offset follows it.
    if (tnode *delay = child_or_add(source_stimulus, "delay"))
      tree_add_string(delay, number_text(format, tlmx_at(offsets.get(), i, 0) * dt).c_str());
  }
  if (const char *path = tree_value_text(tree_find_child(worst, "file")))
    tlmx_write(pattern.get(), path, "w");
  // This file gets the bits actually played, so without a preamble it equals the one above.
  if (const char *path = tree_value_text(tree_find_child(worst, "preplusworst_file")))
    tlmx_write(bits, path, "w");
  return 1;
}

int stim_randdelay(tnode *stimulus) {
  // The call that sets the patterns stops here, leaving the delays just written alone. Later calls
  // get 0 from it because of the marker, and are stopped by the "worstpattern" check below
  // instead.
  if (!stimulus || stim_worstpattern(stimulus)) return 0;
  for (const char *name : {"autobadxtalk", "alignxtalk", "worstpattern"})
    if (control(stimulus, name)) return 0;
  tnode *randdelay = control(stimulus, "randdelay");
  if (!randdelay) return 0;
  tnode *source = stim_source_node(stimulus);
  const double range =
      tree_find_child(randdelay, "range") ? child_number(randdelay, "range") : source_bitp(source);
  const double u = rng_uniform(node_rng(randdelay));
  const double delay = u * range;
  set_delay(stimulus, delay);
  msg_report(log_of(stimulus), "INFO",
             " cntrls->randdelay directive found; setting random delay for tx '%s' to '%s'",
             name_of(source), number_text(num_format(), delay).c_str());
  return 1;
}

int stim_rand_delay(tnode *stimulus) {
  if (!stimulus || control(stimulus, "autobadxtalk")) return 0;
  tnode *global = control(stimulus, "delay");
  tnode *own = tree_find_child(stimulus, "delay");
  tnode *entry = nullptr;
  // "useglobal" outranks the stimulus's own delay; otherwise the own entry wins, even when it is a
  // plain delay that ends the search.
  if (global && tree_find_child(global, "useglobal")) {
    entry = global;
  } else if (own) {
    if (!tree_find_child(own, "rand")) return 0;  // a plain delay is left alone
    entry = own;
  } else if (global) {
    entry = global;
    if (!child_or_add(global, "rand")) return 0;
  } else {
    return 0;
  }
  tnode *source = stim_source_node(stimulus);
  double D = finite_number(entry);
  if (D == 0.0) D = source_bitp(source);
  // The seed is a local copy, so what the generator writes back does not reach the tree.
  int32_t seed = sat_i32(static_cast<double>(child_i64(tree_find_child(entry, "rand"), "seed")));
  const double u = rand_uniform_shuffled(&seed);
  // Maps the draw onto a range centred on zero: with D = 1e-10 s, u = 0.75 gives 5e-11 and u =
  // 0.25 gives -5e-11. Negative results are removed later by stim_shift_delays.
  const double delay = 2.0 * D * u - D;
  // Written to the stimulus even when the range came from the controls, so the shared entry keeps
  // its range for the next source.
  set_delay(stimulus, delay);
  msg_report(log_of(stimulus), "INFO", " randomly generated delay '%s' applied to driver '%s'",
             number_text(num_format(), delay).c_str(), name_of(source));
  return 1;
}

int stim_shift_delays(void *node) {
  if (!node) return 0;
  std::vector<tnode *> stimuli;
  for (tnode *source : sources_of(node))
    if (tnode *stimulus = tree_find_child(source, "stimulus")) stimuli.push_back(stimulus);
  // Every random delay must be drawn before the minimum is taken, or a later draw could still end
  // up negative.
  for (tnode *stimulus : stimuli) stim_rand_delay(stimulus);
  double minimum = 0.0;
  bool found = false;
  for (tnode *stimulus : stimuli) {
    tnode *delay = tree_find_child(stimulus, "delay");
    if (!tree_value_text(delay)) continue;
    const double value = finite_number(delay);
    if (!found || value < minimum) minimum = value;
    found = true;
  }
  if (!(minimum < 0.0)) return 1;
  msg_report(log_of(node), "INFO",
             " a negative minimum delay of '%s' is detected; all the drivers will be offset with "
             "this delay",
             number_text(num_format(), minimum).c_str());
  // One shift for all keeps the spacing between drivers: -3e-11 and 1e-11 become 0 and 4e-11.
  for (tnode *stimulus : stimuli) set_delay(stimulus, child_number(stimulus, "delay") - minimum);
  return 1;
}

int64_t stim_move_rx_pj(void *node) {
  tnode *root = tree_root(node);
  if (!root || !control(root, "model_rxpj_as_txpj")) return 0;
  tnode *source = primary_source(root);
  tnode *stimulus = tree_find_child(source, "stimulus");
  if (!stimulus) return 0;
  // Items are gathered first and moved afterwards, because unlinking one during the walk would
  // disturb the cursor. The holding list is stored too, since "pjit" hangs on the root and the
  // others on "pjlist".
  std::vector<std::pair<tnode *, tnode *>> items;  // (list holding it, item)
  if (tnode *pjit = tree_find_child(root, "pjit")) items.emplace_back(root, pjit);
  tnode *pjlist = tree_find_child(root, "pjlist");
  tnode *cursor = nullptr;
  for (tnode *item = tree_first_sublist(pjlist, &cursor); item; item = tree_next_sublist(&cursor))
    items.emplace_back(pjlist, item);
  if (items.empty()) return 0;
  tnode *dest = child_or_add(stimulus, "pjlist");
  if (!dest) return 0;
  int64_t moved = 0;
  for (auto [from, item] : items) {
    // An item that cannot be unlinked stays where it is and is not counted.
    if (!move_item(from, item, dest)) continue;
    ++moved;
    msg_report(log_of(root), "INFO", " moving rx '%s' pj '%s' to tx '%s'", name_of(root),
               name_of(item), name_of(source));
  }
  return moved;
}

int stim_ami_jitter(tnode *stimulus) {
  if (!stimulus) return 0;
  tnode *log = log_of(stimulus);
  if (control(stimulus, "AMIJitterNoiseOff")) {
    msg_report(log, "WARNING",
               "AMIJitterNoiseOff directive found - jitter/noise parameters from ami model will "
               "be ignored");
    return 0;
  }
  TxModel tx;
  if (!tx_model_of(stimulus, &tx)) return 0;
  const char *model = name_of(tx.model);
  if (tnode *dcd = tree_find(tx.reserved, "tx_dcd")) {
    const double v = term_ui(dcd, tx.T);
    if (v != 0.0) {
      msg_report(log, "INFO", " Found %s in ami model '%s'; implementing in tx bit stream",
                 name_of(dcd), model);
      bitgen_add_dcd(tx.gen, v);
      // Only a warning: both distortions stay in force.
      if (tree_find_child(stimulus, "dcd"))
        msg_report(log, "WARNING", " '%s' has '%s' and '%s'; may be duplicating...",
                   name_of(stim_source_node(stimulus)), "tx_dcd", "dcd");
    }
  }
  tnode *sj = tree_find(tx.reserved, "tx_sj");
  tnode *sj_frequency = tree_find(tx.reserved, "Tx_Sj_Frequency");
  if (sj && sj_frequency) {
    const double amplitude = term_ui(sj, tx.T);
    const double f = term_hz(sj_frequency, tx.T);
    // A tone needs both a positive frequency and a positive amplitude; otherwise it is dropped
    // without a message.
    if (f > 0.0 && amplitude > 0.0) {
      msg_report(log, "INFO", " Found %s in ami model '%s'; implementing in tx bit stream",
                 name_of(sj), model);
      const char *format = precision_format(stimulus);
      // Unlike the distortion above, the tone becomes a "pjlist" item of the stimulus, so it must
      // be added before that list is read. An amplitude of 0.05 UI at 1e8 Hz gives an item with
      // those "ui" and "freq" values.
      const std::string text = "(ami_tx_sj (ui " + number_text(format, amplitude) + ")(freq " +
                               number_text(format, f) + "))";
      tnode *item = tree_parse(text.c_str());
      // The parsed item belongs to this function until a list takes it, hence the release when no
      // list can be made.
      tnode *pjlist = item ? child_or_add(stimulus, "pjlist") : nullptr;
      if (pjlist)
        tree_add_node(pjlist, item);
      else
        obj_release(item);
    }
  }
  stim_ami_rj_dj(stimulus);
  return 1;
}

int stim_ami_rj_dj(tnode *stimulus) {
  TxModel tx;
  if (!stimulus || !tx_model_of(stimulus, &tx)) return 0;
  tnode *source = stim_source_node(stimulus);
  tnode *rj = tree_find(tx.reserved, "tx_rj");
  if (rj && control(stimulus, "no_bitgen_tx_rj") && source == primary_source(stimulus))
    rj = nullptr;
  tnode *dj = tree_find(tx.reserved, "tx_dj");
  if (!rj && !dj) return 0;
  // A missing term counts as zero, so one distribution serves either term alone or both.
  const double rj_ui = rj ? term_ui(rj, tx.T) : 0.0;
  const double dj_ui = dj ? term_ui(dj, tx.T) : 0.0;
  tnode *log = log_of(stimulus);
  const char *model = name_of(tx.model);
  for (tnode *term : {rj, dj})
    if (term)
      msg_report(log, "INFO", "Found '%s' in ami model '%s'; implementing in bit stream",
                 name_of(term), model);
  if (tree_find_child(stimulus, "bitgen_jit"))
    msg_report(log, "WARNING",
               "'%s' found in  '%s'; the ami model also has similar item; may be duplication...",
               "bitgen_jit", name_of(source));
  tnode *settings = control(stimulus, "bitgen_tx_rj");
  const double sdfact_value = child_number(settings, "sdfact");
  const double sdfact = sdfact_value > 0.0 ? sdfact_value : kTxRjSdfact;
  const int64_t points_value = child_i64(settings, "pts");
  const long points = static_cast<long>(points_value > 0 ? points_value : kTxRjPoints);
  const char *format = precision_format(stimulus);
  // The deterministic part is a total width split evenly about zero: 0.1 UI with 0.01 UI of random
  // jitter gives "DjRj -0.05 0.05 0.01".
  Text text(str_printf("(amis (bitgen_jit (Format DjRj %s %s %s) (pts %ld)(sdfact %lg)))",
                       number_text(format, -dj_ui / 2.0).c_str(),
                       number_text(format, dj_ui / 2.0).c_str(), number_text(format, rj_ui).c_str(),
                       points, sdfact));
  // The parsed entry is temporary and is freed on return; it does not join the stimulus.
  obj_owned<tnode> entry(tree_parse(text.c_str()));
  const int added = bitgen_add_pdf(tx.gen, entry.get(), 0);
  msg_report(log, "INFO", "tx %s ami rj and dj are implemented as a clock in bitgen",
             name_of(source));
  return added;
}
