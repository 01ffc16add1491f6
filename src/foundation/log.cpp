/*
 * Turns a formatted message into an entry of the log tree and a line of the log file. Text flows
 * from msg_report to msg_record_and_write, which has msg_record keep it in the tree and then
 * writes the line itself. The copying functions feed msg_report again, so copied texts meet the
 * same limits as new ones. Functions that take a node reach the log through root_log. Setting
 * aborts aside and putting them back form a pair that must work on the same log.
 */
#include "foundation/log.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "foundation/files.h"
#include "foundation/str.h"
#include "foundation/tree_find.h"

namespace {

constexpr char kErrorList[] = "error";
constexpr char kNoFileOutput[] = "nofileoutput";

// The root's log entry of node.
tnode *root_log(void *node) { return files_entry(node, "log"); }

// The text values of list followed each by a line feed, appended to out; false when there is none.
bool append_lines(tnode *list, std::string &out) {
  // A separate flag is needed because out may already hold text: log_warn_info_text appends the
  // INFO block to the string that holds the warnings.
  bool any = false;
  tnode *cursor = nullptr;
  for (const char *text = tree_first_string(list, &cursor); text;
       text = tree_next_string(&cursor)) {
    out += text;
    out += '\n';
    any = true;
  }
  return any;
}

}  // namespace

// --- reporting ---

int msg_report(tnode *L, const char *category, const char *format, ...) {
  if (!L || !format) return 0;
  va_list args;
  va_start(args, format);
  char *text = str_vprintf(format, args);
  va_end(args);
  if (!text) return 0;
  int result = msg_record_and_write(L, category, text);
  mem_free(text);
  return result;
}

int msg_record_and_write(tnode *L, const char *category, const char *text) {
  if (!L) return 0;
  tnode *recorded = msg_record(L, category, text);
  // Tested after recording, so the message reaches the tree even without file output. The result
  // is 1 here even when msg_record refused the text.
  if (tree_find_path(L, kNoFileOutput)) return 1;
  FILE *file = file_fp(L);
  if (!file) return 0;
  if (!recorded && !text) return 0;
  // The prefix is the name of the list, so category "warning" with text "low" gives "WARNING:
  // low". When nothing was recorded the text stands alone on its line.
  if (recorded) std::fprintf(file, "%s: ", tree_name(recorded));
  if (text) std::fputs(text, file);
  std::fputc('\n', file);
  std::fflush(file);
  return 1;
}

tnode *msg_record(tnode *L, const char *category, const char *text) {
  tnode *error = tree_get_or_add(L, kErrorList);
  if (!error || tree_find_path(error, "TERMN") || !category) return nullptr;
  // Upper-casing works in place and needs a private copy. Names are matched exactly, so this step
  // is what makes "warning" and "WARNING" share one list.
  char *upper = str_dup(category);
  if (!upper) return nullptr;
  str_upper(upper);
  tnode *list = tree_get_or_add(error, upper);
  mem_free(upper);
  // A full list drops the text but is still returned, which keeps the category prefix on the line
  // in the file.
  if (list && tree_value_count(list) < kLogMaxKept) tree_add_string(list, text);
  return list;
}

void log_set_nofileoutput(tnode *L) { tree_get_or_add(L, kNoFileOutput); }

void log_clear_nofileoutput(tnode *L) {
  if (tnode *marker = tree_find_path(L, kNoFileOutput)) tree_remove(L, marker);
}

// --- error nodes ---

tnode *error_node(tnode *L) { return tree_find_path(L, kErrorList); }

// Even a query through here, such as log_has_abort, adds an empty error entry to a log that has
// none. Where the tree must stay unchanged, go through error_node and tree_find_path as
// log_abort_count does.
tnode *error_category_node(tnode *L, const char *category) {
  return tree_find_path(tree_get_or_add(L, kErrorList), category);
}

tnode *error_abort_node(tnode *L) { return error_category_node(L, "ABORT"); }
tnode *error_termn_node(tnode *L) { return error_category_node(L, "TERMN"); }

int error_copy_to(tnode *target, tnode *error, const char *category) {
  if (!target) return 0;
  try {
    // Taken first, so that copying a log into itself cannot feed its own loop.
    std::vector<std::pair<std::string, std::string>> messages;
    tnode *cursor = nullptr;
    for (tnode *list = tree_first_sublist(error, &cursor); list;
         list = tree_next_sublist(&cursor)) {
      // The result is that of a comparison: 0 means the names are equal.
      if (category && tree_name_exact(tree_name(list), category) != 0) continue;
      tnode *text_cursor = nullptr;
      for (const char *text = tree_first_string(list, &text_cursor); text;
           text = tree_next_string(&text_cursor)) {
        messages.emplace_back(tree_name(list), text);
      }
    }
    // Passing the text through "%s" keeps a percent sign in it from being read as a conversion.
    // The results are ignored, so a return of 1 does not mean that target kept every text.
    for (const auto &[name, text] : messages) msg_report(target, name.c_str(), "%s", text.c_str());
    return 1;
  } catch (...) {
    return 0;
  }
}

int error_copy_from(tnode *source, tnode *target) {
  if (!source || !target) return 0;
  return error_copy_to(target, error_node(source), nullptr);
}

// --- the root's log ---

int log_has_abort(void *node) { return error_abort_node(root_log(node)) ? 1 : 0; }

int32_t log_abort_count(void *node) {
  return tree_value_count(tree_find_path(error_node(root_log(node)), "ABORT"));
}

tnode *log_abort_set_aside(void *node) {
  tnode *error = error_node(root_log(node));
  tnode *aborts = tree_find_path(error, "ABORT");
  // Replacing the list by nothing unlinks it without releasing it, so the returned pointer stays
  // valid.
  if (aborts) tree_replace(error, aborts, nullptr);
  return aborts;
}

void log_abort_put_back(void *node, tnode *aside) {
  if (!aside) return;
  tnode *error = tree_get_or_add(root_log(node), kErrorList);
  if (!error) {
    obj_release(aside);
    return;
  }
  tnode *recorded = tree_find_path(error, "ABORT");
  if (!recorded) {
    tree_add_node(error, aside);
    return;
  }
  tnode *cursor = nullptr;
  // Newer texts join aside only until it is full: with 9998 set aside and 5 recorded since, the
  // first two are taken and the other three are dropped.
  for (const char *text = tree_first_string(recorded, &cursor);
       text && tree_value_count(aside) < kLogMaxKept; text = tree_next_string(&cursor))
    tree_add_string(aside, text);
  // The earlier texts lead, in the place of the list recorded meanwhile.
  tree_unlink_replace(error, recorded, aside, obj_release);
}

tnode *log_info_node(void *node) { return error_category_node(root_log(node), "INFO"); }
tnode *log_warning_node(void *node) { return error_category_node(root_log(node), "WARNING"); }

char *log_messages(void *node, const char *category) {
  try {
    std::string text;
    // The category is not upper-cased here, while msg_record stores upper-cased names, so
    // "warning" finds nothing.
    if (!append_lines(tree_find_path2(root_log(node), kErrorList, category), text)) return nullptr;
    return str_dup(text.c_str());
  } catch (...) {
    return nullptr;
  }
}

char *log_warn_info_text(void *node) {
  try {
    std::string text;
    tnode *error = tree_find_path(root_log(node), kErrorList);
    if (append_lines(tree_find_path(error, "WARNING"), text)) text += '\n';
    if (append_lines(tree_find_path(error, "INFO"), text)) text += '\n';
    return text.empty() ? nullptr : str_dup(text.c_str());
  } catch (...) {
    return nullptr;
  }
}
