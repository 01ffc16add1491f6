/*
 * Loads the AMI model libraries named in a channel tree, runs their AMI_Init on an impulse matrix
 * and their AMI_GetWave on waveforms, and feeds what they return back into the tree. Loading a
 * list makes one ami_model record per item, binds the entry points, picks the impulse of the
 * channel or source it sits on and calls AMI_Init at once, so load order is also init order. Init
 * turns the change of the impulse into an equivalent filter collected on that channel or source
 * record. GetWave later runs the same records in list order over one buffer. Returned "Out"
 * parameters gather under "newvals" until ami_param_use_newvals makes them the parameter's value.
 */
#include "engine/ami_host.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "channel/imp_fix.h"
#include "engine/chan_state.h"
#include "engine/chan_tree.h"
#include "engine/chan_tree_impl.h"
#include "engine/train_glue.h"
#include "foundation/dll.h"
#include "foundation/files.h"
#include "foundation/list.h"
#include "foundation/log.h"
#include "foundation/num.h"
#include "foundation/owned.h"
#include "foundation/path.h"
#include "foundation/root.h"
#include "foundation/str.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "foundation/tree_text.h"
#include "numerics/fft_conv.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_access.h"
#include "numerics/tlmx_interp.h"
#include "numerics/tlmx_text.h"
#include "numerics/wavelet.h"
#include "stimulus/ami_params.h"

namespace {

// Root entry whose value is the directory that relative library names are joined to.
constexpr char kCmdFileDir[] = "__CmdFileDir";
constexpr char kReserved[] = "Reserved_Parameters";
constexpr char kModelSpecific[] = "Model_Specific";

using engine_impl::line_of;
using engine_impl::root_log;

// 1 when text is "true" or "1" (any case).
bool is_true(const char *text) {
  return text && (str_icmp(text, "true") == 0 || std::strcmp(text, "1") == 0);
}
// 1 when text is "false" or "0" (any case).
bool is_false(const char *text) {
  return text && (str_icmp(text, "false") == 0 || std::strcmp(text, "0") == 0);
}

// The node that holds the item's "ami" list (the channel root or a source).
tnode *ami_holder(tnode *item) {
  auto *ami = static_cast<tnode *>(obj_owner(item));
  return static_cast<tnode *>(obj_owner(ami));
}

// Gives "%s" formats and std::string a text they can take when the node has no name.
const char *name_or_empty(tnode *node) {
  const char *name = tree_name(node);
  return name ? name : "";
}

// The library name without directory and extension, "unknown" when it has none.
std::string library_base(const char *name) {
  char *base = nullptr;
  path_split(name, nullptr, &base, nullptr);
  text_owned owned(base);
  return base ? std::string(base) : std::string("unknown");
}

// The record the item's "ami" list belongs to: the channel state or the source's record.
void *ami_owner_record(tnode *item) {
  tnode *holder = ami_holder(item);
  tnode *cursor = nullptr;
  for (void *data = tree_first_userdata(holder, &cursor); data;
       data = tree_next_userdata(&cursor)) {
    // The first record of either kind wins; other user data on the holder is passed over.
    if (chan_state_cast(data) || chan_tx_cast(data)) return data;
  }
  return nullptr;
}

// Copies n bytes of text into a growing buffer; the buffer is reallocated only when it is too
// small. 1, or 0 when memory runs out.
int copy_into(char **buffer, int64_t *capacity, const char *text) {
  const int64_t need = static_cast<int64_t>(std::strlen(text)) + 1;
  if (need > *capacity) {
    // mem_calloc is given a 32-bit count, so a longer text is refused here rather than cut by the
    // cast.
    if (need > INT32_MAX) return 0;
    auto *grown = static_cast<char *>(mem_calloc(static_cast<int32_t>(need), 1));
    if (!grown) return 0;
    // The old buffer goes only after the new one exists, so a failed growth leaves buffer and
    // capacity as they were. It goes before the copy, however, so text must not point into
    // *buffer.
    mem_free(*buffer);
    *buffer = grown;
    *capacity = need;
  }
  std::memcpy(*buffer, text, static_cast<size_t>(need));
  return 1;
}

// The clock-times scratch buffer of a transmitter call, grown to n doubles when needed.
double *clock_scratch(ami_model *m, int64_t n) {
  // At least one element, so that the caller can always store the -1 that ends an empty tick list.
  const int64_t need = std::max<int64_t>(n, 1);
  if (need > m->clock_capacity) {
    // Keeps the byte count within 32 bits as well: with 8-byte doubles at most 268,435,455
    // elements. The old contents are not carried over on growth, as this is scratch space.
    if (need > INT32_MAX / static_cast<int64_t>(sizeof(double))) return nullptr;
    auto *grown =
        static_cast<double *>(mem_calloc(static_cast<int32_t>(need), sizeof(double)));
    if (!grown) return nullptr;
    mem_free(m->clock_scratch);
    m->clock_scratch = grown;
    m->clock_capacity = need;
  }
  return m->clock_scratch;
}

// Column 0 of rows x cols column-major data as a new rows x 1 matrix, or NULL.
tlmx *column0(const double *data, int32_t rows) {
  // Column-major storage puts column 0 in the first rows values, so the number of columns is not
  // needed; data must hold at least rows values.
  tlmx *column = tlmx_new(rows, 1, 0, nullptr);
  double *out = mx_data(column);
  if (!out) {
    obj_release(column);
    return nullptr;
  }
  std::copy(data, data + rows, out);
  return column;
}

// --- the parameter string ---

// Removes every child of list (a sub-list or a string value) named name, ignoring case.
void remove_named(tnode *list, const char *name) {
  // Sub-lists go first, then plain strings. The list's head is spared because it carries the
  // list's own name, which may equal the name being removed. The next sibling is fetched before a
  // removal, since the removed node can no longer lead to it.
  engine_impl::remove_children(list, name);
  tnode *cursor = nullptr;
  for (tnode *value = tree_first_value(list, &cursor); value;) {
    tnode *next = tree_next_sibling(value);
    const char *text = tree_string(value);
    if (text && value != tree_head(list) && str_icmp(text, name) == 0) tree_remove(list, value);
    value = next;
  }
}

// --- the equivalent filter ---

tlmx *denoise_filter(tlmx *filter, double threshold) {
  // The wavelet step runs on a power-of-two length, the smallest one from 2 up that holds rows:
  // 1000 rows become 1024, and 1024 stay 1024. The count is 64 bits wide because rows above 2^30
  // double up to 2^31. The result is a new matrix with the first rows values; NULL leaves the
  // caller with its unsmoothed filter.
  const int32_t rows = tlmx_rows(filter);
  int64_t n = 2;
  while (n < rows) n *= 2;
  obj_owned<tlmx> resampled(tlmx_resample_rows(filter, n, -1));
  double *data = mx_data(resampled.get());
  if (!data) return nullptr;
  wavelet_denoise_daub4(data, static_cast<uint32_t>(n), threshold);
  tlmx *kept = tlmx_new(rows, 1, 0, nullptr);
  double *out = mx_data(kept);
  if (!out) {
    obj_release(kept);
    return nullptr;
  }
  std::copy(data, data + rows, out);
  return kept;
}

// Fixes the filter's gain to the ratio of the final step values of after and before.
void fix_gain(tlmx *filter, tlmx *before, tlmx *after, int squared) {
  // The sum of an impulse response is the value its step response settles at. Sums of 2.0 before
  // and 1.5 after therefore ask for a gain of 0.75, and that is what the filter is corrected to.
  const double *b = mx_data(before);
  const double *a = mx_data(after);
  double *f = mx_data(filter);
  if (!b || !a || !f) return;
  double step_before = 0.0, step_after = 0.0;
  for (int32_t i = 0; i < tlmx_rows(before); ++i) step_before += b[i];
  for (int32_t i = 0; i < tlmx_rows(after); ++i) step_after += a[i];
  const double gain = step_after / step_before;
  // A before impulse that sums to zero gives an infinite or undefined ratio; the filter then keeps
  // the gain it has.
  if (!std::isfinite(gain)) return;
  obj_owned<tlmx> reference(tlmx_new(2, 2, 0, nullptr));
  double *r = mx_data(reference.get());
  const int32_t rows = tlmx_rows(filter);
  // The correction works on a two-column matrix: the row index in column 0 and the filter values
  // in column 1, which start at w + rows. Only column 1 is copied back.
  obj_owned<tlmx> work(tlmx_new(rows, 2, 0, nullptr));
  double *w = mx_data(work.get());
  if (!r || !w) return;
  r[0] = 0.0, r[1] = 1.0, r[2] = 0.0, r[3] = gain;  // rows (0, 0) and (1, gain)
  for (int32_t i = 0; i < rows; ++i) {
    w[i] = i;
    w[rows + i] = f[i];
  }
  imp_fix_area_last(reference.get(), work.get(), squared);
  std::copy(w + rows, w + 2 * rows, f);
}

// The record whose `model_filter` collects the filters of the models on it.
chan_head *ami_filter_owner(ami_model *m) { return chan_head_of(m->impulse_owner); }

// The bit time handed to AMI_Init: the source's for a transmitter model, the primary source's for
// a receiver model.
double ami_bit_time(void *owner) {
  // 0.0 comes back when the owner is neither kind of record or the channel has no primary source.
  if (chan_tx *tx = chan_tx_cast(owner)) return tx->bitp;
  chan_state *state = chan_state_cast(owner);
  return state && state->primary_tx ? state->primary_tx->bitp : 0.0;
}

// 1 when the owner is the source record in slot 0 of its channel's source array.
int ami_is_first_tx(void *owner) {
  chan_tx *tx = chan_tx_cast(owner);
  chan_state *state = chan_state_of(tx);
  return tx && state && state->tx && state->tx[0] == tx ? 1 : 0;
}

// Writes the model's current impulse to a file named after the holder and the library: holder
// "tx1" with item "/models/eq.so" and suffix "_impin.txt" gives "tx1_eq_impin.txt". The file is
// registered under "ami" only when the write succeeds.
void write_debug_impulse(ami_model *m, const char *suffix) {
  tnode *item = static_cast<tnode *>(obj_owner(m));
  const std::string path = std::string(name_or_empty(ami_holder(item))) + "_" +
                           library_base(tree_name(item)) + suffix;
  if (tlmx_write(m->impulse, path.c_str(), "w")) otherfiles_add(item, "ami", path.c_str());
}

// Fills impulse_owner, impulse and own_impulse from the record that the item's list belongs to.
void ami_impulse_source(ami_model *m, tnode *item) {
  // Three cases: a receiver item works on the channel's impulse, a source that is marked "primary"
  // or is the only one on chan_impulse, and another source on its crosstalk pair, which also sets
  // own_impulse. With no record found, impulse stays NULL and ami_call_init refuses to run.
  void *owner = ami_owner_record(item);
  m->impulse_owner = owner;
  if (chan_state *state = chan_state_cast(owner)) {
    m->impulse = state->impulse;
    return;
  }
  chan_tx *tx = chan_tx_cast(owner);
  if (!tx) return;
  tnode *source = static_cast<tnode *>(obj_owner(tx));
  tnode *sources = static_cast<tnode *>(obj_owner(source));
  if (chan_holds(source, "primary") || tree_value_count(sources) <= 1) {
    m->impulse = chan_impulse(tx);
    return;
  }
  m->impulse = tx->xtalk_pair;
  m->own_impulse = 1;
}

// The zeroed record starts with empty buffers, capacities of 0 and no entry points, which the
// growth and NULL tests elsewhere rely on. Its owner is the tree item, and that is how the other
// functions get from a model back to its parameters and log. Releasing it runs ami_model_free.
ami_model *ami_model_new(tnode *item) {
  auto *m = static_cast<ami_model *>(mem_calloc(1, sizeof(ami_model)));
  if (!m) return nullptr;
  obj_set_hooks(m, ami_model_free);
  obj_set_kind(m, kAmiModelKind);
  obj_set_owner(m, item);
  return m;
}

// Tries the candidates in order and keeps the first that loads, so a ".dll" is preferred to a
// ".so" of the same name. The candidate texts are freed whether or not one loaded.
void *open_library(tnode *item, const char *name, tnode *log) {
  const char *dir = tree_value_text(tree_find_path(tree_root(item), kCmdFileDir));
  char *candidates[2] = {nullptr, nullptr};
  const int count = ami_library_candidates(name, dir, candidates);
  void *library = nullptr;
  for (int i = 0; i < count && !library; ++i) {
    library = dll_load(candidates[i], nullptr, nullptr);
    if (library) msg_report(log, "INFO", " ami library loaded from '%s'", candidates[i]);
  }
  for (char *candidate : candidates) mem_free(candidate);
  return library;
}

// A missing entry leaves NULL in the slot without a message; the caller decides whether that
// matters. Only AMI_Init is required.
void bind_entry(ami_model *m, const char *name, void **slot, const char *entry, tnode *log) {
  *slot = dll_symbol(m->library, entry);
  if (*slot) msg_report(log, "INFO", " Found '%s:%s'", name, entry);
}

}  // namespace

// --- loading ---

int path_has_extension(const char *name) {
  // Scans back from the end and stops at the first separator, so a dot in a directory name does
  // not count: "eq.so" gives 1, "/models/v1.2/eq" gives 0.
  if (!name) return 0;
  for (size_t i = std::strlen(name); i > 0; --i) {
    const char c = name[i - 1];
    if (c == '.') return 1;
    if (c == '/' || c == '\\') return 0;
  }
  return 0;
}

// Fills out with the paths to try and returns their number; the caller frees them with mem_free. A
// name with an extension is taken as it stands. Otherwise "eq" with the directory "/work" gives
// "/work/eq.dll" and "/work/eq.so". A relative name without a directory gives 0.
int ami_library_candidates(const char *name, const char *dir, char *out[2]) {
  out[0] = out[1] = nullptr;
  if (!name || !*name) return 0;
  text_owned joined;
  if (name[0] == '/') {
    joined.reset(str_dup(name));
  } else {
    if (!dir || !*dir) return 0;
    joined.reset(path_join(name, dir));
  }
  if (!joined) return 0;
  if (path_has_extension(name)) {
    out[0] = joined.release();
    return 1;
  }
  out[0] = str_appendf(joined.get(), ".dll");
  out[1] = str_appendf(joined.get(), ".so");
  // Both texts or none: when one allocation fails the other is freed, so a count of 0 always goes
  // with two NULL entries.
  if (out[0] && out[1]) return 2;
  mem_free(out[0]);
  mem_free(out[1]);
  out[0] = out[1] = nullptr;
  return 0;
}

// Opens the library, hangs a new record on the item, binds the entry points, selects the impulse
// and runs AMI_Init, in that order. NULL means that the library, the record or AMI_Init itself
// could not be obtained.
ami_model *ami_load_model(tnode *item) {
  tnode *log = root_log(item);
  const char *name = tree_name(item);
  if (!item || !name) return nullptr;
  msg_report(log, "INFO", "processing ami model '%s:%s'", name_or_empty(ami_holder(item)), name);
  msg_report(log, "INFO", " ami model line = \n '%s'", line_of(item).c_str());

  void *library = open_library(item, name, log);
  if (!library) {
    msg_report(log, "ABORT", " Unable to open ami dll; tried two  extensions '%s%s' and '%s%s'",
               name, ".dll", name, ".so");
    msg_report(log, "ABORT",
               "You may be combining 64 bit engine/32 bit ami model or 32 bit engine/64 bit ami "
               "model");
    return nullptr;
  }
  ami_model *m = ami_model_new(item);
  // From here on the item holds the record as user data and releases it, so the later failure
  // return does not release it.
  if (!m || !tree_add_userdata(item, m, obj_release)) {
    obj_release(m);
    msg_report(log, "ABORT", "Unable to allocate memory for ami '%s'", name);
    return nullptr;
  }
  m->library = library;
  bind_entry(m, name, reinterpret_cast<void **>(&m->init), "AMI_Init", log);
  if (!m->init) {
    msg_report(log, "ABORT", " Required ami function 'AMI_Init' not found in '%s'", name);
    return nullptr;
  }
  bind_entry(m, name, reinterpret_cast<void **>(&m->getwave), "AMI_GetWave", log);
  bind_entry(m, name, reinterpret_cast<void **>(&m->close), "AMI_Close", log);

  if (chan_holds(item, "ami_is_mem_owner")) {
    m->mem_owner = 1;
    msg_report(log, "INFO",
               " ami '%s' is declaring that it owns the memory for pointer to pointer items like "
               "messages and parameters out; the model should make sure it frees the appropriate "
               "memory when closing , crash junkies take note and check this out when segv "
               "occurs!!, turn the parameter 'ami_is_mem_owner' on/off and monitor the result",
               name);
  } else {
    msg_report(log, "INFO",
               " for ami '%s' the convention all the pointer to pointer items like message and "
               "params_out passed to the ami is allocated by the ami but owned by the caller i.e "
               "the eda tool and the eda tool will appropriately manage the memory, crash junkies "
               "take note and check this out when segv occurs!!, turn the parameter "
               "'ami_is_mem_owner' on/off and monitor the result",
               name);
  }
  // The impulse must be chosen before the init call, which reads it along with its owner's sample
  // interval and bit time. The init result is not passed on: ami_call_init reports a failure
  // itself and the loaded model is still returned.
  ami_impulse_source(m, item);
  ami_call_init(m);
  return m;
}

// Builds the model list in item order, which is the order GetWave later follows. One model that
// fails to load gives up the whole list. NULL also stands for an "ami" list without items, so the
// result alone does not tell the two apart.
list *ami_load_list(tnode *ami) {
  if (!ami) return nullptr;
  tnode *holder = static_cast<tnode *>(obj_owner(ami));
  if (tree_value_count(ami) >= 1) {
    // An "ami" list directly under the root belongs to the receiver, one under a source to a
    // transmitter; here this only selects the wording of the message.
    const bool receiver = holder && holder == tree_root(ami);
    msg_report(root_log(ami), "INFO",
               receiver ? " compiling rx '%s' ami line = \n '%s'"
                        : " compiling tx '%s' ami line = \n '%s'",
               name_or_empty(holder), line_of(ami).c_str());
  }
  list *models = nullptr;
  tnode *cursor = nullptr;
  for (tnode *item = tree_first_sublist(ami, &cursor); item; item = tree_next_sublist(&cursor)) {
    ami_model *m = ami_load_model(item);
    if (!m || !list_push_back(&models, m, 0, nullptr)) {
      list_free(models);
      return nullptr;
    }
  }
  return models;
}

tnode *ami_primary_source(tnode *node) {
  tnode *sources = tree_find_child(tree_root(node), "sources");
  tnode *cursor = nullptr;
  tnode *first = tree_first_sublist(sources, &cursor);
  // With at most one source the mark is not needed. With several and no "primary" among them the
  // result is NULL, and ami_load_all then treats them all as ordinary sources.
  if (tree_value_count(sources) <= 1) return first;
  // The last source holding "primary", as the channel compilation numbers it 0.
  tnode *primary = nullptr;
  for (tnode *source = first; source; source = tree_next_sublist(&cursor))
    if (chan_holds(source, "primary")) primary = source;
  return primary;
}

namespace {

// Loads the models of a source into its record (when it has one).
void load_source(tnode *source) {
  chan_tx *tx = chan_source_state(source);
  if (!tx) return;
  // The new list is built before the old one is dropped, and it replaces the old one even when it
  // is NULL because a model failed.
  list *models = ami_load_list(tree_find_child(source, "ami"));
  list_free(tx->head.models);
  tx->head.models = models;
}

}  // namespace

// Loads the primary source, then the receiver, then the remaining sources. As loading also calls
// AMI_Init, this is the order in which the models see their impulses. The result is 1 whenever
// there is a root, also when a list failed to load.
int ami_load_all(tnode *node) {
  tnode *root = tree_root(node);
  if (!root) return 0;
  tnode *primary = ami_primary_source(root);
  if (primary) load_source(primary);
  if (chan_state *state = chan_state_of(root)) {
    list *models = ami_load_list(tree_find_child(root, "ami"));
    list_free(state->head.models);
    state->head.models = models;
  }
  tnode *cursor = nullptr;
  for (tnode *source = tree_first_sublist(tree_find_child(root, "sources"), &cursor); source;
       source = tree_next_sublist(&cursor)) {
    if (source != primary) load_source(source);
  }
  return 1;
}

// --- AMI_Init ---

tnode *ami_params_strip_usage(tnode *list) {
  // Edits the tree in place, so callers pass a copy. A parameter whose usage is "Out" goes as a
  // whole, and other parameters lose only their "usage" entry: (gain (usage In) (value 1)) becomes
  // (gain (value 1)). A parent is judged before its children are visited, while its "usage" is
  // still there to read.
  if (!list) return nullptr;
  // Depth first without recursion: the lists still to go through.
  std::vector<tnode *> pending{list};
  while (!pending.empty()) {
    tnode *current = pending.back();
    pending.pop_back();
    for (tnode *child = tree_head(current); child;) {
      tnode *next = tree_next_sibling(child);
      const char *name = tree_is_list(child) ? tree_name(child) : nullptr;
      if (name) {
        const char *usage = tree_value_text(tree_find_child(child, "usage"));
        if ((usage && str_icmp(usage, "Out") == 0) || str_icmp(name, "usage") == 0)
          tree_remove(current, child);
        else
          pending.push_back(child);
      }
      child = next;
    }
  }
  return list;
}

// Builds the text handed to AMI_Init from a copy, so the item's own parameters stay complete. By
// default the reserved block is dropped and the contents of Model_Specific move up under the
// root's name: (eq (Reserved_Parameters ...) (Model_Specific (gain 2))) becomes (eq (gain 2)). The
// two "Preserve_" flags, in the parameters or on the item, switch these steps off. The caller
// frees the text.
char *ami_params_in(tnode *item) {
  if (!item) return nullptr;
  obj_owned<tnode> copy(tree_copy(ami_params_root(item)));
  if (!copy) return nullptr;
  if (!chan_holds(copy.get(), "Preserve_Reserved_Parameters") &&
      !chan_holds(item, "Preserve_Reserved_Parameters"))
    engine_impl::remove_children(copy.get(), kReserved);
  // The flag is a switch for this function, not a model parameter, so it must not reach the model.
  remove_named(copy.get(), "Preserve_Reserved_Parameters");
  tnode *specific = tree_find_child(copy.get(), kModelSpecific);
  if (specific && !chan_holds(copy.get(), "Preserve_Model_Specific") &&
      !chan_holds(item, "Preserve_Model_Specific")) {
    obj_owned<tnode> result(tree_copy(specific));
    if (!result) return nullptr;
    if (std::strcmp(tree_name(result.get()), kModelSpecific) == 0 && tree_name(copy.get()))
      tree_set_name(result.get(), tree_name(copy.get()));
    copy.reset(result.release());
  } else {
    remove_named(copy.get(), "Preserve_Model_Specific");
  }
  // The training entry is fetched from the item's parameters, not from the copy, which may have
  // lost it in the steps above. It is added before the usage entries are stripped, so it is
  // stripped as well.
  if (tnode *train = ami_train_entry(ami_params_root(item))) {
    if (tnode *train_copy = tree_copy(train))
      if (!tree_add_node(copy.get(), train_copy)) obj_release(train_copy);
  }
  ami_params_strip_usage(copy.get());
  return tree_to_line(copy.get());
}

// Decides whether AMI_Init's rewritten impulse is kept; the order of the tests matters. Without
// reserved parameters it is. An Init_Returns_Impulse that is present but not true refuses it, even
// with "stat". "stat" then accepts it. Otherwise it is refused only when GetWave_Exists is true
// and Use_Init_Output is not, which leaves the impulse free of the filtering that GetWave does
// itself.
int ami_use_init_output(tnode *item) {
  if (!item) return 0;
  tnode *reserved = ami_find_reserved(item, kReserved);
  if (!reserved) return 1;
  if (tnode *returns = tree_find_child(reserved, "Init_Returns_Impulse"))
    if (!is_true(tree_value_text(returns))) return 0;
  if (chan_holds(chan_top_controls(item), "stat")) return 1;
  if (!is_true(tree_value_text(tree_find_child(reserved, "Use_Init_Output"))) &&
      is_true(tree_value_text(tree_find_child(reserved, "GetWave_Exists"))))
    return 0;
  return 1;
}

// Derives the filter that leads from the before to the after impulse and joins it to those already
// on the owner's record. 0 means that nothing was added and an earlier model_filter is still in
// place.
int ami_init_filter(ami_model *m, tlmx *before, tlmx *after) {
  chan_head *owner = m ? ami_filter_owner(m) : nullptr;
  if (!owner || !before || !after) return 0;
  obj_owned<tlmx> filter(fft_conv_cols(after, before, 0, 1));
  if (!filter) return 0;
  tnode *top = chan_top_controls(static_cast<tnode *>(obj_owner(m)));
  const double threshold = engine_impl::value_number(tree_find_child(top, "filt_denoise_err"));
  if (threshold > 0.0) {
    // Denoising is optional: when it fails, the filter goes on as it was.
    if (tlmx *denoised = denoise_filter(filter.get(), threshold)) filter.reset(denoised);
  }
  // The gain is set after denoising, which may itself shift the sum of the filter.
  if (tnode *fix = chan_holds(top, "fiximp"))
    fix_gain(filter.get(), before, after, chan_holds(fix, "pwr") ? 1 : 0);
  // Several models on one record act in series, so their filters are convolved into one. The old
  // filter is released only once the combined one exists.
  if (owner->model_filter) {
    tlmx *chained = fft_conv_cols(owner->model_filter, filter.get(), 0, 0);
    if (!chained) return 0;
    obj_release(owner->model_filter);
    owner->model_filter = chained;
    return 1;
  }
  owner->model_filter = filter.release();
  return 1;
}

// Runs AMI_Init once for the model and takes in what it returns: impulse, message and parameters.
// 1 when the model reports success or "ignoreamiinitstatus" is set.
int ami_call_init(ami_model *m) {
  if (!m || !m->init) return 0;
  tnode *item = static_cast<tnode *>(obj_owner(m));
  tnode *log = root_log(item);
  const char *name = name_or_empty(item);
  if (!m->impulse || !mx_data(m->impulse)) {
    msg_report(log, "ABORT", " Unable to find impulse matrix in ami '%s'", name);
    return 0;
  }
  const int32_t rows = tlmx_rows(m->impulse);
  // Columns after the first are counted as aggressors, so a 3-column matrix gives 2. The source in
  // slot 0 always reports 0, whatever the width of its matrix.
  const long aggressors =
      ami_is_first_tx(m->impulse_owner) ? 0 : std::max<long>(tlmx_cols(m->impulse) - 1, 0);
  chan_head *head = chan_head_of(m->impulse_owner);
  const double sample_interval = head && head->dt_ref ? *head->dt_ref : 0.0;
  const double bit_time = ami_bit_time(m->impulse_owner);

  text_owned params(ami_params_in(item));
  if (params) {
    msg_report(log, "INFO", " ami '%s' input  parameters: ' %s '", name, params.get());
    // The model is handed the copy kept in the record, not the local text, so the string outlives
    // this call. When no new text could be built, the one from an earlier call is used again.
    mem_free(m->params_in);
    m->params_in = str_dup(params.get());
  }
  const int use_output = ami_use_init_output(item);
  obj_owned<tlmx> copy;
  double *data = mx_data(m->impulse);
  // AMI_Init writes its result over the matrix it is given. With the output unwanted it works on a
  // throwaway copy, and m->impulse keeps the unfiltered channel.
  if (!use_output) {
    msg_report(log, "INFO", " init output is false for ami model '%s'", name);
    copy.reset(tlmx_copy(m->impulse));
    data = mx_data(copy.get());
    if (!data) {
      msg_report(log, "ABORT", "Unable to allocate memory for ami '%s'", name);
      return 0;
    }
  }
  const bool debug = chan_holds(options_controls(item), "debugamiinit") != nullptr;
  if (debug) write_debug_impulse(m, "_impin.txt");
  // Must be taken before the init call, which may overwrite column 0; afterwards there would be
  // nothing to compare the result with.
  obj_owned<tlmx> before(column0(data, rows));

  // A record initialised before hands its old handle back first, so that nothing is lost.
  ami_model_close(m);
  // A writable empty string stands in for missing parameters, as the entry point takes a char
  // pointer and the model should not be given NULL.
  char empty[1] = "";
  char *params_out = nullptr;
  char *message = nullptr;
  const long status = m->init(data, rows, aggressors, sample_interval, bit_time,
                              m->params_in ? m->params_in : empty, &params_out, &m->memory,
                              &message);
  obj_owned<tlmx> after(column0(data, rows));
  if (use_output) ami_init_filter(m, before.get(), after.get());
  if (debug) write_debug_impulse(m, "_impout.txt");
  if (message) msg_report(log, "INFO", " ami '%s' returned the message: ' %s '", name, message);
  if (params_out) {
    msg_report(log, "INFO", " ami '%s' returned the parameters: ' %s '", name, params_out);
    ami_apply_params_out(item, params_out, 1, log);
  }
  // AMI entry points return 0 for failure, so another value counts as success.
  if (status != 0 || chan_holds(chan_top_controls(item), "ignoreamiinitstatus")) return 1;
  msg_report(log, "ABORT", " ami  '%s' init failed", name);
  return 0;
}

// --- GetWave ---

int ami_getwave_skipped(tnode *item) {
  // Only an explicit "false" or "0" skips GetWave; with the entry missing, the model is called if
  // the library exports the function.
  tnode *flag = tree_find_child(ami_find_reserved(item, kReserved), "GetWave_Exists");
  return is_false(tree_value_text(flag)) ? 1 : 0;
}

// Runs one block through the model in place. A model with nothing to do (no entry point,
// GetWave_Exists false, no samples) returns 1 and leaves the wave as it is, so a chain of models
// carries on. 0 is kept for a lack of memory and a failure status.
int ami_getwave_call(ami_model *m, double *wave, int64_t n, double *clock_times, int receiver) {
  if (!m || !m->getwave) return 1;
  tnode *item = static_cast<tnode *>(obj_owner(m));
  if (ami_getwave_skipped(item)) return 1;
  tnode *log = root_log(item);
  const char *name = name_or_empty(item);
  // The entry point takes a long, which has 32 bits on some platforms; a length that does not fit
  // is not passed on.
  if (!wave || n < 1 || n > LONG_MAX) return 1;
  double *clocks = clock_times;
  if (!receiver) {
    if (!clocks) clocks = clock_scratch(m, n);
    if (!clocks) {
      msg_report(log, "ABORT", "Unable to allocate memory for ami '%s'", name);
      return 0;
    }
    // -1 ends the tick list. Set beforehand, it makes the list read as empty when a transmitter
    // model writes no ticks, instead of showing those of an earlier block.
    clocks[0] = -1.0;
  }
  // The model gets its own copy of its partner's last text: what it does to the text it is
  // handed (write into it, hand it back) must not reach the partner's record.
  char *params_out = nullptr;
  if (const char *preset = train_params_out_preset(m)) {
    if (!copy_into(&m->preset, &m->preset_capacity, preset)) {
      msg_report(log, "ABORT", "Unable to allocate memory for ami '%s'", name);
      return 0;
    }
    params_out = m->preset;
    if (receiver) std::printf(" \n train parameter '%s'\n", params_out);
  }
  const long status = m->getwave(wave, static_cast<long>(n), clocks, &params_out, m->memory);
  if (status == 0 && !chan_holds(chan_top_controls(item), "ignoreamigetwavestatus")) {
    msg_report(log, "ABORT", "ami model '%s' getwave returned failure status", name);
    return 0;
  }
  // A model that leaves the pointer alone still counts as returning a text here, namely the preset
  // it was given.
  if (params_out) {
    msg_report(log, "INFO", " ami '%s' returned the parameters: ' %s '", name, params_out);
    if (receiver) {
      train_take_params_out(m, params_out);
      ami_apply_params_out(item, params_out, 0, log);
    } else {
      ami_apply_params_out(item, params_out, 0, log);
      train_take_params_out(m, params_out);
    }
  }
  return 1;
}

// The models work one after another on the same buffer, so each sees the output of the one before
// it. The first failure stops the chain, with the wave already changed by the earlier models.
int ami_getwave_list(list *models, double *wave, int64_t n, double *clock_times, int receiver) {
  list_item *cursor = nullptr;
  for (void *data = list_first(models, &cursor); data; data = list_next(&cursor)) {
    auto *m = static_cast<ami_model *>(data);
    if (!ami_getwave_call(m, wave, n, clock_times, receiver)) return 0;
  }
  return 1;
}

// --- closing ---

int ami_model_close(ami_model *m) {
  // Clearing the handle makes a second call do nothing. That matters because a repeated init and
  // the freeing of the record both come through here.
  if (!m) return 0;
  if (m->close && m->memory) {
    m->close(m->memory);
    m->memory = nullptr;
  }
  return 1;
}

void ami_model_free(void *rec) {
  auto *m = static_cast<ami_model *>(rec);
  if (!m) return;
  mem_free(m->last_params_out);
  mem_free(m->params_in);
  mem_free(m->preset);
  mem_free(m->clock_scratch);
  // The close call reads the entry point and the handle from the record, so it has to come before
  // the record itself is freed.
  ami_model_close(m);
  mem_free(m);
}

// --- returned values ---

int ami_apply_params_out(tnode *item, const char *text, int is_init, tnode *log) {
  // Takes over returned values only for parameters declared in the item's reserved block with
  // usage "Out"; other names and entries without a value are ignored. A returned (eq (gain 3))
  // puts "3" under gain, newvals, getwave, or under init for an AMI_Init result.
  tnode *reserved = tree_find_child(item, kReserved);
  if (!reserved) return 0;
  obj_owned<tnode> returned(text ? tree_parse(text) : nullptr);
  tnode *cursor = nullptr;
  for (tnode *value = tree_first_sublist(returned.get(), &cursor); value;
       value = tree_next_sublist(&cursor)) {
    tnode *declared = tree_find(reserved, tree_name(value));
    // The search can also hit the reserved block's own name, which is not a parameter.
    if (!declared || declared == reserved) continue;
    const char *usage = tree_value_text(tree_find_child(declared, "usage"));
    const char *new_value = tree_value_text(value);
    if (!usage || str_icmp(usage, "Out") != 0 || !new_value) continue;
    if (log)
      msg_report(log, "INFO", "ami model '%s' parameter '%s' returned new val '%s'",
                 name_or_empty(item), tree_name(value), new_value);
    // Each call adds a string, so the values of successive blocks build up and ami_values_mean can
    // average them.
    tree_add_string(tree_get_or_add_pathv(declared, "newvals", is_init ? "init" : "getwave",
                                          nullptr),
                    new_value);
  }
  return 1;
}

const char *ami_param_value(tnode *list) { return tree_value_text(list); }

double ami_param_number(tnode *list) { return engine_impl::value_number(list); }

// The mean of the finite values: "1", "3" and "nan" give 2, as the last one raises neither the sum
// nor the count. Without a finite value the result is 0.0.
double ami_values_mean(tnode *list) {
  double sum = 0.0;
  int64_t count = 0;
  tnode *cursor = nullptr;
  for (const char *text = tree_first_string(list, &cursor); text;
       text = tree_next_string(&cursor)) {
    const double x = num_parse(text);
    if (!std::isfinite(x)) continue;  // a model's nan or inf never reaches the eye
    sum += x;
    ++count;
  }
  return count > 0 ? sum / static_cast<double>(count) : 0.0;
}

// Replaces the parameter's value with the returned one: the mean of the GetWave values when there
// are any, else the init value. 0 when the parameter has no name or no "newvals"; 1 without a
// change when "newvals" holds neither kind.
int ami_param_use_newvals(tnode *param) {
  const char *name = tree_name(param);
  tnode *newvals = tree_find_path(param, "newvals");
  if (!name || !newvals) return 0;
  tnode *getwave = tree_find_path(newvals, "getwave");
  tnode *init = tree_find_path(newvals, "init");
  if (!getwave && !init) return 1;
  const double value = getwave ? ami_values_mean(getwave) : ami_param_number(init);
  auto *parent = static_cast<tnode *>(obj_owner(param));
  tnode *orig = tree_get_or_add(parent, "__origvars");
  // The original is saved only once. On later calls the parameter already holds a returned value,
  // which must not overwrite the saved one.
  if (orig && !tree_find_path(orig, name)) {
    if (tnode *kept = tree_copy(param)) {
      // The saved copy is to show the parameter as declared, so the returned values are taken out
      // of it.
      if (tnode *returned = tree_find_path(kept, "newvals")) tree_remove(kept, returned);
      if (!tree_add_node(orig, kept)) obj_release(kept);
    }
  }
  // The new value becomes the parameter's only string value, right after its name.
  for (tnode *child = tree_next_sibling(tree_head(param)); child;) {
    // Fetched before the removal. Only string values go; sub-lists such as "usage" and "newvals"
    // stay with the parameter.
    tnode *next = tree_next_sibling(child);
    if (tree_string(child)) tree_remove(param, child);
    child = next;
  }
  const std::string text = engine_impl::format_double(precision_format(param), value);
  tree_insert_after_name(param, tree_new_string(text.c_str()));
  return 1;
}

// --- ignored time ---

namespace {

// The largest Ignore_Bits x bitp over the items of one "ami" list; 0 when none is positive.
double list_ignore_time(tnode *ami, double bitp) {
  // Starting from 0 discards negative products, and a product that is not finite counts as 0. For
  // example, 1000 bits at 100 ps give 100 ns.
  double largest = 0.0;
  tnode *cursor = nullptr;
  for (tnode *item = tree_first_sublist(ami, &cursor); item; item = tree_next_sublist(&cursor)) {
    tnode *bits = tree_find_child(ami_find_reserved(item, kReserved), "Ignore_Bits");
    const double time =
        engine_impl::finite_or_zero(static_cast<double>(engine_impl::value_integer(bits)) * bitp);
    largest = std::max(largest, time);
  }
  return largest;
}

// Times are compared, not bit counts, because sources may differ in bit time: 1000 bits at 100 ps
// (100 ns) outlast 1500 bits at 50 ps (75 ns).
double sources_ignore_time(tnode *root) {
  double largest = 0.0;
  tnode *cursor = nullptr;
  for (tnode *source = tree_first_sublist(tree_find_child(root, "sources"), &cursor); source;
       source = tree_next_sublist(&cursor)) {
    largest =
        std::max(largest, list_ignore_time(tree_find_child(source, "ami"), chan_bitp(source)));
  }
  return largest;
}

}  // namespace

double ami_ignore_time(tnode *node) {
  tnode *root = tree_root(node);
  if (!root) return 0.0;
  // The receiver's and the sources' times overlap from the start of the run, so the longer one
  // covers both and they are not added.
  return std::max(list_ignore_time(tree_find_child(root, "ami"), chan_bitp(root)),
                  sources_ignore_time(root));
}

// Leaves out the receiver's own models, for callers that need the transmitter side alone.
double ami_ignore_time_sources(tnode *node) { return sources_ignore_time(tree_root(node)); }
