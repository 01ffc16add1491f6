/*
 * Creates, configures, starts and releases the clock recovery record, and gives read and write
 * access to its fields. cdr_new fills in defaults and turns times into phase steps,
 * cdr_parse_params matches each text entry against a keyword table whose handlers write the
 * fields, and cdr_start builds the resampler from the result. The resampler takes the phase step
 * and the interpolation choice once, so parsing has to come before cdr_start; after that, samples
 * are pushed in and cdr_next_phase hands out the grid steps. The tick accessors and cdr_get_range
 * use a NULL thr as the sign that the input range is still being measured.
 */
#include "dfecdr/cdr.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "dfecdr/arr.h"
#include "dfecdr/cdr_jitter.h"
#include "dfecdr/cdr_loop.h"
#include "dfecdr/ptree.h"
#include "dfecdr/resampler.h"
#include "dfecdr/util.h"
#include "foundation/sat.h"

namespace {

constexpr int32_t kDefaultRes = 64;
constexpr double kDefaultMeasDelay = 5e-8;  // s
// Longest decision pattern the pattern filter accepts.
constexpr int32_t kMaxPatternLen = 32;

// One bit per form, so a table row can belong to either form or to both and find_keyword tests it
// with a single AND.
enum FormMask : uint8_t { kLibrary = 1, kDrelan2 = 2, kBoth = kLibrary | kDrelan2 };

uint8_t mask_of(dfecdr_form form) { return form == DFECDR_DRELAN2 ? kDrelan2 : kLibrary; }

int32_t int_of(const char *v) { return util_atoi(v); }
bool flag_of(const char *v) { return util_atoi(v) != 0; }
// A real value that is not finite counts as missing: the keyword is skipped.
bool real_of(const char *v, double *x) { return util_read_real(v, x) != 0; }
// Uses res as it stands at the call, which is why the parser handles every "res" first. At res 64,
// 0.25 UI becomes 16 steps.
int32_t ui_to_steps(const cdr_state *cdr, double ui) { return sat_i32(cdr->res * ui); }

// A count beyond its bound is refused (the parse then returns 0); true when n may be taken.
bool within(cdr_state *cdr, const char *keyword, int64_t n, int64_t bound, const char *unit) {
  // The bound itself is still accepted.
  if (n <= bound) return true;
  // A non-empty refusal text is what makes cdr_parse_params return 0, while the caller leaves its
  // field as it was.
  util_refuse(cdr->refusal, keyword, n, bound, unit);
  return false;
}

void open_trace(cdr_state *cdr, const char *path) {
  // The later keyword replaces the earlier: its file is closed, not left open.
  if (cdr->trace != nullptr) std::fclose(cdr->trace);
  // Mode "w" empties an existing file. If the open fails, trace becomes NULL and the parse goes on
  // without a refusal.
  cdr->trace = std::fopen(path, "w");
}

// Turns a frequency offset in ppm into a one-step correction every foff_period phase steps. 100
// ppm is 1e-4, so the period is about 10000 steps with sign +1; -50 ppm gives about 20000 with
// sign -1. Zero has no inverse and returns early, leaving an earlier offset in force.
void set_foffset(cdr_state *cdr, double ppm) {
  if (ppm == 0.0) return;
  const double inverse = 1.0 / (ppm * 1e-6);
  cdr->foff_sign = inverse < 0 ? -1 : 1;
  cdr->foff_period = sat_i64(std::fabs(inverse));
}

// A length outside 1 to kMaxPatternLen is ignored without a refusal. The new array is allocated
// before the old one is freed, so a failed allocation keeps the earlier history and pattern_on as
// they were.
void set_pattern_len(cdr_state *cdr, int32_t n) {
  if (n < 1 || n > kMaxPatternLen) return;
  arr *ring = arr_new_int(n, 1);
  if (ring == nullptr) return;
  arr_free(cdr->dec_hist);
  cdr->dec_hist = ring;
  cdr->pattern_on = true;
}

// Zero or a negative count is ignored silently, while one above kMaxCaptureLen is refused and
// reported. Both arrays are replaced together with the same length, since they hold parallel
// captures at UI centres and at ticks.
void set_iq_sample(cdr_state *cdr, int32_t n) {
  if (n <= 0 || !within(cdr, "\"cdr_IQsample\"", n, kMaxCaptureLen, "entries")) return;
  arr_free(cdr->iq_centre);
  arr_free(cdr->iq_tick);
  cdr->iq_centre = arr_new_int(n, 1);
  cdr->iq_tick = arr_new_int(n, 1);
}

using Apply = void (*)(cdr_state *, const char *value, const ptree_node *entry);

// One row of the keyword table. A handler gets the whole entry besides its first value because the
// tone parsers work on the entry; the other handlers use the value alone.
struct Keyword {
  const char *name;
  bool prefix;       // the entry's name begins with name
  uint8_t forms;     // FormMask of the forms that know the keyword
  bool needs_value;  // skipped without a first value (all but the tone lists)
  Apply apply;
};

// Tested in this order, the first match winning.
const Keyword kKeywords[] = {
    {"pjit", false, kBoth, false, [](cdr_state *c, const char *, const ptree_node *e) { cdr_parse_tone(c, e); }},
    {"sjit", false, kBoth, false, [](cdr_state *c, const char *, const ptree_node *e) { cdr_parse_tone(c, e); }},
    {"pjlist", false, kBoth, false, [](cdr_state *c, const char *, const ptree_node *e) { cdr_parse_tone_list(c, e); }},
    {"sjlist", false, kBoth, false, [](cdr_state *c, const char *, const ptree_node *e) { cdr_parse_tone_list(c, e); }},
    {"vmeas_det_bits", false, kBoth, true, [](cdr_state *c, const char *v, const ptree_node *) { c->vmeas_bits = int_of(v); }},
    {"meas_delay", false, kBoth, true,
     [](cdr_state *c, const char *v, const ptree_node *) {
       // Seconds become steps with the phase_step left by the "res" pass. "meas_delay_bits" writes
       // the same field from a count of UIs, so the later of the two in the text wins.
       double s;
       if (real_of(v, &s)) c->meas_delay = sat_i64(s / c->phase_step);
     }},
    {"cdr_dphased", false, kBoth, true,
     [](cdr_state *c, const char *v, const ptree_node *) {
       // Takes a fraction of a UI where "cdr_dphase" takes whole steps: 0.03125 UI at res 64 is 2
       // steps. Both write dphase, and the later one wins.
       double ui;
       if (real_of(v, &ui)) c->dphase = ui_to_steps(c, ui);
     }},
    {"cdr_dphase", false, kBoth, true, [](cdr_state *c, const char *v, const ptree_node *) { c->dphase = int_of(v); }},
    {"cdr_freeze", false, kLibrary, true, [](cdr_state *c, const char *v, const ptree_node *) { c->freeze = int_of(v); }},
    {"meas_delay_bits", false, kBoth, true,
     [](cdr_state *c, const char *v, const ptree_node *) { c->meas_delay = int64_t{int_of(v)} * c->res; }},
    {"cdr_phase_offset", false, kLibrary, true, [](cdr_state *c, const char *v, const ptree_node *) { c->offset_thresh = int_of(v); }},
    {"cdr_fix_phase_offset", false, kLibrary, true,
     [](cdr_state *c, const char *v, const ptree_node *) {
       // The sign is kept, so the fixed offset can lie on either side, unlike the limit below.
       double ui;
       if (real_of(v, &ui)) c->fix_offset = ui_to_steps(c, ui);
     }},
    {"cdr_phase_offset_ui", false, kLibrary, true,
     [](cdr_state *c, const char *v, const ptree_node *) {
       // Changes the meaning of offset_thresh from votes to ticks. No keyword clears the mode, so
       // a later "cdr_phase_offset" changes only the count.
       c->offset_ui_mode = true;
       c->offset_thresh = int_of(v);
     }},
    {"cdr_phase_offset_corr_freq_mode", false, kLibrary, true,
     [](cdr_state *c, const char *v, const ptree_node *) { c->offset_run_mode = flag_of(v); }},
    {"cdr_phase_offset_delay", false, kLibrary, true, [](cdr_state *c, const char *v, const ptree_node *) { c->offset_delay = int_of(v); }},
    {"cdr_phase_offset_off", false, kLibrary, true, [](cdr_state *c, const char *v, const ptree_node *) { c->offset_off = flag_of(v); }},
    {"cdr_phase_offset_limit", false, kLibrary, true,
     [](cdr_state *c, const char *v, const ptree_node *) {
       // The limit bounds a magnitude, so the sign is dropped: -0.5 UI at res 64 gives 32 steps.
       double ui;
       if (real_of(v, &ui)) c->offset_limit = ui_to_steps(c, std::fabs(ui));
     }},
    {"cdr_v_pts", false, kBoth, true,
     [](cdr_state *c, const char *v, const ptree_node *) {
       // Zero or a negative count keeps the previous grid size.
       if (int_of(v) > 0) c->v_pts = int_of(v);
     }},
    {"corr_freq", false, kBoth, true, [](cdr_state *c, const char *v, const ptree_node *) { c->corr_freq = int_of(v); }},
    {"cdr_counter", false, kLibrary, true, [](cdr_state *c, const char *v, const ptree_node *) { c->corr_freq = int_of(v); }},
    {"cdr_voters", false, kLibrary, true, [](cdr_state *c, const char *v, const ptree_node *) { c->voters = int_of(v); }},
    {"cdr_counter_on", false, kLibrary, true,
     [](cdr_state *c, const char *v, const ptree_node *) {
       // Works one way: a non-zero value selects the up/down counter, and 0 leaves the current
       // detector in place.
       if (flag_of(v)) c->run_mode = false;
     }},
    {"integ_freq", false, kBoth, true, [](cdr_state *c, const char *v, const ptree_node *) { c->integ_freq = int_of(v); }},
    {"cdr_integ_sum_off", false, kLibrary, true, [](cdr_state *c, const char *v, const ptree_node *) { c->integ_sum_off = flag_of(v); }},
    {"foffset", false, kBoth, true,
     [](cdr_state *c, const char *v, const ptree_node *) {
       double ppm;
       if (real_of(v, &ppm)) set_foffset(c, ppm);
     }},
    {"lock_offset", false, kBoth, true,
     [](cdr_state *c, const char *v, const ptree_node *) {
       // Runs in the last pass, after any "lock_offset_file", so the offset in the text is applied
       // after the one from the file.
       double ui;
       if (real_of(v, &ui)) cdr_set_lock_offset(c, ui);
     }},
    {"cdr_auto_lock_offset_sign", false, kLibrary, true, [](cdr_state *c, const char *v, const ptree_node *) { c->lock_sign = int_of(v); }},
    {"cdr_lock_offset_freq", false, kLibrary, true, [](cdr_state *c, const char *v, const ptree_node *) { c->lock_freq = int_of(v); }},
    {"cdr_integ_adj_lock_offset", false, kLibrary, true, [](cdr_state *c, const char *v, const ptree_node *) { c->integ_lock = int_of(v); }},
    {"integ_adj_lock_offset", false, kDrelan2, true, [](cdr_state *c, const char *v, const ptree_node *) { c->integ_lock = int_of(v); }},
    {"cdr_fix_xtclk", false, kLibrary, true, [](cdr_state *c, const char *v, const ptree_node *) { c->fix_xtclk = int_of(v); }},
    {"cdrinterpol", false, kBoth, true, [](cdr_state *c, const char *v, const ptree_node *) { c->interpolate = flag_of(v); }},
    {"pjit_off", false, kBoth, true, [](cdr_state *c, const char *v, const ptree_node *) { c->jitter_off = std::strcmp(v, "1") == 0; }},
    {"sjit_off", false, kBoth, true, [](cdr_state *c, const char *v, const ptree_node *) { c->jitter_off = std::strcmp(v, "1") == 0; }},
    {"sj", true, kBoth, true, [](cdr_state *c, const char *, const ptree_node *e) { cdr_parse_sj_tone(c, e); }},
    {"cdr_off", false, kBoth, true, [](cdr_state *c, const char *v, const ptree_node *) { c->cdr_off = flag_of(v); }},
    {"fst_clk_align_off", false, kBoth, true,
     [](cdr_state *c, const char *v, const ptree_node *) {
       // Only a non-zero value acts; 0 does not switch the alignment back on.
       if (flag_of(v)) c->align_on = false;
     }},
    {"cdr_vote_on_ui", false, kBoth, true,
     [](cdr_state *c, const char *v, const ptree_node *) {
       // Zero is ignored, so it cannot undo a count set by an earlier entry or parse.
       if (int_of(v) != 0) c->vote_ui = int_of(v);
     }},
    {"cdr_vote_on_ui_integ", false, kLibrary, true,
     [](cdr_state *c, const char *v, const ptree_node *) {
       if (int_of(v) != 0) c->vote_integ = int_of(v);
     }},
    {"cdr_use_b0", false, kLibrary, true,
     [](cdr_state *c, const char *v, const ptree_node *) {
       if (flag_of(v)) c->use_b0 = true;
     }},
    {"cdr_dist_bits", false, kLibrary, true,
     [](cdr_state *c, const char *v, const ptree_node *) {
       // Counts of 100 or less are ignored without a refusal, and the previous count stays (512 by
       // default).
       if (int_of(v) > 100) c->dist_bits = int_of(v);
     }},
    {"cdr_pam", false, kLibrary, true,
     [](cdr_state *c, const char *v, const ptree_node *) {
       // Fewer than two levels have no spacing.
       if (int_of(v) >= 2 && within(c, "\"cdr_pam\"", int_of(v), kMaxLevels, "levels")) c->levels = int_of(v);
     }},
    {"cdr_use_true_clk", false, kLibrary, true,
     [](cdr_state *c, const char *v, const ptree_node *) {
       if (flag_of(v)) c->true_clk = true;
     }},
    {"cdr_debug", false, kLibrary, true, [](cdr_state *c, const char *v, const ptree_node *) { open_trace(c, v); }},
    {"cdr_out", false, kLibrary, true, [](cdr_state *c, const char *v, const ptree_node *) { open_trace(c, v); }},
    {"cdr_patternlen", false, kLibrary, true, [](cdr_state *c, const char *v, const ptree_node *) { set_pattern_len(c, int_of(v)); }},
    {"cdr_IQsample", false, kLibrary, true, [](cdr_state *c, const char *v, const ptree_node *) { set_iq_sample(c, int_of(v)); }},
};

// Rows of the other form are passed over before the names are compared, so a keyword the form does
// not know looks the same as a misspelt one.
const Keyword *find_keyword(const char *name, dfecdr_form form) {
  const uint8_t mask = mask_of(form);
  for (const Keyword &k : kKeywords) {
    if ((k.forms & mask) == 0) continue;
    // A prefix row also matches longer names, so "sj" has to stay below "sjit", "sjlist" and
    // "sjit_off" in the table; placed above them it would take their entries.
    const bool match = k.prefix ? std::strncmp(name, k.name, std::strlen(k.name)) == 0 : std::strcmp(name, k.name) == 0;
    if (match) return &k;
  }
  // The parser skips such names silently. "res", "max_lock_offset" and "lock_offset_file" end here
  // too in the last pass, since they have no rows and were handled earlier.
  return nullptr;
}

// Keeps res, ui_len, centre and phase_step consistent; changing one alone would break the grid.
// With a bit time of 1e-10 s, res 32 gives centre 16 and a step of 3.125e-12 s. meas_delay is
// already a step count and is not rescaled.
void set_res(cdr_state *cdr, int32_t res) {
  // A grid needs at least one step per UI.
  if (res <= 0 || !within(cdr, "\"res\"", res, kMaxStepsPerUi, "phase steps per UI")) return;
  cdr->res = res;
  cdr->ui_len = res;
  cdr->centre = res / 2;
  cdr->phase_step = cdr->bit_time / res;
}

// Reads the first value of the file's tree as a lock offset in UI. A value that real_of rejects
// leaves the lock offset unchanged.
void read_lock_offset_file(cdr_state *cdr, const char *path) {
  ptree_node *tree = ptree_read_file(path);
  double x;
  if (real_of(ptree_value(tree), &x)) cdr_set_lock_offset(cdr, x);
  ptree_destroy(tree);
}

// Calls visit(name, value, entry) for every named list directly under root.
template <typename Visit>
void for_each_entry(const ptree_node *root, Visit visit) {
  for (const ptree_node *e = ptree_first_named(root); e != nullptr; e = ptree_next_named(e))
    visit(ptree_name(e), ptree_value(e), e);
}

}  // namespace

cdr_state *cdr_alloc(int32_t res, dfecdr_form form) {
  if (res <= 0) res = kDefaultRes;
  // Zeroed memory makes every field not set below 0, false or NULL. thr therefore starts as NULL,
  // which marks the range as not yet measured.
  auto *cdr = static_cast<cdr_state *>(std::calloc(1, sizeof(cdr_state)));
  if (cdr == nullptr) return nullptr;
  cdr->form = form == DFECDR_DRELAN2 ? DFECDR_DRELAN2 : DFECDR_LIBRARY;
  cdr->res = res;
  cdr->ui_len = res;
  cdr->centre = res / 2;
  cdr->vmeas_bits = 100;
  cdr->corr_freq = 3;
  cdr->dphase = 1;
  cdr->v_pts = 100;
  cdr->first_sample = true;
  cdr->align_prev = -1;
  cdr->align_on = true;
  // Widened to 64 bits before multiplying, so a large res cannot overflow. At res 64 this is 32000
  // steps.
  cdr->meas_delay = int64_t{500} * res;
  cdr->levels = 2;
  cdr->max_lock_offset = 0.25;
  cdr->dist_bits = 512;
  cdr->lock_sign = 1;
  cdr->b0_res = 0.005;
  cdr->b0 = -1;
  cdr->run_mode = true;
  cdr->tick_shift = 1;
  if (cdr->form == DFECDR_DRELAN2) {
    cdr->integ_freq = 1000;  // drelan2's integrator is on
  } else {
    // Only the library form gets this array; in a drelan2 record ring3 stays NULL.
    cdr->ring3 = arr_new_int(3, 1);
    // Nothing else has been allocated yet, so releasing the block itself is enough.
    if (cdr->ring3 == nullptr) {
      std::free(cdr);
      return nullptr;
    }
  }
  return cdr;
}

cdr_state *cdr_new(double bit_time, double sample_interval, int32_t res, double meas_delay,
                   dfecdr_form form) {
  // Written as !(x > 0) so that NaN is rejected along with zero and negative times.
  if (!(bit_time > 0) || !(sample_interval > 0) || !std::isfinite(bit_time) || !std::isfinite(sample_interval))
    return nullptr;
  // Repeated from cdr_alloc, because the division for phase_step below needs the resolved value.
  if (res <= 0) res = kDefaultRes;
  cdr_state *cdr = cdr_alloc(res, form);
  if (cdr == nullptr) return nullptr;
  cdr->bit_time = bit_time;
  cdr->sample_interval = sample_interval;
  cdr->phase_step = bit_time / res;
  if (!(meas_delay > 0)) meas_delay = kDefaultMeasDelay;
  // Replaces the 500 UI default of cdr_alloc. With a bit time of 1e-10 s and res 64 the step is
  // 1.5625e-12 s, so 5e-8 s becomes 32000 steps.
  cdr->meas_delay = sat_i64(meas_delay / cdr->phase_step);
  return cdr;
}

int cdr_parse_params(cdr_state *cdr, const char *text) {
  if (cdr == nullptr || text == nullptr) return 0;
  ptree_node *root = ptree_parse(text);
  if (root == nullptr) return 0;
  // Cleared before the passes, because an empty text at the end is what yields the result 1.
  cdr->refusal[0] = '\0';
  // Four passes, so that every later keyword sees the new res, phase step and lock-offset bound
  // whatever its position in the text. An entry without a value is skipped.
  for_each_entry(root, [&](const char *name, const char *value, const ptree_node *) {
    // With several "res" entries the last accepted one wins; a refused one keeps the grid as it
    // was.
    if (value != nullptr && std::strcmp(name, "res") == 0) set_res(cdr, util_atoi(value));
  });
  for_each_entry(root, [&](const char *name, const char *value, const ptree_node *) {
    double x;
    if (std::strcmp(name, "max_lock_offset") != 0 || !real_of(value, &x)) return;
    // A bound outside 0 to 1 UI is ignored without a refusal.
    if (x >= 0 && x <= 1) cdr->max_lock_offset = x;
  });
  for_each_entry(root, [&](const char *name, const char *value, const ptree_node *) {
    if (value != nullptr && std::strcmp(name, "lock_offset_file") == 0) read_lock_offset_file(cdr, value);
  });
  for_each_entry(root, [&](const char *name, const char *value, const ptree_node *entry) {
    const Keyword *k = find_keyword(name, cdr->form);
    // Handlers that convert the value rely on this test and do not check for NULL themselves; the
    // rows with needs_value false are called even without one.
    if (k == nullptr || (k->needs_value && value == nullptr)) return;
    k->apply(cdr, value, entry);
  });
  // Names, values and entries belong to the tree, so a handler must not keep pointers to them past
  // this point.
  ptree_destroy(root);
  // A refusal does not stop the passes: a text with too large a "res" and a valid "corr_freq"
  // returns 0, yet corr_freq has been set.
  return cdr->refusal[0] == '\0' ? 1 : 0;
}

// The result points into the record, so the next parse can overwrite it and cdr_free ends its
// life.
const char *cdr_refusal(const cdr_state *cdr) {
  return cdr != nullptr && cdr->refusal[0] != '\0' ? cdr->refusal : nullptr;
}

int cdr_start(cdr_state *cdr) {
  if (cdr == nullptr) return 0;
  // A repeated call succeeds without effect, so a "res" or "cdrinterpol" parsed after the first
  // start does not reach the existing resampler.
  if (cdr->resampler != nullptr) return 1;  // the sample stream goes on; never restarted
  // The work of one input sample is bounded: every phase step it completes is processed.
  if (!(cdr->sample_interval / cdr->phase_step <= kMaxStepsPerSample)) return 0;
  // The negated comparison above also turns away NaN: a record straight from cdr_alloc has both
  // times 0, and 0 / 0 fails it. A sample interval of 1e-12 s with a step of 1.5625e-12 s passes
  // with a ratio of 0.64.
  cdr->resampler = rs_new(cdr->phase_step, cdr->sample_interval);
  if (cdr->resampler == nullptr) return 0;
  if (cdr->interpolate) rs_set_interpolate(cdr->resampler);
  return 1;
}

void cdr_free(cdr_state *cdr) {
  if (cdr == nullptr) return;
  if (cdr->trace != nullptr) std::fclose(cdr->trace);
  rs_free(cdr->resampler);
  tone_list_free(cdr->tones);
  // An external source is released only when it came with a release function; otherwise it is left
  // to whoever supplied it.
  if (cdr->jitter_user != nullptr && cdr->jitter_free != nullptr) cdr->jitter_free(cdr->jitter_user);
  arr_free(cdr->dec_hist);
  arr_free(cdr->b0_hist);
  arr_free(cdr->lock_hist);
  arr_free(cdr->level_tab);
  arr_free(cdr->iq_centre);
  arr_free(cdr->iq_tick);
  ptree_destroy(cdr->tick_list);
  arr_free(cdr->ext_ring);
  arr_free(cdr->ring3);
  // thr needs no release of its own, as it points at thr_value inside this block.
  std::free(cdr);
}

// One pushed sample can complete several phase steps, so call this after each push until it
// returns -1.
int64_t cdr_next_phase(cdr_state *cdr, double *value_out) {
  if (cdr == nullptr) return -1;
  return rs_next(cdr->resampler, value_out);
}

dfecdr_form cdr_get_form(const cdr_state *cdr) { return cdr ? cdr->form : DFECDR_LIBRARY; }
double cdr_get_bit_time(const cdr_state *cdr) { return cdr ? cdr->bit_time : 0.0; }
double cdr_get_phase_step(const cdr_state *cdr) { return cdr ? cdr->phase_step : 0.0; }
int32_t cdr_get_res(const cdr_state *cdr) { return cdr ? cdr->res : 0; }
int64_t cdr_get_ui_count(const cdr_state *cdr) { return cdr ? cdr->ui_count : 0; }

// Both outputs are written even when the result is 0, so a caller never reads an unset value.
int cdr_get_range(const cdr_state *cdr, double *min_out, double *max_out) {
  const bool measured = cdr != nullptr && cdr->thr != nullptr;
  if (min_out != nullptr) *min_out = measured ? cdr->vmin : 0.0;
  if (max_out != nullptr) *max_out = measured ? cdr->vmax : 0.0;
  return measured ? 1 : 0;
}

// Phase indices count from the first input sample, and so does this time: tick 640 with a step of
// 1.5625e-12 s gives 1e-9 s.
double cdr_last_tick_time(const cdr_state *cdr) {
  if (cdr == nullptr) return 0.0;
  if (cdr->thr == nullptr || cdr->last_tick <= 0) return -1.0;
  return cdr->last_tick * cdr->phase_step;
}

int64_t cdr_next_tick(const cdr_state *cdr) {
  if (cdr == nullptr) return 0;
  if (cdr->thr == nullptr || cdr->last_tick <= 0) return -1;
  // ui_len carries the corrections of the current UI, so the distance can differ from res: last
  // tick 640 with ui_len 65 gives 705.
  return sat_add64(cdr->last_tick, cdr->ui_len);
}

int64_t cdr_next_tick_ext(const cdr_state *cdr) {
  if (cdr == nullptr) return 0;
  // A non-zero next_ext means a listed tick has been reached. A pending tick of 1000 with
  // phase_offset -3 then gives 997; otherwise the recovered clock's own prediction is used,
  // including its -1.
  if (cdr->next_ext != 0) return sat_add64(cdr->pending_tick, cdr->phase_offset);
  return cdr_next_tick(cdr);
}

arr *cdr_levels_copy(const cdr_state *cdr) {
  if (cdr == nullptr || cdr->level_tab == nullptr) return nullptr;
  // Copies column 0 alone, the voltages, and leaves out the grid indices in column 1. The caller
  // owns the new array.
  arr *levels = arr_copy_range(cdr->level_tab, arr_row_lo(cdr->level_tab), arr_row_hi(cdr->level_tab), 0, 0);
  return levels;
}

int cdr_set_dphase(cdr_state *cdr, int32_t steps) {
  if (cdr == nullptr) return 0;
  cdr->dphase = steps;
  return 1;
}

// Writes the field that "corr_freq" and "cdr_counter" also set, so parsing either keyword later
// replaces this value.
int cdr_set_corr_freq(cdr_state *cdr, int32_t votes) {
  if (cdr == nullptr) return 0;
  cdr->corr_freq = votes;
  return 1;
}

int32_t cdr_get_corr_freq(const cdr_state *cdr) { return cdr ? cdr->corr_freq : 0; }

int cdr_set_integ_freq(cdr_state *cdr, int32_t votes) {
  if (cdr == nullptr) return 0;
  cdr->integ_freq = votes;
  return 1;
}

// No setter here reverses this, but parsing "cdr_off" with 0 does.
int cdr_set_off(cdr_state *cdr) {
  if (cdr == nullptr) return 0;
  cdr->cdr_off = true;
  return 1;
}

// Each reader keeps its own *seen and so gets a result once. With st3_index 500 and *seen 436 the
// call returns the result and sets *seen to 500; the next call returns 0. Since 0 is also a
// possible result, only a change of *seen shows that a new one was delivered.
int32_t cdr_3state_result(const cdr_state *cdr, int64_t *seen) {
  if (cdr == nullptr) return 0;
  if (seen == nullptr) return cdr->st3_result;
  if (*seen == cdr->st3_index) return 0;
  *seen = cdr->st3_index;
  return cdr->st3_result;
}
