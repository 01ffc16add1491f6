/*
 * Turns a source's "stimulus" tree into a bit generator held by that source's channel record, and
 * builds matrices of stimulus parameters with one column per record. stim_compile gathers the
 * node, bit period and time step into a Source, builds the generator from the symbol entry, hands
 * it to the record and then applies edges, options, jitter, noise and line code to it in that
 * order. The steps share the Source and the message log; several of them report failure only as an
 * ABORT in that log, which is why the log decides the final result. stim_compile_all prepares the
 * whole tree first and then compiles source by source.
 */
#include "stimulus/stim_compile.h"

#include <cmath>
#include <string>

#include "channel/chan_state.h"
#include "channel/fltspec.h"
#include "foundation/log.h"
#include "foundation/owned.h"
#include "foundation/sat.h"
#include "foundation/stream.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_checked.h"
#include "numerics/tlmx_text.h"
#include "stateye/param_format.h"
#include "stimulus/bit_list.h"
#include "stimulus/bitgen.h"
#include "stimulus/pwl.h"
#include "stimulus/scrambler.h"
#include "stimulus/stim_chan.h"
#include "stimulus/stim_controls.h"
#include "stimulus/stim_impl.h"

using stim::child_number;
using stim::finite_number;
using stim::line_of;
using stim::log_of;
using stim::name_of;
using stim::number_text;
using stim::Text;
using stim::text_to_i64;

namespace {

constexpr double kPpm = 1e-6;

// What every step of one source's compilation reads.
struct Source {
  tnode *stimulus = nullptr;
  tnode *node = nullptr;  // the source node
  const char *name = "";  // its name, for messages
  tnode *log = nullptr;   // the run's log
  double bitp = 0.0;      // s, the record's bit period
  double dt = 0.0;        // s, the channel's time step
  // Stays NULL until the record has taken the generator, so build_generator must work on its own
  // local pointer and not on this one.
  bitgen *gen = nullptr;  // the source's generator, held by its record
};

// --- shapes ---

// 0.5 (1 + sin(22/7 (2x - 0.5))): rises from 0 to 1 over the first half of each bit.
double shape_sine(double x, void *) { return 0.5 * (1.0 + std::sin(22.0 / 7.0 * (2.0 * x - 0.5))); }

// A triangle from 0 up to 1 at the middle of each bit and back.
double shape_triangle(double x, void *) {
  // Only the fraction of x counts, so the shape repeats every bit: x = 3.25 gives f = 0.25 and
  // level 0.5, x = 3.5 gives 1, and x = 3.75 gives 0.5 again on the way down.
  const double f = x - std::trunc(x);
  return f <= 0.5 ? 2.0 * f : 2.0 * (1.0 - f);
}

constexpr const char *kShapeKeywords[] = {"sin", "clk", "saw"};

// The first of "sin", "clk", "saw" that the stimulus holds, or NULL.
const char *shape_keyword(tnode *stimulus) {
  // The array order sets the priority: a stimulus holding both "saw" and "sin" is treated as
  // "sin", in the setup as well as in stim_shape.
  for (const char *keyword : kShapeKeywords)
    if (tree_find_child(stimulus, keyword)) return keyword;
  return nullptr;
}

// A shaped stimulus plays the alternating bit list (bits 0 1 ..).
void stim_shape_setup(tnode *stimulus, tnode *log, const char *name) {
  // Must run before build_generator, which tries "rand" before "bits". The loops repeat until no
  // such entry is left, since a duplicate that stayed behind could be found ahead of the
  // alternating list added afterwards.
  const char *keyword = shape_keyword(stimulus);
  if (!keyword) return;
  msg_report(log, "INFO", "Setting up '%s' stimulus for '%s'", keyword, name);
  while (tnode *bits = tree_find_child(stimulus, "bits")) tree_remove(stimulus, bits);
  while (tnode *rand = tree_find_child(stimulus, "rand")) tree_remove(stimulus, rand);
  if (tnode *bits = tree_parse("(bits 0 1 ..)")) tree_add_node(stimulus, bits);
}

// Called only for a generator that plays a bit list. "clk" has no branch here: it gets the
// alternating bits from stim_shape_setup but no shape function.
void stim_shape(bitgen *gen, tnode *stimulus) {
  const char *keyword = shape_keyword(stimulus);
  if (!keyword) return;
  if (str_icmp(keyword, "sin") == 0) bitgen_set_shape(gen, shape_sine, nullptr);
  if (str_icmp(keyword, "saw") == 0) bitgen_set_shape(gen, shape_triangle, nullptr);
}

// --- the generator ---

bitgen *allocated(bitgen *gen, const Source &s) {
  // Passes gen through unchanged, so that a constructor call can be wrapped in place and a failed
  // allocation is logged at one spot for every kind of stimulus.
  if (!gen) msg_report(s.log, "ABORT", " Unable to allocate memory for '%s' bit generator", s.name);
  return gen;
}

// The generator of the stimulus's first symbol entry ("rand", "bits", "pwl"), or NULL after an
// ABORT.
bitgen *build_generator(const Source &s) {
  // stim_compile has already refused a bit period or time step that is not above 0, so the
  // division is defined. A 100 ps bit with a 1 ps step gives 100 samples; a quotient too large for
  // the integer is saturated.
  const int64_t samples_per_bit = sat_i64(s.bitp / s.dt);
  // The order of the three lookups is the priority: "rand" wins over "bits", and "bits" over
  // "pwl", when a stimulus holds several.
  if (tnode *rand = tree_find_child(s.stimulus, "rand")) {
    obj_owned<bitgen> gen(allocated(bitgen_new_random(s.bitp, samples_per_bit), s));
    if (!gen) return nullptr;
    // Runs before the seed is read, so that a change it makes to the entry takes effect in this
    // compilation.
    stim_randseed(rand);
    const int32_t seed = sat_i32(child_number(rand, "seed"));
    const int32_t poly = sat_i32(child_number(rand, "poly"));
    // A poly of 0 or below selects the uniform source; a positive one goes to the shift-register
    // source together with the same seed.
    if (poly <= 0)
      bitgen_set_uniform_source(gen.get(), seed);
    else
      bitgen_set_lfsr_source(gen.get(), poly, seed);
    msg_report(s.log, "INFO", "Compiled random stimulus '%s' for tx '%s'", line_of(rand).c_str(),
               s.name);
    return gen.release();
  }
  if (tnode *bits = tree_find_child(s.stimulus, "bits")) {
    obj_owned<tnode> list(bits_from_node(bits));
    if (!list) {
      msg_report(s.log, "ABORT", " '%s' Tx stimulus type unspecified ", s.name);
      return nullptr;
    }
    // Bit lists and pwl stimuli also start from the random constructor, which supplies the timing;
    // the setter that follows gives the generator its own symbols. Until release() the holder
    // frees it on an early return.
    obj_owned<bitgen> gen(allocated(bitgen_new_random(s.bitp, samples_per_bit), s));
    if (!gen) return nullptr;
    bitgen_set_bit_list(gen.get(), list.get());
    stim_shape(gen.get(), s.stimulus);
    msg_report(s.log, "INFO", "Compiled bit stimulus '%s' for tx '%s'", line_of(bits).c_str(),
               s.name);
    return gen.release();
  }
  if (tnode *pwl = tree_find_child(s.stimulus, "pwl")) {
    const char *found = tree_value_text(tree_find_child(pwl, "file"));
    const char *path = found ? found : "";
    // With "repeat" the whole file is read into a table here, so a file that yields no table is
    // reported before a generator is made. Without it the generator is made first and opens the
    // file itself.
    if (tree_find_child(pwl, "repeat")) {
      obj_owned<stream> file(found ? stream_from_file(path) : nullptr);
      int marker = 0;
      obj_owned<tlmx> table(file ? pwl_read_all(file.get(), &marker) : nullptr);
      if (!table) {
        msg_report(s.log, "ABORT", "Unable to compile pwl from '%s' for tx '%s'", path, s.name);
        return nullptr;
      }
      msg_report(s.log, "INFO", "Compiling pwl from '%s' for tx '%s'", path, s.name);
      obj_owned<bitgen> gen(allocated(bitgen_new_random(s.bitp, samples_per_bit), s));
      if (!gen) return nullptr;
      // The table repeats when the file ends with the repetition marker.
      bitgen_set_pwl_table(gen.get(), table.get(), marker);
      return gen.release();
    }
    obj_owned<bitgen> gen(allocated(bitgen_new_random(s.bitp, samples_per_bit), s));
    if (!gen) return nullptr;
    // If the file cannot be opened, the return lets the holder free the new generator, and the
    // record is never touched.
    if (!bitgen_open_pwl(gen.get(), found)) {
      msg_report(s.log, "ABORT", "Unable to open pwl file from '%s' for tx '%s'", path, s.name);
      return nullptr;
    }
    msg_report(s.log, "INFO", "compiling pwl file '%s' for tx '%s'", path, s.name);
    return gen.release();
  }
  msg_report(s.log, "ABORT", " No bit generator specified '%s' for tx '%s'",
             line_of(s.stimulus).c_str(), s.name);
  return nullptr;
}

// --- edges, levels, delay ---

// The stimulus's keyword, else the root's.
tnode *own_or_root(tnode *stimulus, const char *name) {
  // An entry in the stimulus hides the root's entry even when its value turns out to be unusable;
  // the two are not merged.
  if (tnode *own = tree_find_child(stimulus, name)) return own;
  return tree_find_child(tree_root(stimulus), name);
}

void stim_trtf(const Source &s) {
  // The two times are looked up separately, so a stimulus may bring its own "tr" and take "tf"
  // from the root.
  const double tr = finite_number(own_or_root(s.stimulus, "tr"));
  const double tf = finite_number(own_or_root(s.stimulus, "tf"));
  if (tr > 0.0)
    msg_report(s.log, "INFO", " Found rise time '%s' for '%s'",
               number_text(num_format(), tr).c_str(), s.name);
  if (tf > 0.0)
    msg_report(s.log, "INFO", " Found fall time '%s' for '%s'",
               number_text(num_format(), tf).c_str(), s.name);
  // A fall time alone is refused with the rise time of 0: the default times stay.
  if (tr > 0.0 || tf > 0.0) bitgen_set_trtf(s.gen, tr, tf);
}

// Steps 6 to 9 of a source: invert, delay, lead bits, PAM. 0 after an ABORT.
int stim_options(const Source &s) {
  // Only the presence of the entry counts; its value is not read.
  if (tree_find_child(s.stimulus, "invert")) {
    msg_report(s.log, "INFO", " stimulus option 'invert' applied to tx '%s' ", s.name);
    bitgen_invert(s.gen);
  }
  if (tnode *delay = tree_find_child(s.stimulus, "delay")) {
    const double d = finite_number(delay);
    bitgen_set_delay(s.gen, d);
    msg_report(s.log, "INFO", " stimulus delay '%s' for tx '%s' will be applied ",
               number_text("%lg", d).c_str(), s.name);
  }
  if (tnode *lead = tree_find_child(s.stimulus, "leadbits")) {
    obj_owned<tnode> bits(bits_from_node(lead));
    msg_report(s.log, "INFO", " leading bits '%s' specified for '%s'", line_of(lead).c_str(),
               s.name);
    // A list that yields no bits is skipped without failing the source, although the message above
    // has already been logged.
    if (bits) bitgen_set_lead_bits(s.gen, bits.get());
  }
  // The entry may be absent: tree lookups on it then give no count above 2, and the function ends
  // successfully with the generator's levels unchanged. A "constrain" child is therefore looked at
  // only for a count from 3 up to kBitgenMaxPam.
  tnode *pam = tree_find_child(s.stimulus, "pam");
  const int64_t n = text_to_i64(tree_value_text(pam));
  // A count beyond the generator's limit is dropped like any value out of range.
  if (n <= 2 || n > kBitgenMaxPam) return 1;
  msg_report(s.log, "INFO", " pam '%ld' stimulus set for '%s'", static_cast<long>(n), s.name);
  bitgen_set_pam(s.gen, n);
  tnode *constrain = tree_find_child(pam, "constrain");
  if (!constrain) return 1;
  const int64_t lo = text_to_i64(tree_nth_string(constrain, 1));
  const int64_t hi = text_to_i64(tree_nth_string(constrain, 2));
  // For pam 4, lo may be 0 to 2 and hi 1 to 3, with hi above lo: 1 and 2 pass, 2 and 2 fail. The
  // pam count has already been set on the generator at this point; a refused constraint makes the
  // compilation fail rather than undoing it.
  if (!(lo >= 0 && lo <= n - 2 && hi >= 1 && hi <= n - 1 && hi > lo)) {
    const char *count = tree_value_text(pam);
    msg_report(s.log, "ABORT",
               " pam '%s' constraint spec lo='%ld', hi='%ld' are not legal; legal values are '0 "
               "<= lo <= (pam-2) 1 <= hi <= (pam-1) and hi > lo' for '%s'",
               count ? count : "", static_cast<long>(lo), static_cast<long>(hi), s.name);
    return 0;
  }
  msg_report(s.log, "INFO", "constraint spec lo='%ld', hi='%ld' set for '%s'",
             static_cast<long>(lo), static_cast<long>(hi), s.name);
  bitgen_set_pam_constrain(s.gen, lo, hi);
  return 1;
}

// --- jitter and noise ---

void stim_bitgen_jit(const Source &s, tnode *entry) {
  // A number strictly between 0 and 1 is a fraction of the bit period: 0.05 with a 100 ps bit
  // gives 5 ps. A value of 0 or below leads to the attempt to read a distribution, while 1 or more
  // goes straight to the warning, and no jitter is then set on the generator.
  const double v = finite_number(entry);
  if (v > 0.0 && v < 1.0) {
    const double x = v * s.bitp;
    bitgen_set_rj(s.gen, x, tree_find_child(entry, "rand") ? 0 : 1);
    msg_report(s.log, "INFO", " setting jitter for tx '%s'  bit generator '%s'", s.name,
               number_text(num_format(), x).c_str());
    return;
  }
  obj_owned<tlmx> table(v <= 0.0 ? param_format_table(entry, 0) : nullptr);
  if (table) {
    // The distribution's values are in bit periods.
    bitgen_set_rj_table(s.gen, table.get());
    msg_report(s.log, "INFO", " setting jitter for tx '%s'  bit generator '%s'", s.name,
               line_of(entry).c_str());
    return;
  }
  const char *value = tree_value_text(entry);
  msg_report(s.log, "WARNING",
             " illegal values for tx '%s' bit generator  jitter '%s'; setting the value to '0'",
             s.name, value ? value : "");
}

// Random level noise as a sub-generator of uniform random symbols on levels 0, 0 whose noise
// changes once per period.
void stim_bitgen_noise(const Source &s, tnode *entry) {
  const double a = finite_number(entry);
  obj_owned<tlmx> table(a <= 0.0 ? param_format_table(entry, 0) : nullptr);
  // Noise that is neither a level strictly between 0 and 1 nor a readable table is dropped here
  // before anything is logged, and the source still compiles.
  if (!((a > 0.0 && a < 1.0) || table)) return;
  double period = s.bitp;
  if (tree_find_child(entry, "freq")) {
    // A frequency that gives no finite positive period counts as absent.
    const double candidate = 1.0 / child_number(entry, "freq");
    // A freq of 2e9 gives a 500 ps period. A freq of 0 gives infinity and a negative one a
    // negative period; both fail this test, and the bit period stays.
    if (candidate > 0.0 && std::isfinite(candidate)) period = candidate;
  }
  const int32_t seed = tree_find_child(entry, "seed") ? sat_i32(child_number(entry, "seed")) : 1;
  // fmax turns a negative time into 0, and also a NaN, because it returns the operand that is a
  // number. The period comparison below thus works with finite or infinite non-negative values.
  const double tr = std::fmax(child_number(entry, "tr"), 0.0);
  const double tf = std::fmax(child_number(entry, "tf"), 0.0);
  const std::string line = line_of(entry);
  msg_report(s.log, "INFO", " compiled bitgen noise '%s'", line.c_str());
  // Both edges have to fit into one noise period: 60 ps and 50 ps are refused for a 100 ps period.
  // The function returns nothing, so the ABORT in the log is what makes stim_compile return 0.
  if (period < tr + tf) {
    msg_report(s.log, "ABORT", " rise and fall times not compatible with bit period spec in '%s'",
               line.c_str());
    return;
  }
  bitgen *sub = nullptr;
  // With a table the scalar noise is passed as 0, so that the distribution alone sets the noise.
  // sub is used only after the call has succeeded, and it is not released here.
  if (!bitgen_add_sub(s.gen, nullptr, nullptr, 0, 0, 0, 0, period, tr, tf, 0.0, 0.0, 0.0, 0, 0,
                      table ? 0.0 : a, seed, 0.0, &sub))
    return;
  if (table) bitgen_set_noise_table(sub, table.get());
  if (tree_find_child(entry, "on_demand_mode")) bitgen_set_on_demand(sub);
}

// A tone of edge jitter ("ui" peak to peak) or of level noise ("ampl" volts).
void stim_tone(const Source &s, tnode *entry, int noise) {
  const double amplitude = child_number(entry, noise ? "ampl" : "ui");
  double f = child_number(entry, "freq");
  // "cycperui" is used only when "freq" is not above 0, a NaN included. It counts cycles per bit:
  // 0.1 with a 100 ps bit gives 1 GHz. A result that is not finite ends the tone before it reaches
  // the generator.
  if (!(f > 0.0)) f = child_number(entry, "cycperui") / s.bitp;
  if (!std::isfinite(f)) return;
  // The phase is read only for a positive frequency; a negative one obtained through "cycperui"
  // goes on with phase 0.
  const double phase = f > 0.0 ? child_number(entry, "ph") : 0.0;
  if (amplitude == 0.0 || f == 0.0) return;
  bitgen_add_sine(s.gen, amplitude, f, phase, noise ? kBitgenSineNoise : kBitgenSineUi);
  msg_report(s.log, "INFO",
             noise ? "setting periodic noise '%s' for tx '%s'"
                   : "setting periodic jitter '%s' for tx '%s'",
             line_of(entry).c_str(), s.name);
}

void stim_pj_list(const Source &s, tnode *entry, int noise) {
  // An entry without values is left before the message, so that an empty list does not show up in
  // the log as compiled.
  if (tree_value_count(entry) < 1) return;
  msg_report(s.log, "INFO", " Compiling '%s' for driver '%s'", line_of(entry).c_str(), s.name);
  tnode *cursor = nullptr;
  for (tnode *item = tree_first_sublist(entry, &cursor); item; item = tree_next_sublist(&cursor))
    stim_tone(s, item, noise);
}

void stim_xfer_list(const Source &s, tnode *entry, int noise) {
  msg_report(s.log, "INFO", " Compiling '%s' for driver '%s'", line_of(entry).c_str(), s.name);
  tnode *cursor = nullptr;
  for (const char *path = tree_first_string(entry, &cursor); path;
       path = tree_next_string(&cursor)) {
    // Each path gives a table of its own, held for one turn of the loop. A file that yields none
    // is passed over, and the remaining paths are still read.
    obj_owned<tlmx> table(tlmx_read_file(path, 0));
    if (table) bitgen_add_table(s.gen, table.get(), noise);
  }
}

// The transfer filter of the noise items ("pnxfr") or the edge jitter ("pjxfr") so far.
void stim_xfer(const Source &s, tnode *entry, int noise) {
  char *text_out = nullptr;
  obj_owned<tlmx> table(flt_compile_logged(entry, chan_bitp(s.node), s.dt, &text_out, nullptr));
  Text text(text_out);
  // The log category follows from the result: a filter that did not compile is logged as ABORT,
  // which fails the source through the log, while stim_jitter_noise itself carries on.
  const char *category = table ? "INFO" : "ABORT";
  const char *word = table ? "Compiled " : "Unable to compile ";
  const std::string line = line_of(entry);
  if (!text.empty())
    msg_report(s.log, category, " %s '%s';  '%s'", word, line.c_str(), text.c_str());
  else
    msg_report(s.log, category, " %s '%s'", word, line.c_str());
  if (table) bitgen_set_xfer(s.gen, table.get(), noise, s.dt);
}

int stim_jitter_noise(const Source &s) {
  // The generator was fetched again from the record after the training step, so it can be NULL
  // here. Returning 0 also keeps stim_compile from calling stim_coder.
  if (!s.gen) return 0;
  // Comes before the lookups below, so that entries it adds or changes in the stimulus are seen by
  // them.
  stim_ami_jitter(s.stimulus);
  if (tnode *jit = tree_find_child(s.stimulus, "bitgen_jit")) stim_bitgen_jit(s, jit);
  if (tnode *noise = tree_find_child(s.stimulus, "bitgen_noise")) stim_bitgen_noise(s, noise);
  tnode *cursor = nullptr;
  for (tnode *noise = tree_first_sublist(tree_find_child(s.stimulus, "bitgen_noise_list"), &cursor);
       noise; noise = tree_next_sublist(&cursor))
    stim_bitgen_noise(s, noise);
  if (tnode *offset = tree_find_child(s.stimulus, "freqoffset")) {
    const double ppm = finite_number(offset);
    // 100 ppm gives x = 1e-4, and the period becomes bitp / 1.0001: a positive offset shortens the
    // bits and raises the rate. s.bitp itself keeps the nominal period, on which the later steps
    // still rely.
    const double x = ppm * kPpm;
    if (x != 0.0) {
      bitgen_set_bitp(s.gen, s.bitp / (1.0 + x));
      msg_report(s.log, "INFO", "Setting freq offset for tx '%s' ppm = '%lg'", s.name, ppm);
    }
  }
  if (tnode *pjit = tree_find_child(s.stimulus, "pjit")) stim_tone(s, pjit, 0);
  if (tnode *pnoise = tree_find_child(s.stimulus, "pnoise")) stim_tone(s, pnoise, 1);
  if (tnode *list = tree_find_child(s.stimulus, "pjlist")) stim_pj_list(s, list, 0);
  if (tnode *list = tree_find_child(s.stimulus, "pnlist")) stim_pj_list(s, list, 1);
  if (tnode *list = tree_find_child(s.stimulus, "jit_xfer_list")) stim_xfer_list(s, list, 0);
  if (tnode *list = tree_find_child(s.stimulus, "noise_xfer_list")) stim_xfer_list(s, list, 1);
  // The two filters come after the tones and tables because they act on what has been added up to
  // that point; an item moved below them would miss its filter.
  if (tnode *xfer = tree_find_child(s.stimulus, "pjxfr")) stim_xfer(s, xfer, 0);
  if (tnode *xfer = tree_find_child(s.stimulus, "pnxfr")) stim_xfer(s, xfer, 1);
  if (tnode *dcd = tree_find_child(s.stimulus, "dcd")) {
    const double d = finite_number(dcd);
    if (d != 0.0) {
      // Two periods whose ratio is 1 + d around the unshifted bit period; they replace a
      // frequency offset from the first symbol on.
      const double T = s.bitp;
      // With T = 100 ps and d = 0.1 the periods are 95.24 ps and 104.76 ps: their ratio is 1.1 and
      // their sum stays 200 ps, so the average rate is unchanged. For a negative d the first of
      // the two is the longer one.
      const double short_period = 2.0 * T / (2.0 + d);
      const double long_period = 2.0 * T - short_period;
      bitgen_set_dcd(s.gen, short_period, long_period);
      msg_report(s.log, "INFO", "setting dcd '%s' for tx '%s'",
                 number_text(num_format(), d).c_str(), s.name);
    }
  }
  return 1;
}

// --- line code ---

int stim_coder(const Source &s) {
  // Sets a line code directly, or through a scrambler entry that is either written in the stimulus
  // or made from a preset. Both kinds of entry then pass the same check and the same build step.
  tnode *code = tree_find_child(s.stimulus, "code");
  tnode *scrambler = tree_find_child(s.stimulus, "scrambler");
  const char *value = tree_value_text(code);
  const char *code_name = value ? value : "";
  if (code && scrambler) {
    msg_report(s.log, "ABORT", " 'code' and 'scrambler' cannot coexist '%s' in '%s'", code_name,
               s.name);
    return 0;
  }
  if (code) {
    msg_report(s.log, "INFO", "setting '%s' coder for '%s'", code_name, s.name);
    if (str_icmp(code_name, "8b10b") == 0) {
      bitgen_set_8b10b(s.gen);
    } else if (str_icmp(code_name, "64b66b") == 0) {
      bitgen_set_64b66b(s.gen);
    } else if (const char *preset = scrambler_preset_text(code_name)) {
      msg_report(s.log, "INFO", " Implementing '%s' with a scrambler", code_name);
      if (tnode *entry = tree_parse(preset)) {
        // The child count shows whether the tree took the entry. If it grew, the stimulus owns the
        // entry and it is used below; if not, it still belongs to this function and has to be
        // released.
        const int32_t before = tree_child_count(s.stimulus);
        tree_add_node(s.stimulus, entry);
        if (tree_child_count(s.stimulus) > before)
          scrambler = entry;
        else
          obj_release(entry);
      }
    }
  }
  // Reached without a scrambler when there is no line code, when the coder was set directly, or
  // when the code name matches none of the known ones; the last case adds no coder and is no
  // error.
  if (!scrambler) return 1;
  const std::string line = line_of(scrambler);
  msg_report(s.log, "INFO", "setting scrambler '%s' for '%s'", line.c_str(), s.name);
  // The check looks at the frame size alone, for instance 67 from the "64b67b" preset against the
  // minimum of 3. Preamble and taps are judged only when the scrambler is built.
  obj_owned<tnode> errors(scrambler_check(scrambler));
  if (tnode *abort = tree_find_child(errors.get(), "ABORT")) {
    const char *text = tree_value_text(abort);
    msg_report(s.log, "ABORT", "error in scrambler spec '%s'", text ? text : "");
    return 0;
  }
  // A scrambler that cannot be built (a preamble longer than the frame, taps that make no
  // register) leaves the source as it was.
  if (!bitgen_set_scrambler(s.gen, scrambler)) {
    msg_report(s.log, "ABORT", "error in scrambler spec '%s'", line.c_str());
    return 0;
  }
  return 1;
}

// --- rows ---

// New rows x n matrix, one column per source record; NULL without records.
tlmx *row_matrix(void *node, int32_t rows, void ***records_out) {
  // The column count comes from the same NULL-terminated array that the callers walk, so their
  // loops end exactly at the last column. A non-NULL matrix also implies a non-NULL array, which
  // is why they test only the matrix before indexing the records.
  void **records = stim_tx_array(node);
  const int64_t count = stim_tx_count(node);
  *records_out = records;
  if (!records || count < 1) return nullptr;
  return tlmx_new_checked(rows, count, 0, nullptr, kTlmxMaxElements);
}

tnode *stimulus_of(void *record) { return tree_find_child(stim_record_source(record), "stimulus"); }

}  // namespace

// Returns 1 only when every fatal check passed and the log holds no ABORT. A failure in the option
// steps or later leaves the generator with the record, since it has been handed over by then.
int stim_compile(tnode *stimulus) {
  if (!stimulus) return 0;
  Source s;
  s.stimulus = stimulus;
  s.log = log_of(stimulus);
  s.node = stim_source_node(stimulus);
  s.name = name_of(s.node);
  stim_randdelay(stimulus);
  stim_shape_setup(stimulus, s.log, s.name);
  // A stimulus outside a "sources" list has no source node, so the record is NULL and the test
  // below reports it.
  void *record = stim_record_of(s.node);
  s.dt = stim_chan_dt(stimulus);
  s.bitp = stim_record_bitp(record);
  if (!record || !(s.dt > 0.0) || !(s.bitp > 0.0)) {
    msg_report(s.log, "ABORT", " No channel state for tx '%s'", s.name);
    return 0;
  }
  obj_owned<bitgen> gen(build_generator(s));
  if (!gen) return 0;
  // On 0 the generator still belongs to the local holder, which frees it on return. On success the
  // record owns it, and the holder must let go right away or it would be freed twice.
  if (!stim_record_set_bitgen(record, gen.get())) {
    msg_report(s.log, "ABORT", " No channel state for tx '%s'", s.name);
    return 0;
  }
  s.gen = gen.release();  // held by the record from here on
  stim_trtf(s);
  if (!stim_options(s)) return 0;
  // The result is ignored because a channel without a training pattern is a normal case. The
  // generator is then read from the record again, so that jitter and coding go to the one it holds
  // now.
  stim_train_setup(stimulus);
  s.gen = stim_record_bitgen(record);
  if (stim_jitter_noise(s)) stim_coder(s);
  // The steps that return nothing, and the result of stim_coder, reach the caller only through
  // this look at the log.
  return log_has_abort(stimulus) ? 0 : 1;
}

int stim_compile_all(void *node) {
  tnode *root = tree_root(node);
  if (!root) return 0;
  // Both calls work on the whole tree and must finish before the first source is compiled, because
  // stim_compile reads its entries once and does not return to them.
  stim_move_rx_pj(root);
  stim_shift_delays(root);
  tnode *cursor = nullptr;
  for (tnode *source = tree_first_sublist(tree_find_child(root, "sources"), &cursor); source;
       source = tree_next_sublist(&cursor)) {
    tnode *stimulus = tree_find_child(source, "stimulus");
    if (!stimulus) {
      msg_report(log_of(root), "ABORT", " No stimulus specified for tx '%s'", name_of(source));
      return 0;
    }
    // The first failure ends the loop: sources before it keep their new generators, and those
    // after it are not compiled.
    if (!stim_compile(stimulus)) return 0;
  }
  return 1;
}

tlmx *stim_bitp_row(void *node) {
  void **records = nullptr;
  tlmx *row = row_matrix(node, 1, &records);
  for (int32_t i = 0; row && records[i]; ++i)
    tlmx_put_inside(row, 0, i, stim_record_bitp(records[i]));
  return row;
}

tlmx *stim_pam_row(void *node) {
  void **records = nullptr;
  tlmx *row = row_matrix(node, 1, &records);
  for (int32_t i = 0; row && records[i]; ++i) {
    const int64_t pam =
        text_to_i64(tree_value_text(tree_find_child(stimulus_of(records[i]), "pam")));
    // A missing, zero or negative count is reported as two levels, while "4" gives 4. The value
    // comes from the tree, not from the generator, so its upper limit is not applied here.
    tlmx_put_inside(row, 0, i, static_cast<double>(pam > 0 ? pam : 2));
  }
  return row;
}

tlmx *stim_trtf_row(void *node) {
  void **records = nullptr;
  tlmx *rows = row_matrix(node, 2, &records);
  for (int32_t i = 0; rows && records[i]; ++i) {
    tnode *stimulus = stimulus_of(records[i]);
    tnode *root = tree_root(node);
    // Row 0 holds the rise time and row 1 the fall time. The fallback to the root is made for each
    // of them separately, as in stim_trtf, and also covers a record without a stimulus.
    tnode *tr = stimulus && tree_find_child(stimulus, "tr") ? tree_find_child(stimulus, "tr")
                                                            : tree_find_child(root, "tr");
    tnode *tf = stimulus && tree_find_child(stimulus, "tf") ? tree_find_child(stimulus, "tf")
                                                            : tree_find_child(root, "tf");
    tlmx_put_inside(rows, 0, i, finite_number(tr));
    tlmx_put_inside(rows, 1, i, finite_number(tf));
  }
  return rows;
}

tlmx *stim_delay_invert_row(void *node) {
  void **records = nullptr;
  tlmx *rows = row_matrix(node, 2, &records);
  for (int32_t i = 0; rows && records[i]; ++i) {
    tnode *stimulus = stimulus_of(records[i]);
    // Row 0 holds the delay, taken from the root when the stimulus has none; row 1 is 1 or 0 for
    // the mere presence of "invert", which has no such fallback.
    tnode *delay = stimulus && tree_find_child(stimulus, "delay")
                       ? tree_find_child(stimulus, "delay")
                       : tree_find_child(tree_root(node), "delay");
    tlmx_put_inside(rows, 0, i, finite_number(delay));
    tlmx_put_inside(rows, 1, i, tree_find_child(stimulus, "invert") ? 1.0 : 0.0);
  }
  return rows;
}
