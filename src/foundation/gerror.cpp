#include "foundation/gerror.h"

#include <charconv>
#include <cstdarg>
#include <ctime>
#include <mutex>

#include "foundation/str.h"
#include "foundation/tree_find.h"

namespace {

// The one process-wide table, and the lock that every change of it (and of the pointer) holds:
// hosts drive separate instances from separate threads, and all of them report here.
std::mutex g_lock;
tnode *g_table = nullptr;

constexpr char kProcessTable[] = "process_table";

// A registration of process_table holding object as its first child, or NULL.
tnode *registration_of(tnode *process_table, void *object) {
  for (tnode *entry = tree_next_sibling(tree_head(process_table)); entry;
       entry = tree_next_sibling(entry)) {
    if (tree_is_list(entry) && tree_userdata(tree_head(entry)) == object) return entry;
  }
  return nullptr;
}

int registration_count(tnode *process_table) {
  int count = 0;
  for (tnode *entry = tree_next_sibling(tree_head(process_table)); entry;
       entry = tree_next_sibling(entry)) {
    if (tree_is_list(entry)) ++count;
  }
  return count;
}

// Appends node to list; releases it and answers false when it cannot go in.
bool append(tnode *list, tnode *node) {
  if (!node) return false;
  if (!tree_insert_node(list, node)) {
    obj_release(node);
    return false;
  }
  return true;
}

int visit_list(tnode *list, void *) {
  tnode *cursor = nullptr;
  for (const char *text = tree_first_string(list, &cursor); text; text = tree_next_string(&cursor)) {
    is_negation_mark(text);
  }
  return 1;
}

// The table, made when there is none; the caller holds g_lock.
tnode *table_locked() {
  if (!g_table) g_table = tree_new_list("gerror");
  return g_table;
}

}  // namespace

tnode **gerror_table() {
  std::lock_guard<std::mutex> hold(g_lock);
  table_locked();
  return &g_table;
}

tnode *gerror_get() {
  std::lock_guard<std::mutex> hold(g_lock);
  return table_locked();
}

int gerror_add(const char *source, const char *level, const char *format, ...) {
  if (text_is_empty(source) || text_is_empty(level)) return 0;
  char second[24];
  *std::to_chars(second, second + sizeof second - 1, static_cast<long>(std::time(nullptr))).ptr = '\0';
  // The text is made before the lock is taken, so that reporters hold it only while filing.
  char *text = nullptr;
  if (format) {
    va_list args;
    va_start(args, format);
    text = str_vprintf(format, args);
    va_end(args);
    if (!text) return 0;
  }
  int ok = 0;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    tnode *messages = tree_get_or_add(
        tree_get_or_add(tree_get_or_add(table_locked(), level), source), second);
    if (messages) {
      if (text) tree_add_string(messages, text);
      ok = 1;
    }
  }
  mem_free(text);
  return ok;
}

tnode *gerror_level(const char *level) {
  std::lock_guard<std::mutex> hold(g_lock);
  return tree_find_path(g_table, level);
}

tnode *gerror_abort() { return gerror_level("ABORT"); }

int gerror_register(void *object, const char *name, FILE *file) {
  if (!object) return 0;
  std::lock_guard<std::mutex> hold(g_lock);
  tnode *process_table = tree_get_or_add(table_locked(), kProcessTable);
  if (!process_table) return 0;
  tnode *entry = tree_add_userdata(nullptr, object, nullptr);
  if (tree_child_count(entry) != 1) {
    obj_release(entry);
    return 0;
  }
  if (name) tree_add_string(entry, name);
  if (file) {
    tnode *log = tree_new_list("log");
    if (log) tree_add_userdata(log, file, nullptr);
    if (tree_child_count(log) != 2) {
      obj_release(log);
      obj_release(entry);
      return 0;
    }
    if (!append(entry, log)) {
      obj_release(entry);
      return 0;
    }
  }
  return append(process_table, entry) ? 1 : 0;
}

void gerror_release(void *object) {
  std::lock_guard<std::mutex> hold(g_lock);
  tnode *process_table = tree_find_path(g_table, kProcessTable);
  if (object) {
    if (tnode *entry = registration_of(process_table, object)) tree_remove(process_table, entry);
  }
  if (registration_count(process_table) > 0) return;
  obj_release(g_table);
  g_table = nullptr;
}

int is_negation_mark(const char *) { return 0; }

tnode *tree_wrap_negations(tnode *tree) {
  // The expression compiler calls this pass; as no text is a negation mark it only visits.
  tree_visitor visitor{visit_list, nullptr, nullptr, nullptr};
  tree_walk(tree, &visitor);
  return tree;
}
