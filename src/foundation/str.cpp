/*
 * Implements text helpers over plain C strings whose results are blocks from `mem_calloc` or lists
 * and trees built by the neighbouring modules. Formatting funnels into `str_vprintf`, which
 * measures and then writes under a per-thread C locale guard. Operator splitting first cuts the
 * text into pieces, then cuts unquoted pieces at the operators and appends each part to a growing
 * tree list. The helpers behind it use C++ strings and vectors and report exhaustion by throwing
 * `std::bad_alloc`, which the public functions turn into NULL. The switch byte is the one value
 * kept between calls.
 */
#include "foundation/str.h"

#include <atomic>
#include <clocale>
#include <cstring>
#include <locale.h>
#include <new>
#include <string>
#include <vector>

#include "foundation/list.h"
#include "foundation/obj.h"
#include "foundation/stream.h"
#include "foundation/tree.h"

namespace {

// Only the opening brace counts, so a text whose sole special character is '}' is treated as
// plain.
constexpr char kGlobChars[] = "*?{";

// The process-wide switch of `str_switch`; nothing else reads it. Atomic, as threads driving
// separate instances may set and read it at the same time.
std::atomic<uint8_t> g_switch{1};

// Switches the calling thread to the C locale for the guard's lifetime, so that numbers are
// written with a '.' even inside a host that set a decimal-comma LC_NUMERIC. Only this thread's
// setting changes, and it is put back on exit.
class CLocaleScope {
 public:
  // When the locale cannot be created the handle stays null and the guard does nothing: formatting
  // then goes on in the thread's current locale.
  CLocaleScope() : c_locale_(newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr))) {
    if (c_locale_) previous_ = uselocale(c_locale_);
  }
  ~CLocaleScope() {
    if (!c_locale_) return;
    // The earlier locale must be back in force before the free, because freeing a locale that the
    // thread still uses is undefined.
    uselocale(previous_);
    freelocale(c_locale_);
  }
  // A copy would restore and free the same locale a second time.
  CLocaleScope(const CLocaleScope &) = delete;
  CLocaleScope &operator=(const CLocaleScope &) = delete;

 private:
  locale_t c_locale_;
  locale_t previous_ = nullptr;
};

// Upper case of the C locale: the ASCII letters only, so that keyword comparisons do not depend
// on the host's LC_CTYPE.
int upper(unsigned char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }
int lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

// A zero-terminated copy of count bytes; NULL on exhaustion.
char *copy_bytes(const char *bytes, size_t count) {
  // `mem_calloc` takes a 32-bit size, so count + 1 has to fit: the longest text is INT32_MAX - 1
  // bytes.
  if (count >= INT32_MAX) return nullptr;
  auto *copy = static_cast<char *>(mem_calloc(1, static_cast<int32_t>(count + 1)));
  // The block is zero-filled and one byte longer than the text, so the terminator is already in
  // place.
  if (copy && count) std::memcpy(copy, bytes, count);
  return copy;
}

// Appends count bytes as one string atom and returns the list, which is a new one when result is
// null. The child count is compared before and after, so an append that left the list unchanged is
// also reported as exhaustion.
tnode *add_piece(tnode *result, const char *bytes, size_t count) {
  char *piece = copy_bytes(bytes, count);
  if (!piece) throw std::bad_alloc();
  int32_t before = tree_child_count(result);
  tnode *grown = tree_add_string(result, piece);
  mem_free(piece);
  if (!grown || tree_child_count(grown) == before) throw std::bad_alloc();
  return grown;
}

// Cuts one piece at the operators, appending the texts between them and the operators.
tnode *cut_at_operators(tnode *result, const char *rest, const char *const *operators) {
  // Each round finds the operator nearest to the start of rest. For "a<=b" with operators "<",
  // "<=" both occur at index 1 and the strict comparison keeps the first, giving "a", "<", "=b";
  // with "<=" listed first the result is "a", "<=", "b". Longer operators therefore have to
  // precede their own prefixes.
  while (*rest) {
    const char *best = nullptr;
    size_t best_length = 0;
    for (const char *const *op = operators; *op; ++op) {
      if (!**op) continue;  // an empty operator would match everywhere without moving on
      const char *at = std::strstr(rest, *op);
      if (at && (!best || at < best)) {
        best = at;
        best_length = std::strlen(*op);
      }
    }
    if (!best) return add_piece(result, rest, std::strlen(rest));
    // An operator at the very start has no text before it, so no empty atom is added.
    if (best > rest) result = add_piece(result, rest, static_cast<size_t>(best - rest));
    result = add_piece(result, best, best_length);
    rest = best + best_length;
  }
  return result;
}

// The texts of a list of strings; the list is released.
std::vector<std::string> take_strings(list *texts) {
  // The texts are copied so that the list, which may own them, can be released before returning.
  // The same release happens when a copy throws.
  std::vector<std::string> result;
  list_item *cursor = nullptr;
  try {
    for (void *text = list_first(texts, &cursor); text; text = list_next(&cursor))
      result.emplace_back(static_cast<const char *>(text));
  } catch (...) {
    obj_release(texts);
    throw;
  }
  obj_release(texts);
  return result;
}

// The pieces of str_split_ops: the text itself, its quoted tokens or its plain tokens.
std::vector<std::string> operator_pieces(const char *text, const char *separators, int quote) {
  if (!separators) return {text};
  if (quote) return take_strings(str_split_quoted(text, separators, quote));
  // `str_split` writes terminators into its argument, hence the copy. It lives until the pieces
  // have been copied out of it.
  std::string copy = text;
  return take_strings(str_split(copy.data(), separators));
}

// Passes ownership of text to the caller, or frees it when the caller did not ask for that output.
void hand_out(char **out, char *text) {
  if (out) {
    *out = text;
  } else {
    mem_free(text);
  }
}

}  // namespace

// --- file handles ---

FILE *file_open(const char *path, const char *mode) {
  return path && mode ? std::fopen(path, mode) : nullptr;
}

void file_close(FILE *file) {
  if (file) std::fclose(file);
}

// --- case ---

void str_upper(char *text) {
  for (; text && *text; ++text) *text = static_cast<char>(upper(static_cast<unsigned char>(*text)));
}

void str_lower(char *text) {
  for (; text && *text; ++text) *text = static_cast<char>(lower(static_cast<unsigned char>(*text)));
}

// --- comparisons ---

int str_cmp(const char *a, const char *b) {
  // Two NULLs give -1 in either order, so NULL never compares equal, not even to itself.
  if (!a) return -1;
  if (!b) return 1;
  return std::strcmp(a, b);
}

int str_ncmp(const char *a, const char *b, int32_t n) {
  if (!a) return -1;
  if (!b) return 1;
  return n > 0 ? std::strncmp(a, b, static_cast<size_t>(n)) : 0;
}

int str_icmp_n(const char *a, const char *b, int32_t n) {
  if (!a || !b) return -1;
  // The same result as comparing upper-cased copies, without making them.
  for (int32_t i = 0; n <= 0 || i < n; ++i) {
    int ca = upper(static_cast<unsigned char>(a[i]));
    int cb = upper(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca - cb;
    // Both characters are equal here, so a zero means both texts end together; neither is read
    // past its terminator.
    if (ca == 0) return 0;
  }
  return 0;
}

int str_icmp(const char *a, const char *b) { return str_icmp_n(a, b, 0); }
int str_nicmp(const char *a, const char *b, int32_t n) { return str_icmp_n(a, b, n); }

// --- wildcards ---

int str_has_star(const char *text) { return text && std::strchr(text, '*') ? 1 : 0; }

int str_wildcmp(const char *a, const char *b, int exact) {
  if (!a || !b) return 1;
  bool a_star = str_has_star(a);
  // With a star on both sides there is no way to tell subject from pattern. With none, b serves as
  // the pattern and the loop is a plain comparison.
  if (a_star && str_has_star(b)) return 1;
  const char *subject = a_star ? b : a;
  const char *pattern = a_star ? a : b;
  auto fold = [exact](char c) {
    auto byte = static_cast<unsigned char>(c);
    return exact ? byte : upper(byte);
  };
  size_t p = 0;
  size_t q = 0;
  // Each round uses up one subject character before looking at the pattern, which is why a '*'
  // inside takes at least one. For "a*c" and "abc", '*' takes 'b', stops before 'c', and 'c' then
  // matches. For "ac", '*' takes the 'c' itself and the pattern's 'c' is left over, so there is no
  // match.
  while (subject[q] && pattern[p]) {
    int c = fold(subject[q++]);
    if (pattern[p] == '*') {
      // For a final '*' this is the terminator, so the skip below runs to the end of the subject.
      int after = fold(pattern[p + 1]);
      while (subject[q] && fold(subject[q]) != after) ++q;
    } else if (fold(pattern[p]) != c) {
      break;
    }
    ++p;
  }
  // A remaining final '*' counts as done: "abc*" against "abc" leaves the loop with the pattern
  // index on the star.
  bool pattern_done = !pattern[p] || (pattern[p] == '*' && !pattern[p + 1]);
  return !subject[q] && pattern_done ? 0 : 1;
}

int str_wildcmp_exact(const char *a, const char *b) { return str_wildcmp(a, b, 1); }
int str_wildcmp_nocase(const char *a, const char *b) { return str_wildcmp(a, b, 0); }

int str_has_glob(const char *text) { return text && std::strpbrk(text, kGlobChars) ? 1 : 0; }

int str_glob(const char *a, const char *b) {
  if (!a || !b) return 0;
  // When neither text holds a glob character, a is used as the pattern and the match amounts to
  // equality.
  return str_has_glob(b) ? str_glob_match(a, b) : str_glob_match(b, a);
}

int str_glob_match(const char *subject, const char *pattern) {
  if (!subject || !pattern) return 0;
  const char *s = subject;
  const char *t = pattern;
  for (;;) {
    if (!*s) return *t ? 0 : 1;
    if (!*t) return 0;
    if (*s == *t) {
      ++s;
      ++t;
      continue;
    }
    switch (*t) {
      case '*': {
        if (!t[1]) return 1;
        // The search starts at the current character, so '*' may match nothing here, unlike in
        // `str_wildcmp`. The first hit is final: "a*bc" fails on "abbc", because the star stops at
        // the first 'b' and the next 'b' then meets 'c'. The character after the star is searched
        // for literally, even if it is itself a wildcard.
        const char *at = std::strchr(s, t[1]);
        if (!at) return 0;
        s = at;
        ++t;
        break;
      }
      case '?':
        ++s;
        ++t;
        break;
      case '{': {
        const char *close = std::strchr(t + 1, '}');
        // An unclosed brace or an empty set matches nothing.
        if (!close || !std::memchr(t + 1, *s, static_cast<size_t>(close - t - 1))) return 0;
        ++s;
        t = close + 1;
        break;
      }
      default:
        return 0;
    }
  }
}

// --- building strings ---

char *str_dup(const char *text) { return text ? copy_bytes(text, std::strlen(text)) : nullptr; }

char *str_vprintf(const char *format, va_list args) {
  if (!format) return nullptr;
  // The guard spans both formatting passes, so the measured length and the written text use the
  // same decimal point.
  CLocaleScope c_locale;
  va_list measure;
  // `vsnprintf` leaves its argument list unusable, so measuring and writing each work on their own
  // copy, and args stays intact for the caller.
  va_copy(measure, args);
  int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length < 0 || length >= INT32_MAX) return nullptr;
  auto *text = static_cast<char *>(mem_calloc(1, length + 1));
  if (!text) return nullptr;
  va_list write;
  va_copy(write, args);
  std::vsnprintf(text, static_cast<size_t>(length) + 1, format, write);
  va_end(write);
  return text;
}

char *str_printf(const char *format, ...) {
  va_list args;
  va_start(args, format);
  char *text = str_vprintf(format, args);
  va_end(args);
  return text;
}

char *str_appendf(const char *prefix, const char *format, ...) {
  if (!format) return str_dup(prefix);
  va_list args;
  va_start(args, format);
  char *text = str_vprintf(format, args);
  va_end(args);
  if (!text) return nullptr;
  size_t prefix_length = prefix ? std::strlen(prefix) : 0;
  size_t text_length = std::strlen(text);
  char *result = nullptr;
  // Built as through a memory stream: nothing written gives NULL, not an empty string.
  if (prefix_length + text_length > 0 && prefix_length + text_length < INT32_MAX) {
    result = static_cast<char *>(
        mem_calloc(1, static_cast<int32_t>(prefix_length + text_length + 1)));
    if (result) {
      if (prefix_length) std::memcpy(result, prefix, prefix_length);
      std::memcpy(result + prefix_length, text, text_length);
    }
  }
  mem_free(text);
  return result;
}

void str_replace_char(char *text, char from, char to) {
  for (; text && *text; ++text) {
    if (*text == from) *text = to;
  }
}

char *str_replace(const char *text, const char *target, const char *replacement, int first_only) {
  if (!text || !target || !replacement) return nullptr;
  size_t target_length = std::strlen(target);
  try {
    std::string result;
    if (target_length == 0) {
      result = text;
    } else {
      for (const char *p = text; *p;) {
        if (std::strncmp(p, target, target_length) == 0) {
          result += replacement;
          // Moving past the whole target means neither the matched text nor the inserted
          // replacement is scanned again: "aaa" with "aa" replaced by "b" gives "ba".
          p += target_length;
          if (first_only) break;
        } else {
          result += *p++;
        }
      }
    }
    return result.empty() ? nullptr : str_dup(result.c_str());
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

char *str_last_char(char *text, int c) {
  // `strrchr` would find the terminator for a zero character, so that case is answered with NULL
  // first.
  if (!text || c == 0) return nullptr;
  return std::strrchr(text, c);
}

int str_first_nonblank(const char *text) {
  if (!text) return 0;
  while (*text == ' ' || *text == '\t') ++text;
  return static_cast<unsigned char>(*text);
}

int str_switch(int v) {
  if (v == 0 || v == 1) {
    g_switch.store(static_cast<uint8_t>(v), std::memory_order_relaxed);
    return v;
  }
  // Any value other than 0 and 1 is a pure query. Relaxed order is enough because the byte does
  // not guard other data.
  return g_switch.load(std::memory_order_relaxed);
}

// --- splitting ---

list *str_split(char *text, const char *separators) {
  if (!text) return nullptr;
  if (!separators) separators = kDefaultSeparators;
  list *pieces = nullptr;
  char *save = nullptr;
  // `strtok_r` keeps its position in save rather than in shared state, so splits in several
  // threads do not disturb each other.
  for (char *piece = strtok_r(text, separators, &save); piece;
       piece = strtok_r(nullptr, separators, &save)) {
    pieces = list_push_str(pieces, piece);
  }
  return pieces;
}

list *str_split_quoted(const char *text, const char *separators, int quote) {
  stream *source = stream_from_string(text);
  if (!source) return nullptr;
  list *tokens = nullptr;
  while (char *token = stream_read_token(source, separators, quote)) {
    // The list takes over the token along with `mem_free` as its release function. After a failed
    // push the token still belongs to this loop.
    if (!list_push_back(&tokens, token, 0, mem_free)) mem_free(token);
  }
  obj_release(source);
  return tokens;
}

tnode *str_split_to_node(const char *text, const char *separators) {
  char *copy = str_dup(text);
  list *pieces = str_split(copy, separators);
  tnode *result = nullptr;
  list_item *cursor = nullptr;
  for (void *piece = list_first(pieces, &cursor); piece; piece = list_next(&cursor)) {
    tnode *grown = tree_add_string(result, static_cast<const char *>(piece));
    // A failed append ends the loop, and the atoms gathered so far are still returned.
    if (!grown) break;
    result = grown;
  }
  obj_release(pieces);
  // The pieces point into copy, so it has to stay alive until the last one has been added.
  mem_free(copy);
  return result;
}

tnode *str_split_ops(const char *text, const char *separators, const char *const *operators,
                     int quote) {
  if (!text) return nullptr;
  static const char *const kNoOperators[] = {nullptr};
  if (!operators) operators = kNoOperators;
  tnode *result = nullptr;
  try {
    for (const std::string &piece : operator_pieces(text, separators, quote)) {
      // An empty piece is fine here: index 0 of an empty `std::string` reads as the terminator,
      // and cutting it then adds nothing.
      if (quote && static_cast<unsigned char>(piece[0]) == static_cast<unsigned char>(quote)) {
        result = add_piece(result, piece.data(), piece.size());
      } else {
        result = cut_at_operators(result, piece.c_str(), operators);
      }
    }
  } catch (const std::bad_alloc &) {
    obj_release(result);
    return nullptr;
  }
  return result;
}

tnode *str_split_ops_node(const char *text, const char *separators, tnode *operators, int quote) {
  try {
    // Holds borrowed pointers into the operator tree, closed by the null entry that
    // `str_split_ops` stops at. The tree has to stay unchanged during the call.
    std::vector<const char *> names;
    tnode *cursor = nullptr;
    for (const char *op = tree_first_string_child(operators, &cursor); op;
         op = tree_next_string_child(&cursor))
      names.push_back(op);
    names.push_back(nullptr);
    return str_split_ops(text, separators, names.data(), quote);
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

tnode *str_split_ops_plain(const char *text, tnode *operators, int quote) {
  return str_split_ops_node(text, nullptr, operators, quote);
}

// --- paths ---

int path_split_name(const char *path, char **dir_out, char **name_out, char **ext_out) {
  // The outputs are cleared before the path is checked, so they are defined even for a NULL path.
  if (dir_out) *dir_out = nullptr;
  if (name_out) *name_out = nullptr;
  if (ext_out) *ext_out = nullptr;
  if (!path) return 0;
  const char *separator = std::strrchr(path, '/');
  // A backslash counts only without any '/': "a/b\c.txt" gives directory "a/", name "b\c" and
  // extension "txt".
  if (!separator) separator = std::strrchr(path, '\\');
  char *dir = separator ? copy_bytes(path, static_cast<size_t>(separator - path) + 1) : nullptr;
  char *name = str_dup(separator ? separator + 1 : path);
  char *ext = nullptr;
  // Only the last dot cuts: "x/y.tar.gz" gives "x/", "y.tar" and "gz". A name such as ".profile"
  // stays whole, while "a." yields an empty extension that still counts in the result.
  if (char *dot = name ? std::strrchr(name, '.') : nullptr; dot && dot != name) {
    ext = str_dup(dot + 1);
    *dot = 0;
  }
  // Computed before the hand-over, which may free the pieces, so the result does not depend on
  // which outputs were requested.
  int result = dir && ext ? 2 : (dir || ext ? 1 : 0);
  hand_out(dir_out, dir);
  hand_out(name_out, name);
  hand_out(ext_out, ext);
  return result;
}
