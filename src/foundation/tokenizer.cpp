#include "foundation/tokenizer.h"

#include <new>
#include <string>

#include "foundation/str.h"

namespace {

// Copy of a set for one of the tokenizer's fields; false when a non-NULL set cannot be copied.
bool copy_set(char **field, const char *set) {
  *field = set ? str_dup(set) : nullptr;
  return !set || *field;
}

// Makes a tokenizer over a stream it made itself and hands it the stream's release hook; the
// stream is released when the tokenizer cannot be made.
tokenizer *owning(stream *source, const char *separators, const char *open_quotes,
                  const char *close_quotes) {
  if (!source) return nullptr;
  tokenizer *t = tokenizer_new(source, separators, open_quotes, close_quotes);
  if (!t) {
    obj_release(source);
    return nullptr;
  }
  t->source_release = obj_take_release(source);
  return t;
}

void collect(std::string &text, int c) { text += static_cast<char>(c); }

}  // namespace

tokenizer *tokenizer_new(stream *source, const char *separators, const char *open_quotes,
                         const char *close_quotes) {
  if (!source) return nullptr;
  auto *t = static_cast<tokenizer *>(mem_calloc(1, sizeof(tokenizer)));
  if (!t) return nullptr;
  obj_set_hooks(t, tokenizer_free);
  t->source = source;
  if (!copy_set(&t->separators, separators ? separators : kTokenizerSeparators) ||
      !copy_set(&t->open_quotes, open_quotes) || !copy_set(&t->close_quotes, close_quotes)) {
    obj_release(t);
    return nullptr;
  }
  return t;
}

tokenizer *tokenizer_from_string(const char *text, const char *separators,
                                 const char *open_quotes, const char *close_quotes) {
  if (!text) return nullptr;
  return owning(stream_from_string(text), separators, open_quotes, close_quotes);
}

tokenizer *tokenizer_open_file(const char *path, const char *separators) {
  return tokenizer_open_file_quoted(path, separators, nullptr, nullptr);
}

tokenizer *tokenizer_open_file_quoted(const char *path, const char *separators,
                                      const char *open_quotes, const char *close_quotes) {
  FILE *file = file_open(path, "r");
  if (!file) return nullptr;
  // The path is opened as the file it names; "stdin" is no special name here.
  return owning(stream_attach_owned(nullptr, file), separators, open_quotes, close_quotes);
}

char *tokenizer_next(tokenizer *t) {
  if (!t || !t->source) return nullptr;
  stream *s = t->source;
  std::string text;
  try {
    for (int c = stream_getc(s); c != -1; c = stream_getc(s)) {
      if (char_in_set(t->open_quotes, c)) {
        int d;
        while ((d = stream_getc(s)) != -1 && !char_in_set(t->close_quotes, d)) collect(text, d);
        // An empty span with nothing before it holds no token; reading goes on after it.
        if (d != -1 && text.empty()) continue;
        break;
      }
      if (char_in_set(t->separators, c)) {
        if (text.empty()) continue;
        int d;
        while ((d = stream_getc(s)) != -1 && char_in_set(t->separators, d)) {
        }
        stream_ungetc(d, s);
        break;
      }
      collect(text, c);
    }
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
  return text.empty() ? nullptr : str_dup(text.c_str());
}

int tokenizer_set_separators(tokenizer *t, const char *separators, char **old_out) {
  if (!t) return 0;
  char *copy = nullptr;
  if (!copy_set(&copy, separators)) return 0;
  if (old_out) {
    *old_out = t->separators;
  } else {
    mem_free(t->separators);
  }
  t->separators = copy;
  return 1;
}

void tokenizer_free(void *rec) {
  if (!rec) return;
  auto *t = static_cast<tokenizer *>(rec);
  if (t->source_release) t->source_release(t->source);
  mem_free(t->separators);
  mem_free(t->open_quotes);
  mem_free(t->close_quotes);
  mem_free(t);
}
