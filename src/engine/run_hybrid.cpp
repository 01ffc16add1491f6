/*
 * Decides whether a statistical run has parts that need a time-domain simulation and, if so, makes
 * three passes: a reference without those parts, a statistical one on a copy of the same stripped
 * tree, and a full one on the caller's tree. The densities of the first two are copied out in
 * visiting order before their trees are released. After the full pass the same order pairs them
 * with its eyes, and the combined densities are set there before the output step runs. An abort in
 * one pass ends the sequence.
 */
#include "engine/run_hybrid.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/chan_steps.h"
#include "engine/chan_tree.h"
#include "engine/chan_tree_impl.h"
#include "engine/chan_visit.h"
#include "engine/run_driver.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/root.h"
#include "foundation/str.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "numerics/tlmx.h"
#include "numerics/xyz.h"
#include "stateye/eye_results.h"
#include "stateye/stateye_mx.h"
#include "stateye/stateye_run.h"
#include "stimulus/ami_params.h"

namespace {

constexpr char kReferenceHeading[] = "*********hybrid sim: reference sim**************";
constexpr char kStatHeading[] = "*************hybrid sim: 'stat' sim**************";
constexpr char kFullHeading[] = "*********hybrid sim: full jitter simulation*********";
constexpr char kReferenceFailed[] =
    "***********Hybrid simulation failed for reference time domain simulation**********";
constexpr char kStatFailed[] =
    "*********Hybrid simulation failed for statistical  simulation*******";
// Floor for the length of the reference pass, which hybrid_reference_tree applies to the requested
// number of bits.
constexpr int64_t kMinReferenceBits = 200000;
constexpr double kDefaultContourBer = 1e-12;

// Stimulus entries that add jitter, noise or a line code: none of them is in the reference pass.
constexpr const char *kStrippedStimulus[] = {
    "pjit",       "pnoise",       "pjlist",          "pnlist",
    "bitgen_jit", "bitgen_noise", "bitgen_jit_list", "bitgen_noise_list",
    "code",       "scrambler"};

// A model whose Reserved_Parameters hold GetWave_Exists True or 1.
bool getwave_capable(tnode *item) {
  tnode *flag = tree_find_child(ami_find_reserved(item, "Reserved_Parameters"), "GetWave_Exists");
  const char *value = tree_value_text(flag);
  return value && (str_icmp(value, "True") == 0 || std::strcmp(value, "1") == 0);
}

int strip_models(tnode *ami) {
  // Collected first and removed afterwards, because removing an item under the walking cursor
  // could lose the place in the list.
  std::vector<tnode *> capable;
  tnode *cursor = nullptr;
  for (tnode *item = tree_first_sublist(ami, &cursor); item; item = tree_next_sublist(&cursor))
    if (getwave_capable(item)) capable.push_back(item);
  for (tnode *item : capable) tree_remove(ami, item);
  return static_cast<int>(capable.size());
}

int strip_one(tnode *list, const char *name) {
  // Takes away the first entry of that name only, so the count grows by at most 1 a call.
  tnode *entry = tree_find_child(list, name);
  if (!entry) return 0;
  tree_remove(list, entry);
  return 1;
}

int strip(tnode *root) {
  // Counts what is taken out; hybrid_wanted declines the three passes when this stays 0, as
  // reference and full pass would then have no stripped part to tell them apart. Two sources with
  // one "pjit" each give 2.
  int removed = 0;
  tnode *sources = tree_find_child(root, "sources");
  tnode *cursor = nullptr;
  for (tnode *source = tree_first_sublist(sources, &cursor); source;
       source = tree_next_sublist(&cursor)) {
    tnode *stimulus = tree_find_child(source, "stimulus");
    for (const char *name : kStrippedStimulus)
      removed += engine_impl::remove_children(stimulus, name);
  }
  removed += strip_models(tree_find_child(root, "ami"));
  for (tnode *source = tree_first_sublist(sources, &cursor); source;
       source = tree_next_sublist(&cursor))
    removed += strip_models(tree_find_child(source, "ami"));
  removed += strip_one(root, "vmi");
  for (tnode *source = tree_first_sublist(sources, &cursor); source;
       source = tree_next_sublist(&cursor))
    removed += strip_one(source, "vmi");
  return removed;
}

// Removes what a copy shares with the tree of an earlier run without owning it: open-file
// handles, loaded sub-channel trees, the directory set and the system data.
void drop_run_state(tnode *copy) {
  tnode *cursor = nullptr;
  for (tnode *entry = tree_first_sublist(tree_find_path(copy, "Files"), &cursor); entry;
       entry = tree_next_sublist(&cursor)) {
    while (tnode *handle = tree_find_path(entry, "fp")) tree_remove(entry, handle);
  }
  std::vector<tnode *> links;
  if (tnode *rptr = tree_find_child(copy, "rptr")) links.push_back(rptr);
  for (tnode *probe = tree_first_sublist(tree_find_child(copy, "probes"), &cursor); probe;
       probe = tree_next_sublist(&cursor))
    links.push_back(probe);
  for (tnode *entry : links) {
    // Only values with user data are taken, again gathered before the removal so that the cursor
    // stays valid; the other values remain in the copy.
    std::vector<tnode *> held;
    tnode *child = nullptr;
    for (tnode *value = tree_first_value(entry, &child); value; value = tree_next_value(&child))
      if (tree_userdata(value)) held.push_back(value);
    for (tnode *value : held) tree_remove(entry, value);
  }
  if (tnode *controls = options_controls(copy)) {
    while (tnode *set = tree_find_path(controls, "__FilePathList")) tree_remove(controls, set);
  }
  while (tnode *data = tree_find_path(copy, "_System_Data")) tree_remove(copy, data);
  engine_impl::remove_children(tree_options(copy), "filepath_done");
}

// Visit operation: closes the channel's output files.
int close_files(tnode *channel, void *) {
  files_close_all(tree_find_path(tree_root(channel), "Files"));
  return 1;
}

using Densities = std::vector<obj_owned<tlmx>>;

// Visit operation: a copy of the channel's density with jitter and noise (an empty place for a
// channel without one, so that the lists of the passes stay aligned channel by channel).
int collect_density(tnode *channel, void *data) {
  // Copied because finish_pass releases the pass's tree right after the visit.
  stateye_pdf *density = eye_density_isijn(chan_eye(channel));
  static_cast<Densities *>(data)->emplace_back(density ? xyz_copy(density) : nullptr);
  return 1;
}

// State of the combining visit. Both lists are borrowed and must outlive it; next is the place of
// the channel being visited, which fits only if the trees of all passes are visited in the same
// order.
struct Combination {
  const Densities *reference;
  const Densities *stat;
  size_t next = 0;
};

int combine_channel(tnode *channel, void *data) {
  auto &combination = *static_cast<Combination *>(data);
  // Advanced before any test, so a channel without an eye or density still uses up its place: if
  // place 0 is null, the next channel still reads place 1.
  const size_t at = combination.next++;
  tlmx *reference =
      at < combination.reference->size() ? (*combination.reference)[at].get() : nullptr;
  tlmx *stat = at < combination.stat->size() ? (*combination.stat)[at].get() : nullptr;
  // Where one of the three is missing, the eye keeps the density of the full pass.
  if (eye_acc *eye = chan_eye(channel); eye && reference && stat)
    hybrid_combine_eye(eye, reference, stat);
  return 1;
}

int output_step(tnode *channel, void *) { return chan_output_step(channel); }

// The ABORT texts of the pass's top log, joined one per line.
std::string pass_aborts(tnode *pass) {
  text_owned texts(log_messages(pass, "ABORT"));
  std::string text = texts ? texts.get() : "";
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Ends a pass: its files closed and its densities collected, then its tree released.
void finish_pass(obj_owned<tnode> &pass, Densities *densities) {
  // Handles and densities hang on the tree, so its release comes last. Null for densities skips
  // the collecting, as after a failed pass.
  chan_visit_plain(pass.get(), close_files);
  if (densities) chan_visit_data(pass.get(), collect_density, densities);
  pass.reset();
}

// Reports a failed pass in the tree's log, which the set-up makes sure of.
void report_failed_pass(tnode *tree, int count, const char *const *args, const char *failure,
                        const std::string &aborts) {
  // The failed pass ran on a copy, so this tree has had no set-up of its own in the sequence yet.
  run_setup(tree, count, args, 0);
  tnode *log = files_entry(tree, "log");
  msg_report(log, "ABORT", "%s", failure);
  msg_report(log, "ABORT", "********Returned abort message\n                      %s\n\n",
             aborts.c_str());
}

int hybrid_run(tnode *tree, int count, const char *const *args, int quiet, int write_outputs) {
  // Removed before copying, so that neither the reference nor the full pass is statistical; the
  // marker added further down makes only the second pass so.
  engine_impl::remove_children(options_controls(tree), "stat");
  obj_owned<tnode> reference(hybrid_reference_tree(tree));
  // Taken before the reference runs, so it shares the stripping and the bit count but no run
  // state.
  obj_owned<tnode> stat(reference ? tree_copy(reference.get()) : nullptr);
  if (!reference || !stat) return 0;

  int result = run_channel(reference.get(), count, args, 0, 0, kReferenceHeading);
  if (chan_collect_aborts(reference.get())) {
    // The text is fetched before finish_pass destroys the log it comes from.
    const std::string aborts = pass_aborts(reference.get());
    finish_pass(reference, nullptr);
    stat.reset();
    report_failed_pass(tree, count, args, kReferenceFailed, aborts);
    return result;
  }
  Densities reference_densities, stat_densities;
  finish_pass(reference, &reference_densities);

  if (!options_ensure(stat.get())) return 0;
  // An empty "stat" list, without "hybrid", asks for a plain statistical pass. Once added it
  // belongs to the controls; if adding fails it is released here.
  tnode *marker = tree_new_list("stat");
  if (!marker || !tree_add_node(options_controls(stat.get()), marker)) {
    obj_release(marker);
    return 0;
  }
  result = run_channel(stat.get(), count, args, 0, 0, kStatHeading);
  if (chan_collect_aborts(stat.get())) {
    const std::string aborts = pass_aborts(stat.get());
    finish_pass(stat, nullptr);
    report_failed_pass(tree, count, args, kStatFailed, aborts);
    return result;
  }
  finish_pass(stat, &stat_densities);

  // Outputs are held back with 0 here; the output step runs below, after the densities have been
  // combined.
  result = run_channel(tree, count, args, quiet, 0, kFullHeading);
  if (chan_collect_aborts(tree)) return result;
  Combination combination{&reference_densities, &stat_densities};
  const int combined = chan_visit_data(tree, combine_channel, &combination);
  tnode *controls = options_controls(tree);
  if (controls && !tree_find_child(controls, "eyectr_ber")) {
    tree_set_child_value(
        controls, "eyectr_ber",
        engine_impl::format_double(precision_format(tree), kDefaultContourBer).c_str());
  }
  if (combined && write_outputs) chan_visit_plain(tree, output_step);
  return 1;
}

}  // namespace

int run_hybrid(tnode *tree, int count, const char *const *args, int quiet, int write_outputs) {
  if (!hybrid_wanted(tree)) return run_channel(tree, count, args, quiet, write_outputs, nullptr);
  try {
    return hybrid_run(tree, count, args, quiet, write_outputs);
  } catch (...) {  // no memory for the density lists
    // Unwinding out of hybrid_run has already released the copied trees and densities through
    // their owners.
    return 0;
  }
}

int hybrid_wanted(tnode *tree) {
  tnode *controls = options_controls(tree);
  for (const char *blocker : {"abort_after_hss", "vme_compile", "vmi_compile"})
    if (chan_holds(controls, blocker)) return 0;
  if (!chan_holds(tree_find_child(controls, "stat"), "hybrid")) return 0;
  int removed = 0;
  // A trial on a copy: the caller's tree stays as it is, and only the count matters.
  obj_owned<tnode> stripped(hybrid_strip_copy(tree, &removed));
  return stripped && removed > 0 ? 1 : 0;
}

tnode *hybrid_strip_copy(tnode *tree, int *removed_out) {
  if (removed_out) *removed_out = 0;
  tnode *root = tree_root(tree);
  if (!root) return nullptr;
  tnode *copy = tree_copy(root);
  if (!copy) return nullptr;
  drop_run_state(copy);
  const int removed = strip(copy);
  if (removed_out) *removed_out = removed;
  return copy;
}

tnode *hybrid_reference_tree(tnode *tree) {
  const int64_t asked = engine_impl::value_integer(
      tree_find_child(tree_find_child(options_controls(tree), "stathyb"), "stopbit"));
  tnode *copy = hybrid_strip_copy(tree, nullptr);
  if (!copy || !options_ensure(copy)) {
    obj_release(copy);
    return nullptr;
  }
  tnode *controls = options_controls(copy);
  engine_impl::remove_children(controls, "stop");
  engine_impl::remove_children(controls, "stopbit");
  // A request for 50000 bits becomes 200000, and one for 1000000 stays.
  tree_set_child_value(controls, "stopbit",
                       std::to_string(std::max(asked, kMinReferenceBits)).c_str());
  return copy;
}

stateye_pdf *hybrid_density_combine(stateye_pdf *full, stateye_pdf *reference, stateye_pdf *stat) {
  if (!full || !reference || !stat) return nullptr;
  // Both densities are brought onto the grid of full, because the later steps work on pairs of
  // them row by row.
  obj_owned<tlmx> reference_on_full(pdf_resample_cdf(reference, full, 0));
  obj_owned<tlmx> stat_on_full(pdf_resample_cdf(stat, full, 1));
  // A copy is normalised below, so the density that the eye still holds is not touched.
  obj_owned<tlmx> full_copy(xyz_copy(full));
  if (!reference_on_full || !stat_on_full || !full_copy) return nullptr;
  obj_release(stateye_normalize(stat_on_full.get(), 0));
  obj_release(stateye_normalize(reference_on_full.get(), 0));
  obj_release(stateye_normalize(full_copy.get(), 0));
  // What the stripped parts changed between reference and full is taken row by row and then
  // applied to the statistical density, which has not seen them; the result is normalised once
  // more.
  obj_owned<tlmx> ratio(stateye_compare_rows(reference_on_full.get(), full_copy.get(), 1));
  if (!ratio) return nullptr;
  stateye_pdf *combined = stateye_apply_rows(stat_on_full.get(), ratio.get(), 1);
  if (!combined) return nullptr;
  obj_release(stateye_normalize(combined, 0));
  return combined;
}

int hybrid_combine_eye(eye_acc *eye, stateye_pdf *reference, stateye_pdf *stat) {
  stateye_pdf *full = eye_density_isijn(eye);
  // full belongs to the eye and is only read. Without it the combination is null, and the eye is
  // left as it was.
  stateye_pdf *combined = hybrid_density_combine(full, reference, stat);
  if (!combined) return 0;
  return eye_set_density_jn(eye, combined);
}
