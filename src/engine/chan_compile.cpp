// Channel compilation: the channel state and source records, the time step, the impulse matrix
// and the crosstalk pairs of one channel.
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "channel/src_set.h"
#include "engine/ami_host.h"
#include "engine/chan_state.h"
#include "engine/chan_tree.h"
#include "engine/chan_tree_impl.h"
#include "engine/snrstat.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/owned.h"
#include "foundation/root.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "foundation/tree_text.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_access.h"
#include "numerics/tlmx_interp.h"
#include "numerics/tlmx_text.h"

namespace {

using engine_impl::name_of;
using engine_impl::line_of;
using engine_impl::format_double;
using engine_impl::root_log;
using engine_impl::value_integer;
using engine_impl::value_number;

// Samples per bit when neither "bitres" nor "timestep" give a usable time step.
constexpr int64_t kDefaultPointsPerBit = 32;
// Shortest impulse, in bit periods, when "minimplen_in_bits" is not positive.
constexpr int64_t kDefaultMinImpulseBits = 16;
// Largest impulse matrix (rows x sources) a channel may ask for: 2^28 values, 2 GiB.
constexpr int64_t kMaxImpulseValues = int64_t{1} << 28;

// Keeps list order. `impulse_ids` returns its ids by position in this vector, so ids and sources
// must come from the same list.
std::vector<tnode *> sources_of(tnode *root) {
  std::vector<tnode *> sources;
  tnode *cursor = nullptr;
  for (tnode *s = tree_first_sublist(tree_find_child(root, "sources"), &cursor); s;
       s = tree_next_sublist(&cursor))
    sources.push_back(s);
  return sources;
}

bool holds_primary(tnode *source) { return tree_find_child(source, "primary") != nullptr; }

// The compiled response of an impulse list: its first user-data value that is a matrix.
tlmx *response_of(tnode *list) {
  tnode *cursor = nullptr;
  // User data can be of several kinds, so the class is checked before the pointer is cast.
  for (void *data = tree_first_userdata(list, &cursor); data; data = tree_next_userdata(&cursor))
    if (obj_class(data) == kClassMatrix) return static_cast<tlmx *>(data);
  return nullptr;
}

std::string precise(tnode *node, double value) {
  return format_double(precision_format(node), value);
}

// The channel's primary source: the last source holding "primary" (the one the source set made
// primary and numbered 0), a lone source itself; NULL when none.
tnode *primary_source(const std::vector<tnode *> &sources) {
  // A lone source needs no "primary" entry. With several, the loop below lets a later holder
  // replace an earlier one.
  if (sources.size() == 1) return sources[0];
  tnode *primary = nullptr;
  for (tnode *s : sources)
    if (holds_primary(s)) primary = s;
  return primary;
}

// The first "id" value of the source's impulse list when it is a plain decimal integer.
bool given_id(tnode *source, int64_t *id) {
  const char *text = tree_value_text(tree_find_child(tree_find_child(source, "impfile"), "id"));
  if (!text) return false;
  const char *end = text + std::strlen(text);
  // The whole text has to be used up: "3" is taken, while "3a" and " 3" are not. "-1" passes here
  // and is turned away by the range test in `impulse_ids`.
  auto [at, error] = std::from_chars(text, end, *id);
  return error == std::errc() && at == end;
}

// Impulse ids: the primary (or a lone source) 0; every other source in list order its given id
// when that is 1 .. n - 1 and still free, else the lowest free one, so that each slot of the
// source array fills exactly once.
std::vector<int64_t> impulse_ids(const std::vector<tnode *> &sources) {
  const auto n = static_cast<int64_t>(sources.size());
  std::vector<int64_t> ids(sources.size(), -1);
  std::vector<bool> taken(sources.size(), false);
  tnode *primary = primary_source(sources);
  // The primary gets its 0 in a pass of its own, before any other source can take that slot.
  // Example: A with given id 2, the primary P, and B also with id 2 end up as A = 2, P = 0, B = 1.
  for (size_t i = 0; i < sources.size(); ++i) {
    if (sources[i] != primary) continue;
    ids[i] = 0;
    taken[0] = true;
  }
  for (size_t i = 0; i < sources.size(); ++i) {
    if (ids[i] >= 0) continue;
    int64_t id = 0;
    if (given_id(sources[i], &id) && id >= 1 && id < n && !taken[static_cast<size_t>(id)]) {
      ids[i] = id;
    } else {
      // Needs no bound: fewer than n ids are taken while a source is still waiting, so a free one
      // exists. Without a primary this is also how slot 0 gets filled.
      for (id = 0; taken[static_cast<size_t>(id)]; ++id) {
      }
      ids[i] = id;
    }
    taken[static_cast<size_t>(ids[i])] = true;
  }
  return ids;
}

}  // namespace

// One row for each time step plus one for time 0, rounded to the nearest count with an exact half
// going down. A duration of 9.6 steps gives 10.6 and so 11 rows, 9.4 steps give 10. With `pow2`
// the count goes up to a power of two, 1000 to 1024, and is at least 2. The result 0 means no
// usable size, which the caller turns into an ABORT.
int64_t chan_impulse_rows(double maxdur, double dt, int pow2) {
  const double e = maxdur / dt + 1.0;
  // Tested while still a double, since converting an out-of-range or NaN value to an integer is
  // undefined.
  if (!std::isfinite(e) || e < 0.0 || e > static_cast<double>(kMaxImpulseValues)) return 0;
  auto rows = static_cast<int64_t>(e);
  if (e - static_cast<double>(rows) > 0.5) ++rows;
  if (pow2) {
    int64_t p = 2;
    while (p < rows) p *= 2;
    rows = p;
  }
  return rows <= kMaxImpulseValues ? rows : 0;
}

namespace {

// One column of m from the table at times row x dt (linear, the end values held outside).
void sample_column(tlmx *m, int32_t col, tlmx *table, double dt) {
  double *out = mx_col(m, col);
  if (!out || !table) return;
  const int32_t rows = tlmx_rows(m);
  // Each response comes with its own time points; reading all of them at multiples of `dt` puts
  // every column on the same grid.
  for (int32_t row = 0; row < rows; ++row)
    out[row] = tlmx_interp(table, static_cast<double>(row) * dt, 0, 1, 0, nullptr, nullptr);
}

// The time step of step 8 of the compilation, with its messages; bitp the state's bit period.
double choose_dt(tnode *root, tnode *log, double bitp) {
  tnode *controls = options_controls(root);
  // "bitres" comes first, and "timestep" is looked at only without it. A bit period of 100 ps with
  // a resolution of 64 gives 1.5625 ps.
  if (tnode *bitres = tree_find_child(controls, "bitres")) {
    const std::string text = line_of(bitres);
    msg_report(log, "INFO", " timestep specified in '%s'", text.c_str());
    int64_t resolution = value_integer(bitres);
    msg_report(log, "INFO", " timestep is derived from resolution ");
    if (resolution < 1) {
      msg_report(log, "WARNING", "timestep resolution too low '%s'; setting default",
                 text.c_str());
      resolution = kDefaultPointsPerBit;
    }
    return bitp / static_cast<double>(resolution);
  }
  if (tnode *timestep = tree_find_child(controls, "timestep")) {
    msg_report(log, "INFO", " timestep specified in '%s'", line_of(timestep).c_str());
    double dt = value_number(timestep);
    // A step must be positive and at most a fifth of the bit period. At 100 ps the limit is 20 ps;
    // asking for 30 ps falls back to 100 / 32 = 3.125 ps.
    if (dt <= 0.0) {
      msg_report(log, "WARNING",
                 " timestep is 0 as specified by the parameter 'timstep'; setting to default");
      dt = bitp / kDefaultPointsPerBit;
    } else if (dt > bitp / 5.0) {
      msg_report(log, "WARNING",
                 " timestep '%lg' is too large as specified by the parameter 'timstep'; setting "
                 "to default",
                 dt);
      dt = bitp / kDefaultPointsPerBit;
    }
    msg_report(log, "INFO", " timestep is directly specified in parameter 'timestep' ");
    return dt;
  }
  msg_report(log, "WARNING", " 'timestep' unspecified; calculating  default");
  return bitp / kDefaultPointsPerBit;
}

// Steps 4 to 6: one record per source, each with its bit period; the state's bit period the
// smallest. 0 after an ABORT.
int make_source_records(tnode *root, tnode *log, chan_state *state) {
  const double chbitp = chan_bitp(root);
  double min = chbitp;
  const std::vector<tnode *> sources = sources_of(root);
  for (tnode *source : sources) {
    chan_tx *tx = chan_tx_new(source, state);
    const int32_t before = tree_child_count(source);
    // An unchanged child count shows that the tree did not take the record, which is then released
    // here. Once added it belongs to the source node, so the later error returns do not free it.
    if (!tx || tree_child_count(tree_add_userdata(source, tx, obj_release)) == before) {
      obj_release(tx);
      msg_report(log, "ABORT", "unable to allocate memory for  tx '%s'", name_of(source));
      return 0;
    }
    tx->bitp = chan_bitp(source);
    // Written as a negation so that NaN counts as unset too. The source then falls back to the
    // channel's bit period, and without that either the compilation aborts.
    if (!(tx->bitp > 0.0)) {
      if (!(chbitp > 0.0)) {
        msg_report(log, "ABORT", "data rate is not specified for tx '%s'", name_of(source));
        return 0;
      }
      tx->bitp = chbitp;
    }
    msg_report(log, "INFO", " Tx '%s' data rate is set to '%lg'", name_of(source),
               1.0 / tx->bitp);
    // The minimum starts from the channel's own period, so that one takes part as well: a channel
    // at 100 ps with sources at 80 and 200 ps gives 80. A start value that is not positive is
    // replaced by the first source's period.
    if (!(min > 0.0) || tx->bitp <= min) min = tx->bitp;
  }
  state->bitp = min;
  if (!(state->bitp > 0.0)) {
    msg_report(log, "ABORT", " maximum data rate <=0, aborting ..");
    return 0;
  }
  if (sources.empty()) {
    msg_report(log, "ABORT", "no sources specified for this channel '%s'", name_of(root));
    return 0;
  }
  return 1;
}

}  // namespace

int chan_impulse_compile(tnode *root) {
  chan_state *state = chan_state_of(root);
  if (!root || !state) return 0;
  tnode *log = root_log(root);
  // The source responses have to be compiled first, as everything below reads their tables. The
  // time step must already be set, which `chan_compile` does before calling.
  if (!imp_sources_compile(root) || !(state->view.dt > 0.0) || log_has_abort(root)) return 0;
  const double dt = state->view.dt;
  const std::vector<tnode *> sources = sources_of(root);

  double maxdur = 0.0;
  for (tnode *s : sources) {
    tlmx *table = response_of(tree_find_child(s, "impfile"));
    // Column 0 of a table holds time, so its last row gives the length of the response. The
    // longest one sizes the matrix for all sources.
    if (table) maxdur = std::fmax(maxdur, tlmx_get(table, tlmx_rows(table) - 1, 0));
  }
  const double bitp = chan_bitp(root);
  if (bitp > 0.0) {
    int64_t bits = value_integer(tree_find_child(options_controls(root), "minimplen_in_bits"));
    if (bits <= 0) bits = kDefaultMinImpulseBits;
    // Lower limit on the length: with the default of 16 bits and a period of 100 ps it is 1.6 ns.
    // Without a bit period the limit does not apply.
    const double minlen = static_cast<double>(bits) * bitp;
    if (maxdur < minlen) {
      msg_report(log, "WARNING", " Min impulse length adjusted to '%s' secs",
                 precise(root, minlen).c_str());
      maxdur = minlen;
    }
  }
  const int pow2 = tree_find_child(options_controls(root), "imp_size_2pwr") != nullptr;
  if (pow2) msg_report(log, "INFO", " directive 'imp_size_2pwr' imp size is set to 2pwr");
  const int64_t rows = chan_impulse_rows(maxdur, dt, pow2);
  const auto n = static_cast<int64_t>(sources.size());

  obj_release(state->impulse);
  // Assigned null when the size is unusable, so the state does not keep a pointer to the matrix
  // just released.
  state->impulse = rows > 0 && n > 0 ? tlmx_new_checked(rows, n, 0, state, kMaxImpulseValues)
                                     : nullptr;
  if (!state->impulse) {
    msg_report(log, "ABORT", "unable to allocate memory for impulse matrix '%s'", name_of(root));
    return 0;
  }
  // Frees the array but not the records it points to, which are owned by the source nodes.
  mem_free(state->tx);
  mem_free(state->tx_list);
  state->tx_list = nullptr;
  state->tx_slots = n + 1;
  // Zeroed, with one slot more than there are sources, so that a null entry follows the last one.
  state->tx = static_cast<chan_tx **>(mem_calloc(static_cast<int32_t>(n + 1), sizeof(chan_tx *)));
  if (!state->tx) {
    state->tx_slots = 0;
    msg_report(log, "ABORT", "unable to allocate memory for tx array '%s'", name_of(root));
    return 0;
  }

  const std::vector<int64_t> ids = impulse_ids(sources);
  tnode *primary = primary_source(sources);
  for (size_t i = 0; i < sources.size(); ++i) {
    tnode *source = sources[i];
    chan_tx *tx = chan_source_state(source);
    tlmx *table = response_of(tree_find_child(source, "impfile"));
    // Such a source contributes nothing: its slot stays null and its column is not written.
    if (!table) continue;
    // The same id serves as matrix column and as array slot, which lets later code go from one to
    // the other.
    const auto id = static_cast<int32_t>(ids[i]);
    sample_column(state->impulse, id, table, dt);
    state->tx[id] = tx;
    if (tx) tx->imp_id = id;
    // Points into the record instead of copying the value, so it follows later changes and is
    // valid only as long as that record lives.
    if (id == 0 && tx) state->view.first_bitp = &tx->bitp;
    // For a crosstalk source both responses are kept side by side on the same grid: column 0 from
    // "primchan_impfile", column 1 its own.
    if (n > 1 && source != primary && tx) {
      // A pair from an earlier compilation is released before it is replaced.
      obj_release(tx->xtalk_pair);
      tx->xtalk_pair = tlmx_new_checked(rows, 2, 0, tx, kMaxImpulseValues);
      if (!tx->xtalk_pair) {
        msg_report(log, "ABORT", "unable to allocate memory for xtalk impulse matrix '%s'",
                   name_of(root));
        return 0;
      }
      sample_column(tx->xtalk_pair, 0, response_of(tree_find_child(source, "primchan_impfile")),
                    dt);
      sample_column(tx->xtalk_pair, 1, table, dt);
    }
  }

  const char *debug_file = file_name(files_entry(root, "imp"));
  if (debug_file && *debug_file) tlmx_write(state->impulse, debug_file, "w");
  return 1;
}

int chan_set_primary(tnode *root) {
  chan_state *state = chan_state_of(root);
  if (!state) return 0;
  state->primary_tx = chan_source_state(primary_source(sources_of(tree_root(root))));
  return state->primary_tx ? 1 : 0;
}

// Called last in `chan_compile`, after the AMI models have been loaded, so the impulse matrix
// takes over whatever column 1 of each pair holds by then. Slot 0 has no part in it.
int chan_copy_xtalk_columns(tnode *root) {
  chan_state *state = chan_state_of(root);
  if (!state || !state->tx || !state->impulse) return 0;
  const int32_t rows = tlmx_rows(state->impulse);
  for (int64_t i = 1; i < state->tx_slots && state->tx[i]; ++i) {
    chan_tx *tx = state->tx[i];
    const double *from = mx_col(tx->xtalk_pair, 1);
    double *to = mx_col(state->impulse, static_cast<int32_t>(i));
    // The copy uses one length for both columns, so a pair with a different row count is passed
    // over.
    if (!from || !to || tlmx_rows(tx->xtalk_pair) != rows) continue;
    std::memcpy(to, from, sizeof(double) * static_cast<size_t>(rows));
  }
  return 1;
}

int chan_bitrate_check(tnode *root) {
  const double a = chan_bitp_value(root);
  // No bit rate of its own means there is nothing to compare: the result is 0, but no ABORT is
  // logged and `chan_compile` goes on.
  if (a == 0.0) return 0;
  tnode *top = chan_top(root);
  const double b = chan_bitp_value(top);
  // An exact comparison, so even a small difference between the two periods leads to the ABORT.
  // The top channel compared with itself passes.
  if (a == b) return 1;
  msg_report(root_log(root), "ABORT",
             " The bit rate '%s' of parent channel '%s' is not the same as the bit rate '%s' of "
             "the downstream channel '%s' ",
             precise(root, 1.0 / b).c_str(), name_of(top), precise(root, 1.0 / a).c_str(),
             name_of(tree_root(root)));
  return 0;
}

int chan_compile(tnode *node) {
  tnode *root = tree_root(node);
  if (!root) return 0;
  tnode *log = root_log(root);
  msg_report(log, "INFO", " Compiling '%s'", name_of(root));
  // An existing state marks the channel as handled, so calling this again neither rebuilds nor
  // adds a second state.
  if (chan_state_of(root)) return 1;

  chan_state *state = chan_state_new(root);
  const int32_t before = tree_child_count(root);
  // Same ownership test as for the source records: once the count has grown, the root owns the
  // state.
  if (!state || tree_child_count(tree_add_userdata(root, state, obj_release)) == before) {
    obj_release(state);
    msg_report(log, "ABORT", "unable to allocate memory for  rx '%s'", name_of(root));
    return 0;
  }
  if (!make_source_records(root, log, state)) return 0;

  tnode *controls = options_controls(root);
  if (tnode *debug = chan_holds(controls, "debug")) {
    state->debug = 1;
    state->debug_nosrc = chan_holds(debug, "nosrc") ? 1 : 0;
  }

  state->view.dt = choose_dt(root, log, state->bitp);
  double dtmin = 0.0;
  double bitpmin = 0.0;
  // A step set for the whole system replaces the one just chosen, and the bit period goes with it.
  // Channels that run in step must agree on how much time one sample covers.
  if (sys_dt_bitp(root, &dtmin, &bitpmin) && dtmin > 0.0) {
    msg_report(log, "INFO", " Found system level time step = '%s', min bitp= '%s'",
               precise(root, dtmin).c_str(), precise(root, bitpmin).c_str());
    state->view.dt = dtmin;
    state->bitp = bitpmin;
  } else {
    msg_report(log, "INFO", " Set time step to '%s' ", precise(root, state->view.dt).c_str());
  }

  msg_report(log, "INFO", " Starting impulse response compilation");
  // The results of these two calls are not used; a failure shows as an ABORT in the log, which is
  // tested next.
  chan_impulse_compile(root);
  chan_bitrate_check(root);
  if (log_has_abort(root)) return 0;
  chan_set_primary(root);
  if (log_has_abort(root)) return 0;

  // Taken once before and once after the models are loaded, so the two labels "ref" and "postami"
  // can be compared. Moving either call across `ami_load_all` would change what it measures.
  snrstat_signoise(root, "ref");
  ami_load_all(root);
  snrstat_signoise(root, "postami");
  chan_copy_xtalk_columns(root);
  return log_has_abort(root) ? 0 : 1;
}
