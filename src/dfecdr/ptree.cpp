/*
 * Turns parenthesised text into a linked tree of lists and atoms, and edits, searches and frees
 * such trees. Both parsers run parse_top, which opens the first list, and then parse_content,
 * which fills it; they differ in the source object and the token reader handed in. Token readers
 * collect characters through sbuf_putc, and the finished text passes to a node that owns it from
 * then on. Parent pointers also steer control: parsing climbs them at a closing parenthesis and
 * freeing climbs them from an emptied list, so neither recurses. Making a node records its parent,
 * but only ptree_add_child links and counts it.
 */
#include "dfecdr/ptree.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

constexpr const char *kBlanks = " \t\r\n";
constexpr const char *kStringComments = ";|";

// NUL has to be excluded by hand, because strchr also finds the terminator of set; without the
// first test, skipping blanks would run past the end of a string.
bool in_set(char c, const char *set) { return c != '\0' && set != nullptr && std::strchr(set, c) != nullptr; }

bool is_named_list(const ptree_node *node) {
  return node != nullptr && node->text == nullptr && node->payload == nullptr &&
         node->first_child != nullptr && node->first_child->text != nullptr;
}

// A text atom that takes over an allocated text; frees the text when the node cannot be made.
ptree_node *new_text_owning(char *text, ptree_node *parent) {
  // The zero fill leaves the sibling links NULL, so the new atom knows its parent but is not yet
  // among its children.
  auto *node = static_cast<ptree_node *>(std::calloc(1, sizeof(ptree_node)));
  if (node == nullptr) {
    std::free(text);
    return nullptr;
  }
  node->text = text;
  node->parent = parent;
  return node;
}

void free_one(ptree_node *node) {
  // Children are not looked at here; ptree_free_node detaches them first, or they would be lost
  // with the node.
  std::free(node->text);
  if (node->payload != nullptr && node->payload_free != nullptr) node->payload_free(node->payload);
  std::free(node);
}

// Reads characters through a source with get() / unget(), shared by the string and file parsers
// so that both follow one scheme: '(' opens a list, ')' closes it, anything else is a token.
struct StringSource {
  const char *p;
  // The cast keeps bytes from 0x80 up positive, so none can be mistaken for EOF. At the terminator
  // p stays put, and further calls keep answering EOF.
  int get() { return *p != '\0' ? static_cast<unsigned char>(*p++) : EOF; }
  // Valid only straight after a get() that returned a character, since EOF did not advance p.
  void unget() { --p; }
};

// The token reader reads fp directly and leaves last stale, so unget() may only follow a get() of
// this source.
struct FileSource {
  FILE *fp;
  int last = EOF;
  int get() { return last = std::fgetc(fp); }
  void unget() {
    if (last != EOF) std::ungetc(last, fp);
  }
};

// Parses the content of list up to its closing ')' or the end; nested lists are followed with an
// explicit current-list pointer, so that deep nesting costs memory, not stack. Returns false on
// allocation failure.
template <typename Source, typename Token>
bool parse_content(ptree_node *list, Source &src, const char *blanks, Token read_token) {
  // For "(a (b 1))" parse_top has taken the first parenthesis: a joins list, the second
  // parenthesis makes a child current, b and 1 join that child, the next ')' climbs back to list
  // and the last one ends the call.
  ptree_node *current = list;
  for (int c = src.get(); c != EOF; c = src.get()) {
    const char ch = static_cast<char>(c);
    if (in_set(ch, blanks)) continue;
    if (ch == '(') {
      ptree_node *child = ptree_new();
      if (child == nullptr) return false;
      ptree_add_child(child, current);
      current = child;
    } else if (ch == ')') {
      // Testing before climbing keeps current from rising above list into a tree the caller may
      // have around it.
      if (current == list) return true;
      current = current->parent;
    } else {
      // The character goes back because it may be a quote or a comment sign, which only the token
      // reader interprets.
      src.unget();
      char *token = read_token(src);
      // An empty pair of quotes, or a comment followed by a blank, gives no token. Its characters
      // are consumed all the same, so the loop moves on without adding an atom.
      if (token != nullptr) {
        ptree_node *atom = new_text_owning(token, current);
        if (atom == nullptr) return false;
        ptree_add_child(atom, current);
      }
    }
  }
  // Running out of input counts as success, so "(a (b 1" gives the same tree as "(a (b 1))".
  return true;
}

// Top level of either parser: blanks are skipped, the first '(' starts the list that is returned;
// anything else before it makes the parse fail.
template <typename Source, typename Token>
ptree_node *parse_top(Source &src, const char *blanks, Token read_token, bool keep_partial) {
  for (int c = src.get(); c != EOF; c = src.get()) {
    const char ch = static_cast<char>(c);
    if (in_set(ch, blanks)) continue;
    if (ch != '(') return nullptr;
    ptree_node *list = ptree_new();
    if (list == nullptr) return nullptr;
    // After an allocation failure the string parser discards what it has built, while the file
    // parser returns the list as far as it got.
    if (!parse_content(list, src, blanks, read_token) && !keep_partial) {
      ptree_destroy(list);
      return nullptr;
    }
    return list;
  }
  return nullptr;
}

}  // namespace

ptree_node *ptree_new() { return static_cast<ptree_node *>(std::calloc(1, sizeof(ptree_node))); }

ptree_node *ptree_new_text(const char *text, ptree_node *parent) {
  if (text == nullptr) return nullptr;
  const size_t n = std::strlen(text) + 1;
  auto *copy = static_cast<char *>(std::malloc(n));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text, n);
  return new_text_owning(copy, parent);
}

ptree_node *ptree_new_payload(void *payload, ptree_node *parent, void (*free_fn)(void *)) {
  if (payload == nullptr) return nullptr;
  ptree_node *node = ptree_new();
  if (node == nullptr) return nullptr;
  node->payload = payload;
  node->payload_free = free_fn;
  node->parent = parent;
  return node;
}

void ptree_add_child(ptree_node *child, ptree_node *list) {
  if (child == nullptr || list == nullptr) return;
  // The sibling pointers are overwritten without unhooking child from a former list, so it must
  // not be linked anywhere when it comes in.
  child->parent = list;
  child->next = nullptr;
  child->prev = list->last_child;
  if (list->last_child != nullptr) list->last_child->next = child;
  else list->first_child = child;
  list->last_child = child;
  ++list->child_count;
}

ptree_node *ptree_append(ptree_node *list, void *payload, void (*free_fn)(void *)) {
  if (list == nullptr || payload == nullptr) return list;
  // When no node can be made, the payload is not freed and stays with the caller.
  ptree_node *node = ptree_new_payload(payload, list, free_fn);
  if (node != nullptr) ptree_add_child(node, list);
  return list;
}

int ptree_append_int(ptree_node *list, int64_t value) {
  if (list == nullptr) return 0;
  auto *copy = static_cast<int64_t *>(std::malloc(sizeof(int64_t)));
  if (copy == nullptr) return 0;
  *copy = value;
  // ptree_append returns list in either case, so the count is the only sign of success. If it has
  // not moved, no node owns copy and it is freed here.
  const int32_t before = list->child_count;
  ptree_append(list, copy, std::free);
  if (list->child_count != before) return 1;
  std::free(copy);
  return 0;
}

int64_t ptree_int(const ptree_node *node) {
  const auto *value = static_cast<const int64_t *>(ptree_payload(node));
  return value != nullptr ? *value : 0;
}

void ptree_remove_before(ptree_node *list, const ptree_node *node) {
  // The loop ends when node has become the first child, so node must really be linked in list and
  // not merely name it as parent.
  if (list == nullptr || node == nullptr || node->parent != list) return;
  while (list->first_child != node) ptree_remove(list->first_child);
}

void ptree_remove(ptree_node *node) {
  if (node == nullptr) return;
  ptree_node *parent = node->parent;
  if (parent != nullptr) {
    // A missing neighbour means that node stood at that end of the list, so the end pointer of the
    // parent moves instead.
    if (node->prev != nullptr) node->prev->next = node->next;
    else parent->first_child = node->next;
    if (node->next != nullptr) node->next->prev = node->prev;
    else parent->last_child = node->prev;
    --parent->child_count;
  }
  node->parent = node->next = node->prev = nullptr;
  ptree_free_node(node);
}

void ptree_free_node(ptree_node *node) {
  // Depth-first without recursion: children are detached from their list one by one, each
  // remembering the list to return to in its parent pointer.
  ptree_node *current = node;
  // For a list holding the atom a and a list with the atom b, the order of freeing is a, b, inner
  // list, outer list. Each list is visited again after each child until none is left.
  while (current != nullptr) {
    ptree_node *child = current->first_child;
    if (child != nullptr) {
      current->first_child = child->next;
      child->parent = current;
      current = child;
      continue;
    }
    // The test against node ends the climb where it began, so a parent that node still points to
    // is not freed along with it.
    ptree_node *up = current == node ? nullptr : current->parent;
    free_one(current);
    current = up;
  }
}

ptree_node *ptree_root(ptree_node *node) {
  if (node == nullptr) return nullptr;
  while (node->parent != nullptr) node = node->parent;
  return node;
}

void ptree_destroy(ptree_node *node) { ptree_free_node(ptree_root(node)); }

ptree_node *ptree_next(const ptree_node *node) { return node ? node->next : nullptr; }
ptree_node *ptree_prev(const ptree_node *node) { return node ? node->prev : nullptr; }
ptree_node *ptree_first_child(const ptree_node *node) { return node ? node->first_child : nullptr; }
ptree_node *ptree_last_child(const ptree_node *node) { return node ? node->last_child : nullptr; }
const char *ptree_text(const ptree_node *node) { return node ? node->text : nullptr; }
void *ptree_payload(const ptree_node *node) { return node ? node->payload : nullptr; }

int32_t ptree_value_count(const ptree_node *node) {
  if (node == nullptr || node->text != nullptr || node->child_count <= 0) return 0;
  return node->child_count - 1;
}

ptree_node *ptree_first_named(const ptree_node *list) {
  if (list == nullptr) return nullptr;
  for (ptree_node *c = list->first_child; c != nullptr; c = c->next)
    if (is_named_list(c)) return c;
  return nullptr;
}

ptree_node *ptree_next_named(const ptree_node *node) {
  if (node == nullptr) return nullptr;
  for (ptree_node *c = node->next; c != nullptr; c = c->next)
    if (is_named_list(c)) return c;
  return nullptr;
}

ptree_node *ptree_find(const ptree_node *list, const char *name) {
  if (list == nullptr || name == nullptr) return nullptr;
  // The match is case-sensitive and the first one wins; later lists of the same name can be
  // reached with ptree_next_named from the result.
  for (ptree_node *c = ptree_first_named(list); c != nullptr; c = ptree_next_named(c))
    if (std::strcmp(c->first_child->text, name) == 0) return c;
  return nullptr;
}

const char *ptree_name(const ptree_node *node) {
  if (node == nullptr || node->first_child == nullptr) return nullptr;
  return node->first_child->text;
}

const char *ptree_value(const ptree_node *node) {
  if (!is_named_list(node)) return nullptr;
  const ptree_node *second = node->first_child->next;
  return second != nullptr ? second->text : nullptr;
}

char *ptree_text_token(const char **cursor, const char *blanks, const char *comments) {
  if (cursor == nullptr || *cursor == nullptr) return nullptr;
  const char *p = *cursor;
  while (in_set(*p, blanks)) ++p;
  char *buffer = nullptr;
  int32_t capacity = 0;
  int32_t length = 0;
  while (*p != '\0') {
    const char c = *p;
    // The blank that ends a token is consumed, whereas a parenthesis is left at the cursor,
    // because parse_content needs it to open or close a list.
    if (in_set(c, blanks)) {
      ++p;
      break;
    }
    if (c == '(' || c == ')') break;
    ++p;
    if (in_set(c, comments)) {
      // The rest of the line is dropped with its line end; the token goes on after it, so that a
      // comment inside a token joins its two halves.
      while (*p != '\0' && *p != '\n' && *p != '\r') ++p;
      if (*p != '\0') ++p;
    } else if (c == '"') {
      while (*p != '\0' && *p != '"') buffer = sbuf_putc(buffer, &capacity, &length, *p++);
      // Text behind the closing quote still belongs to the token, so "a"b reads as ab. Without a
      // closing quote the token runs to the end of the string.
      if (*p == '"') ++p;
    } else {
      buffer = sbuf_putc(buffer, &capacity, &length, c);
    }
  }
  *cursor = p;
  if (length == 0) {
    std::free(buffer);
    return nullptr;
  }
  return sbuf_putc(buffer, &capacity, &length, '\0');
}

ptree_node *ptree_parse_text(ptree_node *parent, const char **cursor, const char *blanks,
                             const char *comments) {
  if (cursor == nullptr || *cursor == nullptr) return nullptr;
  StringSource src{*cursor};
  // The reader advances the source's own pointer, so parsing resumes right behind the token and
  // the caller's cursor can be set from it, after a failure too.
  auto read_token = [&](StringSource &s) { return ptree_text_token(&s.p, blanks, comments); };
  ptree_node *result = nullptr;
  if (parent == nullptr) result = parse_top(src, blanks, read_token, false);
  else if (parse_content(parent, src, blanks, read_token)) result = parent;
  *cursor = src.p;
  return result;
}

ptree_node *ptree_parse(const char *text) {
  if (text == nullptr) return nullptr;
  return ptree_parse_text(nullptr, &text, kBlanks, kStringComments);
}

char *ptree_read_token(FILE *fp, const char *blanks) {
  if (fp == nullptr) return nullptr;
  int c = std::fgetc(fp);
  while (c != EOF && in_set(static_cast<char>(c), blanks)) c = std::fgetc(fp);
  char *buffer = nullptr;
  int32_t capacity = 0;
  int32_t length = 0;
  for (; c != EOF; c = std::fgetc(fp)) {
    const char ch = static_cast<char>(c);
    if (in_set(ch, blanks)) break;
    if (ch == '(' || ch == ')') {
      // The standard guarantees one pushed-back character, which is enough here: the next read is
      // the get() in parse_content that acts on the parenthesis.
      std::ungetc(c, fp);
      break;
    }
    if (ch == ';') {
      // The line end goes with the comment, so ab;x followed by cd on the next line reads as the
      // single token abcd.
      while ((c = std::fgetc(fp)) != EOF && c != '\n') {
      }
      if (c == EOF) break;
    } else if (ch == '"') {
      while ((c = std::fgetc(fp)) != EOF && c != '"')
        buffer = sbuf_putc(buffer, &capacity, &length, static_cast<char>(c));
      if (c == EOF) break;
    } else {
      buffer = sbuf_putc(buffer, &capacity, &length, ch);
    }
  }
  // The builder may hold NUL bytes read from the file; the token ends at the first of them.
  if (buffer == nullptr || buffer[0] == '\0') {
    std::free(buffer);
    return nullptr;
  }
  buffer = sbuf_putc(buffer, &capacity, &length, '\0');
  return buffer;
}

ptree_node *ptree_parse_stream(ptree_node *parent, FILE *fp) {
  if (fp == nullptr) return nullptr;
  FileSource src{fp};
  auto read_token = [](FileSource &s) { return ptree_read_token(s.fp, kBlanks); };
  if (parent == nullptr) return parse_top(src, kBlanks, read_token, true);
  // The result is not used: after an allocation failure parent comes back with the children added
  // so far.
  parse_content(parent, src, kBlanks, read_token);
  return parent;
}

ptree_node *ptree_read_file(const char *path) {
  if (path == nullptr) return nullptr;
  FILE *fp = std::fopen(path, "r");
  if (fp == nullptr) return nullptr;
  ptree_node *tree = ptree_parse_stream(nullptr, fp);
  std::fclose(fp);
  return tree;
}

char *sbuf_grow(const char *text, int32_t *capacity) {
  const size_t len = text != nullptr ? std::strlen(text) : 0;
  // Keeps twice the length within int32_t, the type of the capacity.
  if (len > static_cast<size_t>(std::numeric_limits<int32_t>::max() / 2 - 1)) return nullptr;
  const int32_t cap = text != nullptr ? static_cast<int32_t>(2 * len) : 10;
  // The extra zero byte keeps a full buffer terminated. Growing relies on it for strlen, and so
  // does a token whose final NUL was dropped for lack of memory.
  auto *buffer = static_cast<char *>(std::calloc(static_cast<size_t>(cap) + 1, 1));
  if (buffer == nullptr) return nullptr;
  if (len > 0) std::memcpy(buffer, text, len);
  if (capacity != nullptr) *capacity = cap;
  return buffer;
}

char *sbuf_putc(char *buffer, int32_t *capacity, int32_t *length, char c) {
  if (capacity == nullptr || length == nullptr) return buffer;
  if (buffer == nullptr) {
    buffer = sbuf_grow(nullptr, capacity);
    if (buffer == nullptr) return nullptr;
    buffer[0] = c;
    *length = 1;
    return buffer;
  }
  // The first buffer takes 10 characters; the 11th finds length 10 at capacity 10, moves the text
  // to a buffer of capacity 20 and is stored at index 10.
  if (*length >= *capacity) {
    int32_t new_capacity = 0;
    char *grown = sbuf_grow(buffer, &new_capacity);
    if (grown == nullptr) return buffer;
    // sbuf_grow copies only up to the first NUL, so the length is taken anew from the text to
    // match what was copied.
    const auto text_length = static_cast<int32_t>(std::strlen(buffer));
    std::free(buffer);
    buffer = grown;
    *capacity = new_capacity;
    *length = text_length;
    if (*length >= *capacity) {
      // Only an empty text gives no room; make room for one character.
      char *one = static_cast<char *>(std::realloc(buffer, 2));
      if (one == nullptr) return buffer;
      buffer = one;
      buffer[0] = buffer[1] = '\0';
      *capacity = 1;
    }
  }
  buffer[(*length)++] = c;
  return buffer;
}

char *sbuf_puts(char *buffer, int32_t *capacity, int32_t *length, const char *text) {
  if (text == nullptr) return buffer;
  // The buffer is reassigned each round because any append may move it.
  for (; *text != '\0'; ++text) buffer = sbuf_putc(buffer, capacity, length, *text);
  return buffer;
}
