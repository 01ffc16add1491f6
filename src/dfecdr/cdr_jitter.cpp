/*
 * Turns tone settings into a list of sine tones and, at each tick, turns their sum into whole
 * phase steps added to the UI length. The parsers gather a tone in UI units, add_tone rescales it
 * and cdr_add_tone appends it to the list headed by cdr->tones. cdr_apply_jitter evaluates that
 * list, or an installed source, and passes on only the change, remembered in jitter_prev and
 * jitter_carry. It must run after the tick has reset ui_len to res, since it adds to that length.
 */
#include "dfecdr/cdr_jitter.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "dfecdr/ptree.h"
#include "dfecdr/util.h"
#include "foundation/sat.h"

namespace {

// 2 pi as the tones have always taken it.
constexpr double kTwoPi = 44.0 / 7.0;

bool starts_with(const char *text, const char *prefix) {
  return text != nullptr && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Rescales from UI to phase steps: with res 100, 0.01 cycles per UI become 0.0001 cycles per step
// and 0.2 UI become 20 steps.
void add_tone(cdr_state *cdr, double cycles_per_ui, double amp_ui, double phase) {
  cdr_add_tone(cdr, cycles_per_ui / cdr->res, amp_ui * cdr->res, phase);
}

// Reads one tone's sub-lists; later sub-entries of a kind override earlier ones.
void parse_tone_entry(cdr_state *cdr, const ptree_node *entry) {
  double cycles_per_ui = 0.0, amp_ui = 0.0, phase = 0.0;
  for (const ptree_node *sub = ptree_first_named(entry); sub != nullptr; sub = ptree_next_named(sub)) {
    const char *name = ptree_name(sub);
    double value;
    if (!util_read_real(ptree_value(sub), &value)) continue;  // missing or not finite
    if (std::strcmp(name, "cycperui") == 0) cycles_per_ui = value;
    else if (starts_with(name, "freq")) cycles_per_ui = value * cdr->bit_time;
    else if (std::strcmp(name, "ui") == 0) amp_ui = value;
    else if (std::strcmp(name, "ph") == 0) phase = value;
  }
  // An entry without a usable "ui" value keeps amplitude 0 and so leaves the list empty if it was,
  // which keeps cdr_apply_jitter idle.
  if (amp_ui != 0.0) add_tone(cdr, cycles_per_ui, amp_ui, phase);
}

}  // namespace

jit_tone *tone_list_add(jit_tone *list, double freq, double amp, double phase) {
  auto *tone = static_cast<jit_tone *>(std::calloc(1, sizeof(jit_tone)));
  if (tone == nullptr) return list;
  tone->freq = freq;
  tone->amp = amp;
  tone->phase = phase;
  if (list == nullptr) {
    tone->last = tone;
    return tone;
  }
  // Only the head's last pointer is maintained, so an append must go through the head; it then
  // needs no walk.
  jit_tone *last = list->last != nullptr ? list->last : list;
  last->next = tone;
  tone->prev = last;
  list->last = tone;
  return list;
}

double tone_list_value(const jit_tone *list, double k) {
  double sum = 0.0;
  for (const jit_tone *t = list; t != nullptr; t = t->next)
    sum += t->amp * std::sin(t->freq * kTwoPi * k + t->phase);
  return sum;
}

void tone_list_free(jit_tone *list) {
  while (list != nullptr) {
    jit_tone *next = list->next;
    std::free(list);
    list = next;
  }
}

int cdr_add_tone(cdr_state *cdr, double freq, double amp, double phase) {
  if (cdr == nullptr) return 0;
  // tone_list_add returns the same head whether or not it could allocate, so success is recognised
  // by a changed tail.
  const jit_tone *before = cdr->tones != nullptr ? cdr->tones->last : nullptr;
  cdr->tones = tone_list_add(cdr->tones, freq, amp, phase);
  return cdr->tones != nullptr && cdr->tones->last != before ? 1 : 0;
}

double cdr_tones_value_at(const cdr_state *cdr, double t) {
  if (cdr == nullptr) return 0.0;
  return tone_list_value(cdr->tones, std::trunc(t / cdr->phase_step));
}

int cdr_set_jitter_source(cdr_state *cdr, void *user, void (*free_fn)(void *),
                          double (*value_fn)(void *, double)) {
  if (cdr == nullptr) return 0;
  // The CDR owns the source it holds: one that is replaced is released, not lost.
  if (cdr->jitter_user != nullptr && cdr->jitter_free != nullptr && cdr->jitter_user != user)
    cdr->jitter_free(cdr->jitter_user);
  // jitter_prev and jitter_carry are kept, so the next tick applies the step from the old source's
  // last value to the new one's.
  cdr->jitter_user = user;
  cdr->jitter_free = free_fn;
  cdr->jitter_value = value_fn;
  return 1;
}

int cdr_apply_jitter(cdr_state *cdr, int64_t k) {
  // An installed source is consulted only while the tone list is non-empty.
  if (cdr == nullptr || cdr->tones == nullptr || cdr->jitter_off) return 0;
  const double j = (cdr->jitter_user != nullptr && cdr->jitter_value != nullptr)
                       ? cdr->jitter_value(cdr->jitter_user, k * cdr->phase_step)
                       : tone_list_value(cdr->tones, static_cast<double>(k));
  // Displacements of 0.6 and then 1.3 give d = 0.6 (0 steps, carry 0.6) and d = 1.3 - 0.6 + 0.6 =
  // 1.3 (1 step, carry 0.3), so rounding errors do not build up.
  const double d = j - cdr->jitter_prev + cdr->jitter_carry;
  if (!std::isfinite(d)) return 0;  // a broken source must not poison the carry or the UI
  cdr->jitter_prev = j;
  const double whole = std::trunc(d);
  cdr->ui_len = sat_add64(cdr->ui_len, sat_i64(whole));
  cdr->jitter_carry = d - whole;
  return 1;
}

int cdr_parse_tone(cdr_state *cdr, const ptree_node *entry) {
  if (cdr == nullptr || entry == nullptr) return 0;
  parse_tone_entry(cdr, entry);
  return 1;
}

int cdr_parse_tone_list(cdr_state *cdr, const ptree_node *entry) {
  if (cdr == nullptr || entry == nullptr) return 0;
  for (const ptree_node *sub = ptree_first_named(entry); sub != nullptr; sub = ptree_next_named(sub))
    parse_tone_entry(cdr, sub);
  return 1;
}

int cdr_parse_sj_tone(cdr_state *cdr, const ptree_node *entry) {
  if (cdr == nullptr || entry == nullptr) return 0;
  // The entry's first child is skipped; the two values are the children after it.
  const ptree_node *first = ptree_next(ptree_first_child(entry));
  const ptree_node *second = ptree_next(first);
  double cycles_per_ui, amp_ui;
  if (!util_read_real(ptree_text(first), &cycles_per_ui) || !util_read_real(ptree_text(second), &amp_ui)) return 0;
  if (starts_with(ptree_name(entry), "sjf")) cycles_per_ui *= cdr->bit_time;
  add_tone(cdr, cycles_per_ui, amp_ui, 0.0);
  return 1;
}
