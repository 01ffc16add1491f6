/*
 * Runs a channel system through time in blocks of fixed length. For every block index the loop
 * enters each channel's directory and produces that channel's source samples. Transmitter models,
 * filters or convolvers, a sum and receiver models then turn them into the received block in
 * `head.block`. Recording passes that block on to the eyes, rings and files. The steps share
 * `chan_state`: its `block_start` is the absolute index of the block's first sample and moves on
 * only after recording. A probe or repeater reads the block its upstream channel has just left, so
 * the upstream channel must run first within each index.
 */
#include "engine/chan_block.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "engine/ami_host.h"
#include "engine/eye_params.h"
#include "engine/rptr_pulse.h"
#include "engine/xtalk_align.h"
#include "engine/chan_steps.h"
#include "engine/chan_tree.h"
#include "engine/chan_tree_impl.h"
#include "engine/chan_visit.h"
#include "engine/step_sim.h"
#include "engine/train_glue.h"
#include "foundation/files.h"
#include "foundation/list.h"
#include "foundation/log.h"
#include "foundation/obj.h"
#include "foundation/owned.h"
#include "foundation/path.h"
#include "foundation/root.h"
#include "foundation/sat.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "foundation/tree_text.h"
#include "numerics/blkconv.h"
#include "numerics/blkflt.h"
#include "numerics/ring.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_access.h"
#include "numerics/tlmx_text.h"
#include "stateye/eye_acc.h"
#include "stateye/eye_results.h"
#include "stimulus/bitgen.h"

namespace {

using engine_impl::name_of;
using engine_impl::controls_of;
using engine_impl::format_double;
using engine_impl::root_log;
using engine_impl::value_integer;

// Seconds of run time after which the percent-done lines are logged whatever "log_perf" says.
constexpr double kPerfLogAfter = 60.0;
// Width of a waveform record the stack holds; wider ones (many sources) use the heap.
constexpr int64_t kStackRecord = 32;

// What `chan_sim_block_all` hands every channel of the visit. A record rather than a list, so
// that a block allocates nothing.
struct blksim_msg {
  int64_t index;        // block index
  int log_progress;     // percent-done lines wanted
  int64_t interval;     // samples between percent-done lines
  tnode *record_node;   // "wavecnt" "incsrc" entry, or NULL
};

// Run time: the seconds the run had taken when the block loop started, and the loop's own clock,
// so that a block reads the time without touching the tree.
struct run_clock {
  double at_start = 0.0;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  double seconds() const {
    return at_start +
           std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
};
// Set by `chan_run_blocks` for the length of its loop and null outside it, when `run_seconds` asks
// `stats_time` instead. It points at a local variable of that function, so it must be put back
// before the function returns.
thread_local run_clock *g_clock = nullptr;

double run_seconds(tnode *node) { return g_clock ? g_clock->seconds() : stats_time(node, 1); }

tnode *channel_of(chan_state *s) { return static_cast<tnode *>(obj_owner(s)); }

// A 0 from `chan_sim_block` goes straight back to the visit and ends it, so no later channel works
// on a stale upstream block.
int blksim_visit(tnode *channel, void *data) {
  auto *msg = static_cast<blksim_msg *>(data);
  if (!msg) return 0;
  return chan_sim_block(channel, msg->index, msg->log_progress, msg->interval, msg->record_node);
}

// The source node of a record, for its file names.
const char *source_name(chan_tx *t) { return name_of(chan_source_node(t)); }

// The file of an entry named name under the record's root, declared (mode "w") on first use.
FILE *dump_file(tnode *node, const char *name) {
  tnode *entry = files_entry(node, name);
  if (!entry) entry = file_declare(tree_root(node), name, name, "w", 0);
  return entry ? file_fp(entry) : nullptr;
}

void write_pair(FILE *f, double a, double b) {
  if (!f) return;
  const char *format = num_format();
  // The temporary strings live until the end of the full expression, so both `c_str` pointers stay
  // valid during the print.
  std::fprintf(f, "%s\t%s\n", format_double(format, a).c_str(), format_double(format, b).c_str());
  // Flushed after each pair, so the file is complete up to the last sample if the run stops early.
  std::fflush(f);
}

// The library name of a model item without directory and extension, "unknown" without one.
std::string library_stem(tnode *item) {
  const char *name = tree_name(item);
  if (!name || !*name) return "unknown";
  // Cuts at the first dot, not the last: "lib/rx.v2.so" becomes "rx.v2.so" and then "rx". A name
  // such as ".so" leaves nothing and gives "unknown".
  std::string stem(name);
  const size_t slash = stem.find_last_of("/\\");
  if (slash != std::string::npos) stem.erase(0, slash + 1);
  const size_t dot = stem.find('.');
  if (dot != std::string::npos) stem.erase(dot);
  return stem.empty() ? "unknown" : stem;
}

// The kind of a source record's simulation object, by its destructor.
bool sim_is(const chan_tx *t, obj_free_fn destructor) {
  // `sim` is an untyped pointer to one of several object kinds. The destructor in its header tells
  // them apart, and callers cast to the concrete type only after this test.
  return t && t->sim && static_cast<obj_header *>(t->sim)->destructor == destructor;
}

bool model_runs(ami_model *m) {
  // A model that fails this test is passed over, and the samples go on to the next model
  // unchanged.
  return m && m->getwave && !ami_getwave_skipped(static_cast<tnode *>(obj_owner(m)));
}

// Visit operation of the plan: records the channel and the directory the visit put it in.
int plan_visit(tnode *channel, void *data);

}  // namespace

struct chan_block_plan {
  obj_header hdr;                  // destructor chan_block_plan_free
  // `channels` and `dirs` run in parallel: entry c of one belongs to entry c of the other, so they
  // must grow together.
  std::vector<tnode *> channels;   // channel roots in visit order
  std::vector<std::string> dirs;   // the directory of each, absolute
  std::string home;                // the current directory when the plan was made
};

namespace {

// The visit has already changed to the channel's directory when it calls this, so the current
// directory is the one to record. Returning 0 makes the whole plan fail.
int plan_visit(tnode *channel, void *data) {
  auto *plan = static_cast<chan_block_plan *>(data);
  text_owned here(path_getcwd());
  if (!plan || !here) return 0;
  plan->channels.push_back(tree_root(channel));
  plan->dirs.emplace_back(here.get());
  return 1;
}

}  // namespace

chan_block_plan *chan_block_plan_new(tnode *top) {
  if (!top) return nullptr;
  // Read before the visit starts, because the visit itself changes directories.
  text_owned home(path_getcwd());
  if (!home) return nullptr;
  auto *plan = new (std::nothrow) chan_block_plan();
  if (!plan) return nullptr;
  // The destructor is set before the visit, so that the failure path below can release a partly
  // filled plan.
  obj_set_hooks(plan, chan_block_plan_free);
  plan->home = home.get();
  if (!chan_visit_data(top, plan_visit, plan) || plan->channels.empty()) {
    obj_release(plan);
    return nullptr;
  }
  return plan;
}

void chan_block_plan_free(void *rec) { delete static_cast<chan_block_plan *>(rec); }

int chan_sim_block_plan(chan_block_plan *plan, int64_t index, int log_progress, int64_t interval,
                        tnode *record_node) {
  if (!plan) return 0;
  int result = 1;
  // Points into `plan->dirs` and so needs no copy; the plan must not change while a block runs.
  // Directories A, A, B cost two changes on the way, as the second channel finds itself in A
  // already. The first channel enters its directory in any case.
  const std::string *entered = nullptr;
  for (size_t c = 0; c < plan->channels.size(); ++c) {
    tnode *channel = plan->channels[c];
    const std::string &dir = plan->dirs[c];
    if ((!entered || *entered != dir) && chdir(dir.c_str()) != 0) {
      msg_report(root_log(channel), "ABORT", " channel '%s': unable to change directory '%s'",
                 name_of(channel), dir.c_str());
      result = 0;
      break;
    }
    entered = &dir;
    // The log is tested as well as the result, because `chan_sim_block` returns 1 without passing
    // on what its pipeline returned.
    if (!chan_sim_block(channel, index, log_progress, interval, record_node) ||
        log_has_abort(channel)) {
      result = 0;
      break;
    }
  }
  // Reached after a failure too, so the caller gets its directory back either way. If that cannot
  // be done the block counts as failed.
  if (chdir(plan->home.c_str()) != 0) result = 0;
  return result;
}

// --- the loop ---

int64_t chan_block_count(chan_state *s) {
  if (!s || s->block_size < 1) return 0;
  // Whole blocks only: 10000 samples in blocks of 4096 give 2.
  const int64_t n = s->total_samples / s->block_size;
  tnode *channel = channel_of(s);
  // Reading first: storing the count is text in the system data, written only when it grows.
  const int64_t stored = sys_simblks(channel, 0);
  // The largest count wins for the whole system, so a channel with fewer blocks of its own keeps
  // running in step with the others.
  if (n > stored) return sys_simblks(channel, n);
  return stored;
}

int chan_run_blocks(tnode *channel) {
  chan_state *s = chan_state_of(channel);
  if (!s || !s->tx) return 0;
  tnode *controls = controls_of(channel);
  tnode *log = root_log(channel);
  if (eye_statxtalk_on(channel)) {
    // Only slot 0 stays in the block run. The slots are cleared but the records are not freed,
    // since they belong to their source nodes.
    for (int64_t i = 1; i < s->tx_slots; ++i) s->tx[i] = nullptr;
    // The list was made from the slots, so it is dropped with them and `chan_tx_list` is asked
    // again in the next block.
    mem_free(s->tx_list);
    s->tx_list = nullptr;
  }
  int64_t count = 0;
  if (tnode *blockcnt = tree_find_child(controls, "blockcnt")) {
    count = std::max<int64_t>(1, value_integer(blockcnt));
    text_owned text(tree_to_line(blockcnt));
    msg_report(log, "INFO", " block count '%ld' (minimum 1) explcilty set in option '%s'",
               static_cast<long>(count), text ? text.get() : "");
  } else {
    count = chan_block_count(s);
    msg_report(log, "INFO", " Number of initial simulation blocks = %ld ", static_cast<long>(count));
  }
  int perf = chan_holds(controls, "log_perf") ? 1 : 0;
  // A tenth of the run, so each multiple of it stands for ten percent. Below 10 samples it is 0,
  // which turns the progress lines off in `chan_sim_block`.
  const int64_t interval = s->total_samples / 10;
  tnode *wavecnt = tree_find_child(controls, "wavecnt");
  tnode *record_node = wavecnt ? chan_holds(wavecnt, "incsrc") : nullptr;
  obj_owned<chan_block_plan> plan(chan_block_plan_new(channel));
  if (!plan) return 0;
  run_clock clock;
  // Time already spent is read from the tree once; after this the steady clock alone supplies the
  // elapsed part.
  clock.at_start = stats_time(channel, 1);
  // The previous clock is kept and put back at the end, so that a run started inside another one
  // does not leave it without its clock.
  run_clock *outer = g_clock;
  g_clock = &clock;
  int result = 1;
  for (int64_t i = 0; i < count; ++i) {
    // Stays set once the limit is passed, so later blocks report progress as well.
    if (!perf && clock.seconds() > kPerfLogAfter) perf = 1;
    if (!chan_sim_block_plan(plan.get(), i, perf, interval, record_node) ||
        log_has_abort(channel)) {
      result = 0;
      break;
    }
    // Read again after every block, because a channel may have raised the system count while it
    // ran.
    count = chan_block_count(s);
  }
  g_clock = outer;
  return result;
}

// --- one block ---

int chan_sim_block_all(tnode *top, int64_t index, int log_progress, int64_t interval,
                       tnode *record_node) {
  blksim_msg msg{index, log_progress, interval, record_node};
  return chan_visit_data(top, blksim_visit, &msg);
}

int chan_sim_block(tnode *channel, int64_t index, int log_progress, int64_t interval,
                   tnode *record_node) {
  chan_state *s = chan_state_of(channel);
  if (!s || !s->tx) return 0;
  const int64_t n = s->block_size;
  const int probe = chan_is_probe(channel);
  // A channel that is a probe is not treated as a repeater, so at most one of the two upstream
  // choices below applies.
  const int rptr = !probe && chan_is_rptr(channel);
  const double *upstream = nullptr;
  if (probe || rptr) {
    chan_tx *t0 = nullptr;
    chan_state *u = chan_upstream_state(channel, &t0);
    // The upstream block is read sample for sample under this channel's index, so a different
    // block size cannot be used and ends in the ABORT below.
    if (u && t0 && u->block_size == n) {
      // The probe takes the upstream bitstream as the transmitter models left it. The pointer is
      // borrowed and holds this block's data only until the upstream channel runs again.
      if (probe && t0->bitstream && tlmx_rows(t0->bitstream) == n) upstream = mx_data(t0->bitstream);
      if (rptr) upstream = u->head.block;
    }
    if (!upstream) {
      const char *name = name_of(tree_root(channel));
      msg_report(root_log(channel), "ABORT", "Unable to find tx/rx for rptr/probe channel '%s'", name);
      // Also written to the top channel's log, so that the failure can be seen there and not just
      // in the log of the probe or repeater.
      msg_report(root_log(chan_top(channel)), "ABORT",
                 "Unable to find tx/rx for rptr/probe channel '%s'", name);
      return 0;
    }
  }
  chan_tx **list = chan_tx_list(s);
  if (!list || n < 1) return 0;
  tnode *controls = controls_of(channel);
  const int bits = chan_holds(controls, "output_txbits") ? 1 : 0;
  const bool src_file = s->debug && !s->debug_nosrc;
  const bool progress = log_progress && interval > 0;
  tnode *log = root_log(channel);
  s->block_index = index;
  const int64_t t0 = s->block_start;
  const double dt = s->view.dt;
  // Source by source, each over the whole block: a source's samples depend only on its own
  // driver, so the order within the block is the order of every file and record.
  for (int64_t j = 0; list[j]; ++j) {
    chan_tx *t = list[j];
    const double *from = j == 0 ? upstream : nullptr;
    // In step-superposition mode a source with a GetWave transmitter model still has its own
    // filter: only step-superposition objects write their block here.
    const bool superpose = s->bitsim && t->head.block && sim_is(t, step_sim_free);
    // The low reference level is added to generated samples of the first source only. A block
    // taken from upstream is used as it is.
    const double offset = j == 0 && !upstream ? t->ref_lo : 0.0;
    // Each source has one destination, tried in this order: a step-superposition object, the
    // bitstream for `chan_tx_getwave` to process, or a convolver fed directly. Without any of them
    // the samples reach only the dump and the record.
    double *into = !superpose && t->bitstream ? mx_data(t->bitstream) : nullptr;
    auto *conv = !superpose && !into && sim_is(t, blkconv_free) ? static_cast<blkconv *>(t->sim)
                                                                : nullptr;
    // Shortcut when nothing has to be dumped or recorded. It must store the same values as the
    // general loop below, which handles `from` and `offset` alike.
    if (into && !src_file && !record_node) {
      if (from) {
        for (int64_t i = 0; i < n; ++i) into[i] = from[i];
      } else {
        for (int64_t i = 0; i < n; ++i)
          into[i] = tx_value_at(t, static_cast<double>(t0 + i) * dt, bits) + offset;
      }
      continue;
    }
    for (int64_t i = 0; i < n; ++i) {
      const int64_t sample = t0 + i;
      // Computed from the integer index for every sample rather than by adding `dt`, so rounding
      // errors do not build up over a long run.
      const double time = static_cast<double>(sample) * dt;
      double value = from ? from[i] : tx_value_at(t, time, bits);
      // Dump and record take the driver value before the offset is added.
      if (src_file) src_dump(t, time, value, 0);
      if (record_node) tx_input_store(t, i, value);
      if (superpose) {
        // This output is finished here: the object takes the value as an integer, without the
        // offset, and its result goes directly into the record's output block.
        t->head.block[i] = step_sim_value(static_cast<step_sim *>(t->sim), sample, sat_i64(value));
        continue;
      }
      value += offset;
      if (into) {
        into[i] = value;
      } else if (conv) {
        blkconv_push(conv, value);
      }
    }
  }
  if (progress) {
    // Every multiple of the interval within the block, sample 0 left out.
    int64_t at = (t0 + interval - 1) / interval * interval;
    // The start is rounded up to the next multiple. With an interval of 1000, a block of 1024
    // samples from 4096 starts at (4096 + 999) / 1000 * 1000 = 5000, which lies before 5120, so
    // "50" percent is logged once.
    for (; at < t0 + n; at += interval) {
      const int64_t f = at / interval;
      if (f != 0)
        msg_report(log, "INFO", " ****   '%ld' percent done  Elapsed time = '%lg'****",
                   static_cast<long>(f * 10), run_seconds(channel));
    }
  }
  s->samples_done += n;
  chan_block_pipeline(s);
  chan_block_record(s);
  // Moved on only after recording, because the eye and ring feeders add `block_start` to each
  // sample's place in the block.
  s->block_start += n;
  // Called for its side effect: if `total_samples` grew during the block, the system count is
  // raised before the loop reads it.
  chan_block_count(s);
  return 1;
}

// The order is fixed, as each step reads what the one before it wrote. The first two results are
// not returned; the receiver step tests the log for an ABORT before doing its own work.
int chan_block_pipeline(chan_state *s) {
  chan_tx_getwave(s);
  chan_channel_sum(s);
  return chan_rx_getwave(s);
}

int chan_tx_getwave(chan_state *s) {
  if (!s) return 0;
  tnode *channel = channel_of(s);
  const int64_t n = s->block_size;
  double *clocks = chan_tx_clock_times(s);
  chan_tx **list = chan_tx_list(s);
  for (int64_t j = 0; list && list[j]; ++j) {
    chan_tx *t = list[j];
    // A record without a bitstream was already served sample by sample in `chan_sim_block`.
    if (!t->bitstream) continue;
    if (log_has_abort(channel)) return 0;
    double *data = mx_data(t->bitstream);
    list_item *cursor = nullptr;
    // The models run in list order and work in place, so each one receives the output of the one
    // before it.
    for (void *rec = list_first(t->head.models, &cursor); rec; rec = list_next(&cursor)) {
      auto *m = static_cast<ami_model *>(rec);
      if (!model_runs(m)) continue;
      if (s->debug_getwave) chan_getwave_dump(m, data, n, nullptr, 1);
      // A negative first entry means no clock times, so what an earlier model left in the buffer
      // is not taken for this model's.
      if (clocks) clocks[0] = -1.0;
      if (!ami_getwave_call(m, data, n, clocks, 0)) return 0;
      if (s->debug_getwave) chan_getwave_dump(m, data, n, nullptr, 0);
    }
    if (t->head.block && sim_is(t, blkflt_free)) {
      // Filtering works on a copy. The bitstream must keep the plain transmitter output, because
      // probes and the slot-0 eye and ring read it later.
      std::memcpy(t->head.block, data, static_cast<size_t>(n) * sizeof(double));
      blkflt_run(static_cast<blkflt *>(t->sim), t->head.block, n);
    } else if (sim_is(t, blkconv_free)) {
      // Only the input goes in here; the convolved samples are fetched through `chan_block_output`
      // in `chan_channel_sum`.
      blkconv_push_n(static_cast<blkconv *>(t->sim), data, n);
    }
  }
  return 1;
}

int chan_channel_sum(chan_state *s) {
  if (!s || !s->head.block || s->block_size < 1) return 0;
  const int64_t n = s->block_size;
  double *block = s->head.block;
  // The block still holds the previous result, so it is cleared before the sources are added up.
  // With no source at all it stays zero.
  std::fill(block, block + n, 0.0);
  chan_tx **list = chan_tx_list(s);
  for (int64_t j = 0; list && list[j]; ++j) {
    int64_t count = 0;
    const double *out = chan_block_output(list[j], &count);
    if (!out) continue;
    // An output shorter than the block adds only the samples it has, and the rest count as zero.
    const int64_t m = std::min(count, n);
    for (int64_t i = 0; i < m; ++i) block[i] += out[i];
  }
  if (list && list[0]) {
    // Taken from the first source only and added once to the sum, however many sources there are.
    const double offset = chan_ref_offset(list[0]);
    if (offset != 0.0)
      for (int64_t i = 0; i < n; ++i) block[i] += offset;
  }
  return 1;
}

int chan_rx_getwave(chan_state *s) {
  if (!s) return 0;
  tnode *channel = channel_of(s);
  if (log_has_abort(channel) || !s->head.block) return 0;
  const int64_t n = s->block_size;
  double *block = s->head.block;
  // Input ring and input eye are fed before the models run, because the models overwrite the
  // block.
  if (s->head.input_ring) ring_feed_block(channel, s->head.input_ring, block, n);
  if (s->head.input_eye) eye_feed_block(channel, s->head.input_eye, block, n);
  list_item *cursor = nullptr;
  for (void *rec = list_first(s->head.models, &cursor); rec; rec = list_next(&cursor)) {
    auto *m = static_cast<ami_model *>(rec);
    if (!model_runs(m)) continue;
    if (s->debug_getwave) chan_getwave_dump(m, block, n, nullptr, 1);
    if (!ami_getwave_call(m, block, n, s->clock_times, 1)) return 0;
    if (s->debug_getwave) chan_getwave_dump(m, block, n, s->clock_times, 0);
    // Called after each model, before the next one can write to the same clock buffer.
    chan_clock_feed(s);
  }
  return log_has_abort(channel) ? 0 : 1;
}

int chan_clock_feed(chan_state *s) {
  if (!s) return 0;
  tnode *channel = channel_of(s);
  tnode *controls = controls_of(channel);
  double *times = s->clock_times;
  // The negated comparison also turns away NaN, which a plain test for less than zero would let
  // through.
  if (chan_holds(controls, "ignoreamiclk") || !times || !(times[0] >= 0.0)) return 0;
  tnode *log = root_log(channel);
  // Done for the first clock times only. If preparing the eye fails the flag stays 0, and the next
  // times to arrive try again.
  if (!s->ext_clock) {
    if (!eye_params_compile(channel)) return 0;
    s->ext_clock = 1;
    msg_report(log, "INFO", "Rx is getting external clock data");
  }
  const bool log_clk = chan_holds(controls, "logamiclk") != nullptr;
  if (log_clk)
    msg_report(log, "INFO", "rx clk[0]='%s'", format_double(num_format(), times[0]).c_str());
  FILE *file = chan_holds(controls, "logamiclkall") ? files_fp(channel, "rxclks") : nullptr;
  // Looked up only when something will be printed; every use below sits behind one of these two
  // conditions.
  const char *precise = file || log_clk ? precision_format(channel) : nullptr;
  eye_acc *eye = s->head.eye;
  const double dt = s->view.dt;
  // The buffer has one element more than the block; at most a block's worth of times is read.
  for (int64_t i = 0; i < s->block_size; ++i) {
    const double t = times[i];
    if (!std::isfinite(t) || t < 0.0) {
      // At the end marker the entry before it is logged, which is the last valid clock time of the
      // block.
      if (log_clk && i >= 1)
        msg_report(log, "INFO", "rx clk[%ld]='%s'", static_cast<long>(i - 1),
                   format_double(precise, times[i - 1]).c_str());
      break;
    }
    // The clock time expressed in time steps, as an absolute sample index like those given to
    // `eye_add_sample`. Index 0 and below is skipped without ending the list.
    const int64_t k = sat_i64(t / dt);
    if (k <= 0) continue;
    eye_add_clock(eye, k);
    if (file)
      std::fprintf(file, "%ld %s\n", static_cast<long>(i), format_double(precise, t).c_str());
  }
  if (file) std::fflush(file);
  // Marks the buffer as used, so the same times are not fed again if the next model writes none.
  times[0] = -1.0;
  return 1;
}

double chan_ref_offset(chan_tx *t) {
  tnode *impfile = tree_find_child(chan_source_node(t), "impfile");
  if (!impfile || !chan_holds(impfile, "offsetadd")) return 0.0;
  return engine_impl::value_number(tree_find_child(impfile, "ref"));
}

void chan_getwave_dump(ami_model *m, const double *samples, int64_t count,
                       const double *clock_times, int before) {
  if (!m || !samples) return;
  auto *item = static_cast<tnode *>(obj_owner(m));
  chan_state *s = chan_state_of(item);
  if (!s) return;
  // The node holding the model's "ami" list: the channel root or the source.
  auto *ami = static_cast<tnode *>(obj_owner(item));
  auto *holder = ami ? static_cast<tnode *>(obj_owner(ami)) : nullptr;
  // Holder "rx1" with library "eq.so" in block 7 gives "rx1_eq_wavein_7.txt" before the call and
  // "rx1_eq_waveout_7.txt" after it. The names are relative and so land in the channel's current
  // directory.
  const std::string prefix = std::string(name_of(holder)) + "_" + library_stem(item) + "_";
  const std::string index = std::to_string(static_cast<long long>(s->block_index));
  const std::string wave = prefix + (before ? "wavein_" : "waveout_") + index + ".txt";
  const char *format = num_format();
  if (FILE *f = std::fopen(wave.c_str(), "w")) {
    for (int64_t i = 0; i < count; ++i)
      std::fprintf(f, "%s\n", format_double(format, samples[i]).c_str());
    std::fclose(f);
    otherfiles_add(item, "ami", wave.c_str());
  }
  if (!clock_times || !(clock_times[0] >= 0.0)) return;
  const std::string clk = prefix + "clk_" + index + ".txt";
  if (FILE *f = std::fopen(clk.c_str(), "w")) {
    // Stops at the first negative or non-finite time, the same end rule that `chan_clock_feed`
    // applies.
    for (int64_t i = 0; i < count && std::isfinite(clock_times[i]) && clock_times[i] >= 0.0; ++i)
      std::fprintf(f, "%s\n", format_double(format, clock_times[i]).c_str());
    std::fclose(f);
    otherfiles_add(item, "ami", clk.c_str());
  }
}

// --- recording ---

namespace {

// One waveform record (time, sample, driver samples of the slots) into the ring.
void push_record(chan_state *s, ring *r, int64_t k, double time, double value) {
  // The ring decides the record width. Width 5 means time, sample, and the driver samples of slots
  // 0, 1 and 2.
  const int64_t width = ring_block_len(r);
  double stack[kStackRecord];
  std::vector<double> heap;
  double *record = stack;
  if (width > kStackRecord) {
    heap.assign(static_cast<size_t>(width), 0.0);
    record = heap.data();
  }
  record[0] = time;
  if (width > 1) record[1] = value;
  for (int64_t p = 2; p < width; ++p) {
    // Column p belongs to slot p - 2. An absent slot, or one without recorded input, gives 0.0 so
    // that the columns keep their places.
    chan_tx *t = s->tx && p - 2 < s->tx_slots ? s->tx[p - 2] : nullptr;
    const double *in = t && t->input_record ? mx_data(t->input_record) : nullptr;
    record[p] = in && k < tlmx_rows(t->input_record) ? in[k] : 0.0;
  }
  ring_push(r, record);
}

void snapshot(chan_state *s) {
  tnode *channel = channel_of(s);
  obj_owned<tlmx> contour(eye_contour(s->head.eye));
  // The running number keeps the snapshots apart: "eyectr_0.txt", then "eyectr_1.txt" and so on.
  const std::string name = "eyectr_" + std::to_string(static_cast<long long>(s->snap_count)) + ".txt";
  if (contour) tlmx_write(contour.get(), name.c_str(), "w");
  otherfiles_add(channel, nullptr, name.c_str());
  ++s->snap_count;
}

}  // namespace

void chan_block_record(chan_state *s) {
  if (!s || !s->head.block) return;
  tnode *channel = channel_of(s);
  tx0_ring_feed(channel);
  tx0_eye_feed(channel);
  const int64_t n = s->block_size;
  const double *block = s->head.block;
  ring *wave = s->head.wave_ring;
  // Only the tail of the run that fits the ring is kept: 100000 samples and a capacity of 4096
  // start at 95904. A run shorter than the capacity gives a negative start, and everything is
  // kept.
  const int64_t keep_from = wave ? s->total_samples - ring_blocks(wave) : 0;
  eye_acc *eye = s->head.eye;
  const int64_t snap = s->snap_interval;
  const double dt = s->view.dt;
  for (int64_t k = 0; k < n; ++k) {
    const int64_t i = s->block_start + k;
    const double time = static_cast<double>(i) * dt;
    if (wave && i >= keep_from) push_record(s, wave, k, time, block[k]);
    // The eye takes every sample of the run, unlike the ring above.
    eye_add_sample(eye, i, block[k]);
    if (s->debug) wave_dump(s, time, block[k]);
    // Tested after the sample has gone into the eye, so the snapshot includes it. An interval of
    // 5000 gives snapshots at 5000, 10000 and so on, never at 0.
    if (snap > 0 && i > 0 && i % snap == 0) snapshot(s);
  }
  // Waits until the block has been recorded in full; the second flag makes it happen once.
  if (s->train_done && !s->train_done_seen) {
    eye_params_compile(channel);
    s->train_done_seen = 1;
  }
}

int eye_feed_block(tnode *channel, eye_acc *eye, const double *samples, int64_t count) {
  chan_state *s = chan_state_of(channel);
  if (!s || !eye || !samples) return 0;
  for (int64_t k = 0; k < count; ++k) eye_add_sample(eye, s->block_start + k, samples[k]);
  return 1;
}

int ring_feed_block(tnode *channel, ring *r, const double *samples, int64_t count) {
  chan_state *s = chan_state_of(channel);
  if (!s || !r || !samples) return 0;
  // Same tail rule as in `chan_block_record`, with this ring's own capacity.
  const int64_t keep_from = s->total_samples - ring_blocks(r);
  for (int64_t k = 0; k < count; ++k) {
    const int64_t i = s->block_start + k;
    if (i >= keep_from) push_record(s, r, k, static_cast<double>(i) * s->view.dt, samples[k]);
  }
  return 1;
}

void tx0_eye_feed(tnode *channel) {
  chan_state *s = chan_state_of(channel);
  chan_tx *t0 = s && s->tx ? s->tx[0] : nullptr;
  if (!t0) return;
  const int64_t n = s->block_size;
  // The bitstream shows the signal after the transmitter models, while `input_record` further down
  // holds the raw driver samples and exists only if they were recorded.
  if (t0->bitstream && t0->head.eye)
    eye_feed_block(channel, t0->head.eye, mx_data(t0->bitstream), n);
  if (t0->input_record && t0->head.input_eye)
    eye_feed_block(channel, t0->head.input_eye, mx_data(t0->input_record), n);
}

void tx0_ring_feed(tnode *channel) {
  chan_state *s = chan_state_of(channel);
  chan_tx *t0 = s && s->tx ? s->tx[0] : nullptr;
  if (!t0) return;
  const int64_t n = s->block_size;
  if (t0->bitstream && t0->head.wave_ring)
    ring_feed_block(channel, t0->head.wave_ring, mx_data(t0->bitstream), n);
  if (t0->input_record && t0->head.input_ring)
    ring_feed_block(channel, t0->head.input_ring, mx_data(t0->input_record), n);
}

double tx_value_at(chan_tx *t, double time, int dump) {
  if (!t) return 0.0;
  // The negative start value means no new symbol. Only a level that `bitgen_value` has set to 0 or
  // more is dumped.
  double level = -1.0;
  double edge = 0.0;
  const double value = bitgen_value(t->bitgen, time, &level, &edge);
  if (dump && level >= 0.0) src_dump(t, edge, level, 1);
  return value;
}

void src_dump(chan_tx *t, double a, double b, int bits) {
  tnode *source = chan_source_node(t);
  if (!source) return;
  // The source name is part of the file name, so a source "tx1" writes to "__src_tx1" and
  // "__srcbit_tx1".
  const std::string name = std::string(bits ? "__srcbit_" : "__src_") + source_name(t);
  write_pair(dump_file(source, name.c_str()), a, b);
}

int tx_input_store(chan_tx *t, int64_t index, double value) {
  chan_state *s = chan_state_of(t);
  if (!t || !s || s->block_size < 1 || index < 0 || index >= s->block_size) return 0;
  if (!t->input_record) {
    // One column with a row for each sample of a block. It is kept and overwritten by later
    // blocks, so it holds the latest block only.
    t->input_record = tlmx_new_checked(s->block_size, 1, 0, nullptr, int64_t{1} << 28);
    if (!t->input_record) return 0;
  }
  mx_data(t->input_record)[index] = value;
  return 1;
}

chan_state *chan_upstream_state(tnode *channel, chan_tx **t0_out) {
  // Cleared first, so the caller sees a null record on every path that finds no upstream state.
  if (t0_out) *t0_out = nullptr;
  tnode *upstream = chan_upstream(channel);
  chan_state *u = upstream ? chan_state_of(upstream) : nullptr;
  if (u && t0_out) *t0_out = u->tx ? u->tx[0] : nullptr;
  return u;
}

void wave_dump(chan_state *s, double time, double value) {
  if (!s) return;
  write_pair(files_fp(channel_of(s), "wave"), time, value);
}
