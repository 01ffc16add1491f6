#include "engine/hss_ckt.h"

#include <cstdio>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "engine/hss_config.h"
#include "engine/hss_exec.h"
#include "engine/hss_subst.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/obj.h"
#include "foundation/owned.h"
#include "foundation/root.h"
#include "foundation/str.h"
#include "foundation/stream.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"

namespace {

constexpr char kModified[] = "modified";

tnode *log_of(tnode *node) { return files_entry(tree_root(node), "log"); }

// The words of a line: separated by blanks, tabs, line ends, "[" and "]".
std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> words;
  constexpr std::string_view kSeparators = " \t\r\n[]";
  size_t at = text.find_first_not_of(kSeparators);
  while (at != std::string_view::npos) {
    size_t end = text.find_first_of(kSeparators, at);
    if (end == std::string_view::npos) end = text.size();
    words.push_back(text.substr(at, end - at));
    at = text.find_first_not_of(kSeparators, end);
  }
  return words;
}

// 1 when the marker's words occur as consecutive words of line (exact comparison).
bool holds_marker(std::string_view line, const std::vector<std::string_view> &marker) {
  if (marker.empty()) return false;
  const std::vector<std::string_view> words = words_of(line);
  for (size_t i = 0; i + marker.size() <= words.size(); ++i) {
    size_t j = 0;
    while (j < marker.size() && words[i + j] == marker[j]) ++j;
    if (j == marker.size()) return true;
  }
  return false;
}

// The lines of text, cut at line feeds (the texts hold no carriage returns).
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string without_cr(const char *text) {
  std::string out;
  for (const char *at = text; *at; ++at)
    if (*at != '\r') out += *at;
  return out;
}

// The whole text of the file at path without carriage returns; false when it cannot be read.
bool read_text(const char *path, std::string *text) {
  obj_owned<stream> s(stream_from_file(path));
  if (!s) return false;
  text_owned all(stream_copy_text(s.get()));
  *text = all ? without_cr(all.get()) : "";
  return true;
}

// Writes text as the whole file at path; false when it cannot be opened or written.
bool write_text(const char *path, const std::string &text) {
  FILE *file = std::fopen(path, "w");
  if (!file) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  return std::fclose(file) == 0 && written;
}

// The scope of a deck's templates: the "params" of its first script run, as `hss_cmd_value`
// searches it first.
tnode *first_script_params(tnode *deck) {
  tnode *cursor = nullptr;
  for (tnode *entry = tree_first_sublist(tree_find_path(deck, "hsscmd"), &cursor); entry;
       entry = tree_next_sublist(&cursor))
    if (tnode *params = tree_find_path(entry, "params")) return params;
  return nullptr;
}

// The deck's circuit list, made from its stored template commands when it has none.
tnode *circuit_list(tnode *deck) {
  if (tnode *ckts = tree_find_path(deck, "ckts")) return ckts;
  tnode *ckts = nullptr;
  const char *const pairs[][2] = {{"icckttmpl", "icckt"}, {"pkgckttmpl", "pkgckt"}};
  for (const auto &pair : pairs) {
    const char *templ = tree_value_text(hss_cmd_value(deck, pair[0]));
    if (!templ) continue;
    if (!ckts) ckts = tree_get_or_add(deck, "ckts");
    tnode *entry = tree_new_list(templ);
    if (!entry) continue;
    if (const char *instance = tree_value_text(hss_cmd_value(deck, pair[1])))
      tree_add_string(entry, instance);
    tree_add_node(ckts, entry);
  }
  return ckts;
}

// The template's lines without empty lines and without its marker region, each ended by "\n".
std::string template_part(std::string_view text, const std::vector<std::string_view> &begin,
                          const std::vector<std::string_view> &end) {
  std::string part;
  bool in_region = false;
  for (std::string_view line : lines_of(text)) {
    if (line.empty()) continue;
    if (in_region) {
      if (holds_marker(line, end)) in_region = false;
      continue;
    }
    if (holds_marker(line, begin)) {
      in_region = !holds_marker(line, end);
      continue;
    }
    part.append(line).append("\n");
  }
  return part;
}

// The user region of the existing instance: its begin line up to its end line, each with "\n",
// and one more "\n"; empty when there is no begin line.
std::string user_region(std::string_view text, const std::vector<std::string_view> &begin,
                        const std::vector<std::string_view> &end) {
  std::string region;
  bool in_region = false;
  for (std::string_view line : lines_of(text)) {
    if (!in_region) {
      if (!holds_marker(line, begin)) continue;
      in_region = true;
      region.append(line).append("\n");
      if (holds_marker(line, end)) break;
      continue;
    }
    region.append(line).append("\n");
    if (holds_marker(line, end)) break;
  }
  if (in_region) region += "\n";
  return region;
}

// The template part read as netlist cards, with the region after the first ".subckt" card.
bool with_region(const std::string &part, const std::string &region, std::string *out) {
  obj_owned<stream> cards(stream_from_string(part.c_str()));
  if (!cards) return false;
  bool placed = false;
  for (;;) {
    char *card = nullptr;
    const int last = stream_read_card(cards.get(), &card);
    text_owned owned(card);
    if (owned) {
      out->append(owned.get()).append("\n");
      if (!placed && str_icmp_n(owned.get(), ".subckt", 7) == 0) {
        placed = true;
        out->append("\n").append(region).append("\n");
      }
    }
    if (last <= 0) break;
  }
  return true;
}

// One circuit entry: 1 when done (written or left), 0 after an ABORT.
int write_instance(tnode *deck, tnode *entry, tnode *scope) {
  tnode *log = log_of(deck);
  const char *templ = tree_name(entry);
  std::string template_text;
  int ok = 0;
  text_owned substituted;
  if (read_text(templ, &template_text))
    substituted.reset(hss_subst_term(template_text.c_str(), scope, &ok));
  if (!ok || !substituted) {
    msg_report(log, "ABORT", "Unable to compile template ckt file '%s'", templ);
    msg_report(log, "ABORT", " Unable to open template ckt '%s'", templ);
    return 0;
  }
  const char *instance = tree_value_text(entry);
  if (!instance) {
    tree_remove(entry, tree_find_path(entry, kModified));
    return 1;
  }
  std::string old_text;
  const bool exists = read_text(instance, &old_text);
  text_owned merged(hss_ckt_merge(exists ? old_text.c_str() : nullptr, substituted.get(),
                                  kHssCktBegin, kHssCktEnd));
  if (!merged) return 0;
  if (exists && str_icmp(merged.get(), old_text.c_str()) == 0) {
    tree_remove(entry, tree_find_path(entry, kModified));
    return 1;
  }
  if (!write_text(instance, merged.get())) {
    msg_report(log, "ABORT", " Unable to open  ckt file '%s'", instance);
    return 0;
  }
  msg_report(log, "INFO", " creating circuit instance %s->%s", templ, instance);
  tree_get_or_add(entry, kModified);
  return 1;
}

}  // namespace

char *hss_ckt_merge(const char *old_text, const char *new_text, const char *begin,
                    const char *end) {
  if (!new_text || !begin || !end) return nullptr;
  try {
    const std::vector<std::string_view> begin_words = words_of(begin);
    const std::vector<std::string_view> end_words = words_of(end);
    const std::string part = template_part(new_text, begin_words, end_words);
    const std::string region =
        old_text ? user_region(old_text, begin_words, end_words) : std::string();
    if (region.empty()) return str_dup(part.c_str());
    std::string out;
    if (!with_region(part, region, &out)) return nullptr;
    return str_dup(out.c_str());
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

int hss_templates(tnode *deck) {
  if (!deck) return 0;
  tnode *ckts = circuit_list(deck);
  if (!ckts) return 1;
  tnode *scope = first_script_params(deck);
  try {
    tnode *cursor = nullptr;
    for (tnode *entry = tree_first_sublist(ckts, &cursor); entry;
         entry = tree_next_sublist(&cursor))
      if (!write_instance(deck, entry, scope)) return 0;
  } catch (const std::bad_alloc &) {
    return 0;
  }
  return 1;
}

int hss_templates_all(tnode *node) {
  tnode *root = tree_root(node);
  if (!root) return 0;
  hss_templates(root);
  tnode *cursor = nullptr;
  for (tnode *source = tree_first_sublist(tree_find_path(root, "sources"), &cursor); source;
       source = tree_next_sublist(&cursor))
    hss_templates(source);
  return 1;
}
