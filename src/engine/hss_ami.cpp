#include "engine/hss_ami.h"

#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "engine/hss_config.h"
#include "engine/hss_cte.h"
#include "engine/hss_exec.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/num.h"
#include "foundation/obj.h"
#include "foundation/owned.h"
#include "foundation/root.h"
#include "foundation/str.h"
#include "foundation/stream.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "foundation/tree_text.h"

namespace {

struct Converter {
  const char *name;
  hss_ami_converter_fn convert;
};
// The converters of the parameter map, by map entry name.
constexpr Converter kConverters[] = {{"rxcte", hss2ami_rxcte}};

constexpr char kWordSeparators[] = " \t\r\n";

tnode *log_of(tnode *node) { return files_entry(tree_root(node), "log"); }

bool is_named(tnode *node, const char *name) {
  return tree_name_exact(tree_name(node), name) == 0;
}

// The first sublist of list named name exactly.
tnode *first_named(tnode *list, const char *name) {
  tnode *cursor = nullptr;
  for (tnode *entry = tree_first_sublist(list, &cursor); entry; entry = tree_next_sublist(&cursor))
    if (is_named(entry, name)) return entry;
  return nullptr;
}

// The map of the configuration: "ami2hssmap"/"txrx", made at first use from copies of the "rx"
// entries followed by the "tx" entries. NULL without a map.
tnode *map_of(tnode *root) {
  tnode *map = tree_find_path(root, "ami2hssmap");
  if (!map) return nullptr;
  if (tnode *txrx = tree_find_path(map, "txrx")) return txrx;
  tnode *txrx = tree_get_or_add(map, "txrx");
  if (!txrx) return nullptr;
  for (const char *side : {"rx", "tx"}) {
    tnode *cursor = nullptr;
    for (tnode *entry = tree_first_sublist(tree_find_path(map, side), &cursor); entry;
         entry = tree_next_sublist(&cursor))
      tree_add_node(txrx, tree_copy(entry));
  }
  return txrx;
}

// 1 when the receiver deck's parameters switch the converter name off: an entry of that name, or
// one in their "hss2amiconv" list whose first value is "off".
bool converter_off(tnode *root, const char *name) {
  tnode *hfg = tree_find_path(root, "hfg");
  if (!hfg) return false;
  if (tree_find_child(hfg, name)) return true;
  const char *setting = tree_value_text(tree_find_child(tree_find_child(hfg, "hss2amiconv"), name));
  return setting && str_icmp(setting, "off") == 0;
}

// The whole text of the file at path; false when it cannot be read.
bool read_text(const char *path, std::string *text) {
  obj_owned<stream> s(stream_from_file(path));
  if (!s) return false;
  text_owned all(stream_copy_text(s.get()));
  *text = all ? all.get() : "";
  return true;
}

// The value after the entry's modifier ("scale", "file2embd", "hss2amiconv", tested in that
// order). false when the value is to count as missing.
bool apply_modifier(tnode *root, tnode *entry, std::string *value, int *multi_word) {
  if (tnode *scale = tree_find_path(entry, "scale")) {
    const double scaled = num_parse(value->c_str()) * tree_value_number(scale);
    // A value or scale that is no finite number never reaches the model: the definition's own
    // value stands in.
    if (!std::isfinite(scaled)) {
      msg_report(log_of(root), "WARNING", " Unable to scale '%s' for '%s'", value->c_str(),
                 tree_name(entry));
      return false;
    }
    text_owned text(str_printf(precision_format(root), scaled));
    if (text) *value = text.get();
    return true;
  }
  if (tree_find_path(entry, "file2embd")) {
    std::string text;
    if (read_text(value->c_str(), &text)) {
      *value = text;
      *multi_word = 1;
    }
    return true;
  }
  if (tree_find_path(entry, "hss2amiconv")) {
    const char *name = tree_name(entry);
    hss_ami_converter_fn convert = hss_ami_converter(name);
    if (!convert || converter_off(root, name)) return true;
    text_owned converted(convert(value->c_str(), entry));
    if (converted) *value = converted.get();
  }
  return true;
}

// Appends value to list's entry name: one value, or its words when multi_word is set (no entry
// for a text without words).
void add_value(tnode *list, const char *name, const char *value, int multi_word) {
  if (!multi_word) {
    tree_add_string(tree_get_or_add(list, name), value);
    return;
  }
  const std::string text = value;
  size_t at = text.find_first_not_of(kWordSeparators);
  tnode *entry = at == std::string::npos ? nullptr : tree_get_or_add(list, name);
  if (!entry) return;
  while (at != std::string::npos) {
    size_t end = text.find_first_of(kWordSeparators, at);
    if (end == std::string::npos) end = text.size();
    tree_add_string(entry, text.substr(at, end - at).c_str());
    at = text.find_first_not_of(kWordSeparators, end);
  }
}

// Appends the value of param, when it has one, to list.
void add_param(tnode *list, tnode *param) {
  int multi_word = 0;
  text_owned value(hss_ami_param_value(param, &multi_word));
  if (value) add_value(list, tree_name(param), value.get(), multi_word);
}

// The deck's definition: the first named list of its "amidef", read from the file that its first
// value names when it holds none. NULL without a stored "amidef", or after the ABORT.
tnode *definition_of(tnode *deck, tnode *ami) {
  tnode *amidef = tree_find_path(ami, "amidef");
  if (!amidef) {
    tnode *stored = hss_cmd_value(deck, "amidef");
    if (!stored) return nullptr;
    amidef = tree_copy(stored);
    if (!amidef) return nullptr;
    tree_set_name(amidef, "amidef");
    tree_add_node(ami, amidef);
  }
  tnode *cursor = nullptr;
  if (tnode *definition = tree_first_sublist(amidef, &cursor)) return definition;
  const char *file = tree_value_text(amidef);
  if (!file) return nullptr;
  std::string text;
  tnode *definition = read_text(file, &text) ? tree_parse_bar(text.c_str()) : nullptr;
  if (!definition || !tree_name(definition)) {
    obj_release(definition);
    msg_report(log_of(deck), "ABORT", " Unable to process ami definition '%s' for '%s'", file,
               tree_name(deck));
    return nullptr;
  }
  tree_add_node(amidef, definition);
  return definition;
}

// The deck's "amiparams": references to the parameter lists of the definition's "Model_Specific",
// made at the first use. NULL when the definition has none.
tnode *amiparams_of(tnode *ami, tnode *definition) {
  if (tnode *amiparams = tree_find_path(ami, "amiparams")) return amiparams;
  tnode *specific = tree_find_child(definition, "Model_Specific");
  if (!specific) return nullptr;
  tnode *amiparams = tree_new_list("amiparams");
  if (!amiparams) return nullptr;
  tnode *cursor = nullptr;
  for (tnode *param = tree_first_sublist(specific, &cursor); param;
       param = tree_next_sublist(&cursor))
    tree_add_userdata(amiparams, param, nullptr);
  tree_add_node(ami, amiparams);
  return amiparams;
}

// Puts list under model in place of model's list of the same name, so that a repeated
// conversion gives the same entry.
void put_list(tnode *model, tnode *list) {
  if (!list) return;
  if (tnode *old = first_named(model, tree_name(list))) tree_remove(model, old);
  tree_add_node(model, list);
}

}  // namespace

hss_ami_converter_fn hss_ami_converter(const char *name) {
  if (!name) return nullptr;
  for (const Converter &converter : kConverters)
    if (std::strcmp(converter.name, name) == 0) return converter.convert;
  return nullptr;
}

char *hss_ami_param_value(tnode *param, int *multi_word) {
  int multi_local = 0;
  int *multi = multi_word ? multi_word : &multi_local;
  *multi = 0;
  const char *name = tree_name(param);
  if (!name) return nullptr;
  try {
    tnode *deck = hss_deck_node(param);
    tnode *root = tree_root(param);
    tnode *entry = first_named(map_of(root), name);
    const char *word = entry && tree_value_text(entry) ? tree_value_text(entry) : name;
    std::string value;
    int32_t count = 0;
    tnode *cursor = nullptr;
    for (const char *text = tree_first_string(hss_cmd_value(deck, word), &cursor); text;
         text = tree_next_string(&cursor)) {
      if (count++ > 0) value += " ";
      value += text;
    }
    if (count > 0) {
      *multi = count > 1 ? 1 : 0;
      if (!entry || apply_modifier(root, entry, &value, multi)) return str_dup(value.c_str());
      *multi = 0;
    }
    if (const char *own = tree_value_text(param)) return str_dup(own);
    if (const char *fallback = tree_value_text(tree_find_child(param, "Default")))
      return str_dup(fallback);
    return nullptr;
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

tnode *hss_ami_model(tnode *deck) {
  if (!deck) return nullptr;
  tnode *ami = tree_find_path(deck, "ami");
  if (!ami) ami = tree_get_or_add(deck, "ami");
  if (!ami) return nullptr;
  tnode *definition = definition_of(deck, ami);
  tnode *amidll = hss_cmd_value(deck, "amidll");
  if (!definition || !amidll) return nullptr;
  tnode *amiparams = amiparams_of(ami, definition);
  if (!amiparams) return nullptr;
  const char *library = tree_value_text(amidll);
  tnode *root = tree_root(deck);
  tnode *lib = tree_get_or_add(tree_get_or_add(tree_get_or_add(root, "amiins"), tree_name(deck)),
                               library ? library : "inst");
  tnode *model = tree_get_or_add(lib, tree_name(definition));
  if (!model) return nullptr;
  obj_owned<tnode> reserved(tree_new_list("Reserved_Parameters"));
  obj_owned<tnode> specific(tree_new_list("Model_Specific"));
  if (!reserved || !specific) return nullptr;
  tnode *cursor = nullptr;
  for (tnode *param = tree_first_sublist(tree_find_child(definition, "Reserved_Parameters"),
                                         &cursor);
       param; param = tree_next_sublist(&cursor))
    add_param(reserved.get(), param);
  cursor = nullptr;
  for (void *param = tree_first_userdata(amiparams, &cursor); param;
       param = tree_next_userdata(&cursor))
    add_param(specific.get(), static_cast<tnode *>(param));
  put_list(model, reserved.release());
  put_list(model, specific.release());
  return lib;
}

int hss_ami_models_all(tnode *node) {
  tnode *root = tree_root(node);
  if (!root) return 0;
  hss_ami_model(root);
  tnode *cursor = nullptr;
  for (tnode *source = tree_first_sublist(tree_find_path(root, "sources"), &cursor); source;
       source = tree_next_sublist(&cursor))
    hss_ami_model(source);
  return 1;
}
