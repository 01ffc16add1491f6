// A read-only view of a sampler adaptation's window and decision state, for checks that must see
// more than the hand-out of `sampadapt_result` (the library's tests). Not part of any exported
// interface; taking a snapshot changes nothing.
#pragma once

#include <cstdint>

struct sampadapt;
struct sampadapt_links;

struct sampadapt_snapshot {
  int32_t step_kind;        // sampadapt_step_kind chosen at creation
  int64_t window_count;     // probes (or UIs) of the current window of a step
  int64_t probe_count;      // probe samples of the eye step's current cycle
  int64_t probes_seen;      // probes counted in all
  int64_t samples_seen;     // samples taken by the other steps
  int64_t accumulator;      // the step accumulator
  int64_t threshold_acc;    // the threshold accumulator of windowed votes
  int64_t voter_total;      // the plain voter's shared total
  int64_t decisions_made;   // decisions made
  int64_t decision_id;      // id of the latest decision (what a caller's last id is compared with)
  int stopped;              // 1: held or locked
  double metric;            // the latest metric
  double metric_at_stop;    // the metric when the record stopped, 0 before
  double signal_level;      // V, the eye's signal level at the latest decision
  int64_t level_count;      // centre samples in the level histogram this cycle
  int64_t decision_size;    // probes (or UIs) per decision
  int64_t voter_window;     // votes per voter window, 0 = none
  int64_t samples_per_ui;
};

// Fills *out from a kind-0 record. 1; 0 for NULL arguments or a record of the CDR-driven kind.
int sampadapt_snapshot_take(const sampadapt *s, sampadapt_snapshot *out);

// Puts links in place of the installed ones (NULL: none) and returns those it replaced, for checks
// that feed hand-made publications to the steps in a program whose own links are installed; the
// check puts the old links back when it is done. Guarded like the installation, but samplers
// running in other threads meanwhile would read either links: checks call it with none running.
const sampadapt_links *sampadapt_replace_links(const sampadapt_links *links);
