/*
 * Rewrites a card deck line by line into a new memory stream, either regrouping held lines behind
 * their card or wrapping long lines. Both public functions run a line handler through each_line
 * inside build, which turns a failed write or exhausted memory into NULL and releases the partial
 * result.
 */
#include "foundation/deck.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "foundation/list.h"
#include "foundation/str.h"

namespace {

constexpr int kContinuationMark = '+';
constexpr int kCommentMark = '*';
constexpr int kQuote = '"';

// Reads every line of s and hands it to take; false when take fails.
template <class Take>
bool each_line(stream *s, Take take) {
  for (;;) {
    char *line = nullptr;
    // A missing line ends the loop only together with -1; otherwise it was a line without text and
    // is skipped. The text is freed right after take, so take must copy what it keeps.
    int last = stream_read_line(s, &line);
    if (!line) {
      if (last == -1) return true;
      continue;
    }
    bool ok = take(line);
    mem_free(line);
    if (!ok) return false;
  }
}

// Writes text and a line end; false when the stream cannot grow.
bool put_line(stream *out, const std::string &text) {
  return stream_puts(text.c_str(), out) && stream_putc('\n', out) != -1;
}

// A mark of 0 must match nothing; without the first test it would match every empty line.
bool starts_with(const char *text, int mark) {
  return mark && static_cast<unsigned char>(text[0]) == static_cast<unsigned char>(mark);
}

const char *text_of(const list_item *item) {
  return item ? static_cast<const char *>(item->data) : nullptr;
}

// The tokens of one long line, joined and wrapped as deck_wrap describes.
std::string wrap_tokens(const list *tokens, const char *continuation, int32_t width,
                        int tail_mark) {
  std::string out;
  int64_t column = 0;
  for (const list_item *item = tokens ? tokens->head : nullptr; item;) {
    // Fullness is tested before a token is written, so the last token may cross the width. With
    // width 10, "abcd efgh ij" reaches column 10 after "efgh " and "ij" starts the next line.
    if (column >= width) {
      out += '\n';
      out += continuation;
      out += ' ';
      column = 0;
    }
    std::string token = text_of(item);
    const char *next = text_of(item->next);
    const char *third = item->next ? text_of(item->next->next) : nullptr;
    // Setting column to width forces a break before the next token, if there is one, so the
    // assignment ends its line.
    if (!token.empty() && token.back() == '=') {
      out += token;
      if (next) out += next;
      item = next ? item->next->next : item->next;
      column = width;
      continue;
    }
    // The search starts at index 1, so a token that begins with "=" is not taken for a complete
    // assignment.
    if (token.find('=', 1) != std::string::npos) {
      out += token;
      item = item->next;
      column = width;
      continue;
    }
    // A lone "=" with no value after it fails this test and is written as a plain token.
    if (next && next[0] == '=' && (next[1] || third)) {
      // "a =5" joins two tokens; only a lone "=" also takes the value after it.
      out += token;
      out += next;
      bool lone = !next[1];
      if (lone) out += third;
      out += ' ';
      item = lone ? item->next->next->next : item->next->next;
      column = width;
      continue;
    }
    out += token;
    out += ' ';
    column += static_cast<int64_t>(token.size()) + 1;
    item = item->next;
    if (starts_with(token.c_str(), tail_mark)) {
      for (; item; item = item->next) {
        out += text_of(item);
        out += ' ';
      }
    }
  }
  return out;
}

// The wrapped form of one long line.
std::string wrap_line(const char *line, const char *continuation, int32_t width, int tail_mark,
                      int quote) {
  list *tokens = str_split_quoted(line, kDefaultSeparators, quote);
  try {
    std::string out = wrap_tokens(tokens, continuation, width, tail_mark);
    obj_release(tokens);
    return out;
  } catch (...) {
    // The token list has no owning object, so it must be released by hand when a string runs out
    // of memory.
    obj_release(tokens);
    throw;
  }
}

// Runs fill over a new memory stream; NULL when fill fails or runs out of memory.
template <class Fill>
stream *build(Fill fill) {
  stream *out = stream_new(nullptr);
  if (!out) return nullptr;
  bool ok;
  try {
    ok = fill(out);
  } catch (const std::bad_alloc &) {
    ok = false;
  }
  if (ok) return out;
  obj_release(out);
  return nullptr;
}

}  // namespace

stream *deck_regroup(stream *s, int continuation_mark, int comment_mark) {
  if (!s) return nullptr;
  if (!continuation_mark) continuation_mark = kContinuationMark;
  if (!comment_mark) comment_mark = kCommentMark;
  return build([&](stream *out) {
    std::vector<std::string> group;  // the held card, then its continuation lines
    std::vector<std::string> comments;
    // Comments go out after the group: "R1", "* note", "+ x", "R2" becomes "R1", "+ x", "* note",
    // "R2".
    auto flush = [&]() {
      bool ok = true;
      for (const std::string &line : group) ok = ok && put_line(out, line);
      for (const std::string &line : comments) ok = ok && put_line(out, line);
      group.clear();
      comments.clear();
      return ok;
    };
    bool ok = each_line(s, [&](const char *line) {
      int first = str_first_nonblank(line);
      if (first == continuation_mark) {
        group.emplace_back(line);
        return true;
      }
      if (first == comment_mark) {
        comments.emplace_back(line);
        return true;
      }
      // The previous group must be written before this card starts a new one.
      bool flushed = flush();
      group.emplace_back(line);
      return flushed;
    });
    // flush comes first so that the last group, which no later card pushes out, is still written.
    return flush() && ok;
  });
}

stream *deck_wrap(stream *s, const char *continuation, int32_t width, int comment_mark,
                  int tail_mark, int quote) {
  if (!s || !continuation || width <= 0) return nullptr;
  if (!quote) quote = kQuote;
  return build([&](stream *out) {
    return each_line(s, [&](const char *line) {
      // Unlike deck_regroup, this tests only the first character, so an indented comment mark does
      // not protect a long line from wrapping.
      if (std::strlen(line) <= static_cast<size_t>(width) || starts_with(line, comment_mark))
        return put_line(out, line);
      return put_line(out, wrap_line(line, continuation, width, tail_mark, quote));
    });
  });
}
