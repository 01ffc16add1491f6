/*
 * Creates the equaliser state together with the CDR it owns, fills both from one keyword text and
 * releases them again. The intended order is dfe_new, dfe_parse_params, then dfe_start, which
 * starts the CDR and allocates the tap buffers; a later parse may enlarge those. A parse gives the
 * text to the CDR first, then walks the named entries, finds each in a keyword table and runs that
 * row's setter. Lists sized by the tap count are read after the walk, once that count is final. A
 * count beyond its bound leaves a text in dfe->refusal, which turns the parse result into 0 and is
 * handed out by dfe_refusal.
 */
#include "dfecdr/dfe.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "dfecdr/arr.h"
#include "dfecdr/dfe_files.h"
#include "dfecdr/ptree.h"
#include "dfecdr/util.h"
#include "foundation/sat.h"

namespace {

// The two defaults stand in for a res or an ndfe of zero or less given to dfe_new.
constexpr int32_t kDefaultRes = 64;
constexpr int32_t kDefaultTaps = 5;
// Longest decision pattern the pattern register holds.
constexpr int32_t kMaxPatternLen = 32;

// One bit for each form, so a row can belong to both: a lookup tests forms & mask_of(form), and a
// kLibrary row (1) against the mask kDrelan2 (2) gives 0 and is passed over.
enum FormMask : uint8_t { kLibrary = 1, kDrelan2 = 2, kBoth = kLibrary | kDrelan2 };
// kPrefix takes any name that begins with the keyword, so the "dfe_autolev" row also receives
// "dfe_autolev_fact" and its setter has to look at the full name.
enum class Match : uint8_t { kExact, kAnyCase, kPrefix };
// How an entry's value is read: text (integers, flags, paths), a real number (one that is not
// finite counts as missing), or the entry itself (list keywords, read with or without a value).
enum class Value : uint8_t { kText, kReal, kList };

uint8_t mask_of(dfecdr_form form) { return form == DFECDR_DRELAN2 ? kDrelan2 : kLibrary; }

// A double buffer of the initial taps read while parsing; the last "dfein" wins and is kept only
// when its count fits the final number of taps.
struct PendingTaps {
  // Owned by this struct until the end of the parse, where the buffer either moves to dfe->dfein
  // or is freed.
  double *values = nullptr;
  int32_t count = 0;
  int fixed = 0;
};

using Apply = void (*)(dfe_state *, const char *name, const char *value, const ptree_node *entry,
                       PendingTaps *pending);

struct Keyword {
  const char *name;
  Match match;
  uint8_t forms;      // FormMask of the forms that know the keyword
  const char *empty;  // value of an entry without one; NULL: such an entry is skipped
  Value kind;
  // For a kList row value may be NULL, so such a setter works from entry. Setters of the other
  // kinds run only with a value that is not NULL, since the parse loop skips the entry otherwise.
  Apply apply;
};

int32_t int_of(const char *v) { return util_atoi(v); }
double num_of(const char *v) { return util_atof(v); }
// Keeps the low eight bits of the integer: 1 stores 1, -1 stores 255 and 256 stores 0.
uint8_t low_byte(const char *v) { return static_cast<uint8_t>(static_cast<uint32_t>(int_of(v)) & 0xffu); }
bool nil(const char *v) { return util_stricmp(v, "nil") == 0; }

// A count beyond its bound is refused (the parse then returns 0); true when n may be taken.
bool within(dfe_state *dfe, const std::string &what, int64_t n, int64_t bound, const char *unit) {
  // The bound itself is still allowed. Negative numbers pass too, so a caller that needs a lower
  // limit has to test it separately.
  if (n <= bound) return true;
  util_refuse(dfe->refusal, what.c_str(), n, bound, unit);
  return false;
}

// "<name>" of a list keyword, for a refusal.
std::string quoted(const ptree_node *list, const char *fallback) {
  const char *name = ptree_name(list);
  return std::string("\"") + (name != nullptr ? name : fallback) + "\"";
}

// A later path keyword replaces the earlier one; in the library form "nil" (any case) is none.
void set_path(dfe_state *dfe, char **field, const char *value, bool nil_is_none) {
  // The old string is released before the new value is copied, so value must not point into the
  // field being replaced.
  std::free(*field);
  *field = (nil_is_none && dfe->form == DFECDR_LIBRARY && nil(value)) ? nullptr : util_strdup(value);
}

void open_dvtarget_file(dfe_state *dfe, const char *path) {
  // The later keyword replaces the earlier: its file is closed, not left open.
  if (dfe->dvtarget_file != nullptr) std::fclose(dfe->dvtarget_file);
  // With "nil" in any case, or when the file cannot be opened, the field ends up NULL. Closing the
  // old stream first also matters when the same path is given twice, as "w" truncates the file.
  dfe->dvtarget_file = nil(path) ? nullptr : std::fopen(path, "w");
}

// Derives the masks for patterns of n bits. For n = 4 the mask is 15 and the pair is 1 and 14, two
// patterns that are each other's complement within the mask. A length outside 1 .. 32 changes
// nothing.
void set_pattern_len(dfe_state *dfe, int32_t n) {
  if (n < 1 || n > kMaxPatternLen) return;
  // Shifting a 32-bit value by 32 is undefined in C++, so the full length gets its mask as a
  // constant.
  const uint32_t mask = n == kMaxPatternLen ? 0xffffffffu : (uint32_t{1} << n) - 1u;
  dfe->pattern_mask = mask;
  dfe->pattern_pair[0] = 1;
  dfe->pattern_pair[1] = mask - 1u;
}

void take_dfein(dfe_state *dfe, const ptree_node *entry, PendingTaps *pending) {
  int32_t count = 0;
  int fixed = 0;
  double *values = dfe_read_dfein(dfe, entry, &count, &fixed);
  // The earlier buffer goes even when the new read returned NULL, so a later list that could not
  // be read also cancels the one before it.
  std::free(pending->values);
  *pending = PendingTaps{values, count, fixed};
}

// Tested in this order, the first match winning.
const Keyword kKeywords[] = {
    {"bwd", Match::kExact, kBoth, nullptr, Value::kText,
     [](dfe_state *d, const char *, const char *v, const ptree_node *, PendingTaps *) {
       // A negative count is no count.
       if (int_of(v) >= 0 && within(d, "\"bwd\"", int_of(v), kMaxTaps, "taps")) d->ndfe = int_of(v);
     }},
    {"ndfe", Match::kExact, kBoth, nullptr, Value::kText,
     [](dfe_state *d, const char *, const char *v, const ptree_node *, PendingTaps *) {
       // Shares its field with "bwd", and the later entry wins. A count of 0 is accepted and lets
       // a "dfein" list decide the number of taps at the end of the parse.
       if (int_of(v) >= 0 && within(d, "\"ndfe\"", int_of(v), kMaxTaps, "taps")) d->ndfe = int_of(v);
     }},
    {"lbwd", Match::kExact, kBoth, nullptr, Value::kList,
     [](dfe_state *d, const char *, const char *, const ptree_node *e, PendingTaps *) { dfe_read_tap_limits(d, e); }},
    {"ldfe", Match::kExact, kBoth, nullptr, Value::kList,
     [](dfe_state *d, const char *, const char *, const ptree_node *e, PendingTaps *) { dfe_read_tap_limits(d, e); }},
    {"dfein", Match::kExact, kBoth, nullptr, Value::kList,
     [](dfe_state *d, const char *, const char *, const ptree_node *e, PendingTaps *p) { take_dfein(d, e, p); }},
    {"mu", Match::kExact, kBoth, nullptr, Value::kReal,
     [](dfe_state *d, const char *, const char *v, const ptree_node *, PendingTaps *) {
       // A value of zero or less leaves the current step size in place, at first the 1e-4 set by
       // dfe_new.
       if (num_of(v) > 0) d->mu = num_of(v);
     }},
    {"dfe_dvtarget", Match::kExact, kBoth, nullptr, Value::kReal,
     [](dfe_state *d, const char *, const char *v, const ptree_node *, PendingTaps *) {
       if (num_of(v) > 0) d->dvtarget = num_of(v);
     }},
    {"dfe_dvtarget_file", Match::kExact, kLibrary, nullptr, Value::kText,
     [](dfe_state *d, const char *, const char *v, const ptree_node *, PendingTaps *) { open_dvtarget_file(d, v); }},
    {"edgeadapt", Match::kExact, kBoth, nullptr, Value::kReal,
     [](dfe_state *d, const char *, const char *v, const ptree_node *, PendingTaps *) { d->edgeadapt = num_of(v); }},
    {"auto2tapffe", Match::kExact, kBoth, nullptr, Value::kText,
     [](dfe_state *d, const char *, const char *v, const ptree_node *, PendingTaps *) {
       // This switch can be turned on but not off by the keyword: 0 leaves the flag as an earlier
       // entry or an earlier parse set it. The other setters of the form "if nonzero, store 1"
       // behave alike.
       if (int_of(v) != 0) d->auto2tapffe = 1;
     }},
    {"dfe_freeze", Match::kExact, kLibrary, "0", Value::kText,
     [](dfe_state *d, const char *, const char *v, const ptree_node *, PendingTaps *) { d->freeze = int_of(v); }},
    {"dfe_integvoter_off", Match::kExact, kLibrary, nullptr, Value::kText,
     [](dfe_state *d, const char *, const char *v, const ptree_node *, PendingTaps *) {
       // Works the other way round from the switches that store 1: the flag starts at 1 in the
       // library form, and a nonzero value clears it.
       if (int_of(v) != 0) d->integ_voter = 0;
     }},
    {"dfe_useerrorsign", Match::kExact, kLibrary, "0", Value::kText,
     [](dfe_state *d, const char *, const char *v, const ptree_node *, PendingTaps *) { d->useerrorsign = low_byte(v); }},
    {"dfe_truesigntapcntrl", Match::kExact, kLibrary, "0", Value::kText,
     [](dfe_state *d, const char *, const char *v, const ptree_node *, PendingTaps *) { d->truesigntapcntrl = low_byte(v); }},
    {"dfe_usevc", Match::kExact, kLibrary, "0", Value::kText,
     [](dfe_state *d, const char *, const char *v, const ptree_node *, PendingTaps *) { d->usevc = low_byte(v); }},
    {"dfe_usetaplms", Match::kExact, kLibrary, "0", Value::kText,
     [](dfe_state *d, const char *, const char *v, const ptree_node *, PendingTaps *) { d->usetaplms = low_byte(v); }},
    {"dfe_usextclk", Match::kExact, kLibrary, "0", Value::kText,
     [](dfe_state *d, const char *, const char *v, const ptree_node *, PendingTaps *) { d->usextclk = int_of(v); }},
    {"dfe_donotoutputclk", Match::kExact, kLibrary, "0", Value::kText,
     [](dfe_state *d, const char *, const char *v, const ptree_node *, PendingTaps *) { d->donotoutputclk = low_byte(v); }},
    {"slicerout", Match::kExact, kBoth, nullptr, Value::kText,
     [](dfe_state *d, const char *, const char *v, const ptree_node *, PendingTaps *) {
       if (int_of(v) != 0) d->slicerout = 1;
     }},
    {"edgeandcenteradapt", Match::kExact, kBoth, nullptr, Value::kText,
     [](dfe_state *d, const char *, const char *v, const ptree_node *, PendingTaps *) {
       if (int_of(v) != 0) d->edgeandcenteradapt = 1;
     }},
    {"dfe_adapt_delay", Match::kExact, kBoth, nullptr, Value::kText,
     [](dfe_state *d, const char *, const char *v, const ptree_node *, PendingTaps *) {
       const int32_t n = int_of(v);
       // The sign is dropped, so -3 gives a delay of 3. A plain negation would overflow for the
       // lowest int32_t, whose magnitude does not fit the type.
       d->adapt_delay = sat_abs32(n);
     }},
    {"coeffout", Match::kExact, kBoth, nullptr, Value::kText,
     [](dfe_state *d, const char *, const char *v, const ptree_node *, PendingTaps *) { set_path(d, &d->coeffout, v, true); }},
    {"coeffoutid", Match::kAnyCase, kLibrary, nullptr, Value::kList,
     [](dfe_state *d, const char *, const char *, const ptree_node *e, PendingTaps *) { dfe_read_coeffoutid(d, e); }},
    {"coeffoutids", Match::kAnyCase, kLibrary, nullptr, Value::kList,
     [](dfe_state *d, const char *, const char *, const ptree_node *e, PendingTaps *) {
       // Fills the same id list as "coeffoutid". The extra flag is set only after the list was
       // accepted, so an empty or refused list does not switch it on.
       if (dfe_read_coeffoutid(d, e)) d->coeffoutids = 1;
     }},
    {"dfe_errorout", Match::kExact, kLibrary, nullptr, Value::kText,
     [](dfe_state *d, const char *, const char *v, const ptree_node *, PendingTaps *) { set_path(d, &d->dfe_errorout, v, true); }},
    {"coeffout_last", Match::kExact, kBoth, nullptr, Value::kText,
     [](dfe_state *d, const char *, const char *v, const ptree_node *, PendingTaps *) { set_path(d, &d->coeffout_last, v, true); }},
    {"dfe_return_state", Match::kExact, kBoth, nullptr, Value::kText,
     [](dfe_state *d, const char *, const char *v, const ptree_node *, PendingTaps *) {
       if (int_of(v) != 0) d->return_state = 1;
     }},
    {"dfe_regenerate", Match::kExact, kBoth, nullptr, Value::kText,
     [](dfe_state *d, const char *, const char *v, const ptree_node *, PendingTaps *) {
       if (int_of(v) != 0) d->return_state = 1;
     }},
    {"dfe_invalid_taps", Match::kAnyCase, kLibrary, "0", Value::kText,
     [](dfe_state *d, const char *, const char *v, const ptree_node *, PendingTaps *) { d->invalid_taps = int_of(v); }},
    {"dfe_dstate_scale", Match::kExact, kBoth, "0.5", Value::kReal,
     [](dfe_state *d, const char *, const char *v, const ptree_node *, PendingTaps *) { d->dstate_scale = num_of(v); }},
    {"dfe_rxlev", Match::kPrefix, kBoth, "1", Value::kReal,
     [](dfe_state *d, const char *name, const char *v, const ptree_node *, PendingTaps *) {
       // "dfe_rxlev2" carries twice the level: a value of 2 stores 1.0, and without a value the
       // default "1" stores 0.5. Any other name with this prefix stores its number unchanged.
       d->rxlev = std::strcmp(name, "dfe_rxlev2") == 0 ? num_of(v) / 2 : num_of(v);
     }},
    {"dfe_autolev", Match::kPrefix, kBoth, "1", Value::kReal,
     [](dfe_state *d, const char *name, const char *v, const ptree_node *, PendingTaps *) {
       // Zero is ignored for the whole prefix family: it neither switches autolev off nor replaces
       // the factor, which starts at 1.
       if (num_of(v) == 0) return;
       // The factor is stored without turning autolev on; that takes a separate entry whose name
       // begins with "dfe_autolev" and whose value is not zero.
       if (std::strcmp(name, "dfe_autolev_fact") == 0) d->autolev_fact = num_of(v);
       else d->autolev = 1;
     }},
    {"dfeerrorpow", Match::kExact, kBoth, "1", Value::kReal,
     [](dfe_state *d, const char *, const char *v, const ptree_node *, PendingTaps *) { d->errorpow = num_of(v); }},
    {"dfe_sens", Match::kExact, kBoth, "1", Value::kReal,
     [](dfe_state *d, const char *, const char *v, const ptree_node *, PendingTaps *) { d->dfe_sens = num_of(v); }},
    {"dfe_off", Match::kExact, kBoth, nullptr, Value::kText,
     [](dfe_state *d, const char *, const char *v, const ptree_node *, PendingTaps *) {
       if (int_of(v) != 0) d->dfe_off = 1;
     }},
    {"dfe_cdr_only", Match::kExact, kLibrary, nullptr, Value::kText,
     [](dfe_state *d, const char *, const char *v, const ptree_node *, PendingTaps *) {
       if (int_of(v) != 0) d->dfe_cdr_only = 1;
     }},
    {"dfe_tapcntrl_votercnt", Match::kExact, kLibrary, nullptr, Value::kList,
     [](dfe_state *d, const char *, const char *, const ptree_node *e, PendingTaps *) { dfe_read_votercnt(d, e); }},
    {"dfe_tapcntrl_accum_mode", Match::kExact, kLibrary, nullptr, Value::kText,
     [](dfe_state *d, const char *, const char *v, const ptree_node *, PendingTaps *) { d->accum_mode = int_of(v); }},
    {"dfe_b0_dvres", Match::kExact, kLibrary, nullptr, Value::kReal,
     [](dfe_state *d, const char *, const char *v, const ptree_node *, PendingTaps *) {
       if (num_of(v) > 0) d->b0_dvres = num_of(v);
     }},
    {"dfe_b0_dist_med", Match::kExact, kLibrary, nullptr, Value::kText,
     [](dfe_state *d, const char *, const char *v, const ptree_node *, PendingTaps *) {
       if (int_of(v) != 0) d->b0_dist_med = 1;
     }},
    {"dfe_b0_dist_file", Match::kExact, kLibrary, nullptr, Value::kText,
     [](dfe_state *d, const char *, const char *v, const ptree_node *, PendingTaps *) { set_path(d, &d->b0_dist_file, v, false); }},
    {"dfe_b0_auto_levdet_bits", Match::kExact, kLibrary, nullptr, Value::kText,
     [](dfe_state *d, const char *, const char *v, const ptree_node *, PendingTaps *) {
       // Zero and negative numbers are ignored, which keeps the 500 from dfe_new or an earlier
       // accepted value.
       if (int_of(v) > 0) d->levdet_bits = int_of(v);
     }},
    {"dfe_use_b0_error", Match::kExact, kLibrary, nullptr, Value::kText,
     [](dfe_state *d, const char *, const char *v, const ptree_node *, PendingTaps *) { d->use_b0_error = low_byte(v); }},
    {"dfe_use_b0_error_sample", Match::kExact, kLibrary, nullptr, Value::kText,
     [](dfe_state *d, const char *, const char *v, const ptree_node *, PendingTaps *) { d->use_b0_error_sample = low_byte(v); }},
    {"dfe_use_predfe_b0", Match::kExact, kLibrary, nullptr, Value::kText,
     [](dfe_state *d, const char *, const char *v, const ptree_node *, PendingTaps *) { d->use_predfe_b0 = low_byte(v); }},
    {"dfe_use_b0_state", Match::kExact, kLibrary, nullptr, Value::kText,
     [](dfe_state *d, const char *, const char *v, const ptree_node *, PendingTaps *) { d->use_b0_state = low_byte(v); }},
    {"dfe_b0_dynamic", Match::kExact, kLibrary, nullptr, Value::kText,
     [](dfe_state *d, const char *, const char *v, const ptree_node *, PendingTaps *) { d->b0_dynamic = low_byte(v); }},
    {"dfe_b0_overshoot_ignore", Match::kExact, kLibrary, nullptr, Value::kText,
     [](dfe_state *d, const char *, const char *v, const ptree_node *, PendingTaps *) { d->b0_overshoot_ignore = low_byte(v); }},
    {"dfe_pam", Match::kExact, kLibrary, nullptr, Value::kText,
     [](dfe_state *d, const char *, const char *v, const ptree_node *, PendingTaps *) {
       // A single level has no spacing.
       if (int_of(v) >= 2 && within(d, "\"dfe_pam\"", int_of(v), kMaxLevels, "levels")) d->pam = int_of(v);
     }},
    {"dfe_tapsdv_normalized", Match::kExact, kLibrary, nullptr, Value::kText,
     [](dfe_state *d, const char *, const char *v, const ptree_node *, PendingTaps *) {
       // Here the value has to be positive, so -1 leaves the flag alone, whereas the switches that
       // test for nonzero would take it.
       if (int_of(v) > 0) d->tapsdv_normalized = 1;
     }},
    {"dfe_feedback_cdr", Match::kExact, kLibrary, nullptr, Value::kText,
     [](dfe_state *d, const char *, const char *v, const ptree_node *, PendingTaps *) {
       if (int_of(v) > 0) d->feedback_cdr = 1;
     }},
    {"dfe_tapdelay_algo2", Match::kExact, kLibrary, nullptr, Value::kText,
     [](dfe_state *d, const char *, const char *v, const ptree_node *, PendingTaps *) {
       if (int_of(v) > 0) d->tapdelay_algo2 = 1;
     }},
    {"dfe_patternlen", Match::kExact, kLibrary, nullptr, Value::kText,
     [](dfe_state *d, const char *, const char *v, const ptree_node *, PendingTaps *) { set_pattern_len(d, int_of(v)); }},
};

bool matches(const Keyword &k, const char *name) {
  switch (k.match) {
    case Match::kExact: return std::strcmp(name, k.name) == 0;
    case Match::kAnyCase: return util_stricmp(name, k.name) == 0;
    // Compares just the length of the keyword, so the bare keyword matches as well as any longer
    // name that starts with it.
    case Match::kPrefix: return std::strncmp(name, k.name, std::strlen(k.name)) == 0;
  }
  return false;
}

const Keyword *find_keyword(const char *name, dfecdr_form form) {
  const uint8_t mask = mask_of(form);
  for (const Keyword &k : kKeywords)
    if ((k.forms & mask) != 0 && matches(k, name)) return &k;
  // No match is not an error. The parse loop skips the name, as the CDR is given the same text and
  // has keywords of its own.
  return nullptr;
}

// Calls visit(i, text) for the values of a named list in order (a value that is a list counts
// but is not visited). Returns the value count.
template <typename Visit>
int32_t for_each_value(const ptree_node *list, Visit visit) {
  // The count covers every value, including those that are not visited, so callers can use it to
  // size a buffer that is indexed by i.
  const int32_t count = ptree_value_count(list);
  if (count <= 0) return 0;
  int32_t i = 0;
  // The walk starts at the sibling after the first child. The index also advances over a nested
  // list: for the values 1, (2), 3 the visitor gets index 0 and index 2, which keeps texts tied to
  // their position.
  for (const ptree_node *v = ptree_next(ptree_first_child(list)); v != nullptr; v = ptree_next(v), ++i)
    if (const char *text = ptree_text(v)) visit(i, text);
  return count;
}

// A new ndfe x 1 double column of the list's values (up to ndfe of them), replacing *slot.
int read_tap_column(dfe_state *dfe, arr **slot, const ptree_node *list) {
  if (dfe == nullptr || ptree_value_count(list) <= 0) return 0;
  // The row count is taken from ndfe at this moment, so the column has to be read after the tap
  // count is settled. Values beyond that count are ignored.
  arr *column = arr_new(dfe->ndfe, 1);
  if (column == nullptr) return 0;
  for_each_value(list, [&](int32_t i, const char *text) {
    if (i < dfe->ndfe) arr_set(column, i, 0, util_real_or_zero(text));
  });
  // The old column is released once its replacement is complete. After an empty list or a failed
  // allocation the earlier setting is still in force.
  arr_free(*slot);
  *slot = column;
  return 1;
}

void free_paths(dfe_state *dfe) {
  std::free(dfe->coeffout);
  std::free(dfe->coeffout_last);
  std::free(dfe->dfe_errorout);
  std::free(dfe->b0_dist_file);
}

}  // namespace

dfe_state *dfe_new(double bit_time, double sample_interval, int32_t res, double meas_delay,
                   int32_t ndfe, dfecdr_form form) {
  // The negated comparisons also reject NaN, which would slip through a test for <= 0; infinity is
  // caught by isfinite.
  if (!(bit_time > 0) || !(sample_interval > 0) || !std::isfinite(bit_time) || !std::isfinite(sample_interval))
    return nullptr;
  if (res <= 0) res = kDefaultRes;
  // Any value other than DFECDR_DRELAN2 becomes DFECDR_LIBRARY, so later code may compare against
  // either constant and get a consistent answer.
  form = form == DFECDR_DRELAN2 ? DFECDR_DRELAN2 : DFECDR_LIBRARY;
  cdr_state *cdr = cdr_new(bit_time, sample_interval, res, meas_delay, form);
  if (cdr == nullptr) return nullptr;
  // Zeroed memory makes each pointer NULL and each flag 0. dfe_free relies on that when it is
  // given a state that is only partly built.
  auto *dfe = static_cast<dfe_state *>(std::calloc(1, sizeof(dfe_state)));
  if (dfe == nullptr) {
    cdr_free(cdr);
    return nullptr;
  }
  dfe->form = form;
  // From here on the CDR belongs to this state, and dfe_free releases it.
  dfe->cdr = cdr;
  dfe->bit_time = bit_time;
  dfe->sample_interval = sample_interval;
  dfe->res = res;
  dfe->centre_offset = res / 2;
  dfe->phase_step = cdr_get_phase_step(cdr);
  dfe->mu = 1e-4;
  dfe->ndfe = ndfe > 0 ? ndfe : kDefaultTaps;
  dfe->dstate_scale = 0.5;
  dfe->errorpow = 1;
  dfe->autolev_fact = 1;
  // The settings below serve the library form. In the other form they stay zero, and vote_steps
  // stays NULL.
  if (form == DFECDR_DRELAN2) return dfe;
  dfe->pam = 2;
  dfe->levdet_bits = 500;
  dfe->b0_pass = 1;
  dfe->b0_dvres = 0.005;
  dfe->precursor_taps = 1;
  dfe->precursor_span = 2;
  dfe->integ_voter = 1;
  dfe->invalid_taps = -1;
  dfe->vote_steps = arr_new(3, 1);
  if (dfe->vote_steps == nullptr) {
    dfe_free(dfe);
    return nullptr;
  }
  return dfe;
}

// Applies a keyword text on top of the current settings; what the text does not mention stays as
// it was. It may run again after dfe_start, in which case the tap buffers grow if the new count
// needs it. A return of 0 does not undo the entries that were accepted.
int dfe_parse_params(dfe_state *dfe, const char *text) {
  if (dfe == nullptr) return 0;
  // Cleared here, in dfe_read_tap_delay and in dfe_set_off, so that a value worked out under the
  // old settings is not used with the new ones.
  dfe->quiet_until = 0;
  // A 0 from the CDR's parse counts against the result only if the CDR also holds a refusal text.
  const bool cdr_taken = cdr_parse_params(dfe->cdr, text) != 0 || cdr_refusal(dfe->cdr) == nullptr;
  ptree_node *root = ptree_parse(text);
  // The old refusal is dropped only when the text gave a tree. Otherwise an earlier refusal stays
  // and this call returns 0 as well.
  if (root != nullptr) dfe->refusal[0] = '\0';
  PendingTaps pending;
  for (const ptree_node *e = ptree_first_named(root); e != nullptr; e = ptree_next_named(e)) {
    const char *name = ptree_name(e);
    const Keyword *k = find_keyword(name, dfe->form);
    if (k == nullptr) continue;
    const char *value = ptree_value(e);
    // A real that cannot be read is treated as missing and then gets the row's default, if it has
    // one: "dfe_sens" with an unreadable value becomes 1, while "mu" is skipped.
    if (k->kind == Value::kReal && !util_read_real(value, nullptr)) value = nullptr;
    if (value == nullptr) value = k->empty;
    // An entry without a value is read only where an empty list has a meaning of its own.
    if (value == nullptr && k->kind != Value::kList) continue;
    k->apply(dfe, name, value, e, &pending);
  }

  // Slicer output implies returning the state, whichever order the two keywords came in.
  if (dfe->slicerout) dfe->return_state = 1;
  // The CDR's parse may have changed the resolution, so the copies are refreshed. This has to come
  // before dfe_read_tap_delay, which scales its fractions by dfe->res.
  dfe->res = cdr_get_res(dfe->cdr);
  dfe->centre_offset = dfe->res / 2;
  dfe->phase_step = cdr_get_phase_step(dfe->cdr);

  // The list is checked after the walk because a tap count may follow it in the text. With ndfe 3
  // a list of 5 values is dropped; with ndfe 0 it is taken and ndfe becomes 5.
  if (pending.values != nullptr && (dfe->ndfe <= 0 || pending.count == dfe->ndfe)) {
    std::free(dfe->dfein);
    dfe->dfein = pending.values;
    dfe->dfein_count = pending.count;
    dfe->dfein_fixed = pending.fixed ? 1 : 0;
    dfe->ndfe = pending.count;
  } else {
    std::free(pending.values);  // a count that does not fit the taps is dropped silently
  }

  // Before dfe_start there are no buffers and nothing is done here. Afterwards a larger count
  // forces new ones, while a smaller count keeps the existing slots.
  if (dfe->taps != nullptr && dfe->tap_slots < dfe->ndfe) dfe_alloc_taps(dfe);

  // These readers come after the walk: the per-tap lists need the final ndfe, and the update
  // frequencies are multiplied by the sub-vote counts stored during the walk.
  if (dfe->form == DFECDR_LIBRARY) {
    dfe_read_tap_delay(dfe, ptree_find(root, "dfe_tap_delay"));
    dfe_read_edgeweights(dfe, ptree_find(root, "dfe_edgeadaptweights"));
    dfe_read_tapsdv(dfe, ptree_find(root, "dfe_tapsdv"));
    const ptree_node *freq = ptree_find(root, "dfe_update_freq");
    // "dfe_scaler" is a fallback for a text without "dfe_update_freq". If both are present it is
    // not looked at, even when the first one has no values.
    dfe_read_update_freq(dfe, freq != nullptr ? freq : ptree_find(root, "dfe_scaler"));
  }
  ptree_destroy(root);
  return cdr_taken && dfe->refusal[0] == '\0' ? 1 : 0;
}

const char *dfe_refusal(const dfe_state *dfe) {
  if (dfe == nullptr) return nullptr;
  // The equaliser's own refusal comes before the CDR's. The text lives inside the state, so it
  // must be used before the next parse or dfe_free.
  if (dfe->refusal[0] != '\0') return dfe->refusal;
  return cdr_refusal(dfe->cdr);
}

int dfe_start(dfe_state *dfe) {
  if (dfe == nullptr || dfe->cdr == nullptr) return 0;
  // If the CDR does not start, the tap buffers are not touched.
  return cdr_start(dfe->cdr) && dfe_alloc_taps(dfe);
}

// Makes sure the per-tap buffers hold at least ndfe slots. Buffers that are large enough are kept
// with their contents; when they have to grow they are replaced by zeroed ones, so the old tap
// values are lost.
int dfe_alloc_taps(dfe_state *dfe) {
  if (dfe == nullptr) return 0;
  // One slot at least: the newest decision is kept even without taps.
  const int32_t slots = dfe->ndfe > 0 ? dfe->ndfe : 1;
  if (dfe->tap_slots < slots) {
    // A tap count changed by a later parse gets buffers of its own size.
    std::free(dfe->taps);
    std::free(dfe->taps_prev);
    std::free(dfe->dec_line);
    dfe->taps = nullptr;
    dfe->taps_prev = nullptr;
    dfe->dec_line = nullptr;
    dfe->tap_slots = 0;
  }
  const auto zeros = [slots] { return static_cast<double *>(std::calloc(static_cast<size_t>(slots), sizeof(double))); };
  if (dfe->taps == nullptr) dfe->taps = zeros();
  if (dfe->taps_prev == nullptr) dfe->taps_prev = zeros();
  // The decision line exists only in this form, and the success test below asks for it only there.
  if (dfe->form == DFECDR_DRELAN2 && dfe->dec_line == nullptr) dfe->dec_line = zeros();
  const bool ok = dfe->taps != nullptr && dfe->taps_prev != nullptr &&
                  (dfe->form == DFECDR_LIBRARY || dfe->dec_line != nullptr);
  // The size is recorded only when each needed buffer exists. After a partial failure it stays 0,
  // so the next call frees what was obtained and starts over.
  if (ok && dfe->tap_slots == 0) dfe->tap_slots = slots;
  return ok ? 1 : 0;
}

void dfe_free(dfe_state *dfe) {
  if (dfe == nullptr) return;
  dfe_close_files(dfe);
  cdr_free(dfe->cdr);
  std::free(dfe->taps);
  std::free(dfe->taps_prev);
  std::free(dfe->dfein);
  std::free(dfe->limits);
  std::free(dfe->dec_line);
  std::free(dfe->banner);
  free_paths(dfe);
  // An arr field added to the state has to be added to this list too, or it is not released.
  for (arr *a : {dfe->coeffoutid, dfe->b0_hist, dfe->b0_hist_prev, dfe->decisions, dfe->edges,
                 dfe->edge_voter, dfe->data_voter, dfe->vote_steps, dfe->edge_capture,
                 dfe->data_capture, dfe->precursor_capture, dfe->votercnt, dfe->update_freq,
                 dfe->samples, dfe->tap_delay, dfe->edgeadaptweights, dfe->tapsdv})
    arr_free(a);
  ptree_destroy(dfe->ext_ticks);
  std::free(dfe);
}

// Reads initial taps from an entry, or from the file it names, into a new array that the caller
// must free. NULL means no values, too many of them or no memory. count_out is written even when
// too many values were found, but fixed_out only on success and only with 1, so the caller has to
// preset it to 0.
double *dfe_read_dfein(dfe_state *dfe, const ptree_node *node, int32_t *count_out, int *fixed_out) {
  if (dfe == nullptr || node == nullptr) return nullptr;
  ptree_node *file_tree = nullptr;
  if (const ptree_node *file = ptree_find(node, "file")) {
    file_tree = ptree_read_file(ptree_value(file));
    // From here the file's tree replaces the entry completely: coefficients, polarity and the
    // fixed flag are looked up in the file, not in the entry that named it.
    if (file_tree != nullptr) node = file_tree;  // an unreadable file leaves the node's own content
  }
  bool fixed = false;
  const ptree_node *coeff = ptree_find(node, "coeff");
  // Without a "coeff" list a node named "dfein" is itself the list of values, and taps given this
  // way count as fixed. A "fixed" entry can add the flag but not take it away.
  if (coeff == nullptr && ptree_name(node) != nullptr && std::strcmp(ptree_name(node), "dfein") == 0) {
    coeff = node;
    fixed = true;
  }
  const ptree_node *polarity_entry = ptree_find(node, "polarity");
  const char *polarity_text = ptree_value(polarity_entry);
  // The comparison is on the text, so exactly "-1" flips the sign of the values; "-1.0" leaves
  // them as they are.
  const double polarity = polarity_text != nullptr && std::strcmp(polarity_text, "-1") == 0 ? -1.0 : 1.0;
  const char *fixed_text = ptree_value(ptree_find(node, "fixed"));
  if (fixed_text != nullptr && std::strcmp(fixed_text, "1") == 0) fixed = true;

  const int32_t count = ptree_value_count(coeff);
  if (count_out != nullptr) *count_out = count;
  double *values = nullptr;
  if (count > 0 && within(dfe, "\"dfein\" value count", count, kMaxTaps, "taps") &&
      (values = static_cast<double *>(std::calloc(static_cast<size_t>(count), sizeof(double))))) {
    int32_t filled = 0;  // lists among the values are skipped and leave zeros at the end
    // Values are packed, unlike in the other list readers: 0.1, a nested list and 0.3 give 0.1,
    // 0.3, 0 with a count of 3, and it is this 3 that must fit the tap count.
    for_each_value(coeff, [&](int32_t, const char *text) { values[filled++] = util_real_or_zero(text) * polarity; });
    if (fixed && fixed_out != nullptr) *fixed_out = 1;
  }
  // The texts read above may belong to this tree, so it is destroyed only after they have been
  // turned into numbers.
  ptree_destroy(file_tree);
  return values;
}

int dfe_read_tap_limits(dfe_state *dfe, const ptree_node *list) {
  if (dfe == nullptr) return 0;
  const int32_t count = ptree_value_count(list);
  if (count <= 0 || !within(dfe, quoted(list, "ldfe") + " value count", count, kMaxTaps, "taps")) return 0;
  auto *limits = static_cast<double *>(std::calloc(static_cast<size_t>(count), sizeof(double)));
  if (limits == nullptr) return 0;
  for_each_value(list, [&](int32_t i, const char *text) { limits[i] = util_real_or_zero(text); });
  std::free(dfe->limits);
  dfe->limits = limits;
  dfe->nlimits = count;
  // A limit list also sets the number of taps. If a tap count keyword stands in the same text, the
  // later of the two decides ndfe.
  dfe->ndfe = count;
  return 1;
}

int dfe_read_tap_delay(dfe_state *dfe, const ptree_node *list) {
  if (dfe == nullptr || ptree_value_count(list) <= 0) return 0;
  arr *delay = arr_new(dfe->ndfe, 2);
  if (delay == nullptr) return 0;
  for_each_value(list, [&](int32_t i, const char *text) {
    if (i >= dfe->ndfe) return;
    // The value is the update instant in UI from the UI centre (-0.5 is the tick).
    const double v = util_real_or_zero(text) + 0.5;
    // Keeps the fraction of a UI and turns it into phase steps. With res 64, a value of 0 gives
    // 0.5 and step 32, -0.5 gives step 0, and 0.75 gives 1.25, of which 0.25 remains, so step 16.
    const double f = v - std::trunc(v);
    arr_set(delay, i, 0, sat_i32(f * dfe->res));
  });
  arr_free(dfe->tap_delay);
  dfe->tap_delay = delay;
  dfe->quiet_until = 0;
  return 1;
}

int dfe_read_edgeweights(dfe_state *dfe, const ptree_node *list) {
  return dfe != nullptr ? read_tap_column(dfe, &dfe->edgeadaptweights, list) : 0;
}

int dfe_read_tapsdv(dfe_state *dfe, const ptree_node *list) {
  return dfe != nullptr ? read_tap_column(dfe, &dfe->tapsdv, list) : 0;
}

int dfe_read_votercnt(dfe_state *dfe, const ptree_node *list) {
  if (dfe == nullptr || ptree_value_count(list) <= 0) return 0;
  // A sub-vote count sizes the rings and the work of every tick: it is bounded before use.
  bool fits = true;
  // The counts are checked in a pass of their own, before anything is allocated, so a refused list
  // leaves the previous counts untouched. The first refusal ends the checking.
  for_each_value(list, [&](int32_t i, const char *text) {
    if (i < 3 && fits) fits = within(dfe, quoted(list, "dfe_tapcntrl_votercnt"), util_atoi(text), kMaxSubvotes, "sub-votes");
  });
  if (!fits) return 0;
  arr *counts = arr_new_int(3, 2);
  if (counts == nullptr) return 0;
  const int32_t n = for_each_value(list, [&](int32_t i, const char *text) {
    if (i < 3) arr_set_int(counts, i, 0, util_atoi(text));
  });
  // A single value applies to all three rows. With two or more, each row takes just the value at
  // its own position.
  if (n == 1)
    for (int32_t row = 1; row < 3; ++row) arr_set_int(counts, row, 0, arr_get_int(counts, 0, 0));
  arr_free(dfe->votercnt);
  dfe->votercnt = counts;
  // Marks the cached maximum as unknown, so dfe_votercnt_max works it out again from the new
  // counts.
  dfe->votercnt_max = 0;
  return 1;
}

// Fills up to three rows: column 1 holds the frequency, column 0 the frequency times the row's
// sub-vote count. The values 4, 0, 2 with 8 sub-votes in each row give 4, 4, 2 in column 1 and 32,
// 32, 16 in column 0. The sub-vote counts must have been read before.
int dfe_read_update_freq(dfe_state *dfe, const ptree_node *list) {
  if (dfe == nullptr || ptree_value_count(list) <= 0) return 0;
  arr *freq = arr_new_int(3, 2);
  if (freq == nullptr) return 0;
  int32_t first = 1;
  for_each_value(list, [&](int32_t i, const char *text) {
    if (i >= 3) return;
    int32_t v = util_atoi(text);
    // A value of zero or less becomes 1 in the first row and repeats the first row's value in the
    // others.
    if (v <= 0) v = i == 0 ? 1 : first;
    if (i == 0) first = v;
    const int32_t subvotes = dfe->votercnt != nullptr ? arr_get_int(dfe->votercnt, i, 0) : 0;
    arr_set_int(freq, i, 1, v);
    // The product is formed as a double and then limited to the int32_t range, because two large
    // integers multiplied directly could overflow. Without sub-vote counts it is 0.
    arr_set_int(freq, i, 0, sat_i32(static_cast<double>(v) * subvotes));
  });
  arr_free(dfe->update_freq);
  dfe->update_freq = freq;
  return 1;
}

int dfe_read_coeffoutid(dfe_state *dfe, const ptree_node *list) {
  if (dfe == nullptr) return 0;
  const int32_t count = ptree_value_count(list);
  if (count <= 0 || !within(dfe, quoted(list, "coeffoutid") + " value count", count, kMaxTaps, "taps")) return 0;
  arr *ids = arr_new_int(count, 1);
  if (ids == nullptr) return 0;
  for_each_value(list, [&](int32_t i, const char *text) { arr_set_int(ids, i, 0, util_atoi(text)); });
  arr_free(dfe->coeffoutid);
  dfe->coeffoutid = ids;
  return 1;
}

int32_t dfe_votercnt_max(dfe_state *dfe) {
  if (dfe == nullptr || dfe->votercnt == nullptr) return 0;
  // 0 doubles as "not computed yet", so a table whose largest count is 0 is simply scanned again
  // at each call.
  if (dfe->votercnt_max != 0) return dfe->votercnt_max;
  int32_t largest = 0;
  for (int32_t row = arr_row_lo(dfe->votercnt); row <= arr_row_hi(dfe->votercnt); ++row)
    largest = std::max(largest, arr_get_int(dfe->votercnt, row, 0));
  dfe->votercnt_max = largest;
  return largest;
}

// The returned CDR still belongs to the equaliser: the caller must not free it or use it after
// dfe_free.
cdr_state *dfe_get_cdr(const dfe_state *dfe) { return dfe ? dfe->cdr : nullptr; }

// Has the effect of a nonzero "dfe_off" keyword, but can be used without a parse.
int dfe_set_off(dfe_state *dfe) {
  if (dfe == nullptr) return 0;
  dfe->dfe_off = 1;
  dfe->quiet_until = 0;
  return 1;
}

int dfe_get_return_state(const dfe_state *dfe) { return dfe != nullptr && dfe->return_state ? 1 : 0; }
