#include "engine/hss_exec.h"

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/chan_tree.h"
#include "engine/hss_config.h"
#include "engine/hss_impl.h"
#include "engine/hss_subst.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/num.h"
#include "foundation/obj.h"
#include "foundation/owned.h"
#include "foundation/path.h"
#include "foundation/root.h"
#include "foundation/str.h"
#include "foundation/stream.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "foundation/tree_text.h"

namespace {

using hss_impl::owner_of;
using hss_impl::value_text;

constexpr char kVisited[] = "visited";

tnode *log_of(tnode *node) { return files_entry(tree_root(node), "log"); }

bool is_named(tnode *node, const char *name) {
  return tree_name_exact(tree_name(node), name) == 0;
}

// 1 when list holds word among its string values (exact).
bool list_holds(tnode *list, const char *word) {
  tnode *cursor = nullptr;
  for (const char *value = tree_first_string(list, &cursor); value;
       value = tree_next_string(&cursor))
    if (std::strcmp(value, word) == 0) return true;
  return false;
}

// The whole text of the file at path, or false when it cannot be read.
bool read_file_text(const char *path, std::string *text) {
  obj_owned<stream> s(stream_from_file(path));
  if (!s) return false;
  text_owned all(stream_copy_text(s.get()));
  *text = all ? all.get() : "";
  return true;
}

// The first entry name found in list or, failing that, in its owners upwards (ignoring case).
tnode *find_upwards(tnode *list, const char *name) {
  for (tnode *at = list; at; at = owner_of(at))
    if (tnode *found = tree_find_child(at, name)) return found;
  return nullptr;
}

// Cuts text at "[", "]" and ",", dropping empty pieces.
std::vector<std::string> split_command(const std::string &text) {
  std::vector<std::string> pieces;
  std::string piece;
  for (char c : text) {
    if (c == '[' || c == ']' || c == ',') {
      if (!piece.empty()) pieces.push_back(piece);
      piece.clear();
    } else {
      piece += c;
    }
  }
  if (!piece.empty()) pieces.push_back(piece);
  return pieces;
}

// Removes every list named "visited" (exactly) at or below node.
void clear_visited(tnode *node) {
  std::vector<tnode *> pending{node};
  while (!pending.empty()) {
    tnode *list = pending.back();
    pending.pop_back();
    for (tnode *child = tree_head(list); child;) {
      tnode *next = tree_next_sibling(child);
      if (tree_is_list(child)) {
        if (is_named(child, kVisited)) {
          tree_remove(list, child);
        } else {
          pending.push_back(child);
        }
      }
      child = next;
    }
  }
}

// The outermost script node of context: context or its nearest ancestor held by an "hsscmd" list.
tnode *outermost_script(tnode *context) {
  for (tnode *at = context; at; at = owner_of(at))
    if (is_named(owner_of(at), "hsscmd")) return at;
  return nullptr;
}

// A known word: in the root's "commands" or "commandsplus" (exact). The lists are scanned as they
// stand, so that words a deck adds to "commandsplus" at any time count.
bool is_known(tnode *root, const char *word) {
  return list_holds(tree_find_path(root, "commands"), word) ||
         list_holds(tree_find_path(root, "commandsplus"), word);
}

bool is_ignored(tnode *root, const char *word) {
  return list_holds(tree_find_path2(root, "commands", "ignore"), word);
}

// Runs a known word: its arguments evaluated in the outermost script's scope and stored there.
int run_known(tnode *context, const std::string &word, const std::vector<std::string> &args,
              const char *directory) {
  tnode *root = tree_root(context);
  tnode *script = outermost_script(context);
  tnode *scope = script ? tree_get_or_add(script, "params") : nullptr;
  obj_owned<tnode> stored(tree_new_list(word.c_str()));
  if (!stored) return 0;
  for (const std::string &arg : args) {
    char *error = nullptr;
    obj_owned<tnode> value(hss_eval_arg(arg.c_str(), scope, &error));
    if (!value) {
      msg_report(log_of(context), "ABORT", " Unable to process cmd '%s': '%s' error = %s",
                 word.c_str(), arg.c_str(), error ? error : "no value");
      mem_free(error);
      return 0;
    }
    mem_free(error);
    obj_owned<tnode> kept(hss_arg_value(context, word.c_str(), value.get(), directory));
    text_owned text(value_text(kept.get(), root));
    if (text) tree_add_string(stored.get(), text.get());
  }
  if (!scope) return 1;  // issued directly from a deck's script list: nothing keeps it
  while (tnode *old = tree_find_path(scope, word.c_str())) tree_remove(scope, old);
  tree_add_node(scope, stored.release());
  return 1;
}

// 1 when a script enclosing context (up to the "hsscmd" list) runs the file at path.
bool runs_already(tnode *context, const std::string &path, int32_t *depth) {
  *depth = 0;
  for (tnode *at = context; at && !is_named(at, "hsscmd"); at = owner_of(at)) {
    ++*depth;
    const char *running = tree_value_text(tree_find_path(at, kVisited));
    if (running && path == running) return true;
  }
  return false;
}

// Runs the script that word names, from the directory remembered by the caller.
int run_script(tnode *context, const std::string &word, const std::vector<std::string> &args,
               const char *extra) {
  char *dir_part = nullptr;
  char *base = nullptr;
  char *ext = nullptr;
  path_split(word.c_str(), &dir_part, &base, &ext);
  text_owned dir_owned(dir_part), base_owned(base), ext_owned(ext);
  std::string directory = dir_part ? dir_part : "";
  if (directory.empty() && word.find('/') != std::string::npos) directory = "/";
  const std::string file = std::string(base ? base : "") + "." + (ext ? ext : "hss");
  tnode *script = tree_get_or_add(context, file.c_str());
  tnode *params = tree_get_or_add(script, "params");
  if (!script || !params) return 0;
  for (size_t i = 0; i < args.size(); ++i) {
    tnode *entry = tree_get_or_add(params, std::to_string(i + 1).c_str());
    tree_set_value(entry, args[i].c_str());
    tree_get_or_add(entry, "arg");
  }
  const std::string shown = directory.empty() ? file : directory + "/" + file;
  if (tree_find_path(script, kVisited)) {
    msg_report(log_of(context), "ABORT", "circular reference to '%s'", file.c_str());
    return 0;
  }
  tnode *mark = tree_get_or_add(script, kVisited);
  if (!directory.empty() && !path_ensure_dir(directory.c_str())) {
    msg_report(log_of(context), "ABORT", " Unable to open file  '%s'", shown.c_str());
    return 0;
  }
  // The file as it is found from here: a script that runs itself again, directly or through
  // others, would nest without end.
  text_owned here(path_getcwd());
  const std::string full = std::string(here ? here.get() : "") + "/" + file;
  int32_t depth = 0;
  if (runs_already(context, full, &depth) || depth >= kHssMaxScriptDepth) {
    msg_report(log_of(context), "ABORT", "circular reference to '%s'", file.c_str());
    return 0;
  }
  tree_set_value(mark, full.c_str());
  std::string text;
  if (!read_file_text(file.c_str(), &text)) {
    msg_report(log_of(context), "ABORT", " Unable to open file  '%s'", file.c_str());
    return 0;
  }
  if (extra) {
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += extra;
  }
  obj_owned<stream> commands(stream_from_string(text.c_str()));
  if (!commands) return 0;
  while (char *command = hss_next_token(commands.get())) {
    const int ok = hss_exec(script, command, nullptr);
    mem_free(command);
    if (!ok) return 0;
  }
  tree_remove(script, tree_find_path(script, kVisited));
  return 1;
}

// Runs one command from the directory it leaves behind; the caller restores it.
int exec_command(tnode *context, const char *text, const char *extra, const char *directory) {
  std::string command;
  for (const char *at = text; *at; ++at)
    if (*at != '\r') command += *at;
  if (tnode *scope = tree_find_path(context, "params")) {
    int ok = 0;
    text_owned substituted(hss_subst_once(command.c_str(), scope, &ok));
    if (!ok || !substituted) {
      msg_report(log_of(context), "ABORT", "Unable to compile expression '%s'", command.c_str());
      return 0;
    }
    command = substituted.get();
  }
  std::vector<std::string> pieces = split_command(command);
  if (pieces.empty()) return 1;
  const std::string word = pieces.front();
  pieces.erase(pieces.begin());
  tnode *root = tree_root(context);
  if (is_ignored(root, word.c_str())) return 1;
  if (is_known(root, word.c_str())) return run_known(context, word, pieces, directory);
  return run_script(context, word, pieces, extra);
}

// The extra command lines of the nearest "xtracmds" from hsscmd upwards, each with a line feed.
std::string extra_text(tnode *hsscmd, bool *any) {
  *any = false;
  std::string text;
  for (tnode *at = hsscmd; at; at = owner_of(at)) {
    tnode *lines = tree_find_path(at, "xtracmds");
    if (!lines) continue;
    tnode *cursor = nullptr;
    for (const char *line = tree_first_string(lines, &cursor); line;
         line = tree_next_string(&cursor)) {
      text += line;
      text += '\n';
      *any = true;
    }
    break;
  }
  return text;
}

// The "hsscmdfile" script of the deck parameters, unless they hold "hsscmd". 0 after an ABORT.
int script_from_file(tnode *deck, tnode *params) {
  if (tree_find_path(params, "hsscmd")) return 1;
  tnode *file = tree_find_child(params, "hsscmdfile");
  const char *name = tree_value_text(file);
  if (!name) return 1;
  std::string text = name;
  if (tnode *args = tree_find_child(params, "hsscmdfileargs")) {
    text += '[';
    bool first = true;
    tnode *cursor = nullptr;
    for (tnode *entry = tree_first_sublist(args, &cursor); entry;
         entry = tree_next_sublist(&cursor)) {
      const char *value = tree_value_text(entry);
      if (!value) {
        msg_report(log_of(deck), "ABORT", " No value found for '%s->%s'", tree_name(args),
                   tree_name(entry));
        return 0;
      }
      if (!first) text += ',';
      text += value;
      first = false;
    }
    text += ']';
  }
  msg_report(log_of(deck), "INFO", "Creating '%s' hsscmd '%s'", tree_name(deck), text.c_str());
  tree_add_string(tree_get_or_add(params, "hsscmd"), text.c_str());
  return 1;
}

// The deck node's script list: a copy of the parameters' one, and a script text for every script
// entry (a named sub-list, with its "args" when it has them). 0 after an ABORT.
int script_list(tnode *deck, tnode *params) {
  if (tnode *list = tree_find_path(params, "hsscmd")) tree_add_node(deck, tree_copy(list));
  tnode *hsscmd = tree_find_path(deck, "hsscmd");
  if (!hsscmd) return 1;
  std::vector<std::string> texts;
  tnode *cursor = nullptr;
  for (tnode *entry = tree_first_sublist(hsscmd, &cursor); entry;
       entry = tree_next_sublist(&cursor)) {
    std::string text = tree_name(entry);
    if (tnode *args = tree_find_path(entry, "args")) {
      text += '[';
      bool first = true;
      tnode *arg_cursor = nullptr;
      for (tnode *arg = tree_first_sublist(args, &arg_cursor); arg;
           arg = tree_next_sublist(&arg_cursor)) {
        const char *value = tree_value_text(arg);
        if (!value) value = tree_value_text(tree_find_path(arg, "default"));
        if (!value) {
          msg_report(log_of(deck), "ABORT", " Missing command '%s:%s' arguement", tree_name(entry),
                     tree_name(arg));
          return 0;
        }
        if (!first) text += ',';
        text += value;
        first = false;
      }
      text += ']';
    }
    texts.push_back(text);
  }
  for (const std::string &text : texts) tree_add_string(hsscmd, text.c_str());
  return 1;
}

// The deck's baud: "baud" above 0, else 1e-9 / "bitp" above 0; 0 when neither.
double deck_baud(tnode *params) {
  const double baud = tree_value_number(find_upwards(params, "baud"));
  if (std::isfinite(baud) && baud > 0.0) return baud;
  const double bitp = tree_value_number(find_upwards(params, "bitp"));
  if (!std::isfinite(bitp) || !(bitp > 0.0)) return 0.0;
  const double from_bitp = 1e-9 / bitp;
  return std::isfinite(from_bitp) && from_bitp > 0.0 ? from_bitp : 0.0;
}

// One extra command line of a named parameter list; empty when it gives none. false after an
// ABORT.
bool param_line(tnode *deck, tnode *list, std::string *line) {
  line->clear();
  if (str_icmp(tree_name(list), "hssxtracmds") == 0) {
    const char *path = tree_value_text(list);
    if (!path) return true;
    if (!read_file_text(path, line)) {
      msg_report(log_of(deck), "ABORT", " Unable to open file  '%s'", path);
      return false;
    }
    return true;
  }
  std::string values;
  bool any = false;
  tnode *cursor = nullptr;
  for (tnode *value = tree_first_value(list, &cursor); value; value = tree_next_value(&cursor)) {
    if (!tree_string(value)) continue;
    text_owned text(tree_to_line(value));
    if (any) values += ',';
    values += text ? text.get() : "";
    any = true;
  }
  if (any) *line = std::string(tree_name(list)) + "[" + values + "]";
  return true;
}

// Reads one character, skipping a "#" comment up to (not including) its line feed.
int next_char(stream *s) {
  int c = stream_getc(s);
  while (c == '#') {
    do c = stream_getc(s);
    while (c != -1 && c != '\n');
  }
  return c;
}

bool is_blank(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

int hss_process_all(tnode *config) {
  tnode *root = tree_root(config);
  if (!root) return 0;
  hss_process_deck(root);
  if (log_has_abort(root)) return 0;
  tnode *cursor = nullptr;
  for (tnode *source = tree_first_sublist(tree_find_path(root, "sources"), &cursor); source;
       source = tree_next_sublist(&cursor)) {
    hss_process_deck(source);
    if (log_has_abort(root)) return 0;
  }
  return 1;
}

int hss_process_deck(tnode *deck) {
  if (!deck) return 0;
  tnode *params = tree_find_path(deck, "hfg");
  if (params) {
    if (!hss_eval_params(params) || log_has_abort(deck)) return 0;
    if (!script_from_file(deck, params)) return 0;
  }
  if (!script_list(deck, params)) return 0;
  if (!hss_commandsplus(deck)) return 0;
  if (!hss_deck_xtracmds(deck)) return 0;
  tnode *hsscmd = tree_find_path(deck, "hsscmd");
  if (!hsscmd || log_has_abort(deck)) return 0;
  int result = hss_run_cmds(hsscmd);
  if (result == 1 && !log_has_abort(deck) && chan_holds(options_controls(deck), "twopass_eval"))
    result = hss_run_cmds(hsscmd);
  return result;
}

int hss_eval_params(tnode *params) {
  if (!tree_is_list(params) || !tree_name(params)) return 0;
  const std::string name = tree_name(params);
  tree_set_name(params, "params");
  tnode *root = tree_root(params);
  int result = 1;
  std::vector<tnode *> pending{params};
  while (result && !pending.empty()) {
    tnode *list = pending.back();
    pending.pop_back();
    std::vector<tnode *> nested;
    tnode *cursor = nullptr;
    for (tnode *value = tree_first_value(list, &cursor); value;) {
      tnode *next = tree_next_sibling(value);
      if (tree_is_list(value)) {
        if (tree_name(value)) nested.push_back(value);
      } else if (const char *text = tree_string(value)) {
        char *error = nullptr;
        obj_owned<tnode> evaluated(hss_eval_arg(text, params, &error));
        text_owned line(value_text(evaluated.get(), root));
        if (!line || error) {
          msg_report(log_of(params), "ABORT",
                     "Unable to substitute for hfg command '%s' error '%s'", text,
                     error ? error : "");
          mem_free(error);
          result = 0;
          break;
        }
        tnode *replacement = tree_new_string(line.get());
        if (replacement) tree_unlink_replace(list, value, replacement, obj_release);
      }
      value = next;
    }
    // In the order of the text: the first nested list is taken next.
    pending.insert(pending.end(), nested.rbegin(), nested.rend());
  }
  tree_set_name(params, name.c_str());
  return result;
}

int hss_run_cmds(tnode *hsscmd) {
  if (!hsscmd) return 0;
  bool any = false;
  const std::string extra = extra_text(hsscmd, &any);
  clear_visited(hsscmd);
  tnode *cursor = nullptr;
  for (const char *text = tree_first_string(hsscmd, &cursor); text;
       text = tree_next_string(&cursor)) {
    const std::string command = text;
    if (!hss_exec(hsscmd, command.c_str(), any ? extra.c_str() : nullptr) || log_has_abort(hsscmd))
      return 0;
  }
  return 1;
}

int hss_exec(tnode *context, const char *text, const char *extra) {
  if (!context || !text) return 0;
  text_owned remembered(path_getcwd());
  int result = 0;
  try {
    result = exec_command(context, text, extra, remembered.get());
  } catch (...) {
    result = 0;
  }
  if (remembered) {
    text_owned now(path_getcwd());
    if ((!now || std::strcmp(now.get(), remembered.get()) != 0) && chdir(remembered.get()) != 0) {
      msg_report(log_of(context), "ABORT", " unable to change directory '%s'", remembered.get());
      return 0;
    }
  }
  return result;
}

tnode *hss_arg_value(tnode *context, const char *word, tnode *value, const char *directory) {
  if (!value || !word) return nullptr;
  tnode *params = hss_deck_params(context);
  const char *argument = tree_string(value);
  if (argument && !path_is_absolute(argument)) {
    const char *base = tree_value_text(tree_find_child(tree_find_child(params, "valpath"), word));
    if (base) {
      text_owned joined(str_printf("%s/%s", base, argument));
      return joined ? tree_new_string(joined.get()) : nullptr;
    }
  }
  if (tree_find_child(params, word)) return tree_copy(value);
  text_owned text(value_text(value, tree_root(context)));
  if (!text) return tree_copy(value);
  if (str_is_number(text.get())) return tree_copy(value);
  char *ext = nullptr;
  path_split(text.get(), nullptr, nullptr, &ext);
  const bool has_ext = ext != nullptr;
  mem_free(ext);
  if (has_ext && !std::strchr(text.get(), '\n') && !path_is_absolute(text.get()) && directory) {
    text_owned joined(str_printf("%s/%s", directory, text.get()));
    return joined ? tree_new_string(joined.get()) : nullptr;
  }
  return tree_new_string(text.get());
}

char *hss_next_token(stream *s) {
  if (!s) return nullptr;
  int c = next_char(s);
  while (c != -1 && is_blank(c)) c = next_char(s);
  if (c == -1) return nullptr;
  std::string token;
  try {
    while (c != -1 && !is_blank(c)) {
      if (c == '[') {
        int64_t open = 0;
        do {
          if (c == '[') ++open;
          if (c == ']') --open;
          token += static_cast<char>(c);
          if (open == 0) break;
          c = next_char(s);
        } while (c != -1);
        break;
      }
      token += static_cast<char>(c);
      c = next_char(s);
    }
  } catch (...) {
    return nullptr;
  }
  return str_dup(token.c_str());
}

tnode *hss_cmd_value(tnode *deck, const char *word) {
  if (!word) return nullptr;
  for (tnode *node : {deck, tree_root(deck)}) {
    tnode *cursor = nullptr;
    for (tnode *entry = tree_first_sublist(tree_find_path(node, "hsscmd"), &cursor); entry;
         entry = tree_next_sublist(&cursor)) {
      tnode *params = tree_find_path(entry, "params");
      if (!params) continue;
      if (tnode *stored = tree_find_child(params, word)) return stored;
      break;
    }
  }
  return nullptr;
}

int hss_commandsplus(tnode *deck) {
  tnode *params = tree_find_path(deck, "hfg");
  if (!params) return 1;
  tnode *root = tree_root(deck);
  tnode *plus = tree_get_or_add(root, "commandsplus");
  if (const char *path = tree_value_text(tree_find_child(params, "hssxtracmds"))) {
    std::string text;
    if (!read_file_text(path, &text)) {
      msg_report(log_of(deck), "ABORT", " Unable to open file  '%s'", path);
      return 0;
    }
    obj_owned<stream> commands(stream_from_string(text.c_str()));
    while (char *command = hss_next_token(commands.get())) {
      const std::string word(command, std::strcspn(command, "[]"));
      mem_free(command);
      if (!word.empty()) tree_add_string(plus, word.c_str());
    }
  }
  tnode *cursor = nullptr;
  for (tnode *list = tree_first_sublist(params, &cursor); list; list = tree_next_sublist(&cursor))
    tree_add_string(plus, tree_name(list));
  return 1;
}

int hss_deck_xtracmds(tnode *deck) {
  tnode *params = tree_find_path(deck, "hfg");
  tnode *lines = tree_get_or_add(deck, "xtracmds");
  if (!params || !lines) return 1;
  tnode *log = log_of(deck);
  const char *deck_name = tree_name(deck);
  const double baud = deck_baud(params);
  if (baud > 0.0) {
    text_owned text(str_printf(precision_format(deck), baud));
    if (text) {
      msg_report(log, "INFO", " Setting baud to '%s' for '%s'", text.get(), deck_name);
      tree_add_string(lines, (std::string("baud[") + text.get() + "]").c_str());
    }
  }
  for (const char *name : {"txpow", "vtt", "vtr"}) {
    const char *value = tree_value_text(find_upwards(params, name));
    if (!value) continue;
    msg_report(log, "INFO", " Setting '%s' to '%s' for '%s'", name, value, deck_name);
    tree_add_string(lines, (std::string(name) + "[" + value + "]").c_str());
  }
  tnode *cursor = nullptr;
  for (tnode *list = tree_first_sublist(params, &cursor); list; list = tree_next_sublist(&cursor)) {
    std::string line;
    if (!param_line(deck, list, &line)) return 0;
    if (line.empty()) continue;
    msg_report(log, "INFO", " Setting xtra command '%s' for '%s'", line.c_str(), deck_name);
    tree_add_string(lines, line.c_str());
  }
  return 1;
}
