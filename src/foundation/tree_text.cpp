#include "foundation/tree_text.h"

#include <array>
#include <atomic>
#include <charconv>
#include <cstring>
#include <new>
#include <string>

#include "foundation/str.h"

namespace {

constexpr char kWhitespace[] = " \t\n\r";
constexpr char kDefaultComments[] = ";";
constexpr char kBarComments[] = "|";
constexpr int kDefaultPrecision = 6;
constexpr char kStartFormat[] = "%lg";

// "%.<n>lg" for every precision the format can take, built once at compile time.
using PrecisionFormat = std::array<char, 8>;
constexpr std::array<PrecisionFormat, kNumFormatMaxPrecision + 1> kPrecisionFormats = [] {
  std::array<PrecisionFormat, kNumFormatMaxPrecision + 1> formats{};
  for (int n = 0; n <= kNumFormatMaxPrecision; ++n) {
    PrecisionFormat &f = formats[n];
    int at = 0;
    f[at++] = '%';
    f[at++] = '.';
    if (n >= 10) f[at++] = static_cast<char>('0' + n / 10);
    f[at++] = static_cast<char>('0' + n % 10);
    f[at++] = 'l';
    f[at++] = 'g';
    f[at] = '\0';
  }
  return formats;
}();

// The process-wide number format: the one mutable setting of the text syntax. It always points at
// one of the immutable texts above (or kStartFormat), so that a change is one atomic store, a
// print pays one atomic load (no lock per number), and a text handed out by num_format() stays
// valid and unchanged for the life of the process, whatever other threads set meanwhile.
std::atomic<const char *> g_num_format{kStartFormat};

int skip_whitespace(stream *s) {
  int c;
  do c = stream_getc(s);
  while (c != -1 && char_in(kWhitespace, c));
  return c;
}

void skip_line(stream *s) {
  int c;
  do c = stream_getc(s);
  while (c != -1 && c != '\n');
}

void read_token(stream *s, const char *whitespace, const char *comments, std::string &token) {
  int c = stream_getc(s);
  while (c != -1 && char_in(whitespace, c)) c = stream_getc(s);
  stream_ungetc(c, s);
  for (c = stream_getc(s); c != -1; c = stream_getc(s)) {
    if (char_in(whitespace, c)) return;
    if (char_in(comments, c)) {
      skip_line(s);  // the token goes on after the comment's line
    } else if (c == '"') {
      for (c = stream_getc(s); c != -1 && c != '"'; c = stream_getc(s)) {
        if (c != 0) token += static_cast<char>(c);
      }
      if (c == -1) return;
    } else if (c == '(' || c == ')') {
      stream_ungetc(c, s);
      return;
    } else if (c != 0) {  // a NUL byte cannot live in a text
      token += static_cast<char>(c);
    }
  }
}

// Appends a string atom for the next token to list. Returns 0 when the atom cannot be made.
bool add_token(tnode *list, stream *s, const char *comments) {
  char *token = tree_read_token(s, kWhitespace, comments);
  if (!token) return true;
  tnode *atom = tree_new_string(token);
  mem_free(token);
  if (!atom) return false;
  if (tree_string(atom)[0] == '\'') tree_mark_quoted(atom);
  tree_insert_node(list, atom);
  return true;
}

tnode *with_string_stream(const char *text, tnode *(*read)(stream *, const void *),
                          const void *arg) {
  if (!text) return nullptr;
  stream *s = stream_from_string(text);
  tnode *tree = read(s, arg);
  obj_release(s);
  return tree;
}

tnode *with_file_stream(FILE *file, tnode *(*read)(stream *, const void *), const void *arg) {
  if (!file) return nullptr;
  stream *s = stream_attach(nullptr, file, 1);
  tnode *tree = read(s, arg);
  obj_release(s);
  return tree;
}

// A tree file is read whole into memory, up to the bound of `stream_from_file`: a device or a
// huge file named by mistake is refused instead of parsed without end.
tnode *with_path(const char *path, tnode *(*read)(stream *, const void *), const void *arg) {
  stream *s = stream_from_file(path);
  if (!s) return nullptr;
  tnode *tree = read(s, arg);
  obj_release(s);
  return tree;
}

tnode *parse_with_comments(stream *s, const void *comments) {
  return s ? tree_parse_stream(nullptr, s, static_cast<const char *>(comments)) : nullptr;
}

tnode *read_lists_up_to(stream *s, const void *limit) {
  return s ? tree_read_lists(s, *static_cast<const int *>(limit)) : nullptr;
}

tnode *read_source(void *source, int is_file, tnode *(*read)(stream *, const void *),
                   const void *arg) {
  return is_file ? with_file_stream(static_cast<FILE *>(source), read, arg)
                 : with_string_stream(static_cast<const char *>(source), read, arg);
}

// --- printer ---

struct PrintState {
  stream *out;
  int depth;  // depth given to the next child printed
  int level;  // lists open around the next child; 0 at the node tree_print was called with
  const char *number_format;  // read once per print, so one tree prints with one format
};

void print_atom_text(tnode *atom, stream *out, const char *format) {
  switch (atom->hdr.kind) {
    case kNodeString:
      tree_print_text(tree_string(atom), out);
      break;
    case kNodeUserdata:
      if (void *routine = obj_prop(atom, kPropToString)) {
        char *text = reinterpret_cast<tree_to_string_fn>(routine)(atom->value);
        tree_print_text(text, out);
        mem_free(text);
      }
      break;
    case kNodeDouble: {
      char *text = str_printf(format, *tree_double(atom));
      tree_print_text(text, out);
      mem_free(text);
      break;
    }
    default:
      break;  // complex, pointer and block atoms have no text form
  }
}

int print_enter(tnode *, void *user) {
  auto *state = static_cast<PrintState *>(user);
  int depth = state->depth;
  if (depth >= 0) {
    stream_putc('\n', state->out);
    for (int i = 0; i < depth; ++i) stream_putc(' ', state->out);
  } else {
    --depth;  // the one-line form stays negative at every depth
  }
  stream_putc('(', state->out);
  state->depth = depth + 1;
  state->level++;
  return 1;
}

int print_leave(tnode *, void *user) {
  auto *state = static_cast<PrintState *>(user);
  stream_putc(')', state->out);
  state->depth = state->depth >= 1 ? state->depth - 1 : state->depth;
  if (--state->level > 0) stream_putc(' ', state->out);
  return 1;
}

int print_atom(tnode *atom, void *user) {
  auto *state = static_cast<PrintState *>(user);
  print_atom_text(atom, state->out, state->number_format);
  if (state->level > 0) stream_putc(' ', state->out);
  return 1;
}

char *print_to_text(tnode *node, int depth) {
  stream *s = stream_new(nullptr);
  if (!s) return nullptr;
  tree_print(node, s, depth);
  char *text = stream_text(s);
  obj_release(s);
  return text;
}

}  // namespace

// --- reading ---

tnode *tree_parse(const char *text) { return tree_parse_source(const_cast<char *>(text), 0, nullptr); }

tnode *tree_parse_bar(const char *text) {
  return tree_parse_source(const_cast<char *>(text), 0, kBarComments);
}

tnode *tree_parse_fp(FILE *file) { return tree_parse_source(file, 1, nullptr); }

tnode *tree_read_file(const char *path) { return with_path(path, parse_with_comments, nullptr); }

tnode *tree_parse_source(void *source, int is_file, const char *comments) {
  return read_source(source, is_file, parse_with_comments, comments);
}

tnode *tree_parse_stream(tnode *list, stream *s, const char *comments) {
  if (!s || (list && !tree_is_list(list))) return nullptr;
  if (!comments) comments = kDefaultComments;
  tnode *top = list;
  if (!top) {
    if (skip_whitespace(s) != '(') return nullptr;
    if (!(top = tree_new())) return nullptr;
  }
  // Nested lists are read in this one loop, climbing back through the owner links of the lists
  // being built, so that the nesting depth never reaches the host's stack.
  tnode *current = top;
  int depth = 1;
  bool failed = false;
  for (int c = stream_getc(s); c != -1; c = stream_getc(s)) {
    if (char_in(kWhitespace, c)) continue;
    if (c == ')') {
      if (current == top) return top;
      current = static_cast<tnode *>(obj_owner(current));
      --depth;
      continue;
    }
    if (c != '(') {
      stream_ungetc(c, s);
      if ((failed = !add_token(current, s, comments))) break;
      continue;
    }
    tnode *child = depth < kTreeMaxDepth ? tree_new() : nullptr;
    if ((failed = !child)) break;
    tree_insert_node(current, child);
    current = child;
    ++depth;
  }
  if (!failed) return top;  // the end of the input closes every list still open
  if (!list) obj_release(top);
  return nullptr;
}

tnode *tree_read_lists(stream *s, int limit) {
  if (!s) return nullptr;
  tnode *result = nullptr;
  int counter = 1;
  for (int c = stream_getc(s); c != -1; c = stream_getc(s)) {
    if (c == ';') {
      skip_line(s);
      continue;
    }
    if (c != '(') continue;
    stream_ungetc(c, s);
    tnode *one = tree_parse_stream(nullptr, s, nullptr);
    if (!one || (!result && !(result = tree_new()))) {
      obj_release(one);
      obj_release(result);
      return nullptr;
    }
    tree_insert_node(result, one);
    if (limit > 0 && ++counter >= limit) break;
  }
  return result;
}

tnode *tree_read_lists_source(void *source, int is_file, int limit) {
  return read_source(source, is_file, read_lists_up_to, &limit);
}

tnode *tree_read_lists_fp(FILE *file, int limit) { return tree_read_lists_source(file, 1, limit); }

tnode *tree_read_lists_file(const char *path) {
  int limit = 0;
  return with_path(path, read_lists_up_to, &limit);
}

char *tree_read_token(stream *s, const char *whitespace, const char *comments) {
  if (!s) return nullptr;
  std::string token;
  try {
    read_token(s, whitespace, comments, token);
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
  return token.empty() ? nullptr : str_dup(token.c_str());
}

tnode *tree_add_kind(void *value, uint32_t kind, tnode *list, obj_free_fn callback,
                     int *inserted_out) {
  if (inserted_out) *inserted_out = 0;
  if (!tree_is_list(list)) return nullptr;
  tnode *node = tree_make_node(value, kind, list, callback);
  if (!node || !tree_insert_node(list, node)) return nullptr;
  if (inserted_out) *inserted_out = 1;
  return node;
}

// --- printing ---

void tree_print(tnode *node, stream *s, int depth) {
  if (!node || !s) return;
  PrintState state{s, depth, 0, num_format()};
  tree_visitor visitor{print_enter, print_leave, print_atom, &state};
  tree_walk(node, &visitor);
}

char *tree_to_text(tnode *node) { return print_to_text(node, 0); }

char *tree_to_line(tnode *node) { return print_to_text(node, -100); }

int tree_write_file(tnode *node, const char *path, const char *mode) {
  if (!path) return 0;
  char *text = tree_to_text(node);
  if (!text) return 0;
  FILE *file = std::fopen(path, mode ? mode : "w");
  int ok = 0;
  if (file) {
    ok = std::fputs(text, file) >= 0 && std::fputc('\n', file) != EOF;
    ok = std::fclose(file) == 0 && ok;
  }
  mem_free(text);
  return ok;
}

int tree_print_text(const char *text, stream *s) {
  if (!text || !s) return 0;
  bool quote = text_needs_quotes(text);
  if (quote) stream_putc('"', s);
  stream_puts(text, s);
  if (quote) stream_putc('"', s);
  return 1;
}

int text_needs_quotes(const char *text) {
  if (!text) return 0;
  // A ';' would start a comment when the text is read back.
  return std::strpbrk(text, " \t\n\r();") ? 1 : 0;
}

// --- number format ---

const char *num_format() { return g_num_format.load(std::memory_order_acquire); }

const char *num_format_precision(int n, int *current_out) {
  if (current_out) {
    const char *format = num_format();
    *current_out = kDefaultPrecision;
    if (const char *dot = std::strchr(format, '.')) {
      const char *end = std::strchr(dot, 'l');
      int precision = 0;
      auto result = std::from_chars(dot + 1, end ? end : dot + std::strlen(dot), precision);
      *current_out = result.ec == std::errc() ? precision : 0;
    }
  }
  if (n > kDefaultPrecision) {
    // Beyond the cap a single number would print for minutes.
    if (n > kNumFormatMaxPrecision) n = kNumFormatMaxPrecision;
    g_num_format.store(kPrecisionFormats[n].data(), std::memory_order_release);
  }
  return num_format();
}
