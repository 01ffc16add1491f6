/*
 * Turns the text of an "ffe" section into an FFE model and runs wave blocks through it. The
 * section kind at the end ties the two halves together: build adjusts the parsed section and
 * passes it on as one line of text, and getwave later takes the resulting handle out of the module
 * record. The running state lives in that handle.
 */
#include "models/rxffe.h"

#include "foundation/obj.h"
#include "foundation/owned.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "foundation/tree_text.h"
#include "models/ffe_ami.h"
#include "models/ffe_state.h"
#include "models/ffe_train.h"
#include "models/rx_chain.h"

namespace {

constexpr char kDefaultFfe[] =
    "(rxdev (ffe (csum 1 ) (lffe 0.25 1 0.5 ) (UseNormCoeff 1 ) (refine_coeff 1 1.2 1 ) ))";

// The detail output is left untouched, so a failed build shows only as NULL.
void *build_ffe_section(const rx_section_args *args, char ** /*detail*/) {
  return rx_new_ffe_at_depth(args->name, args->impulse, args->row_size, args->aggressors,
                             args->sample_interval, args->bit_time, args->text, args->depth);
}

}  // namespace

tnode *rx_default_ffe_tree() { return tree_parse(kDefaultFfe); }

void *rx_new_ffe(const char *name, double *impulse, int64_t row_size, int64_t aggressors,
                 double sample_interval, double bit_time, const char *section_text) {
  return rx_new_ffe_at_depth(name, impulse, row_size, aggressors, sample_interval, bit_time,
                             section_text, 1);
}

void *rx_new_ffe_at_depth(const char * /*name*/, double *impulse, int64_t row_size,
                          int64_t aggressors, double sample_interval, double bit_time,
                          const char *section_text, int depth) {
  if (!impulse) return nullptr;
  obj_owned<tnode> tree(tree_parse(section_text));
  if (!tree) tree.reset(rx_default_ffe_tree());
  // Borrowed from tree, which must stay alive until the line text has been made.
  tnode *model = tree.get();
  // "(ffe (ffe taps.txt))" names a tap file: only a child "ffe" holding keywords is the model.
  tnode *child = tree_find_child(model, "ffe");
  tnode *cursor = nullptr;
  // In "(rxdev (ffe (lffe 0.25 1 0.5)))" the child holds a list, so model moves down to it; "(ffe
  // (lffe 0.25 1 0.5))" has no such child and stays at the root.
  if (child && tree_first_sublist(child, &cursor)) model = child;
  // Set the switch that the model reads (the first "usegetwave" in any case): a section asking
  // for statistical mode would equalise the caller's impulse matrix in place.
  tnode *mode = tree_find_child(model, "usegetwave");
  if (!mode) mode = tree_get_or_add(model, "usegetwave");
  // Overwrites a value already given, so "(usegetwave 0)" also becomes 1.
  if (!mode || !tree_set_value(mode, "1")) return nullptr;
  text_owned line(tree_to_line(model));
  // Starts as NULL so the failure path has a defined value to release.
  void *handle = nullptr;
  if (!ffe_ami_init_at_depth(impulse, row_size, aggressors, sample_interval, bit_time, line.get(),
                             nullptr, &handle, nullptr, 0, depth)) {
    obj_release(handle);
    return nullptr;
  }
  return handle;
}

int rxop_ffe_getwave(void *component, double *wave, int64_t n, double *clock, char **io,
                     rx_stage * /*stage*/) {
  // The chain passes its module record, not the state, hence the unwrapping.
  auto *state = ffe_state_from_handle(rxmod_component(static_cast<rxmod *>(component)));
  return ffe_ami_getwave(wave, n, clock, io, state);
}

// Unlike the agc and cte kinds, this one names no adapt or setsize operation, leaving those
// members at their defaults.
const rx_section_kind kRxFfeSection = {
    .name = "ffe", .build = build_ffe_section, .getwave = rxop_ffe_getwave};
