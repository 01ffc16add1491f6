#include "foundation/root.h"

#include <charconv>
#include <cstring>
#include <ctime>

#include "foundation/files.h"
#include "foundation/num.h"
#include "foundation/str.h"
#include "foundation/tree_find.h"

namespace {

constexpr char kDefaultFormat[] = "%.16lg";

// node when it is a parameter-tree list, else NULL.
tnode *tree_list_of(void *node) {
  if (!node || obj_class(node) != kClassTreeNode) return nullptr;
  return tree_is_list(static_cast<tnode *>(node));
}

// Child of list named name, found ignoring case, else created with that exact name.
tnode *find_or_create(tnode *list, const char *name) {
  if (tnode *found = tree_find_child(list, name)) return found;
  return tree_get_or_add(list, name);
}

// root/options/precision of node's root; created when create is set.
tnode *precision_node(void *node, bool create) {
  tnode *root = tree_root(node);
  if (!create) return tree_find_child2(root, "options", "precision");
  return find_or_create(find_or_create(root, "options"), "precision");
}

// The digit count of a precision text: decimal digits only, 1 to kMaxPrecision; else the default.
int32_t precision_digits(const char *text) {
  if (text_is_empty(text)) return kDefaultPrecision;
  const char *end = text + std::strlen(text);
  int32_t digits = 0;
  auto [stop, error] = std::from_chars(text, end, digits);
  if (error != std::errc() || stop != end || digits < 1 || digits > kMaxPrecision) {
    return kDefaultPrecision;
  }
  return digits;
}

// "%.<digits>lg", built from the integer; out holds at least 16 characters.
void build_format(int32_t digits, char *out) {
  char *at = out;
  *at++ = '%';
  *at++ = '.';
  at = std::to_chars(at, out + 12, digits).ptr;
  *at++ = 'l';
  *at++ = 'g';
  *at = '\0';
}

// The first string value of list and its atom.
const char *first_string_value(tnode *list, tnode **atom) {
  *atom = nullptr;
  return tree_first_string(list, atom);
}

// Writes an integer as decimal text into out (at least 24 characters).
void write_long(long value, char *out) {
  *std::to_chars(out, out + 23, value).ptr = '\0';
}

// The time stored in the user-data atom of list (a 64-bit count of seconds), or NULL.
int64_t *stored_time(tnode *list) {
  tnode *cursor = nullptr;
  return static_cast<int64_t *>(tree_first_userdata(list, &cursor));
}

// Stores when in list's time block, creating the block (a user-data atom) when there is none.
bool store_time(tnode *list, int64_t when) {
  if (!list) return false;
  if (int64_t *block = stored_time(list)) {
    *block = when;
    return true;
  }
  auto *block = static_cast<int64_t *>(mem_calloc(1, sizeof(int64_t)));
  if (!block) return false;
  *block = when;
  int32_t before = tree_child_count(list);
  if (tree_child_count(tree_add_userdata(list, block, mem_free)) == before) {
    mem_free(block);
    return false;
  }
  return true;
}

}  // namespace

// --- roots ---

tnode *tree_new_top(const char *name) {
  if (!name) name = "top";
  if (!*name) return nullptr;
  tnode *root = tree_new_list(name);
  char *log_path = str_appendf(name, "%s", ".log");
  if (!root || !log_path || !files_setup(root, log_path, nullptr, 1)) {
    obj_release(root);
    mem_free(log_path);
    return nullptr;
  }
  mem_free(log_path);
  return root;
}

tnode *tree_root(void *node) { return tree_list_of(obj_root(node)); }

tnode *tree_options(void *node) { return tree_find_child(tree_root(node), "options"); }

tnode *options_controls(void *node) { return tree_find_child(tree_options(node), "controls"); }

tnode *options_ensure(void *root) {
  tnode *options = find_or_create(tree_root(root), "options");
  return find_or_create(options, "controls") ? options : nullptr;
}

// --- precision ---

const char *precision_format(void *node) {
  if (!node) return nullptr;
  tnode *precision = precision_node(node, true);
  if (!precision) return kDefaultFormat;
  tnode *digits_atom = nullptr;
  const char *digits_text = first_string_value(precision, &digits_atom);
  if (!digits_text) {
    tree_add_string(precision, "16");
    digits_text = first_string_value(precision, &digits_atom);
    if (!digits_text) return kDefaultFormat;
  }
  char format[16];
  build_format(precision_digits(digits_text), format);
  // The cached conversion is used only when it is the one the digits give, so that a second
  // value written into a command file is never handed out as a format.
  tnode *cursor = digits_atom;
  const char *cached = tree_next_string(&cursor);
  if (cached && std::strcmp(cached, format) == 0) return cached;
  tnode *atom = tree_new_string(format);
  if (!atom) return kDefaultFormat;
  if (cached) {
    tree_unlink_replace(precision, cursor, atom, obj_release);
  } else {
    tree_insert_node(precision, atom);
  }
  return tree_string(atom);
}

const char *precision_push(void *node, long digits) {
  if (digits <= 0) return precision_format(node);
  if (!precision_format(node)) return nullptr;
  tnode *precision = precision_node(node, false);
  if (!precision) return nullptr;
  tnode *old_atom = nullptr;
  first_string_value(precision, &old_atom);
  char text[24];
  write_long(digits, text);
  tnode *atom = tree_new_string(text);
  tnode *old = tree_get_or_add(precision, "old");
  if (!atom || !old_atom || !old) {
    obj_release(atom);
    return precision_format(node);
  }
  tree_unlink_replace(precision, old_atom, atom, nullptr);
  tree_insert_node(old, old_atom);
  tnode *cursor = atom;
  if (tree_next_string(&cursor)) tree_remove(precision, cursor);
  return precision_format(node);
}

const char *precision_pop(void *node) {
  tnode *precision = tree_find_child2(tree_list_of(node), "options", "precision");
  const char *first_old = tree_value_text(tree_find_path(precision, "old"));
  if (!first_old) return precision_format(node);
  return precision_push(node, str_atoi(first_old));
}

// --- time statistics ---

double stats_time(void *node, int since_start) {
  tnode *statistics = tree_get_or_add(tree_root(node), "statistics");
  if (!statistics) return 0;
  std::time_t now = std::time(nullptr);
  char text[64];
  if (ctime_r(&now, text)) tree_add_child_value(statistics, "ctime", text);
  tnode *timestats = tree_get_or_add(statistics, "timestats");
  tnode *start = tree_get_or_add(timestats, "start");
  if (!start) return 0;
  const int64_t *started = stored_time(start);
  if (!started) {
    store_time(start, now);
    return 0;
  }
  tnode *last = tree_find_path(timestats, "lasttime");
  const int64_t *since = since_start || !stored_time(last) ? started : stored_time(last);
  double elapsed = std::difftime(now, static_cast<std::time_t>(*since));
  if (!store_time(tree_get_or_add(timestats, "lasttime"), now)) return 0;
  return elapsed;
}

const char *stats_ctime(void *node) {
  return tree_value_text(tree_find_path2(tree_root(node), "statistics", "ctime"));
}
