/*
 * Presents in-memory text and C FILEs behind one set of character calls, where the kStreamFile bit
 * decides on each call which of the two is used. Constructors set that bit together with the file,
 * path and mode, and stream_close uses them to tell whether the FILE is the stream's to close.
 * Memory text is written at length and read at read_pos, so one stream can be filled and then read
 * without a rewind. Record and token readers are built on stream_getc, stream_ungetc and, for
 * skipped comment cards, stream_tell and stream_seek. They gather text in a std::string and hand
 * out copies that the caller owns.
 */
#include "foundation/stream.h"

#include <sys/stat.h>

#include <cinttypes>
#include <cstring>
#include <new>
#include <string>

#include "foundation/gerror.h"
#include "foundation/list.h"
#include "foundation/str.h"
#include "foundation/tree.h"

namespace {

// Kept two below the growth step: the first block has 30 + 1 bytes and is replaced once 28
// characters are stored.
constexpr int32_t kGrowThreshold = 28;
constexpr int32_t kGrowStep = 30;

bool is_file(const stream *s) { return s->flags & kStreamFile; }

// Names for which the FILE belongs to the process, so closing code must leave it open.
bool is_std_path(const char *path) {
  return path && (std::strcmp(path, "stdout") == 0 || std::strcmp(path, "stdin") == 0);
}

// Enlarges the memory block before the character at index length is stored, so that the text is
// always followed by a zero.
bool memory_reserve(stream *s) {
  // Two spare bytes are needed, one for the character about to be stored and one for the zero
  // after it.
  if (s->buffer && s->length < s->grow_threshold && s->length + 2 <= s->capacity) return true;
  int64_t size = s->buffer ? static_cast<int64_t>(s->length) + s->grow_step + 1 : s->grow_step + 1;
  if (size < s->length + 2) size = s->length + 2;
  if (size > INT32_MAX) return false;
  // The block must come zero-filled: stream_putc stores only the character and relies on the byte
  // after it being zero already.
  auto *block = static_cast<char *>(mem_calloc(1, static_cast<int32_t>(size)));
  if (!block) return false;
  if (s->buffer) {
    std::memcpy(block, s->buffer, static_cast<size_t>(s->length));
    mem_free(s->buffer);
    // Threshold and block grow together. At length 28 the 31-byte block becomes 28 + 30 + 1 = 59
    // bytes, the threshold 28 + 29 = 57 and the step 60; at length 57 the next block has 118 bytes
    // and the threshold is 116. The two conditions keep both numbers within int32_t.
    if (s->grow_threshold < INT32_MAX - s->grow_step) s->grow_threshold += s->grow_step - 1;
    if (s->grow_step < (1 << 29)) s->grow_step *= 2;
  }
  s->buffer = block;
  s->capacity = static_cast<int32_t>(size);
  return true;
}

// A memory stream holding a copy of count bytes, taken in one block.
stream *memory_stream(void *owner, const char *bytes, size_t count) {
  stream *s = stream_new(owner);
  // Empty input leaves the buffer NULL, so stream_text on such a stream gives NULL and not an
  // empty string.
  if (!s || count == 0) return s;
  // Checked before the narrowing cast below, so that count + grow_step + 1 fits in int32_t.
  if (count > static_cast<size_t>(INT32_MAX - s->grow_step - 1)) {
    obj_release(s);
    return nullptr;
  }
  int32_t size = static_cast<int32_t>(count) + s->grow_step + 1;
  if (!(s->buffer = static_cast<char *>(mem_calloc(1, size)))) {
    obj_release(s);
    return nullptr;
  }
  std::memcpy(s->buffer, bytes, count);
  s->capacity = size;
  s->length = static_cast<int32_t>(count);
  return s;
}

char *own_copy(const char *text) { return text ? str_dup(text) : nullptr; }

void replace_copy(char **field, const char *text) {
  // Copying before freeing lets text point at the old field itself, as when stream_reopen is
  // called with the stream's own mode.
  char *copy = own_copy(text);
  mem_free(*field);
  *field = copy;
}

// Reads one record into text (see stream_read_record) and returns the ending character.
int read_record(stream *s, std::string &text, const char *separators, const char *continuation,
                const char *card_comment, const char *comment_marks, const char *quotes) {
  int c;
  do c = stream_getc(s);
  while (c != -1 && char_in(separators, c));
  if (c == -1) return -1;
  // Only the first character decides this. In a comment card the comment marks are ordinary text,
  // so with the sets of stream_read_card the line "* a $ b" is kept whole, while "R1 $ b" becomes
  // "R1 ".
  bool comment_card = char_in(card_comment, c);
  stream_ungetc(c, s);
  bool in_quotes = false;
  for (;;) {
    c = stream_getc(s);
    if (c == -1) return text.empty() ? -1 : 0;
    if (char_in(quotes, c)) {
      in_quotes = !in_quotes;
      text += static_cast<char>(c);
      continue;
    }
    if (!in_quotes && !comment_card && char_in(comment_marks, c)) {
      // Stops with the separator in c, which then falls through to the line-end handling below, so
      // a line with a trailing comment can still be continued.
      do c = stream_getc(s);
      while (c != -1 && !char_in(separators, c));
      if (c == -1) return text.empty() ? -1 : 0;
    }
    if (!char_in(separators, c)) {
      text += static_cast<char>(c);
      continue;
    }
    // Saved because the look-ahead overwrites c, and the caller is told which separator ended the
    // record.
    int last = c;
    // Without continuation characters nothing past the separator is read. After "\r\n" the '\n'
    // stays behind and is skipped at the start of the next call.
    if (text_is_empty(continuation)) return last;
    do c = stream_getc(s);
    while (c != -1 && char_in(separators, c));
    // Comment cards between a card and its continuation are stepped over here and read again as
    // cards of their own when no continuation follows.
    long comments_at = -1;
    while (c != -1 && char_in(card_comment, c)) {
      // The card's first character has already been read, hence the minus one. In the memory text
      // "R1\n*c\nR2" the tell gives 4 after the '*', so 3 is kept; finding 'R' seeks back there
      // and the next record is "*c". Only the first of several comment cards sets the position.
      if (comments_at < 0) comments_at = stream_tell(s) - 1;
      do c = stream_getc(s);
      while (c != -1 && !char_in(separators, c));
      while (c != -1 && char_in(separators, c)) c = stream_getc(s);
    }
    if (c != -1 && char_in(continuation, c)) {
      // The continuation character is dropped and one blank takes the place of the line break: "R1
      // a\n+ b" gives "R1 a  b", with the second blank coming from the line itself.
      text += ' ';
      // Comment marks count again in the joined line, even when the record began as a comment
      // card.
      comment_card = false;
      continue;
    }
    if (comments_at >= 0) {
      stream_seek(s, comments_at, 0);
    } else {
      // Gives back the first character of the next record; at the end of the input c is -1 and
      // nothing happens.
      stream_ungetc(c, s);
    }
    return last;
  }
}

int read_record_safely(stream *s, std::string &text, const char *separators,
                       const char *continuation, const char *card_comment,
                       const char *comment_marks, const char *quotes) {
  try {
    return read_record(s, text, separators, continuation, card_comment, comment_marks, quotes);
  } catch (const std::bad_alloc &) {
    return text.empty() ? -1 : 0;  // out of memory ends the record with what was read
  }
}

int read_text(stream *s, char **text_out, const char *separators, const char *continuation,
              const char *card_comment, const char *comment_marks, const char *quotes) {
  int last = -1;
  char *text = stream_read_record_text(s, &last, separators, continuation, card_comment,
                                       comment_marks, quotes);
  if (text_out) {
    *text_out = text;
  } else {
    mem_free(text);
  }
  return last;
}

}  // namespace

// --- construction ---

stream *stream_new(void *owner) {
  auto *s = static_cast<stream *>(mem_calloc(1, sizeof(stream)));
  if (!s) return nullptr;
  obj_set_hooks(s, stream_destroy);
  obj_set_owner(s, owner);
  // The zero-filled record already describes an empty memory stream; file constructors set the
  // flags afterwards.
  s->grow_threshold = kGrowThreshold;
  s->grow_step = kGrowStep;
  return s;
}

stream *stream_new_sized(void *owner, int32_t n) {
  stream *s = stream_new(owner);
  // Other sizes silently keep the defaults. With n = 100 the first block has 101 bytes and is
  // replaced at length 98.
  if (s && n > 2 && n < (1 << 29)) {
    s->grow_step = n;
    s->grow_threshold = n - 2;  // as 28 goes with 30: the first block is used before it grows
  }
  return s;
}

stream *stream_attach_owned(void *owner, FILE *file) {
  if (!file) return nullptr;
  stream *s = stream_attach(owner, file, 1);
  if (!s) {
    std::fclose(file);
    return nullptr;
  }
  // An attached FILE has no path, so without this bit stream_close would leave it open.
  s->flags |= kStreamOwnsFile;
  return s;
}

stream *stream_attach(void *owner, void *source, int as_file) {
  if (!as_file) {
    const char *text = static_cast<const char *>(source);
    return memory_stream(owner, text ? text : "", text ? std::strlen(text) : 0);
  }
  if (!source) return nullptr;
  stream *s = stream_new(owner);
  if (!s) return nullptr;
  // With neither a path nor the owning bit set, stream_close leaves this FILE open and still
  // attached.
  s->flags = kStreamFile;
  s->file = static_cast<FILE *>(source);
  return s;
}

stream *stream_open(void *owner, const char *path, const char *mode) {
  if (!path) return stream_new(owner);
  if (!mode) mode = "r";
  FILE *file;
  if (std::strcmp(path, "stdout") == 0) {
    file = stdout;
    // The caller's mode is overridden for the standard streams, so the stored mode matches the
    // direction of the FILE.
    mode = "w";
  } else if (std::strcmp(path, "stdin") == 0) {
    file = stdin;
    mode = "r";
  } else {
    file = std::fopen(path, mode);
  }
  if (!file) return nullptr;
  stream *s = stream_new(owner);
  if (!s) {
    if (!is_std_path(path)) std::fclose(file);
    return nullptr;
  }
  s->flags = kStreamFile;
  s->file = file;
  s->path = own_copy(path);
  s->mode = own_copy(mode);
  if (!s->path || !s->mode) {
    obj_release(s);
    return nullptr;
  }
  return s;
}

stream *stream_from_file(const char *path) {
  if (!path) return nullptr;
  FILE *file = std::fopen(path, "rb");
  if (!file) return nullptr;
  // A device or a huge file would be read without end: the bytes stop at the bound. A regular
  // file tells its size at once.
  constexpr size_t kChunk = size_t{1} << 16;
  std::string bytes;
  struct stat info {};
  const bool sized = fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode);
  // A regular file that is too long is refused before any byte is read. Exactly 64 MiB is still
  // accepted.
  bool too_long = sized && info.st_size > kStreamMaxFileBytes;
  try {
    // The extra chunk keeps the loop from reallocating, since each pass first enlarges the string
    // by a whole chunk. A 100-byte file reserves 65636 bytes: the first pass keeps 100, the second
    // grows to exactly 65636, reads nothing and shrinks back to 100.
    if (sized && !too_long) bytes.reserve(static_cast<size_t>(info.st_size) + kChunk);
    while (!too_long) {
      const size_t had = bytes.size();
      bytes.resize(had + kChunk);
      const size_t count = std::fread(bytes.data() + had, 1, kChunk, file);
      bytes.resize(had + count);
      if (count == 0) break;
      // Catches sources without a usable size and files that grow while being read; at most one
      // chunk beyond the bound is held.
      if (bytes.size() > static_cast<size_t>(kStreamMaxFileBytes)) {
        too_long = true;
        break;
      }
    }
  } catch (const std::bad_alloc &) {
    std::fclose(file);
    return nullptr;
  }
  std::fclose(file);
  if (too_long) {
    gerror_add("stream_from_file", "ABORT",
               " file '%s' holds more than %" PRId64 " bytes: not read", path, kStreamMaxFileBytes);
    return nullptr;
  }
  return memory_stream(nullptr, bytes.data(), bytes.size());
}

stream *stream_from_string(const char *text) {
  return text ? memory_stream(nullptr, text, std::strlen(text)) : nullptr;
}

void stream_destroy(void *rec) {
  if (!rec) return;
  auto *s = static_cast<stream *>(rec);
  // Must come before the path is freed, because stream_close uses it to decide whether to close
  // the FILE.
  stream_close(s);
  mem_free(s->buffer);
  mem_free(s->path);
  mem_free(s->mode);
  mem_free(s);
}

void stream_close(stream *s) {
  if (!s) return;
  if (is_file(s) && s->file && (s->flags & kStreamOwnsFile)) {
    std::fclose(s->file);
    s->file = nullptr;
  } else if (is_file(s) && s->file && s->path) {
    if (!is_std_path(s->path)) std::fclose(s->file);
    s->file = nullptr;
  }
  s->read_pos = 0;
}

stream *stream_reopen(stream *s, const char *mode) {
  if (!s || !is_file(s) || !s->path) return s;
  if (std::strcmp(s->path, "stdout") == 0) {
    s->file = stdout;
    replace_copy(&s->mode, "w");
    return s;
  }
  if (std::strcmp(s->path, "stdin") == 0) {
    s->file = stdin;
    replace_copy(&s->mode, "r");
    return s;
  }
  if (!mode) mode = "r";
  stream_close(s);
  // When this open fails the stream is still returned, with a NULL file: reads then give -1 and
  // stream_putc gives 0.
  s->file = std::fopen(s->path, mode);
  replace_copy(&s->mode, mode);
  return s;
}

// --- characters ---

int stream_putc(int ch, stream *s) {
  if (!s) return 0;
  if (is_file(s)) return s->file ? std::putc(ch, s->file) : 0;
  if (!memory_reserve(s)) return -1;
  s->buffer[s->length++] = static_cast<char>(ch & 0xFF);
  return ch;
}

int stream_puts(const char *text, stream *s) {
  if (!s || !text) return 0;
  for (; *text; ++text) {
    // The cast keeps a byte of 0xFF at 255; as a negative char it would be returned as -1 and
    // taken for a failed put.
    if (stream_putc(static_cast<unsigned char>(*text), s) == -1) return 0;
  }
  return 1;
}

int stream_getc(stream *s) {
  if (!s) return -1;
  if (is_file(s)) return s->file ? std::getc(s->file) : -1;
  if (!s->buffer || s->read_pos >= s->length) return -1;
  return static_cast<unsigned char>(s->buffer[s->read_pos++]);
}

// Memory streams ignore the value of ch and just step back, so the text is never altered. For
// files the C library guarantees only one character of push-back between reads, so callers must
// not return two in a row.
void stream_ungetc(int ch, stream *s) {
  if (!s || ch == -1) return;
  if (is_file(s)) {
    if (s->file) std::ungetc(ch, s->file);
  } else if (s->read_pos > 0) {
    s->read_pos--;
  }
}

// The two kinds differ in timing: memory text reports the end once its last character has been
// read, a FILE only after a read has failed. Loops that serve both should test stream_getc for -1.
int stream_eof(stream *s) {
  if (!s) return 1;
  if (is_file(s)) return s->file ? (std::feof(s->file) ? 1 : 0) : 1;
  return s->read_pos >= s->length ? 1 : 0;
}

void stream_rewind(stream *s) {
  if (!s) return;
  if (is_file(s)) {
    if (s->file) std::rewind(s->file);
  } else {
    s->read_pos = 0;
  }
}

long stream_tell(stream *s) {
  if (!s) return -1;
  if (is_file(s)) return s->file ? std::ftell(s->file) : -1;
  return s->read_pos;
}

int stream_seek(stream *s, long offset, int whence) {
  if (!s) return -1;
  if (is_file(s)) return s->file ? std::fseek(s->file, offset, whence) : -1;
  long target;
  switch (whence) {
    case 0:
      target = offset;
      break;
    case 1:
      target = s->read_pos + offset;
      break;
    case 2:
      // Counts back from the last character: with length 10, offset 0 gives 9 and offset 3 gives
      // 6. File streams follow fseek instead, where the offset is added to the end.
      target = s->length - offset - 1;
      break;
    default:
      return -1;
  }
  // The position just past the last character is refused too, so no seek succeeds on an empty
  // memory text.
  if (target < 0 || target >= s->length) return -1;
  s->read_pos = static_cast<int32_t>(target);
  return 0;
}

void stream_flush(stream *s) {
  if (s && is_file(s) && s->file) std::fflush(s->file);
}

long stream_length(stream *s) {
  if (!s) return -1;
  if (!is_file(s)) return s->length;
  if (!s->file) return -1;
  long position = std::ftell(s->file);
  std::rewind(s->file);
  long count = 0;
  while (std::fgetc(s->file) != EOF) ++count;
  // Also clears the end-of-file state left by the counting loop. A position of 0 is thereby
  // restored already, and a failed ftell (-1) leaves the file at its start.
  std::rewind(s->file);
  if (position > 0) std::fseek(s->file, position, SEEK_SET);
  return count;
}

char *stream_text(stream *s) {
  if (!s || is_file(s) || !s->buffer) return nullptr;
  return str_dup(s->buffer);
}

char *stream_file_text(stream *s) {
  if (!s) return nullptr;
  if (!is_file(s)) return stream_text(s);
  // Reads the path from the start through a separate FILE, so the position of s does not matter or
  // move, and output still buffered in s->file is not seen.
  stream *copy = stream_from_file(s->path);
  char *text = stream_text(copy);
  obj_release(copy);
  return text;
}

char *stream_copy_text(stream *s) {
  if (!s || is_file(s) || s->length <= 0 || !s->buffer) return nullptr;
  // The one extra byte of the zero-filled block is the terminator.
  auto *copy = static_cast<char *>(mem_calloc(1, s->length + 1));
  if (copy) std::memcpy(copy, s->buffer, static_cast<size_t>(s->length));
  return copy;
}

char *stream_rest_text(stream *s) {
  if (!s) return nullptr;
  // Uses up s. With nothing left to read the new stream never gets a buffer, which is what turns
  // into the NULL result.
  stream *rest = stream_append_stream(nullptr, s);
  char *text = stream_text(rest);
  obj_release(rest);
  return text;
}

stream *stream_strip_cr(stream *s) {
  if (!s) return nullptr;
  stream *stripped = stream_new(nullptr);
  for (int c = stream_getc(s); stripped && c != -1; c = stream_getc(s)) {
    // Drops every carriage return, not only those before a line feed.
    if (c != '\r' && stream_putc(c, stripped) == -1) {
      obj_release(stripped);
      stripped = nullptr;
    }
  }
  return stripped;
}

int stream_write_file(stream *s, const char *path) {
  if (!s) return 0;
  FILE *file = path ? std::fopen(path, "wb") : stdout;
  if (!file) return 0;
  bool ok = true;
  for (int c = stream_getc(s); ok && c != -1; c = stream_getc(s)) ok = std::fputc(c, file) != EOF;
  if (path) {
    // The close is written first so that it runs even after a failed write; it can also fail
    // itself when the last buffered bytes are written out.
    ok = std::fclose(file) == 0 && ok;
  } else {
    ok = std::fflush(file) == 0 && ok;
  }
  return ok ? 1 : 0;
}

int stream_put_list(list *strings, stream *s) {
  if (!s) return 0;
  list_item *cursor = nullptr;
  for (void *text = list_first(strings, &cursor); text; text = list_next(&cursor)) {
    if (!stream_puts(static_cast<const char *>(text), s)) return 0;
  }
  return 1;
}

// The two must be different streams: appending a memory stream to itself would supply a new byte
// to read for each one written. When dst cannot grow, it is returned with the bytes stored so far.
stream *stream_append_stream(stream *dst, stream *src) {
  if (!src) return dst;
  if (!dst && !(dst = stream_new(nullptr))) return nullptr;
  for (int c = stream_getc(src); c != -1; c = stream_getc(src)) {
    if (stream_putc(c, dst) == -1) break;
  }
  return dst;
}

int stream_printf(stream *s, const char *format, ...) {
  if (!s || !format) return 0;
  va_list args;
  va_start(args, format);
  char *text = str_vprintf(format, args);
  va_end(args);
  if (!text) return 0;
  int ok = stream_puts(text, s);
  mem_free(text);
  return ok;
}

// --- record readers ---

stream *stream_read_record(stream *s, int *last_out, const char *separators,
                           const char *continuation, const char *card_comment,
                           const char *comment_marks, const char *quotes) {
  std::string text;
  int last = s ? read_record_safely(s, text, separators, continuation, card_comment,
                                    comment_marks, quotes)
               : -1;
  // Set before the empty check, so a caller that gets NULL can tell an empty record (a separator)
  // from the end of the input (-1).
  if (last_out) *last_out = last;
  if (text.empty()) return nullptr;
  stream *record = memory_stream(nullptr, text.data(), text.size());
  // The zero becomes part of the record and is counted: for "abc" stream_length gives 4, while
  // stream_text still gives "abc".
  if (record) stream_putc(0, record);
  return record;
}

char *stream_read_record_text(stream *s, int *last_out, const char *separators,
                              const char *continuation, const char *card_comment,
                              const char *comment_marks, const char *quotes) {
  stream *record = stream_read_record(s, last_out, separators, continuation, card_comment,
                                      comment_marks, quotes);
  char *text = stream_text(record);
  obj_release(record);
  return text;
}

int stream_read_word(stream *s, char **text_out) {
  return read_text(s, text_out, " \t\n\r", nullptr, nullptr, nullptr, nullptr);
}

int stream_read_line(stream *s, char **text_out) {
  return read_text(s, text_out, "\n\r", nullptr, nullptr, nullptr, nullptr);
}

int stream_read_contline(stream *s, char **text_out) {
  return read_text(s, text_out, "\n\r", "+", nullptr, nullptr, nullptr);
}

int stream_read_card(stream *s, char **text_out) {
  // '*' and '$' are in both sets: at the start of a record they make a comment card, later on they
  // begin a comment to be dropped. A '+' on the very first line has no card to join and is kept as
  // text.
  return read_text(s, text_out, "\n\r", "+", "*$", "$*", "'");
}

int stream_read_card_nonblank(stream *s, char **text_out) {
  for (;;) {
    char *card = nullptr;
    int last = stream_read_card(s, &card);
    // An empty record arrives as NULL, which text_only_chars counts as blank, so the end of the
    // input needs its own test to stop the loop. Comment cards are not blank and are returned.
    if (last == -1 || !text_only_chars(card, " \t\n\r")) {
      if (text_out) {
        *text_out = card;
      } else {
        mem_free(card);
      }
      return last;
    }
    mem_free(card);
  }
}

char *stream_read_token(stream *s, const char *separators, int quote) {
  if (!s) return nullptr;
  if (!separators) separators = kDefaultSeparators;
  // Without a quote character this is -1, which c never equals inside the loop.
  int quote_byte = quote ? static_cast<unsigned char>(quote) : -1;
  std::string token;
  try {
    int c;
    do c = stream_getc(s);
    while (c != -1 && char_in(separators, c));
    for (; c != -1; c = stream_getc(s)) {
      if (c == quote_byte) {
        token += static_cast<char>(c);
        while ((c = stream_getc(s)) != -1) {
          token += static_cast<char>(c);
          if (c == quote_byte) break;
        }
        // Ends the token without reading past the closing quote: "x='a b'c" gives "x='a b'" and
        // then "c".
        break;
      }
      if (char_in(separators, c)) break;
      token += static_cast<char>(c);
    }
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
  return token.empty() ? nullptr : str_dup(token.c_str());
}

// --- character sets ---

int char_in(const char *set, int ch) {
  if (!set || ch == -1) return 0;  // the end of the input is in no set
  auto byte = static_cast<unsigned char>(ch);
  // The walk stops at the set's terminator, so a zero byte is in no set.
  for (; *set; ++set) {
    if (static_cast<unsigned char>(*set) == byte) return 1;
  }
  return 0;
}

int char_is_in(int ch, const char *set) { return char_in(set, ch); }

int text_only_chars(const char *text, const char *set) {
  // Tested before the set, so empty text gives 1 even with a NULL set.
  if (!text || !*text) return 1;
  if (!set) return 0;
  for (; *text; ++text) {
    // Without the cast a byte of 0xFF could arrive as -1, which char_in takes for the end of the
    // input.
    if (!char_in(set, static_cast<unsigned char>(*text))) return 0;
  }
  return 1;
}
