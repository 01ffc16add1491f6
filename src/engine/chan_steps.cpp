/*
 * Runs a simulation over a tree of channels: it compiles the channels, runs them either
 * statistically or block by block, brings jitter and noise into the top channel's eye and, on
 * request, visits the channels again for output. The steps of one channel share its `chan_state`.
 * The source step fixes the time-domain block size, the bit step rounds the run length to whole
 * blocks of it, and the memory step allocates buffers of that length, so their order matters. Much
 * of the failure reporting goes through ABORT messages in the channel logs, which `chan_simulate`
 * collects between its phases.
 */
#include "engine/chan_steps.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/ami_host.h"
#include "engine/ami_jitter.h"
#include "engine/chan_block.h"
#include "engine/eye_params.h"
#include "engine/hss_compile.h"
#include "engine/rptr_pulse.h"
#include "engine/xtalk_align.h"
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
#include "foundation/root.h"
#include "foundation/sat.h"
#include "foundation/str.h"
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
#include "stateye/stateye_run.h"
#include "stimulus/ami_params.h"
#include "stimulus/stim_compile.h"

namespace {

using engine_impl::name_of;
using engine_impl::line_of;
using engine_impl::controls_of;
using engine_impl::format_double;
using engine_impl::root_log;
using engine_impl::value_integer;
using engine_impl::value_number;

// Samples per block of the step-superposition mode.
constexpr int64_t kBitsimBlock = 2048;
// Largest fixed block, samples.
constexpr int64_t kMaxFixedBlock = 100000;
// Bits simulated when neither "stopbit" nor "stop" says how long.
constexpr double kDefaultBits = 10000.0;
// Bits kept by "wavecnt" when its value is below 1.
constexpr int64_t kDefaultWaveBits = 1000;
// FFT size factor of the streaming convolver when "fftblkfact" is absent or not above 1.
constexpr double kDefaultFftFactor = 5.0;

// The integer part of x as a count: x within a relative 1e-9 of an integer counts as that
// integer, so that products like bits x (bit period / dt) whose factors are not exact in binary
// still give the whole count; saturating, 0 for a value that is not a number.
int64_t count_of(double x) {
  if (!std::isfinite(x)) return sat_i64(x);
  const double nearest = std::nearbyint(x);
  // The tolerance grows with x: 31999.99999999 is 1e-8 from 32000, well inside the 3.2e-5 allowed
  // there, and gives 32000, while 97.5 is half a unit from an integer and gives 97. Plain
  // truncation would lose one sample in the first case.
  if (std::fabs(x - nearest) <= 1e-9 * std::max(1.0, std::fabs(x))) return sat_i64(nearest);
  return sat_i64(x);
}

// The slot-0 source record's bit period, else the channel's.
double slot0_bitp(chan_state *s) {
  if (s->tx && s->tx[0] && s->tx[0]->bitp > 0.0) return s->tx[0]->bitp;
  return chan_bitp_value(s);
}

std::string lg(double x) { return format_double("%lg", x); }

// --- the steps the visits run ---

int compile_visit(tnode *channel, void *) { return chan_compile_step(channel); }
int stat_visit(tnode *channel, void *) { return chan_stat_eye_step(channel); }
int output_visit(tnode *channel, void *) { return chan_output_step(channel); }

// --- rings of the waveform records ---

// A ring of count records of width doubles into *slot (an earlier one released), or an ABORT.
int make_ring(tnode *channel, ring **slot, int64_t count, int64_t width) {
  // The earlier ring goes first, so a step that runs again does not leak it, and the slot holds
  // NULL when the new one cannot be made.
  obj_release(*slot);
  *slot = ring_new(count, width);
  if (*slot) return 1;
  msg_report(root_log(channel), "ABORT", " unable to allocate memory for wave points");
  return 0;
}

// The path the output-file entry name will be written to, or "".
const char *file_of(tnode *channel, const char *entry) {
  const char *path = file_name(files_entry(channel, entry));
  return path ? path : "";
}

// A source of the channel runs in step-superposition mode ("usebitsim" is given): one without a
// GetWave transmitter model.
bool bitsim_beside(chan_state *s) {
  // The list ends at the first empty slot, so a channel without `tx` has no such source. The
  // answer rests on the attached models alone, not on which simulation objects exist yet, so it is
  // the same whichever source is being set up.
  for (int64_t i = 0; s->tx && i < s->tx_slots && s->tx[i]; ++i)
    if (!chan_tx_getwave_model(s->tx[i])) return true;
  return false;
}

// Sets up the rings that keep the tail of the waveforms asked for by "wavecnt"; without that entry
// there is nothing to do and the result is success. The depth is counted in samples: 1000 bits at
// 32 samples per bit give 32000 records. The receiver rings hang on the channel state, the
// transmitter rings on the slot-0 source, and the latter are skipped when there is no such source.
int wave_records(tnode *channel, chan_state *s, double bp) {
  tnode *controls = controls_of(channel);
  tnode *wavecnt = tree_find_child(controls, "wavecnt");
  if (!wavecnt) return 1;
  tnode *log = root_log(channel);
  int64_t bits = value_integer(wavecnt);
  if (bits < 1) bits = kDefaultWaveBits;
  const int64_t count = std::max<int64_t>(1, count_of(static_cast<double>(bits) * bp / s->view.dt));
  const std::string text = line_of(wavecnt);
  if (files_entry(channel, "waverr"))
    msg_report(log, "INFO", " option '%s' :will be storing the last '%ld' wave points in file '%s'",
               text.c_str(), static_cast<long>(count), file_of(channel, "waverr"));
  // Two columns are the base width; "incsrc" adds one for each source, so a channel with three
  // sources records five doubles per sample.
  int64_t width = 2;
  if (chan_holds(wavecnt, "incsrc")) {
    for (int64_t i = 0; s->tx && i < s->tx_slots && s->tx[i]; ++i) ++width;
  }
  if (!make_ring(channel, &s->head.wave_ring, count, width)) return 0;
  if (chan_holds(wavecnt, "rxin")) {
    if (!make_ring(channel, &s->head.input_ring, count, 2)) return 0;
    msg_report(log, "INFO",
               " option '%s' :will be storing the last '%ld' rx input wave points in file '%s'",
               text.c_str(), static_cast<long>(count), file_of(channel, "waverr_in"));
  }
  chan_tx *t0 = s->tx ? s->tx[0] : nullptr;
  if (t0 && chan_holds(wavecnt, "txin")) {
    if (!make_ring(channel, &t0->head.input_ring, count, 2)) return 0;
    msg_report(log, "INFO",
               " option '%s' :will be storing the last '%ld' tx input wave points in file '%s'",
               text.c_str(), static_cast<long>(count), file_of(channel, "waverr_tx_in"));
  }
  if (t0 && chan_holds(wavecnt, "tx")) {
    if (!make_ring(channel, &t0->head.wave_ring, count, 2)) return 0;
    msg_report(log, "INFO", " option '%s' :will be storing the last '%ld' wave points in file '%s'",
               text.c_str(), static_cast<long>(count), file_of(channel, "waverr_tx"));
  }
  return 1;
}

// --- jitter and noise import ---

void add_term(eye_acc *eye, tnode *top, const char *name, int noise) {
  // A parameter the models do not define is simply left out. A noise term is switched to its new
  // values before its weights reach the eye, so the two calls must stay in this order.
  tnode *term = ami_reserved_term(top, name);
  if (!term) return;
  if (noise) ami_param_use_newvals(term);
  eye_add_ami_weights(eye, term, noise);
}

}  // namespace

double chan_max_bits(double bp_over_dt) {
  // A double holds integers exactly up to 2^53, so the limit on samples is divided by the samples
  // per bit: at 32 samples per bit it is 2^48 bits. The negated test also turns a ratio that is
  // not a number into 0.
  if (!(bp_over_dt > 0.0)) return 0.0;
  return 9007199254740992.0 / bp_over_dt;  // 2^53
}

// --- the pipeline ---

int chan_run_steps(tnode *top, int write_outputs) {
  if (!top) return 0;
  const int result = chan_simulate(top);
  // Output is written only after a successful simulation; from then on the result is that of the
  // output visit.
  if (!result || !write_outputs) return result;
  return chan_visit_plain(top, output_visit);
}

int chan_simulate(tnode *top) {
  if (!top) return 0;
  // The result is not looked at, because `chan_compile_all` returns 1 whatever happens; a failed
  // compilation is recognised by the ABORT messages collected next. The statistical branch below
  // relies on the second collection in the same way.
  chan_compile_all(top);
  if (chan_collect_aborts(top)) return 0;
  if (chan_holds(controls_of(top), "stat")) {
    chan_stat_step(top);
  } else if (!chan_run_blocks(top)) {
    return 0;
  }
  if (chan_collect_aborts(top)) return 0;
  // The option limits the import to the top channel's own models and its "anvga" entry; otherwise
  // the terms of every channel on the path are gathered. Just one of the two ways runs, so the top
  // channel's terms are not added twice.
  if (chan_holds(controls_of(top), "rptr_jitternoise_off")) {
    chan_import_ami_jitter(top);
    chan_import_anvga(top);
  } else {
    chan_import_path_jitter_noise(top);
  }
  return 1;
}

int chan_compile_all(tnode *top) {
  chan_visit_plain(top, compile_visit);
  return 1;
}

// Compiles one channel and stops at the first step that fails. `chan_compile` must come first
// among the engine steps, since it creates the state, the time step and the impulse columns the
// others read. `chan_sources_step` then settles `block_size`, which `chan_bits_step` needs for
// rounding and `chan_block_memory` for its allocations.
int chan_compile_step(tnode *channel) {
  if (!channel) return 0;
  if (!hss_compile_all(channel) || log_has_abort(channel)) return 0;
  if (!chan_compile(channel)) return 0;
  xtalk_phase(channel);
  if (!chan_sources_step(channel)) return 0;
  if (!chan_bits_step(channel)) return 0;
  if (!chan_block_memory(channel)) return 0;
  return eye_params_compile(channel);
}

// --- per-channel compilation ---

int chan_sources_step(tnode *channel) {
  chan_state *s = chan_state_of(channel);
  if (!s) return 0;
  xtalk_autobad(channel);
  tnode *root = tree_root(channel);
  tnode *cursor = nullptr;
  for (tnode *source = tree_first_sublist(tree_find_child(root, "sources"), &cursor); source;
       source = tree_next_sublist(&cursor)) {
    chan_tx *t = chan_source_state(source);
    if (!t) continue;
    // The impulse id was settled by the channel compilation (every slot of `tx` once); the
    // "impfile" "id" only chose it.
    if (tree_find_child(source, "primary")) {
      // The reference levels have to be in the record before `chan_sim_object` runs, which hands
      // them to the step simulation or uses the low level as the prefill of the filter.
      tnode *ref = tree_find_child2(source, "impfile", "ref");
      t->ref_lo = value_number(tree_find_child(ref, "lo"));
      t->ref_hi = value_number(tree_find_child(ref, "hi"));
    }
    if (!chan_sim_object(t)) return 0;
  }
  // Every block of driver samples is one block of the channel: the samples of a block are written
  // into each of them.
  for (int64_t i = 0; s->tx && i < s->tx_slots && s->tx[i]; ++i) {
    // Each source set up above may have written `block_size`, and the last one wins. A bit stream
    // made for an earlier, different size would be overrun or left partly filled, so a mismatch
    // ends the compilation.
    chan_tx *t = s->tx[i];
    if (t->bitstream && tlmx_rows(t->bitstream) != s->block_size) {
      msg_report(root_log(channel), "ABORT",
                 "Unable to set up simulation object for tx '%s'; possible memory problem",
                 name_of(chan_source_node(t)));
      return 0;
    }
  }
  // An ABORT in the log fails the step even when the stimulus compiler itself reports success.
  return stim_compile_all(channel) && !log_has_abort(channel) ? 1 : 0;
}

// Builds the object that turns a source's driver samples into its contribution to the received
// wave, and sets the channel's block size as a side effect. There are three outcomes: step
// superposition under "usebitsim" for a source without a GetWave model, a fixed-size block filter
// when a block size is imposed, and otherwise a streaming convolver that picks its own hop.
int chan_sim_object(chan_tx *t) {
  chan_state *s = chan_state_of(t);
  if (!t || !s || !s->impulse) return 0;
  tnode *source = chan_source_node(t);
  tnode *log = root_log(source);
  const char *name = name_of(source);
  // The response at dt, in the convolution's units.
  tlmx *column_source = t->imp_id == 0 ? s->impulse : t->xtalk_pair;
  // Impulse id 0 reads column 0 of the shared impulse matrix. Any other id reads column 1 of its
  // own `xtalk_pair`, because column 0 of that matrix repeats the primary channel's response.
  const int32_t column = t->imp_id == 0 ? 0 : 1;
  const double *values = column_source ? mx_col(column_source, column) : nullptr;
  const int64_t length = column_source ? tlmx_rows(column_source) : 0;
  if (!values || length < 1) {
    msg_report(log, "ABORT", "Unable to set up simulation object for tx '%s'; possible memory problem",
               name);
    return 0;
  }
  // The response is scaled by dt so that a plain sum over samples stands for the convolution
  // integral. This is done on a copy, since the matrices stay in use unscaled.
  std::vector<double> response(values, values + length);
  for (double &x : response) x *= s->view.dt;

  tnode *controls = controls_of(source);
  double factor = value_number(tree_find_child(controls, "fftblkfact"));
  if (!(factor > 1.0)) factor = kDefaultFftFactor;
  ami_model *getwave = chan_tx_getwave_model(t);
  // Objects from an earlier call are released and the pointers cleared before anything is built,
  // so an early return leaves no pointer to freed memory.
  obj_release(t->sim);
  t->sim = nullptr;
  obj_release(t->bitstream);
  t->bitstream = nullptr;
  const bool usebitsim = chan_holds(controls, "usebitsim") != nullptr;
  if (usebitsim && !getwave) {
    const double ref[2] = {t->ref_lo, t->ref_hi};
    t->sim = step_sim_new(response.data(), length, 0, ref);
    s->block_size = kBitsimBlock;
    s->bitsim = 1;
  } else {
    // Only the primary source carries a reference level; the other sources start from 0, so their
    // prefill adds no offset to the sum.
    const double prefill = t->imp_id == 0 ? t->ref_lo : 0.0;
    // Beside step-superposition sources the channel's block is theirs: a source with a GetWave
    // model then filters blocks of that size too, whatever its convolver would hand out.
    const int64_t n = usebitsim && bitsim_beside(s) ? kBitsimBlock : chan_fixed_block(source);
    if (n > 0) {
      t->sim = blkflt_new(prefill, response.data(), length);
      s->block_size = n;
      if (t->imp_id == 0) msg_report(log, "INFO", " Fixed block size of '%ld' used", static_cast<long>(n));
    } else {
      int64_t hop = 0;
      t->sim = blkconv_new(response.data(), length, factor, prefill, &hop);
      if (t->sim) s->block_size = hop;
    }
    // The bit stream is the buffer that GetWave models change in place and that fixed blocks are
    // read from. A streaming source without such a model gets none, and `chan_block_input` then
    // falls back to the block output.
    if (t->sim && (getwave || n > 0)) {
      t->bitstream = tlmx_new_checked(s->block_size, 1, 0, nullptr, int64_t{1} << 28);
      if (!t->bitstream) {
        msg_report(log, "ABORT", "Unable to allocate memory for bit stream for tx '%s'", name);
        return 0;
      }
    }
  }
  if (!t->sim) {
    msg_report(log, "ABORT", "Unable to set up simulation object for tx '%s'; possible memory problem",
               name);
    return 0;
  }
  if (t->imp_id == 0)
    msg_report(log, "INFO", " blocksize = '%ld' impulse size = '%ld' ' ",
               static_cast<long>(s->block_size), static_cast<long>(length));
  return 1;
}

// Gives the fixed block size in samples, or 0 when "useblkflt" asks for none. The value counts
// bits unless "isabssize" is present: 4 at 32 samples per bit gives 128 samples.
int64_t chan_fixed_block(tnode *node) {
  chan_state *s = chan_state_of(node);
  if (!s) return 0;
  train_set_block_filter(node);
  tnode *entry = tree_find_child(controls_of(node), "useblkflt");
  int64_t n = value_integer(entry);
  if (n < 1) return 0;
  const double ratio = s->view.dt > 0.0 ? chan_bitp_value(s) / s->view.dt : 0.0;
  const bool absolute = chan_holds(entry, "isabssize") != nullptr;
  if (!absolute) {
    if (!(ratio >= 1.0)) return n;
    n = count_of(static_cast<double>(n) * ratio);
  }
  // "maxsize" counts bits even when the block size is absolute. A missing or out-of-range limit
  // becomes `kMaxFixedBlock`.
  int64_t m = count_of(static_cast<double>(value_integer(tree_find_child(entry, "maxsize"))) *
                       (std::isfinite(ratio) ? ratio : 0.0));
  if (m < 1 || m > kMaxFixedBlock) m = kMaxFixedBlock;
  n = std::min(n, m);
  if (absolute) return n;
  // A size given in bits is cut to a whole number of bits after the limit is applied: 5000 bits at
  // 48 samples are 240000, limited to 100000, then 2083 x 48 = 99984. An absolute size has already
  // been returned uncut.
  const int64_t spb = count_of(ratio);
  if (spb < 1) return n;
  return spb * (n / spb);
}

// Returns the first attached model whose parameters declare "GetWave_Exists" as 1 or true. The
// parameters belong to the model's item in the tree, which is reached as the owner of the record.
// NULL means that no model processes the wave in the time domain.
ami_model *chan_tx_getwave_model(void *record) {
  list_item *cursor = nullptr;
  for (void *data = list_first(chan_models(record), &cursor); data; data = list_next(&cursor)) {
    auto *m = static_cast<ami_model *>(data);
    tnode *item = static_cast<tnode *>(obj_owner(m));
    tnode *flag = tree_find_child(ami_find_reserved(item, "Reserved_Parameters"), "GetWave_Exists");
    const char *value = tree_value_text(flag);
    if (value && (std::strcmp(value, "1") == 0 || str_icmp(value, "true") == 0)) return m;
  }
  return nullptr;
}

int chan_bits_step(tnode *channel) {
  chan_state *s = chan_state_of(channel);
  if (!s || !(s->view.dt > 0.0)) return 0;
  tnode *controls = controls_of(channel);
  tnode *log = root_log(channel);
  const double dt = s->view.dt;
  const double bp = slot0_bitp(s);
  // Without a positive bit period neither the bit limit nor the run length can be worked out, so
  // the step ends before the divisions below.
  if (!(bp > 0.0)) return 0;
  const double maxbits = chan_max_bits(bp / dt);
  int64_t total = 0;
  // "stopbit" counts bits and takes precedence over "stop", which is a time in seconds. The limit
  // is checked before the conversion to samples, so that an excessive count is reported with the
  // number the user gave.
  if (tnode *stopbit = tree_find_child(controls, "stopbit")) {
    const double bits = value_number(stopbit);
    if (bits > maxbits) {
      msg_report(log, "ABORT", " The number of bits '%s' is greater than max bits '%s' ",
                 lg(bits).c_str(), lg(maxbits).c_str());
      return 0;
    }
    total = count_of(bits * bp / dt);
  } else if (tnode *stop = tree_find_child(controls, "stop")) {
    total = count_of(value_number(stop) / dt);
  }
  // This also catches entries that are zero, negative or shorter than one sample, not just missing
  // ones.
  if (total < 1) {
    msg_report(log, "INFO", " Sim stop time unspecified ; setting to 10000 bits");
    total = count_of(bp * kDefaultBits / dt);
  }
  // The block loop works in whole blocks, so the run may grow: 1000 bits at 32 samples are 32000
  // samples, which become 16 blocks of 2048, or 32768 samples and 1024 bits. The limit is tested
  // again because of this growth and because a length from "stop" has not been checked yet.
  total = round_up_multiple(total, s->block_size);
  const double bits = static_cast<double>(total) * dt / bp;
  if (bits > maxbits) {
    msg_report(log, "ABORT", " The number of bits '%s' is greater than max bits '%s' ",
               lg(bits).c_str(), lg(maxbits).c_str());
    return 0;
  }
  s->total_samples = total;
  msg_report(log, "INFO", " Number of bits to be simulated = '%ld' ",
             static_cast<long>(count_of(bits)));

  tnode *snap = tree_find_child(controls, "eye_snap_interval");
  // Both spellings of the option are accepted, the first one winning.
  if (!snap) snap = tree_find_child(controls, "eye_snap_intervel");
  if (snap) {
    msg_report(log, "INFO", " Compiling '%s'", line_of(snap).c_str());
    const double snap_bits = value_number(tree_find_child(snap, "bits"));
    // A positive "bits" entry is converted with the bit period; otherwise the option's own value
    // is a time in seconds. 100 bits at 32 samples give a snapshot every 3200 samples, and a
    // negative value ends as 0, which means none.
    const double seconds = snap_bits > 0.0 ? snap_bits * bp : value_number(snap);
    s->snap_interval = std::max<int64_t>(0, count_of(seconds / dt));
  }
  if (!wave_records(channel, s, bp)) return 0;
  if (tnode *printwave = tree_find_child(controls, "printwave")) {
    if (files_entry(channel, "wave"))
      msg_report(log, "INFO", " option '%s': will store all rx wave forms in file '%s' ",
                 line_of(printwave).c_str(), file_of(channel, "wave"));
  }
  if (chan_holds(controls, "debugamigetwave")) s->debug_getwave = 1;
  chan_block_count(s);
  return 1;
}

int chan_block_memory(tnode *channel) {
  chan_state *s = chan_state_of(channel);
  if (!s) return 0;
  const int64_t n = s->block_size;
  if (n <= 0) return 0;
  tnode *log = root_log(channel);
  // The engine's allocator counts in 32 bits.
  if (n > (int64_t{1} << 27)) {
    msg_report(log, "ABORT", "Unable to Allocate block memory");
    return 0;
  }
  mem_free(s->head.block);
  s->head.block = static_cast<double *>(mem_calloc(static_cast<int32_t>(n), sizeof(double)));
  if (!s->head.block) {
    msg_report(log, "ABORT", "Unable to Allocate block memory");
    return 0;
  }
  // One allocation serves two clock lists of n + 1 entries each: the first for the receiver, the
  // second, from index n + 1, handed out by `chan_tx_clock_times`. For 2048 samples that is 4098
  // doubles with the second list at 2049. The -1 at the head of each marks it as empty.
  mem_free(s->clock_times);
  s->clock_times =
      static_cast<double *>(mem_calloc(static_cast<int32_t>(2 * (n + 1)), sizeof(double)));
  if (!s->clock_times) {
    msg_report(log, "ABORT", "Unable to Allocate clock memory");
    return 0;
  }
  s->clock_times[0] = -1.0;
  s->clock_times[n + 1] = -1.0;
  // Step superposition and fixed blocks need a buffer of their own for each source's output.
  // Sources with a streaming convolver do without, since `chan_block_output` reads the convolver's
  // block when the record has none.
  if (s->bitsim || chan_fixed_block(channel) > 0) {
    for (int64_t i = 0; s->tx && i < s->tx_slots && s->tx[i]; ++i) {
      chan_tx *t = s->tx[i];
      // A source that kept its streaming convolver (a GetWave transmitter in step-superposition
      // mode) hands out the convolver's blocks: an own block would hide them.
      if (t->sim && static_cast<obj_header *>(t->sim)->destructor == blkconv_free) continue;
      mem_free(t->head.block);
      t->head.block = static_cast<double *>(mem_calloc(static_cast<int32_t>(n), sizeof(double)));
      if (!t->head.block) {
        msg_report(log, "ABORT", "Unable to Allocate memory");
        return 0;
      }
    }
  }
  return 1;
}

double *chan_tx_clock_times(chan_state *s) {
  if (!s || !s->clock_times || s->block_size < 1) return nullptr;
  // The offset has to match the layout set up in `chan_block_memory`. The pointer lies inside the
  // state's allocation, so it must not be freed and becomes invalid when that memory is allocated
  // again.
  return s->clock_times + s->block_size + 1;
}

// --- statistical run ---

int chan_stat_step(tnode *top) {
  if (!chan_holds(controls_of(top), "stat")) return 0;
  // The visit's result is dropped; a channel whose eye fails leaves an ABORT in its log for the
  // caller to collect.
  chan_visit_plain(top, stat_visit);
  return 1;
}

int chan_stat_eye_step(tnode *channel) {
  chan_state *s = chan_state_of(channel);
  if (!s || !s->head.eye) return 0;
  tnode *log = root_log(channel);
  msg_report(log, "INFO", " Found 'stat' directive; doing statistical eye");
  // A repeater channel gets its pulse set on the eye before the statistical run, which would
  // otherwise work without it. The pulse belongs to this function and is released whether or not
  // it was used.
  if (chan_is_rptr(channel)) {
    tlmx *pulse = chan_rptr_stat_pulse(channel);
    if (pulse) eye_set_narpul(s->head.eye, pulse);
    obj_release(pulse);
  }
  if (!stateye_run(s->head.eye)) {
    msg_report(log, "ABORT", "channel '%s' Failed in Statistical Eye", name_of(tree_root(channel)));
    return 0;
  }
  return 1;
}

// --- jitter and noise into the top eye ---

void chan_import_ami_jitter(tnode *top) {
  eye_acc *eye = chan_eye(top);
  tnode *controls = controls_of(top);
  if (!eye || chan_holds(controls, "AMIJitterNoiseOff")) return;
  const bool stat = chan_holds(controls, "stat") != nullptr;
  // Without external clock times the clock recovery terms describe the receiver's sampling. With
  // them the receiver's own jitter terms are used instead, but only in a time-domain run; a
  // statistical run with external clock times adds neither group.
  if (!chan_ext_clock(top)) {
    for (const char *name : {"Rx_Clock_Recovery_Mean", "Rx_Clock_Recovery_Rj", "Rx_Clock_Recovery_Dj",
                             "Rx_Clock_Recovery_Sj", "Rx_Clock_Recovery_DCD"})
      add_term(eye, top, name, 0);
  } else if (!stat) {
    for (const char *name : {"Rx_Rj", "Rx_Dj", "Rx_Sj", "Rx_DCD"}) add_term(eye, top, name, 0);
  }
  // "bitgen_tx_rj" leaves out the transmitter terms in a time-domain run only. A statistical run
  // takes them regardless, and adds the sinusoidal and duty-cycle terms as well.
  if (!(chan_holds(controls, "bitgen_tx_rj") && !stat)) {
    add_term(eye, top, "Tx_Rj", 0);
    add_term(eye, top, "Tx_Dj", 0);
    if (stat) {
      add_term(eye, top, "Tx_Sj", 0);
      add_term(eye, top, "Tx_DCD", 0);
    }
  }
  add_term(eye, top, "Rx_noise", 1);
}

void chan_import_anvga(tnode *top) {
  eye_acc *eye = chan_eye(top);
  tnode *anvga = tree_find_child(tree_root(top), "anvga");
  if (!eye || !anvga) return;
  const double mean = ami_values_mean(anvga);
  if (!(mean > 0.0)) return;
  msg_report(root_log(top), "INFO", "Noise param '%s' is processed", line_of(anvga).c_str());
  // The eye takes weights from a tree term, so the mean is wrapped as text in a temporary
  // "rx_noise" list, which is released on return.
  obj_owned<tnode> noise(tree_new_list("rx_noise"));
  if (!noise) return;
  tree_add_string(noise.get(), format_double(precision_format(top), mean).c_str());
  eye_add_ami_weights(eye, noise.get(), 1);
}

void chan_import_path_jitter_noise(tnode *top) {
  eye_acc *eye = chan_eye(top);
  if (!eye) return;
  obj_owned<tnode> path(chan_path(top));
  tnode *gathered = nullptr;
  tnode *cursor = nullptr;
  for (tnode *atom = tree_first_value(path.get(), &cursor); atom; atom = tree_next_value(&cursor)) {
    auto *channel = static_cast<tnode *>(tree_pointer(atom));
    // The collector receives the list so far and returns the one to carry on with, so the pointer
    // must be reassigned each time. Ownership is therefore taken only after the loop, when the
    // final pointer is known.
    if (channel) gathered = ami_jitter_noise_collect(gathered, channel, 0);
  }
  obj_owned<tnode> terms(gathered);
  tnode *c = nullptr;
  for (void *data = tree_first_userdata(tree_find_path(terms.get(), "jitter"), &c); data;
       data = tree_next_userdata(&c))
    eye_add_ami_weights(eye, static_cast<tnode *>(data), 0);
  c = nullptr;
  for (void *data = tree_first_userdata(tree_find_path(terms.get(), "noise"), &c); data;
       data = tree_next_userdata(&c)) {
    auto *term = static_cast<tnode *>(data);
    // As in `add_term`, a noise term is switched to its new values before it is added, whereas the
    // jitter terms above go in as gathered.
    ami_param_use_newvals(term);
    eye_add_ami_weights(eye, term, 1);
  }
}
