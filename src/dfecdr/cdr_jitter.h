// Jitter tones of the CDR: a list of sine tones whose sum is a phase displacement in phase steps.
// At every tick the change of that displacement since the previous tick lengthens or shortens the
// UI that starts there, fractions carried forward. An external jitter source (a value function of
// time) can take the tones' place.
#pragma once

#include <cstdint>

#include "dfecdr/cdr.h"

// One tone, a node of a doubly linked list owned by the CDR.
struct jit_tone {
  double freq;     // cycles per phase step
  double amp;      // phase steps
  double phase;    // rad
  jit_tone *next;  // following tone
  jit_tone *prev;  // preceding tone
  jit_tone *last;  // kept in the first node: the last node of the list
};

// Appends a tone; a NULL list becomes the new tone. Returns the list (unchanged on allocation
// failure).
jit_tone *tone_list_add(jit_tone *list, double freq, double amp, double phase);
// Sum over the tones of amp * sin(freq * 44/7 * k + phase) at phase step k; 0 for an empty list.
double tone_list_value(const jit_tone *list, double k);
// Frees every tone of the list.
void tone_list_free(jit_tone *list);

// Appends a tone to the CDR's list: freq in cycles per phase step, amp in phase steps, phase in
// rad. 1, 0 for NULL or when the tone cannot be allocated.
int cdr_add_tone(cdr_state *cdr, double freq, double amp, double phase);

// tone_list_value of the CDR's tones at k = trunc(t / phase_step), t in s; 0.0 for NULL. Other
// components install it as the value function of an external source that includes these tones.
double cdr_tones_value_at(const cdr_state *cdr, double t);

// Installs an external jitter source: value_fn(user, t in s) gives phase steps, free_fn(user)
// runs when the source is replaced by another or when the CDR is freed. 1, 0 for NULL.
int cdr_set_jitter_source(cdr_state *cdr, void *user, void (*free_fn)(void *),
                          double (*value_fn)(void *, double));

// Applies the displacement at the tick k to the UI starting there (only when at least one tone
// exists and jitter is not off). 1 when applied, 0 otherwise.
int cdr_apply_jitter(cdr_state *cdr, int64_t k);

// One tone from a "pjit" / "sjit" entry: sub-lists "cycperui" (cycles per UI), "freq..." (Hz),
// "ui" (amplitude in UI) and "ph" (rad); a value that is not finite counts as missing; added
// when the amplitude is not 0. 1, 0 for NULL.
int cdr_parse_tone(cdr_state *cdr, const ptree_node *entry);
// Every named sub-list of a "pjlist" / "sjlist" entry as one tone. 1, 0 for NULL.
int cdr_parse_tone_list(cdr_state *cdr, const ptree_node *entry);
// A tone from any other entry whose name begins with "sj": first value the frequency in cycles per
// UI ("sjf...": Hz), second value the amplitude in UI; added when both are present and finite.
// 1 when added, else 0.
int cdr_parse_sj_tone(cdr_state *cdr, const ptree_node *entry);
