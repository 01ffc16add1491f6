#include "engine/hss_convert.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/hss_ami.h"
#include "engine/hss_ckt.h"
#include "engine/hss_config.h"
#include "engine/hss_exec.h"
#include "engine/hss_impl.h"
#include "foundation/num.h"
#include "foundation/obj.h"
#include "foundation/owned.h"
#include "foundation/root.h"
#include "foundation/str.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"

namespace {

using hss_impl::owner_of;

// Percent of a UI, millivolts: the units of the device commands.
constexpr double kPercent = 100.0;
constexpr double kMilli = 1000.0;
// Rates are given in Gbaud.
constexpr double kGiga = 1e9;
// The launch level that a scale of 1 stands for when the scale list names none.
constexpr double kDefaultScaleLevel = 0.5;

bool is_receiver(tnode *deck) { return str_icmp(tree_name(owner_of(deck)), "sources") != 0; }

bool has(tnode *deck, const char *name) { return hss_cmd_value(deck, name) != nullptr; }

// The first value of the stored command name read as a number; 0 when it is missing or is no
// finite number.
double number(tnode *deck, const char *name) {
  const double value = tree_value_number(hss_cmd_value(deck, name));
  return std::isfinite(value) ? value : 0.0;
}

// The positive rate that jitter is given at: "jitref" when above 0, else "baud"; 0 for neither.
double jitter_rate(tnode *deck) {
  const double jitref = number(deck, "jitref");
  if (jitref > 0.0) return jitref;
  const double baud = number(deck, "baud");
  return baud > 0.0 ? baud : 0.0;
}

// 1 when list holds text among its string values (exact).
bool holds(tnode *list, const char *text) {
  tnode *cursor = nullptr;
  for (const char *value = tree_first_string(list, &cursor); value;
       value = tree_next_string(&cursor))
    if (std::strcmp(value, text) == 0) return true;
  return false;
}

// Appends value, written with the precision format of the configuration that node belongs to,
// to list (which may still stand apart from the configuration), unless list already holds that
// text: the front end converts a configuration again after processing it again, and the second
// conversion must not add a second tone, scale or jitter term.
void add_number(tnode *list, double value, tnode *node) {
  if (!list || !std::isfinite(value)) return;
  text_owned text(str_printf(precision_format(tree_root(node)), value));
  if (text && !holds(list, text.get())) tree_add_string(list, text.get());
}

// Puts entry into list in the place of list's entry of the same name (exact), else at its end.
void put_entry(tnode *list, tnode *entry) {
  if (!list || !entry) {
    obj_release(entry);
    return;
  }
  tnode *cursor = nullptr;
  for (tnode *old = tree_first_sublist(list, &cursor); old; old = tree_next_sublist(&cursor))
    if (std::strcmp(tree_name(old), tree_name(entry)) == 0 &&
        tree_unlink_replace(list, old, entry, obj_release))
      return;
  tree_add_node(list, entry);
}

// The first value of list read as a number; 0 when it is missing or no finite number.
double list_number(tnode *list) {
  const double value = tree_value_number(list);
  return std::isfinite(value) ? value : 0.0;
}

// The deck's tones appended (as copies) to the list at path below target, made when there are
// tones.
void add_tones(tnode *target, const char *path, const char *path2, tnode *deck) {
  obj_owned<tnode> tones(hss_sj_tones(deck));
  if (!tones || !tree_value_count(tones.get())) return;
  target = tree_get_or_add_pathv(target, path, path2, nullptr);
  if (!target) return;
  tnode *cursor = nullptr;
  for (tnode *tone = tree_first_sublist(tones.get(), &cursor); tone;
       tone = tree_next_sublist(&cursor))
    put_entry(target, tree_copy(tone));
}

// A copy of "amiins"/<deck name> appended to target as "ami".
void add_ami(tnode *root, tnode *deck, tnode *target) {
  tnode *entry = tree_find_path(tree_find_path(root, "amiins"), tree_name(deck));
  if (!entry || !target) return;
  tnode *copy = tree_copy(entry);
  if (!copy) return;
  tree_set_name(copy, "ami");
  put_entry(target, copy);
}

void receiver_tarvik(tnode *root, tnode *deck, tnode *target) {
  const double rj = hss_rj_ui(deck);
  if (rj > 0.0 && !(list_number(tree_find_path(target, "rj")) > 0.0))
    add_number(tree_get_or_add(target, "rj"), rj / kPercent, deck);
  if (!tree_find_child(target, "anvga")) {
    if (tnode *anvga = hss_cmd_value(deck, "anvga")) {
      tnode *list = tree_get_or_add(target, "anvga");
      tnode *cursor = nullptr;
      for (const char *text = tree_first_string(anvga, &cursor); text;
           text = tree_next_string(&cursor)) {
        // Every step, equal ones too: the list is only filled when the tree had none.
        const double value = num_parse(text) / kMilli;
        if (!std::isfinite(value)) continue;
        text_owned step(str_printf(precision_format(tree_root(deck)), value));
        if (step) tree_add_string(list, step.get());
      }
    }
  }
  add_tones(target, "pjlist", nullptr, deck);
  add_ami(root, deck, target);
}

void transmitter_tarvik(tnode *root, tnode *deck, tnode *target) {
  add_ami(root, deck, target);
  add_tones(target, "stimulus", "pjlist", deck);
  const double txlev = number(deck, "txlev");
  if (txlev != 0.0) {
    double level = txlev / kMilli;
    const double txlevk = number(deck, "txlevk");
    if (txlevk != 0.0) level *= txlevk;
    tnode *scale = tree_get_or_add_pathv(target, "impfile", "scale", nullptr);
    double reference = list_number(tree_find_child(scale, "txlev"));
    if (!(reference > 0.0)) reference = kDefaultScaleLevel;
    add_number(scale, level / reference, deck);
  }
  const double rj = hss_rj_ui(deck);
  if (!(list_number(tree_find_child(target, "rj")) > 0.0) && rj > 0.0)
    add_number(tree_get_or_add(target, "rj"), rj / kPercent, deck);
  if (has(deck, "txdcd"))
    add_number(tree_get_or_add_pathv(target, "stimulus", "dcd", nullptr),
               number(deck, "txdcd") / kPercent, deck);
}

// New list name holding the pairs of list (a stored command of deck) with every frequency (the
// first value of a pair) multiplied by factor and every amplitude as it stands.
tnode *scaled_pairs(tnode *deck, tnode *list, const char *name, double factor) {
  obj_owned<tnode> scaled(tree_new_list(name));
  if (!scaled) return nullptr;
  tnode *cursor = nullptr;
  bool frequency = true;
  for (const char *text = tree_first_string(list, &cursor); text;
       text = tree_next_string(&cursor), frequency = !frequency) {
    if (!frequency) {
      tree_add_string(scaled.get(), text);
      continue;
    }
    const double value = num_parse(text) * factor;
    // A frequency that is no finite number ends the tones.
    if (!std::isfinite(value)) break;
    text_owned formatted(str_printf(precision_format(tree_root(deck)), value));
    if (!formatted) return nullptr;
    tree_add_string(scaled.get(), formatted.get());
  }
  return scaled.release();
}

// The tone list of the deck before rate scaling: a copy of "sj" or of the side's own list, or
// the side's frequency list turned into cycles per UI. NULL without tones.
tnode *tone_source(tnode *deck, const char *own, const char *by_frequency) {
  if (tnode *sj = hss_cmd_value(deck, "sj")) {
    tnode *copy = tree_copy(sj);
    if (copy) tree_set_name(copy, own);
    return copy;
  }
  if (tnode *list = hss_cmd_value(deck, own)) return tree_copy(list);
  tnode *hz = hss_cmd_value(deck, by_frequency);
  if (!hz) return nullptr;
  const double rate = jitter_rate(deck);
  if (!(rate > 0.0)) return nullptr;
  return scaled_pairs(deck, hz, own, 1.0 / (rate * kGiga));
}

}  // namespace

double hss_rj_ui(tnode *deck) {
  const double baud = number(deck, "baud");
  if (!(baud > 0.0)) return 0.0;
  double rate = has(deck, "jitrefrj") ? number(deck, "jitrefrj") : jitter_rate(deck);
  if (!(rate > 0.0)) rate = baud;
  const char *own = is_receiver(deck) ? "rjrx" : "rjtx";
  const double jitter = has(deck, "rj") ? number(deck, "rj") : number(deck, own);
  const double ui = jitter * rate / baud;
  return std::isfinite(ui) ? ui : 0.0;
}

tnode *hss_sj_tones(tnode *deck) {
  const bool receiver = is_receiver(deck);
  const char *own = receiver ? "sjrx" : "sjtx";
  obj_owned<tnode> tones(tree_new_list("tones"));
  if (!tones) return nullptr;
  obj_owned<tnode> source(tone_source(deck, own, receiver ? "sjrxf" : "sjtxf"));
  if (!source) return tones.release();
  const double rate = jitter_rate(deck);
  if (rate > 0.0) {
    const double baud = number(deck, "baud");
    // Cycles per UI of the jitter rate are rescaled to the baud, which must be known.
    if (!(baud > 0.0)) return tones.release();
    source.reset(scaled_pairs(deck, source.get(), own, rate / baud));
    if (!source) return nullptr;
  }
  tnode *cursor = nullptr;
  int64_t index = 0;
  for (const char *frequency = tree_first_string(source.get(), &cursor); frequency;
       frequency = tree_next_string(&cursor)) {
    const char *amplitude = tree_next_string(&cursor);
    if (!amplitude) break;
    const double amplitude_ui = num_parse(amplitude) / kPercent;
    // A tone whose frequency or amplitude is no finite number is left out.
    if (!std::isfinite(num_parse(frequency)) || !std::isfinite(amplitude_ui)) continue;
    const std::string name = std::string(own) + std::to_string(index++);
    tnode *tone = tree_get_or_add(tones.get(), name.c_str());
    tree_add_child_value(tone, "cycperui", frequency);
    add_number(tree_get_or_add(tone, "ui"), amplitude_ui, deck);
  }
  return tones.release();
}

int hss_convert(tnode *config) {
  tnode *root = tree_root(config);
  if (!root) return 0;
  tnode *sources = tree_find_path(root, "sources");
  tnode *ui = tree_get_or_add(root, "ui");
  const double rj = hss_rj_ui(root);
  if (rj > 0.0) add_number(tree_get_or_add(ui, "rj"), rj, root);
  tnode *cursor = nullptr;
  for (tnode *source = tree_first_sublist(sources, &cursor); source;
       source = tree_next_sublist(&cursor)) {
    tnode *entry = tree_get_or_add_pathv(ui, "sources", tree_name(source), nullptr);
    const double dcd = number(source, "txdcd");
    if (dcd > 0.0) add_number(tree_get_or_add(entry, "dcd"), dcd, root);
  }
  hss_ami_models_all(root);
  hss_templates_all(root);
  tnode *tarvik = tree_get_or_add(root, "tarvik");
  receiver_tarvik(root, root, tarvik);
  cursor = nullptr;
  for (tnode *source = tree_first_sublist(sources, &cursor); source;
       source = tree_next_sublist(&cursor))
    transmitter_tarvik(root, source,
                       tree_get_or_add_pathv(tarvik, "sources", tree_name(source), nullptr));
  return 1;
}
