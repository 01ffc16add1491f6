/*
 * Gathers tap weights supplied by the user into a new one-column matrix. The loader at the end
 * drives the search through a preset, the inline lists and then a text file: a null result hands
 * control to the next source, while an error text newly raised by the preset step ends the search.
 * Errors grow in one text that the caller's pointer holds.
 */
#include "models/ffe_user_taps.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "foundation/list.h"
#include "foundation/obj.h"
#include "foundation/owned.h"
#include "foundation/str.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "foundation/tree_text.h"
#include "models/ffe_params.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_stats.h"
#include "numerics/tlmx_sub.h"
#include "numerics/tlmx_text.h"

namespace {

constexpr char kPresetDefsName[] = "preset_defs";
constexpr char kDefSeparators[] = " ,\r\n";

// Appends the text to *error (the older text replaced by the longer one).
void append_error(char **error, const char *format, const char *a, const char *b = nullptr) {
  if (!error) return;
  char *longer = b ? str_appendf(*error, format, a, b) : str_appendf(*error, format, a);
  if (!longer) return;
  // Freed only now because the longer text was built from it; when that failed, the old text is
  // still in place.
  mem_free(*error);
  *error = longer;
}

// The first string value of the first of the keywords present with one.
const char *first_path(tnode *root, const char *const *names, int count, int *which) {
  for (int i = 0; i < count; ++i) {
    const char *value = tree_value_text(ffe_param(root, names[i]));
    if (value) {
      *which = i;
      return value;
    }
  }
  return nullptr;
}

}  // namespace

tnode *ffe_preset_defs(tnode *preset_taps) {
  tnode *def = ffe_param(preset_taps, "def");
  if (!def) return nullptr;
  obj_owned<tnode> result;
  tnode *cursor = nullptr;
  for (tnode *value = tree_first_value(def, &cursor); value; value = tree_next_value(&cursor)) {
    const char *name = tree_name(value);
    text_owned text(str_dup(tree_value_text(value)));
    if (!name || !text) continue;
    obj_owned<list> tokens(str_split(text.get(), kDefSeparators));
    if (!tokens) continue;
    obj_owned<tnode> preset(tree_new_list(name));
    if (!preset) continue;
    list_item *it = nullptr;
    for (void *token = list_first(tokens.get(), &it); token; token = list_next(&it))
      tree_append_string(preset.get(), static_cast<const char *>(token));
    // The result list is made with the first usable preset, so definitions that yield none give
    // null rather than an empty tree.
    if (!result) result.reset(tree_new_list(tree_name(preset_taps)));
    // The new tree owns the preset only once the append has succeeded; otherwise the holder still
    // frees it.
    if (result && tree_append_node(result.get(), preset.get())) preset.release();
  }
  return result.release();
}

tlmx *ffe_preset_taps(tnode *root, char **error) {
  tnode *preset_taps = ffe_param(root, "preset_taps");
  if (!preset_taps) return nullptr;
  obj_owned<tnode> presets;
  const char *name = kPresetDefsName;
  // A "file" child shuts out "def" even when its path is absent or nil: the preset step then ends
  // without an error text and the search moves on.
  if (tnode *file = ffe_param(preset_taps, "file")) {
    const char *path = tree_value_text(file);
    if (!path || ffe_is_nil(path)) return nullptr;
    presets.reset(tree_read_file(path));
    name = path;
  } else {
    presets.reset(ffe_preset_defs(preset_taps));
  }
  if (!presets) {
    append_error(error, " unable to open user preset taps file/def '%s'", name);
    std::printf(" unable to open user preset taps file/def '%s'", name);
    return nullptr;
  }
  // The id is read after the presets are loaded, so an unreadable file is reported even when no id
  // was given.
  const char *id = tree_value_text(ffe_param(preset_taps, "id"));
  if (!id || ffe_is_nil(id)) return nullptr;
  tnode *preset = tree_find_path(presets.get(), id);
  if (!preset) {
    append_error(error, " no preset taps '%s' in  file/def '%s'", id, name);
    std::printf(" no preset taps '%s' in  file/def '%s'", id, name);
    return nullptr;
  }
  std::vector<double> taps;
  tnode *cursor = nullptr;
  for (const char *text = tree_first_string(preset, &cursor); text;
       text = tree_next_string(&cursor))
    taps.push_back(ffe_real(text));
  std::printf("\n\n korvex: preset tap '%s' from file/def '%s' loaded \n", id, name);
  return tlmx_from_column(taps.data(), std::ssize(taps), kTlmxMaxElements);
}

tlmx *ffe_inline_taps(tnode *root) {
  std::vector<double> taps;
  tnode *cursor = nullptr;
  if (tnode *list_node = ffe_param(root, "taps")) {
    // The walk starts at a named list but continues over values of either sort: (taps 0.5 (a 1) (b
    // -0.2)) passes over the leading 0.5 and gives 1 and -0.2.
    for (tnode *value = tree_first_sublist(list_node, &cursor); value;
         value = tree_next_value(&cursor))
      taps.push_back(ffe_real(tree_value_text(value)));
  } else {
    for (const char *text = tree_first_string(ffe_param(root, "ffein"), &cursor); text;
         text = tree_next_string(&cursor))
      taps.push_back(ffe_real(text));
  }
  return tlmx_from_column(taps.data(), std::ssize(taps), kTlmxMaxElements);
}

tlmx *ffe_load_user_taps(tnode *root, int *in_codes, char **error) {
  if (in_codes) *in_codes = 0;
  // Only a text that first appears during the preset step ends the search, so one already present
  // on entry must be told apart.
  const bool had_error = error && *error;
  if (tlmx *taps = ffe_preset_taps(root, error)) return taps;
  if (error && *error && !had_error) return nullptr;
  if (tlmx *taps = ffe_inline_taps(root)) return taps;
  // The order is the priority, and index 2 is tested below to set *in_codes; a reordering has to
  // change that test too.
  static const char *const kFileKeywords[] = {"UserTapsFile", "ffe", "UserQffeTapsFile"};
  int which = 0;
  const char *path = first_path(root, kFileKeywords, 3, &which);
  if (!path || ffe_is_nil(path)) return nullptr;
  obj_owned<tlmx> table(tlmx_read_file(path, 0));
  obj_owned<tlmx> taps(table ? tlmx_sub(table.get(), 0, table->rows - 1, 0, 0) : nullptr);
  if (!taps) {
    append_error(error, " unable to open user taps file '%s'", path);
    return nullptr;
  }
  std::printf(" \nkorvex: reading user supplied coefficients from file '%s'\n", path);
  if (in_codes) *in_codes = which == 2 ? 1 : 0;
  return taps.release();
}
