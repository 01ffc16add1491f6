/*
 * Builds, configures and releases the waveform generator record; evaluating it over time is not
 * done here. A constructor starts from one zeroed record with defaults, and the setters then
 * replace single parts of it: symbol source, bit list, random terms, jitter and noise items,
 * breakpoints, training state. Coders and scramblers do not sit beside the source but take its
 * place and pull from the one they wrapped, so they have to be set after the source or bit list
 * they should cover. Replacements are mostly built completely before the old part is released,
 * which lets a failed call leave the generator as it was. Some setters use the bit period at the
 * moment of the call, so it belongs first.
 */
#include "stimulus/bitgen.h"

#include <cmath>

#include "foundation/list.h"
#include "foundation/owned.h"
#include "foundation/rbmap.h"
#include "foundation/tokenizer.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "numerics/rng.h"
#include "numerics/tlmx.h"
#include "numerics/xytbl.h"
#include "stimulus/bitgen_points.h"
#include "stimulus/coded_source.h"
#include "stimulus/jclk.h"
#include "stimulus/pwl.h"
#include "stimulus/scrambler.h"
#include "stimulus/table_lfsr.h"
#include "stimulus/train_frame.h"

namespace {

// Allocation defaults.
constexpr double kDefaultEdgeTime = 0.1;
constexpr double kDefaultBitPeriod = 1.0;
// Random terms of `bitgen_from_source` without their flags: a draw of +-1 is 5 % of a bit period
// or of the level swing.
constexpr double kSourceRangeFraction = 0.05;

// The next-bit operation of uniform random bits.
int random_bit(void *r) { return rng_bit(static_cast<rng *>(r)); }

// NaN fails the comparison and infinity fails the finite check, so callers need no separate tests
// for either.
bool positive(double x) { return x > 0.0 && std::isfinite(x); }

// A range table mapping a draw of -1 to lo and +1 to hi; NULL when out of memory.
xytbl *range_table(double lo, double hi) {
  // Inserting into NULL starts the table, and the second insert extends it. With lo = -0.1 and hi
  // = 0.1, a draw of 0.5 lies three quarters of the way between the two points.
  xytbl *table = xytbl_insert_real(nullptr, -1.0, lo);
  return xytbl_insert_real(table, 1.0, hi);
}

// Replaces a random term by a new generator with its draw and range (either may be NULL).
void replace_term(bitgen_draw &term, xytbl *&range, rng *gen, bitgen_draw_fn draw, xytbl *table) {
  // Both old objects are released before the new ones are stored, so new ones must already exist
  // when this is called. Passing NULL for everything just empties the term, which is how the
  // destructor uses it.
  obj_release(term.gen);
  obj_release(range);
  term = bitgen_draw{gen, draw};
  range = table;
}

// A clipped uniform (or Gaussian) term of pp peak to peak: generator seeded seed, range +- pp / 2.
void set_clipped_term(bitgen_draw &term, xytbl *&range, double pp, int32_t seed, int gauss) {
  // A refused pp returns before anything is built, so an existing term stays in force. For pp =
  // 0.2 the table sends -1 to -0.1 and +1 to +0.1. Running out of memory also keeps the old term,
  // and the caller is not told.
  if (!positive(pp)) return;
  obj_owned<rng> gen(gauss ? rng_new_seed_mode(seed) : rng_new_seed(seed));
  obj_owned<xytbl> table(range_table(-pp / 2.0, pp / 2.0));
  if (!gen || !table) return;
  replace_term(term, range, gen.release(), rng_uniform_clamped, table.release());
}

// A generator seeded 1 drawing from the distribution table; NULL when refused.
rng *table_generator(tlmx *table) {
  // The holder frees the generator if the distribution is refused, so callers get either a
  // generator ready to draw or NULL.
  if (!table) return nullptr;
  obj_owned<rng> gen(rng_new_seed(1));
  if (!gen || !rng_set_cdf(gen.get(), table)) return nullptr;
  return gen.release();
}

// Replaces the generator's source by the given one, releasing the old state.
void replace_source(bitgen *gen, void *state, bit_source_next_fn next) {
  // Releasing the old source also releases a coder or scrambler installed earlier, since that is
  // the source by then. The new state must be an object that obj_release can free.
  bit_source_release(&gen->source);
  gen->source = bit_source{state, next, obj_release};
}

// A new jclk item of one bit period appended to the list; NULL when it cannot be made.
jclk *append_item(list *&items, obj_owned<jclk> &item) {
  // The list frees its items with obj_release, so the holder may let go only once the push is
  // confirmed through added. If the push fails, the item stays with the holder, which frees it
  // when the caller returns.
  if (!item) return nullptr;
  int added = 0;
  list_push(&items, item.get(), 0, obj_release, 1, &added);
  return added ? item.release() : nullptr;
}

// The item is handed the bit period as it stands now, so the bit period should be set before
// jitter or noise items are added.
obj_owned<jclk> new_item(bitgen *gen) { return obj_owned<jclk>(jclk_new(gen->bitp, gen)); }

// Wraps the current source, else the bit list, in a coded source of the mode. 1; 0 when there is
// nothing to wrap or out of memory.
int wrap_in_coder(bitgen *gen, int mode) {
  // A source counts only with both an operation and a state; otherwise the bit list is used.
  // Calling this twice nests the coders, because the second finds the first as the current source.
  coded_source *coder = nullptr;
  if (gen->source.next && gen->source.state) {
    coder = coded_source_new(gen->source.next, gen->source.state, gen->source.release, mode);
    if (!coder) return 0;
    gen->source = bit_source{};  // the coder owns the old state now
  } else if (gen->bits.bits) {
    // The coder gets the address of the iterator inside the generator and no release operation,
    // because the list still belongs to the generator. The record must therefore stay at its
    // address while the coder lives.
    coder = coded_source_new(bit_list_next_bit, &gen->bits, nullptr, mode);
    if (!coder) return 0;
  } else {
    return 0;
  }
  gen->source = bit_source{coder, coded_source_next_bit, obj_release};
  return 1;
}

// The entry's child list name holding one user-data value without destructor; NULL when the value
// is NULL or out of memory.
tnode *add_userdata_child(tnode *entry, const char *name, void *data) {
  // The value is attached without a destructor, so removing the child never frees it. The tree
  // calls are checked by comparing child counts before and after. The returned child belongs to
  // the entry and serves only as a handle for removing it later.
  if (!data) return nullptr;
  obj_owned<tnode> child(tree_new_list(name));
  if (!child) return nullptr;
  const int32_t before = tree_child_count(child.get());
  tree_add_userdata(child.get(), data, nullptr);
  if (tree_child_count(child.get()) == before) return nullptr;
  const int32_t entries = tree_child_count(entry);
  tree_add_node(entry, child.get());
  return tree_child_count(entry) > entries ? child.release() : nullptr;
}

// Appends the child list name holding the matrix as a user-data value that it releases. false
// when out of memory (the matrix then stays with the holder).
bool add_matrix_child(tnode *entry, const char *name, obj_owned<tlmx> &matrix) {
  obj_owned<tnode> child(tree_new_list(name));
  if (!child) return false;
  const int32_t before = tree_child_count(child.get());
  tree_add_userdata(child.get(), matrix.get(), obj_release);
  if (tree_child_count(child.get()) == before) return false;
  // The child now frees the matrix, so the holder must give it up here or it would be released
  // twice.
  matrix.release();
  const int32_t entries = tree_child_count(entry);
  tree_add_node(entry, child.get());
  if (tree_child_count(entry) == entries) return false;
  child.release();
  return true;
}

// Resets the bit-list iteration to the start of a new list (taken over).
void take_bit_list(bit_list_iter &it, rbmap *bits, int cyclic) {
  // The whole iterator is reset, not just the list pointer, because its position refers to the
  // list just released. The record itself stays in place, so a coder that was given its address
  // goes on with the new list.
  obj_release(it.bits);
  it = bit_list_iter{};
  it.bits = bits;
  it.cyclic = cyclic ? 1 : 0;
}

}  // namespace

// Zeroed memory already means no source, no lists, no random terms and all flags off, so only the
// non-zero defaults are written. Installing the destructor at once lets obj_release clean up a
// half-configured generator on any later failure.
bitgen *bitgen_alloc(void *owner) {
  auto *gen = static_cast<bitgen *>(mem_calloc(1, sizeof(bitgen)));
  if (!gen) return nullptr;
  obj_set_hooks(gen, bitgen_free);
  obj_set_owner(gen, owner);
  gen->tr = kDefaultEdgeTime;
  gen->tf = kDefaultEdgeTime;
  gen->bitp = kDefaultBitPeriod;
  gen->high = 1.0;
  gen->low = 0.0;
  gen->pam = 2;
  return gen;
}

// Works on a partly built generator too, which the constructors rely on when they give up midway.
void bitgen_free(void *rec) {
  auto *gen = static_cast<bitgen *>(rec);
  if (!gen) return;
  obj_release(gen->lead);
  obj_release(gen->bits.bits);
  replace_term(gen->rj, gen->rj_range, nullptr, nullptr, nullptr);
  replace_term(gen->noise, gen->noise_range, nullptr, nullptr, nullptr);
  bitgen_points_release(gen);
  obj_release(gen->subs);
  obj_release(gen->edge_jitter);
  obj_release(gen->noise_items);
  obj_release(gen->pwl_reader);
  obj_release(gen->train_data);
  obj_release(gen->train_pattern);
  obj_release(gen->pam_rng);
  // The source may wrap the bit list, which is already gone: it is not read again.
  bit_source_release(&gen->source);
  mem_free(gen);
}

// Symbols are settled first and the coder is added last, because it wraps whichever of source and
// bit list was chosen. An entry that yields no list falls back to a generated source in the same
// way as a NULL entry. The waveform values are stored without the checks made by the separate
// setters.
bitgen *bitgen_new(tnode *bits_entry, tnode *lead_entry, int cyclic, int32_t seed, int32_t poly,
                   int coder, double bitp, double tr, double tf, double low, double high,
                   double rj_pp, int32_t rj_seed, int gauss, double noise_pp, int32_t noise_seed,
                   double span) {
  obj_owned<bitgen> gen(bitgen_alloc(nullptr));
  if (!gen) return nullptr;
  if (bits_entry) take_bit_list(gen->bits, bit_list_from_node(bits_entry), cyclic);
  if (lead_entry) gen->lead = bit_list_from_node(lead_entry);
  if (!gen->bits.bits) {
    // These setters report nothing, so the state is tested afterwards to notice a generator that
    // could not be made.
    if (poly <= 0)
      bitgen_set_uniform_source(gen.get(), seed);
    else
      bitgen_set_lfsr_source(gen.get(), poly, seed);
    if (!gen->source.state) return nullptr;
  }
  gen->bitp = bitp;
  gen->tr = tr;
  gen->tf = tf;
  gen->low = low;
  gen->high = high;
  gen->span = span;
  set_clipped_term(gen->rj, gen->rj_range, rj_pp, rj_seed, gauss);
  set_clipped_term(gen->noise, gen->noise_range, noise_pp, noise_seed, gauss);
  if (coder == 1 || coder == 2) {
    if (!wrap_in_coder(gen.get(), coder == 1 ? kCodedEncode : kCodedDecode)) return nullptr;
  }
  return gen.release();
}

// Each edge lasts one sample: a bit period of 1.0 with 32 samples per bit gives 0.03125. Without a
// positive sample count it is 0.01 of the same period.
bitgen *bitgen_new_random(double bitp, int64_t samples_per_bit) {
  bitgen *gen = bitgen_alloc(nullptr);
  if (!gen) return nullptr;
  gen->bitp = bitp;
  gen->low = 0.0;
  gen->high = 1.0;
  const double edge =
      samples_per_bit > 0 ? bitp / static_cast<double>(samples_per_bit) : bitp / 100.0;
  gen->tr = edge;
  gen->tf = edge;
  return gen;
}

bitgen *bitgen_from_source(void *state, bit_source_next_fn next, bit_source_release_fn release,
                           rbmap *bits, int cyclic, rng *rj_gen, bitgen_draw_fn rj_draw,
                           int rj_flag, rng *noise_gen, bitgen_draw_fn noise_draw, int noise_flag) {
  // Everything that can fail is done before the first argument is stored, so on NULL the caller
  // still owns the source, bit list and generators.
  obj_owned<bitgen> gen(bitgen_alloc(nullptr));
  if (!gen) return nullptr;
  obj_owned<xytbl> rj_range, noise_range;
  if (rj_gen && !rj_flag) {
    // The bit period here is still the allocation default of 1.0, giving +-0.05 s. The table is
    // not rescaled when the bit period is changed later.
    const double x = kSourceRangeFraction * gen->bitp;
    rj_range.reset(range_table(-x, x));
    if (!rj_range) return nullptr;
  }
  if (noise_gen && !noise_flag) {
    // The default levels 0 and 1 give a swing of 1 and thus a range of +-0.05; later level changes
    // do not alter it.
    const double x = kSourceRangeFraction * (gen->high - gen->low);
    noise_range.reset(range_table(-x, x));
    if (!noise_range) return nullptr;
  }
  gen->source = bit_source{state, next, release};
  take_bit_list(gen->bits, bits, cyclic);
  if (rj_gen) {
    gen->rj = bitgen_draw{rj_gen, rj_draw ? rj_draw : rng_uniform_clamped};
    gen->rj_range = rj_range.release();
    gen->rj_raw = rj_flag ? 1 : 0;
  }
  if (noise_gen) {
    gen->noise = bitgen_draw{noise_gen, noise_draw ? noise_draw : rng_uniform_clamped};
    gen->noise_range = noise_range.release();
    gen->noise_raw = noise_flag ? 1 : 0;
  }
  return gen.release();
}

void bitgen_set_bitp(bitgen *gen, double x) {
  if (gen && positive(x)) gen->bitp = x;
}

int bitgen_set_trtf(bitgen *gen, double tr, double tf) {
  if (!gen || !(tr > 0.0) || !std::isfinite(tr) || std::isnan(tf)) return 0;
  if (tf <= 0.0) tf = tr;
  const double limit = gen->bitp / 2.0;
  if (!(tr < limit) || !(tf < limit)) return 0;
  gen->tr = tr;
  gen->tf = tf;
  return 1;
}

void bitgen_set_delay(bitgen *gen, double d) {
  if (gen && positive(d)) gen->delay = d;
}

void bitgen_invert(bitgen *gen) {
  if (gen) gen->invert = 1;
}

// If the random generator cannot be made, the previous source stays in place.
void bitgen_set_uniform_source(bitgen *gen, int32_t seed) {
  if (!gen) return;
  rng *random = rng_new_seed(seed);
  if (random) replace_source(gen, random, random_bit);
}

void bitgen_set_lfsr_source(bitgen *gen, int32_t poly, int32_t seed) {
  if (!gen) return;
  // A linear feedback register started at zero would stay there and give a constant output, so a
  // non-positive seed becomes 1.
  if (poly > 0 && seed <= 0) seed = 1;
  table_lfsr *prbs = lfsr_new(poly, seed);
  if (prbs) replace_source(gen, prbs, lfsr_next_bit);
}

int bitgen_set_lead_bits(bitgen *gen, tnode *bits) {
  if (!gen) return 0;
  // A list without symbols gives no lead bits.
  rbmap *lead = bit_list_from_node(bits);
  // The cursor points into the list being released, so it is cleared together with the exhausted
  // flag and the new lead bits start from the first.
  obj_release(gen->lead);
  gen->lead = lead;
  gen->lead_cursor = nullptr;
  gen->lead_done = 0;
  return 1;
}

int bitgen_set_bit_list(bitgen *gen, tnode *bits) {
  if (!gen) return 0;
  // A list without symbols plays 0 for ever.
  take_bit_list(gen->bits, bit_list_from_node(bits), bit_list_cyclic(bits));
  return 1;
}

// Rows with a time or level that is not finite are skipped and the rest are packed together, so
// three rows with one infinite time give two breakpoints. They are inserted in one call, and the
// playback flags change only if that succeeds.
int bitgen_set_pwl_table(bitgen *gen, tlmx *matrix, int repeat) {
  if (!gen || tlmx_cols(matrix) < 2) return 0;
  const int32_t rows = tlmx_rows(matrix);
  if (rows > 0) {
    auto *pairs = static_cast<bitgen_point *>(
        mem_calloc(rows, static_cast<int32_t>(sizeof(bitgen_point))));
    if (!pairs) return 0;
    int64_t count = 0;
    for (int32_t row = 0; row < rows; ++row) {
      const double t = tlmx_get(matrix, row, 0);
      const double v = tlmx_get(matrix, row, 1);
      if (std::isfinite(t) && std::isfinite(v)) pairs[count++] = bitgen_point{t, v};
    }
    const bool placed = bitgen_points_insert_many(gen, pairs, count);
    mem_free(pairs);
    if (!placed) return 0;
  }
  // The cached lookup segment may span a time where a breakpoint was just added, so it is dropped.
  gen->seg_valid = 0;
  gen->pwl = 1;
  gen->pwl_repeat = repeat ? 1 : 0;
  return 1;
}

int bitgen_open_pwl(bitgen *gen, const char *path) {
  if (!gen || !path) return 0;
  // The new file is opened before the old reader is released, so a path that does not open leaves
  // the current playback running.
  tokenizer *reader = pwl_tokenizer_open(path);
  if (!reader) return 0;
  obj_release(gen->pwl_reader);
  gen->pwl_reader = reader;
  gen->pwl = 1;
  gen->pwl_on_demand = 1;
  return 1;
}

void bitgen_set_rj(bitgen *gen, double pp, int gauss) {
  if (gen) set_clipped_term(gen->rj, gen->rj_range, pp, 1, gauss);
}

void bitgen_set_noise(bitgen *gen, double pp, int gauss) {
  if (gen) set_clipped_term(gen->noise, gen->noise_range, pp, 1, gauss);
}

int bitgen_set_rj_table(bitgen *gen, tlmx *table) {
  if (!gen) return 0;
  rng *r = table_generator(table);
  if (!r) return 0;
  // The draw already gives values in bit periods, so the range table is removed and the raw flag
  // set.
  replace_term(gen->rj, gen->rj_range, r, rng_uniform, nullptr);
  gen->rj_raw = 1;
  return 1;
}

int bitgen_set_noise_table(bitgen *gen, tlmx *table) {
  if (!gen) return 0;
  rng *r = table_generator(table);
  if (!r) return 0;
  replace_term(gen->noise, gen->noise_range, r, rng_uniform, nullptr);
  gen->noise_raw = 1;
  return 1;
}

// Only the generator and its draw are exchanged. The range table and the raw flag stay as they
// are, unlike in the two functions above.
int bitgen_set_uniform_table(bitgen *gen, tlmx *table, int noise) {
  if (!gen) return 0;
  rng *r = table_generator(table);
  if (!r) return 0;
  bitgen_draw &term = noise ? gen->noise : gen->rj;
  obj_release(term.gen);
  term = bitgen_draw{r, rng_uniform};
  return 1;
}

int bitgen_set_dcd(bitgen *gen, double a, double b) {
  if (!gen || !positive(a) || !positive(b)) return 0;
  // The arguments are stored swapped: a = 0.9 and b = 1.1 give the periods 1.1, 0.9, 1.1 and so
  // on.
  gen->dcd[0] = b;
  gen->dcd[1] = a;
  gen->has_dcd = 1;
  return 1;
}

// The data pointer is only borrowed, so it must stay valid for as long as the shape is installed.
void bitgen_set_shape(bitgen *gen, bitgen_shape_fn shape, void *data) {
  if (!gen) return;
  gen->shape = shape;
  gen->shape_data = data;
}

int bitgen_set_pam(bitgen *gen, int64_t n) {
  // The count is checked at 64 bits before it is narrowed, so a huge value cannot wrap into a
  // valid one. For example, 65537 is refused and -3 becomes 2.
  if (!gen || n > kBitgenMaxPam) return 0;
  gen->pam = static_cast<int32_t>(n < 2 ? 2 : n);
  return 1;
}

void bitgen_set_pam_constrain(bitgen *gen, int64_t lo, int64_t hi) {
  if (!gen) return;
  gen->pam_lo = lo;
  gen->pam_hi = hi;
  gen->has_pam_range = 1;
}

void bitgen_set_on_demand(bitgen *gen) {
  if (gen) gen->on_demand = 1;
}

int bitgen_add_sub(bitgen *gen, tnode *bits_entry, tnode *lead_entry, int cyclic, int32_t seed,
                   int32_t poly, int coder, double bitp, double tr, double tf, double low,
                   double high, double rj_pp, int32_t rj_seed, int gauss, double noise_pp,
                   int32_t noise_seed, double span, bitgen **created) {
  // Cleared first, so that every failure leaves the caller with NULL. On success the pointer is
  // borrowed: the list owns the sub-generator and frees it with the parent.
  if (created) *created = nullptr;
  if (!gen) return 0;
  obj_owned<bitgen> sub(bitgen_new(bits_entry, lead_entry, cyclic, seed, poly, coder, bitp, tr, tf,
                                   low, high, rj_pp, rj_seed, gauss, noise_pp, noise_seed, span));
  if (!sub) return 0;
  obj_set_owner(sub.get(), gen);
  int added = 0;
  list_push(&gen->subs, sub.get(), 0, obj_release, 1, &added);
  if (!added) return 0;
  if (created) *created = sub.get();
  sub.release();
  return 1;
}

int bitgen_add_dcd(bitgen *gen, double x) {
  if (!gen || x == 0.0) return 0;
  obj_owned<jclk> item(new_item(gen));
  if (!item || !jclk_set_dcd_ui(item.get(), x)) return 0;
  return append_item(gen->edge_jitter, item) ? 1 : 0;
}

int bitgen_add_pdf(bitgen *gen, tnode *entry, int noise) {
  if (!gen) return 0;
  obj_owned<jclk> item(new_item(gen));
  if (!item || !jclk_set_pdf_node(item.get(), entry, noise)) return 0;
  return append_item(noise ? gen->noise_items : gen->edge_jitter, item) ? 1 : 0;
}

// Noise tones go to the list added to the value, the other modes to the list that moves the edges.
// An unknown mode is treated as UI jitter.
int bitgen_add_sine(bitgen *gen, double a, double f, double degrees, int mode) {
  if (!gen) return 0;
  obj_owned<jclk> item(new_item(gen));
  if (!item) return 0;
  int set = 0;
  if (mode == kBitgenSineNoise)
    set = jclk_set_sine_noise(item.get(), a, f, degrees);
  else if (mode == kBitgenSinePpm)
    set = jclk_set_sine_ppm(item.get(), a, f, degrees);
  else
    set = jclk_set_sine_ui(item.get(), a, f, degrees);
  if (!set) return 0;
  return append_item(mode == kBitgenSineNoise ? gen->noise_items : gen->edge_jitter, item) ? 1 : 0;
}

int bitgen_add_table(bitgen *gen, tlmx *matrix, int noise) {
  if (!gen) return 0;
  obj_owned<jclk> item(new_item(gen));
  if (!item || !jclk_set_table(item.get(), matrix, noise)) return 0;
  return append_item(noise ? gen->noise_items : gen->edge_jitter, item) ? 1 : 0;
}

// One item refusing the filter does not stop the loop, so the others still get it when the result
// is 0. Items added later are not covered, so call this after the last one.
int bitgen_set_xfer(bitgen *gen, tlmx *filter_table, int noise, double dt) {
  if (!gen) return 0;
  int all = 1;
  list_item *cursor = nullptr;
  for (void *item = list_first(noise ? gen->noise_items : gen->edge_jitter, &cursor); item;
       item = list_next(&cursor))
    if (!jclk_set_filter(static_cast<jclk *>(item), filter_table, dt)) all = 0;
  return all;
}

int bitgen_set_8b10b(bitgen *gen) {
  if (!gen) return 0;
  return wrap_in_coder(gen, kCodedEncode);
}

int bitgen_set_scrambler(bitgen *gen, tnode *entry) {
  if (!gen || !entry) return 0;
  void *state = nullptr;
  bit_source_next_fn next = nullptr;
  bit_source_release_fn release = nullptr;
  if (gen->source.next && gen->source.state) {
    // The source is only copied here and stays in the generator until the scrambler exists, so the
    // early exits need not restore anything.
    state = gen->source.state;
    next = gen->source.next;
    release = gen->source.release;
  } else if (gen->bits.bits) {
    state = &gen->bits;
    next = bit_list_next_bit;
  }
  // The wrapped source travels to the scrambler's construction through the entry, and leaves it
  // again: the entry outlives the generator and must not keep its addresses.
  tnode *added[3] = {
      add_userdata_child(entry, "bitgenobj", state),
      add_userdata_child(entry, "bitgenobjdest", reinterpret_cast<void *>(release)),
      add_userdata_child(entry, "bitgennext", reinterpret_cast<void *>(next)),
  };
  bit_source_next_fn scrambler_next = nullptr;
  scrambler_gen *scrambler = nullptr;
  // A missing child counts as a failure only if there was a value to pass. Over a bit list the
  // release operation is NULL, so its absent child is expected.
  const bool complete = (!state || added[0]) && (!release || added[1]) && (!next || added[2]);
  if (complete) scrambler = scrambler_from_params(entry, &scrambler_next);
  for (tnode *child : added)
    if (child) tree_remove(entry, child);
  if (!scrambler) return 0;
  // The scrambler owns the old state now (when it had a release operation).
  gen->source = bit_source{scrambler, scrambler_next, obj_release};
  return 1;
}

int bitgen_set_64b66b(bitgen *gen) {
  if (!gen) return 0;
  obj_owned<tnode> entry(tree_new_list("scrambler"));
  obj_owned<tlmx> taps(scrambler_default_taps());
  obj_owned<tlmx> preamble(tlmx_new(2, 1, 0, nullptr));
  if (!entry || !taps || !preamble) return 0;
  // The preamble is a matrix of two rows and one column holding the symbols 0 and 1 in that order.
  tlmx_set(preamble.get(), 0, 0, 0.0);
  tlmx_set(preamble.get(), 1, 0, 1.0);
  if (!add_matrix_child(entry.get(), "lfsr", taps) ||
      !add_matrix_child(entry.get(), "preamblebits", preamble))
    return 0;
  tree_add_node(entry.get(), tree_new_list("togglepreamble"));
  if (!tree_add_child_value(entry.get(), "framesize", "66")) return 0;
  return bitgen_set_scrambler(gen, entry.get());
}

int bitgen_set_training(bitgen *gen, tnode *tree) {
  if (!gen || !tree) return 0;
  // Copying before the release keeps the old training when memory runs out, and also allows the
  // tree passed in to be the one already installed.
  tnode *copy = tree_copy(tree);
  if (!copy) return 0;
  obj_release(gen->train_data);
  obj_release(gen->train_pattern);
  gen->train_data = copy;
  gen->train_pattern = nullptr;
  // The cursor refers to the frame just released, so frame, cursor and index are reset together
  // and the next symbol begins a new frame.
  gen->train_cursor = nullptr;
  gen->train_index = 0;
  gen->train_supplier = pattern_frame_bits;
  gen->train_first = 1;
  gen->train_renew = 1;
  return 1;
}

int bitgen_training_done(bitgen *gen) {
  if (!gen) return 0;
  // Only a flag is set; the frame being sent is not cut off here.
  gen->train_done = 1;
  return 1;
}

int bitgen_training_one_shot(bitgen *gen) {
  if (!gen) return 0;
  gen->train_one_shot = 1;
  return 1;
}

int bitgen_training_renew(bitgen *gen) {
  if (!gen) return 0;
  gen->train_renew = 1;
  return 1;
}

int bitgen_training_active(bitgen *gen) {
  // This turns 0 as soon as the done flag is set, even if the last frame is still being sent.
  return gen && gen->train_supplier && !gen->train_done ? 1 : 0;
}
