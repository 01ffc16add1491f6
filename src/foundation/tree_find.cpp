/*
 * Moves through parameter trees by list name and adds or fills children along the way. The
 * case-insensitive searches step over named sublists directly, while the path lookups pack their
 * names into a NULL-ended array that `tree_walk_path` follows one `step_exact` at a time.
 * Get-or-add is built on the same walk and appends a child when the walk finds nothing; the
 * multi-name setters repeat it once per name. The one piece of shared state is the atomic service
 * pointer, which `param_find_format_table` combines with a subtree search.
 */
#include "foundation/tree_find.h"

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <vector>

#include "foundation/num.h"
#include "foundation/str.h"
#include "foundation/tree_order.h"

namespace {

// The parameter-format service of the statistical-eye code; installed by that code, since the
// foundation may not depend on it. Atomic, as it may be installed while other threads look up.
std::atomic<param_format_table_fn> g_format_table_fn{nullptr};

bool is_named_list(tnode *node) { return tree_is_list(node) && tree_name(node); }

// The first sibling from node on (node included) that is a list with a name.
tnode *named_list_from(tnode *node) {
  while (node && !is_named_list(node)) node = tree_next_sibling(node);
  return node;
}

// The first value of a named list that is itself a named list.
tnode *first_named_value(tnode *list) {
  return is_named_list(list) ? named_list_from(tree_next_sibling(tree_head(list))) : nullptr;
}

// The list that holds node as a child, or NULL.
tnode *parent_list(tnode *node) {
  // An owner may be an object of another class, so its class is tested before it is used as a tree
  // node.
  auto *owner = static_cast<tnode *>(obj_owner(node));
  return owner && obj_class(owner) == kClassTreeNode ? tree_is_list(owner) : nullptr;
}

// One exact step of a path walk.
tnode *step_exact(tnode *list, const char *name) {
  if (!tree_is_ordered(list)) return tree_find_with(list, name, tree_name_exact, 0, 0);
  // The index orders lists by name, so a key list of that name finds the child.
  tnode *key = tree_new_list(name);
  if (!key) return nullptr;
  // The index goes by the list's own comparators, so a list comparator other than the default also
  // decides what counts as the same name here. The result belongs to list; the key served this
  // lookup alone.
  tnode *found = tree_index_lookup(list, key);
  obj_release(key);
  return found;
}

// The names of a NULL-ended argument list after first, up to the first NULL or empty one.
void collect_names(std::vector<const char *> &names, const char *first, va_list args) {
  // A further argument is read only after a non-empty name, so nothing past the terminator is
  // touched. After this call the caller may do no more with its args than end them.
  for (const char *name = first; !text_is_empty(name); name = va_arg(args, const char *)) {
    names.push_back(name);
  }
}

}  // namespace

// --- case-insensitive lookups ---

tnode *tree_find_child(tnode *list, const char *name) {
  if (!name) return nullptr;
  for (tnode *child = first_named_value(list); child;
       child = named_list_from(tree_next_sibling(child))) {
    if (str_icmp(tree_name(child), name) == 0) return child;
  }
  return nullptr;
}

tnode *tree_find_child2(tnode *list, const char *name, const char *name2) {
  return tree_find_child(tree_find_child(list, name), name2);
}

tnode *tree_find(tnode *node, const char *name) {
  if (!name || !is_named_list(node)) return nullptr;
  // Pre-order walk over owner links: down to the first named value, else on to the next named
  // sibling, climbing until one is found or the walk is back at node.
  tnode *current = node;
  for (;;) {
    if (str_icmp(tree_name(current), name) == 0) return current;
    if (tnode *child = first_named_value(current)) {
      current = child;
      continue;
    }
    for (;;) {
      // Tested before the sibling step, so that the siblings of node itself stay outside the
      // search.
      if (current == node) return nullptr;
      if (tnode *sibling = named_list_from(tree_next_sibling(current))) {
        current = sibling;
        break;
      }
      // The parent was compared on the way down, so the climb goes on with its next sibling. In
      // (root (a (b)) (c)) a search for c visits root, a and b, climbs back to a and moves over to
      // c.
      current = parent_list(current);
      if (!current) return nullptr;
    }
  }
}

// --- parameter formats ---

param_format_table_fn param_set_format_table_fn(param_format_table_fn fn) {
  return g_format_table_fn.exchange(fn, std::memory_order_acq_rel);
}

param_format_table_fn param_format_table_service() {
  return g_format_table_fn.load(std::memory_order_acquire);
}

tlmx *param_find_format_table(tnode *tree, const char *name, int32_t points) {
  tnode *param = tree_find(tree, name);
  // Loaded once into a local, so the pointer tested is also the one called, even if another thread
  // removes the service in between.
  param_format_table_fn service = param_format_table_service();
  if (!param || !service) return nullptr;
  return service(param, points);
}

// --- exact lookups by path ---

int tree_name_exact(const char *a, const char *b) {
  if (!a || !b) return a == b ? 0 : (a ? 1 : -1);
  return std::strcmp(a, b);
}

tnode *tree_find_with(tnode *list, const char *name, tree_name_compare_fn compare, int32_t level,
                      int32_t max_level) {
  if (!list) return nullptr;
  // With max_level 3, levels 1 and 2 give list back unsearched, while level 0 and levels from 3 on
  // look for the name.
  if (text_is_empty(name) || (level > 0 && level < max_level)) return list;
  if (!compare) compare = tree_name_exact;
  for (tnode *child = first_named_value(list); child;
       child = named_list_from(tree_next_sibling(child))) {
    if (!text_is_empty(tree_name(child)) && compare(tree_name(child), name) == 0) return child;
  }
  return nullptr;
}

tnode *tree_walk_path(tnode *list, const char *const *names) {
  if (!list || !names) return list;
  tnode *current = list;
  // {NULL, a, b, NULL} makes two steps. The terminator has to stand at index 1 or later, since
  // index 0 is not read.
  for (const char *const *step = names + 1; current && !text_is_empty(*step); ++step) {
    current = step_exact(current, *step);
  }
  return current;
}

tnode *tree_find_path(tnode *list, const char *name) {
  if (text_is_empty(name)) return nullptr;
  const char *names[] = {nullptr, name, nullptr};
  return tree_walk_path(list, names);
}

tnode *tree_find_path2(tnode *list, const char *name, const char *name2) {
  if (text_is_empty(name) || text_is_empty(name2)) return nullptr;
  const char *names[] = {nullptr, name, name2, nullptr};
  return tree_walk_path(list, names);
}

tnode *tree_find_pathv(tnode *list, const char *name, ...) {
  if (!tree_name(list) || text_is_empty(name)) return nullptr;
  try {
    std::vector<const char *> names{nullptr};
    va_list args;
    va_start(args, name);
    collect_names(names, name, args);
    va_end(args);
    names.push_back(nullptr);
    return tree_walk_path(list, names.data());
  } catch (...) {
    return nullptr;
  }
}

tnode *tree_walk_values(tnode *list, tnode *path) {
  try {
    std::vector<const char *> names{nullptr};
    tnode *cursor = nullptr;
    for (const char *name = tree_first_string(path, &cursor); name;
         name = tree_next_string(&cursor)) {
      // These pointers lead into path, which must stay unchanged until the walk is done. An empty
      // string value ends the walk early, because the walk takes it for the terminator.
      names.push_back(name);
    }
    names.push_back(nullptr);
    return tree_walk_path(list, names.data());
  } catch (...) {
    return nullptr;
  }
}

// --- get-or-add ---

tnode *tree_get_or_add_ex(tnode *list, const char *name, int ordered, list_compare_fn p1,
                          list_compare_fn p2, list_compare_fn p3, list_compare_fn p4, void *p6,
                          void *p5) {
  if (!tree_name(list)) return nullptr;
  const char *names[] = {nullptr, name, nullptr};
  // An empty name makes a path without steps, so the walk gives back list and no child is made. A
  // child that exists is returned as it is, whatever ordered and the comparators say.
  if (tnode *found = tree_walk_path(list, names)) return found;
  tnode *child = ordered ? tree_new_ordered_list(name, p1, p2, p3, p4, p6, p5)
                         : tree_new_list(name);
  if (!child) return nullptr;
  if (!tree_insert_node(list, child)) {
    obj_release(child);
    return nullptr;
  }
  return child;
}

tnode *tree_get_or_add(tnode *list, const char *name) {
  return tree_get_or_add_ex(list, name, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

tnode *tree_get_or_add_ordered(tnode *list, const char *name, list_compare_fn p1,
                               list_compare_fn p2, list_compare_fn p3, list_compare_fn p4,
                               void *p6, void *p5) {
  return tree_get_or_add_ex(list, name, 1, p1, p2, p3, p4, p6, p5);
}

tnode *tree_get_or_add_pathv(tnode *list, const char *name, ...) {
  if (!tree_name(list)) return nullptr;
  tnode *current = list;
  va_list args;
  va_start(args, name);
  for (const char *step = name; current && !text_is_empty(step); step = va_arg(args, const char *)) {
    // Lists added by earlier steps stay in the tree when a later step fails.
    current = tree_get_or_add(current, step);
  }
  va_end(args);
  return current;
}

tnode *tree_add_child_value(tnode *list, const char *name, const char *text) {
  tnode *child = tree_get_or_add(list, name);
  if (child) tree_add_string(child, text);  // a NULL list would be made anew
  return child;
}

tnode *tree_set_child_value(tnode *list, const char *name, const char *text) {
  tnode *child = tree_get_or_add(list, name);
  tree_set_value(child, text);
  return child;
}

tnode *tree_set_pathv(tnode *list, const char *arg, ...) {
  if (!tree_name(list)) return nullptr;
  try {
    std::vector<const char *> args_seen;
    va_list args;
    va_start(args, arg);
    for (const char *a = arg; a; a = va_arg(args, const char *)) args_seen.push_back(a);
    va_end(args);
    // Trailing empty arguments are dropped: for a, b, 5 and an empty text, value_at goes from 4 to
    // 3, so a and b are followed as names and 5 is set.
    size_t value_at = args_seen.size();
    while (value_at > 0 && text_is_empty(args_seen[value_at - 1])) --value_at;
    if (value_at == 0) return list;  // no value to set
    tnode *current = list;
    for (size_t i = 0; current && i + 1 < value_at; ++i) {
      // An empty name in the middle gives current back, so it is passed over here instead of
      // ending the path.
      current = tree_get_or_add(current, args_seen[i]);
    }
    if (current) tree_set_value(current, args_seen[value_at - 1]);
    return current;
  } catch (...) {
    return nullptr;
  }
}

// --- other helpers ---

const char *tree_value_text(tnode *node) {
  tnode *cursor = nullptr;
  return tree_first_string(node, &cursor);
}

const char *tree_nth_string(tnode *list, int32_t i) {
  if (i < 1) return nullptr;
  tnode *cursor = nullptr;
  const char *text = tree_first_string(list, &cursor);
  // The first string counts as 1, so i = 3 takes two further steps.
  for (int32_t k = 1; text && k < i; ++k) text = tree_next_string(&cursor);
  return text;
}

double tree_value_number(tnode *node) { return num_parse(tree_value_text(node)); }

double tree_child_number(tnode *list, const char *name) {
  return tree_value_number(tree_find_child(list, name));
}

tnode *tree_path_of(tnode *node) {
  if (!tree_name(node)) return nullptr;
  try {
    std::vector<const char *> ancestors;
    // Gathered from the parent upward and added in reverse below: for c in (a (b (c))) this holds
    // b, a and the result is (c a b). It is filled before path exists, so an exception leaves no
    // list to release.
    for (tnode *up = parent_list(node); up && tree_name(up); up = parent_list(up)) {
      ancestors.push_back(tree_name(up));
    }
    tnode *path = tree_new_list(tree_name(node));
    if (!path) return nullptr;
    for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
      int32_t before = tree_child_count(path);
      // An unchanged child count is the sign that the string was not added; a path with a gap is
      // released rather than returned.
      if (tree_child_count(tree_add_string(path, *it)) == before) {
        obj_release(path);
        return nullptr;
      }
    }
    return path;
  } catch (...) {
    return nullptr;
  }
}

tnode *tree_from_argv(int32_t count, const char *const *values) {
  // A count of 1 yields no list, yet from 2 on the loop still begins with values[0].
  if (count <= 1 || !values) return nullptr;
  tnode *argv = tree_new_list("Argv");
  if (!argv) return nullptr;
  for (int32_t i = 0; i < count; ++i) {
    if (!values[i]) continue;
    int32_t before = tree_child_count(argv);
    if (tree_child_count(tree_add_string(argv, values[i])) == before) {
      obj_release(argv);
      return nullptr;
    }
  }
  return argv;
}
