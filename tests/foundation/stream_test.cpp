/*
 * Exercises a stream of bytes that is kept in memory or backed by a FILE and is used through the
 * same calls in both cases. In memory, bytes are put at the end while reads advance a position of
 * their own, so a test can write first and then read from the start. On top of single bytes come
 * readers for lines, words, cards and tokens, which hand out texts that the tests pass to take.
 * The Stream alias holds a stream for the length of a scope, while plain stream pointers are
 * released by hand. Failed file reads leave messages that reports() looks up.
 */
#include "foundation/stream.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/decimal_comma_locale.h"
#include "common/owned.h"
#include "common/scratch_dir.h"
#include "foundation/gerror.h"
#include "foundation/list.h"
#include "foundation/tree_find.h"
#include "foundation/tree_text.h"

namespace {

using korvex_test::ScratchDir;
using korvex_test::take;
using Stream = korvex_test::Released<stream>;

// Reads up to the end and leaves the stream there. The bytes are kept as int, so that 0xFF stays
// 255 and is not mistaken for the -1 that ends the loop.
std::vector<int> drain(stream *s) {
  std::vector<int> bytes;
  for (int c = stream_getc(s); c != -1; c = stream_getc(s)) bytes.push_back(c);
  return bytes;
}

TEST(Stream, EveryByteValuePassesAndOnlyTheEndReadsMinusOne) {
  Stream mem(stream_new(nullptr));
  // 0xFF is the critical value: read through a signed char it would become -1 and look like the
  // end.
  for (int b : {int{'a'}, int{'b'}, 0xFF, int{'c'}, int{'d'}, 0x00, 0x80}) stream_putc(b, mem.get());
  EXPECT_EQ(drain(mem.get()), (std::vector<int>{'a', 'b', 0xFF, 'c', 'd', 0, 0x80}));
  EXPECT_EQ(stream_getc(mem.get()), -1);
  EXPECT_EQ(stream_eof(mem.get()), 1);

  ScratchDir dir;
  std::string path = dir.file("binary.bin");
  // The temporary ofstream closes at the end of this statement, so the file is complete before it
  // is loaded.
  std::ofstream(path, std::ios::binary) << std::string("\xFF\x01\xFE", 3);
  Stream loaded(stream_from_file(path.c_str()));
  ASSERT_NE(loaded.get(), nullptr);
  EXPECT_EQ(drain(loaded.get()), (std::vector<int>{0xFF, 0x01, 0xFE}));
}

TEST(Stream, TextIsNullUntilSomethingIsPut) {
  Stream s(stream_new(nullptr));
  // A stream without bytes answers NULL and not "", whether it is new or was made from an empty
  // string.
  EXPECT_EQ(stream_text(s.get()), nullptr);
  stream_putc('x', s.get());
  EXPECT_EQ(take(stream_text(s.get())), "x");
  Stream empty(stream_from_string(""));
  EXPECT_EQ(stream_text(empty.get()), nullptr);
  EXPECT_EQ(stream_from_string(nullptr), nullptr);
  Stream attached(stream_attach(nullptr, nullptr, 0));
  EXPECT_EQ(stream_length(attached.get()), 0);
}

TEST(Stream, MemoryBlockGrowsAtTheThresholdsAndStaysTerminated) {
  Stream s(stream_new(nullptr));
  std::vector<int> capacity_after;
  std::string expected;
  // Entry i holds the capacity once the length is i + 1, so index 28 belongs to the 29th
  // character.
  for (int i = 0; i < 100; ++i) {
    char c = static_cast<char>('a' + i % 26);
    ASSERT_EQ(stream_putc(c, s.get()), c);
    expected += c;
    capacity_after.push_back(s.get()->capacity);
    // Checked after each put, since the buffer must be readable as a C string at any moment, also
    // right after it has grown.
    ASSERT_EQ(s.get()->buffer[s.get()->length], 0);
  }
  EXPECT_EQ(capacity_after[0], 31);
  EXPECT_EQ(capacity_after[27], 31);   // length 28 reached
  EXPECT_EQ(capacity_after[28], 59);   // enlarged before the 29th character
  EXPECT_EQ(capacity_after[56], 59);
  EXPECT_EQ(capacity_after[57], 118);  // and again at length 57
  EXPECT_EQ(take(stream_text(s.get())), expected);
  EXPECT_EQ(stream_length(s.get()), 100);
}

TEST(Stream, SeekTellAndUngetOnMemoryText) {
  Stream s(stream_from_string("abcd"));
  // Origin 2 counts backwards from the last character, unlike fseek: offset 0 is 'd', 3 would be
  // 'a', and 4 falls before the start.
  EXPECT_EQ(stream_seek(s.get(), 0, 2), 0);
  EXPECT_EQ(stream_getc(s.get()), 'd');
  EXPECT_EQ(stream_seek(s.get(), 4, 2), -1);  // one before the start
  EXPECT_EQ(stream_seek(s.get(), 4, 0), -1);  // past the last character
  EXPECT_EQ(stream_seek(s.get(), 1, 0), 0);
  // Origin 1 is relative to the current position: 1 + 1 gives the 2 that stream_tell reports.
  EXPECT_EQ(stream_seek(s.get(), 1, 1), 0);
  EXPECT_EQ(stream_tell(s.get()), 2);
  // An unknown origin is refused and leaves the position alone, as the 'c' read next shows.
  EXPECT_EQ(stream_seek(s.get(), 0, 3), -1);
  EXPECT_EQ(stream_getc(s.get()), 'c');
  stream_ungetc('c', s.get());
  EXPECT_EQ(stream_getc(s.get()), 'c');
  // Pushing back -1 does nothing, so a reader may return whatever stream_getc gave it, even the
  // end.
  stream_ungetc(-1, s.get());
  EXPECT_EQ(stream_getc(s.get()), 'd');
  stream_rewind(s.get());
  EXPECT_EQ(stream_getc(s.get()), 'a');
  EXPECT_EQ(stream_getc(nullptr), -1);
  EXPECT_EQ(stream_putc('a', nullptr), 0);
  EXPECT_EQ(stream_tell(nullptr), -1);
  EXPECT_EQ(stream_seek(nullptr, 0, 0), -1);
}

TEST(Stream, LinesEndedByCrLfReadWithoutEmptyLines) {
  Stream s(stream_from_string("a\r\n\r\nb\r\nlast"));
  char *text = nullptr;
  // The result is the character that ended the line. The '\n' after it is still unread, and the
  // next call steps over it and over the empty line that follows.
  EXPECT_EQ(stream_read_line(s.get(), &text), '\r');
  EXPECT_EQ(take(text), "a");
  EXPECT_EQ(stream_read_line(s.get(), &text), '\r');
  EXPECT_EQ(take(text), "b");
  // 0 means that the text ran out before a line end but there was a last line; -1 means that there
  // was nothing left, and the text is then NULL.
  EXPECT_EQ(stream_read_line(s.get(), &text), 0);
  EXPECT_EQ(take(text), "last");
  EXPECT_EQ(stream_read_line(s.get(), &text), -1);
  EXPECT_EQ(text, nullptr);
}

TEST(Stream, CardsJoinContinuationsAndStepOverCommentCards) {
  struct Case {
    const char *deck;
    std::vector<std::string> cards;
  };
  // The '+' of a continuation turns into a blank. "R1 1 2 " keeps the blank before the '$', so
  // three blanks precede the 3. A comment card is dropped if a continuation follows it, as in the
  // first deck; otherwise it ends the card and is returned next. A '$' inside quotes or in a '*'
  // card is ordinary text.
  const Case cases[] = {
      {"R1 1 2 $ note\n+ 3\n* comment\n+ 4\n", {"R1 1 2   3  4"}},
      {"R1 1 2 $ note\n+ 3\n* comment\nC1 5\n", {"R1 1 2   3", "* comment", "C1 5"}},
      {"V1 'a$b' $ gone\n", {"V1 'a$b' "}},
      {"* whole $ comment card\n+ joined\n", {"* whole $ comment card  joined"}},
  };
  for (const Case &c : cases) {
    Stream s(stream_from_string(c.deck));
    std::vector<std::string> cards;
    char *card = nullptr;
    while (stream_read_card(s.get(), &card) != -1) cards.push_back(take(card));
    EXPECT_EQ(cards, c.cards) << c.deck;
  }
}

TEST(Stream, ContinuedLinesWordsAndNonBlankCards) {
  Stream lines(stream_from_string("first\n+ second\nthird"));
  char *text = nullptr;
  // The newline and the '+' shrink to one blank, and the blank after the '+' stays, which makes
  // two. "third" has no '+' and starts a new line.
  stream_read_contline(lines.get(), &text);
  EXPECT_EQ(take(text), "first  second");
  stream_read_contline(lines.get(), &text);
  EXPECT_EQ(take(text), "third");

  Stream words(stream_from_string("  one\ttwo\n"));
  // Leading blanks are skipped, and the result is the character that ended the word.
  EXPECT_EQ(stream_read_word(words.get(), &text), '\t');
  EXPECT_EQ(take(text), "one");
  // A NULL output skips the word but still reports its end.
  EXPECT_EQ(stream_read_word(words.get(), nullptr), '\n');
  EXPECT_EQ(stream_read_word(words.get(), &text), -1);

  Stream deck(stream_from_string("   \t\n  $ only a comment\nR2 3 4\n"));
  // The second line counts as blank too, because nothing but blanks is left of it once the comment
  // is cut.
  EXPECT_EQ(stream_read_card_nonblank(deck.get(), &text), '\n');
  EXPECT_EQ(take(text), "R2 3 4");
  EXPECT_EQ(stream_read_card_nonblank(deck.get(), &text), -1);
  EXPECT_EQ(text, nullptr);

  Stream record(stream_from_string("x y"));
  // Starts at a value that the reader must overwrite with the character that ended the record.
  int last = 5;
  stream *r = stream_read_record(record.get(), &last, " ", nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(last, ' ');
  EXPECT_EQ(stream_length(r), 2);  // the record and its closing zero
  EXPECT_EQ(take(stream_text(r)), "x");
  obj_release(r);
}

TEST(Stream, PrintfMeasuresItsOutputAndWritesCLocaleNumbers) {
  Stream s(stream_new(nullptr));
  ASSERT_EQ(stream_printf(s.get(), "%f|%300d|%s", 1e300, 7, "end"), 1);
  std::string text = take(stream_text(s.get()));
  EXPECT_EQ(text.size(), 301 + 7 + 1 + 300 + 1 + 3u);  // 1e300 in %f has 301 digits, then .000000
  // The tail shows that nothing was cut off after the two long numbers.
  EXPECT_EQ(text.substr(text.size() - 5), "7|end");
  // The result is 1 for success and 0 for failure, not a character count as in printf.
  EXPECT_EQ(stream_printf(nullptr, "%d", 1), 0);
  EXPECT_EQ(stream_printf(s.get(), nullptr), 0);

  korvex_test::DecimalCommaLocale comma;
  // The locale part comes last because the skip leaves the test here; the checks above have run by
  // then.
  if (!comma.active()) GTEST_SKIP() << "no decimal-comma locale can be made here";
  Stream local(stream_new(nullptr));
  stream_printf(local.get(), "%g %.2f", 2.5, 0.25);
  EXPECT_EQ(take(stream_text(local.get())), "2.5 0.25");
}

TEST(Stream, FileStreamsOpenCloseReopenAndKeepTheirPosition) {
  ScratchDir dir;
  std::string path = dir.file("text.txt");
  {
    Stream out(stream_open(nullptr, path.c_str(), "w"));
    ASSERT_NE(out.get(), nullptr);
    EXPECT_STREQ(out.get()->mode, "w");
    EXPECT_EQ(stream_puts("hello\nworld\n", out.get()), 1);
    // Written text may still sit in the buffer of the FILE, so it is flushed before the file's
    // content is read back.
    stream_flush(out.get());
    EXPECT_EQ(take(stream_file_text(out.get())), "hello\nworld\n");
    // Without a mode the stream reopens for reading, and it starts at the first byte.
    stream_reopen(out.get(), nullptr);
    EXPECT_STREQ(out.get()->mode, "r");
    EXPECT_EQ(stream_getc(out.get()), 'h');
    EXPECT_EQ(stream_length(out.get()), 12);
    EXPECT_EQ(stream_getc(out.get()), 'e');  // the length left the position where it was
    // stream_text serves memory streams only; for a file the content comes from stream_file_text.
    EXPECT_EQ(stream_text(out.get()), nullptr);
  }
  EXPECT_EQ(stream_open(nullptr, dir.file("missing/x").c_str(), "r"), nullptr);
  // The name "stdout" stands for the process's own output and not for a file, and the mode becomes
  // "w" whatever was asked.
  Stream std_out(stream_open(nullptr, "stdout", "r"));
  ASSERT_NE(std_out.get(), nullptr);
  EXPECT_EQ(std_out.get()->file, stdout);
  EXPECT_STREQ(std_out.get()->mode, "w");
  stream_close(std_out.get());  // forgets stdout without closing it
  EXPECT_EQ(std_out.get()->file, nullptr);
  // With neither a name nor a mode the result is a memory stream, so the file flag is clear.
  Stream memory(stream_open(nullptr, nullptr, nullptr));
  EXPECT_EQ(memory.get()->flags & kStreamFile, 0);

  FILE *file = std::fopen(path.c_str(), "r");
  ASSERT_NE(file, nullptr);
  {
    Stream over(stream_attach(nullptr, file, 1));
    EXPECT_EQ(stream_getc(over.get()), 'h');
  }
  EXPECT_EQ(std::fgetc(file), 'e');  // the caller's FILE stays open
  std::fclose(file);
  EXPECT_EQ(stream_from_file(dir.file("missing").c_str()), nullptr);
}

// The texts reported by stream_from_file, on one line.
std::string reports() {
  return take(tree_to_line(tree_find_path(gerror_abort(), "stream_from_file")));
}

TEST(Stream, FromFileStopsAtTheBoundWithAMessage) {
  // A device without end is not read whole.
  EXPECT_EQ(stream_from_file("/dev/zero"), nullptr);
  // The message spells the bound out as 64 * 1024 * 1024 bytes, so this text has to follow if the
  // bound changes.
  EXPECT_NE(reports().find(" file '/dev/zero' holds more than 67108864 bytes: not read"),
            std::string::npos)
      << reports();
  // Sparse files: one of exactly the bound is read whole, one byte more is refused.
  ScratchDir dir;
  const std::string at_bound = dir.file("at_bound"), beyond = dir.file("beyond");
  // truncate works only on files that exist, so both are created empty first and then extended.
  std::ofstream(at_bound).close();
  std::ofstream(beyond).close();
  ASSERT_EQ(truncate(at_bound.c_str(), kStreamMaxFileBytes), 0);
  ASSERT_EQ(truncate(beyond.c_str(), kStreamMaxFileBytes + 1), 0);
  {
    // The inner scope frees this large buffer before the next file is tried.
    Stream whole(stream_from_file(at_bound.c_str()));
    ASSERT_NE(whole.get(), nullptr);
    EXPECT_EQ(whole.get()->length, kStreamMaxFileBytes);
    // The extended part of a file reads as zeros, so the first byte is 0 and not the end mark -1.
    EXPECT_EQ(stream_getc(whole.get()), 0);
  }
  EXPECT_EQ(stream_from_file(beyond.c_str()), nullptr);
  // Looks for the path of this file, because the message about /dev/zero could otherwise satisfy
  // the check.
  EXPECT_NE(reports().find(beyond), std::string::npos) << reports();
  // An empty file gives a stream without text.
  Stream empty(stream_from_file(dir.write("empty", "").c_str()));
  ASSERT_NE(empty.get(), nullptr);
  EXPECT_EQ(stream_text(empty.get()), nullptr);
}

TEST(Stream, AppendStreamCopiesWhatIsLeft) {
  Stream src(stream_from_string("abcdef"));
  // Two reads move the position to 'c', and the copy starts there, not at the beginning.
  stream_getc(src.get());
  stream_getc(src.get());
  // A NULL target makes a new stream, which the caller must release; a NULL source, as below,
  // hands the target back.
  stream *dst = stream_append_stream(nullptr, src.get());
  EXPECT_EQ(take(stream_text(dst)), "cdef");
  EXPECT_EQ(stream_append_stream(dst, nullptr), dst);
  obj_release(dst);
}

TEST(Stream, SizedStreamGrowsWhateverItsFirstSize) {
  // Zero and very small sizes matter because growth that only multiplies the old capacity would
  // never leave 0.
  for (int32_t n : {0, 3, 4, 64}) {
    Stream s(stream_new_sized(nullptr, n));
    std::string written(200, 'q');
    EXPECT_EQ(stream_puts(written.c_str(), s.get()), 1);
    EXPECT_EQ(take(stream_text(s.get())), written) << n;
    // Strictly less, since the closing zero needs a place beyond the last character.
    EXPECT_LT(s.get()->length, s.get()->capacity) << n;
  }
}

TEST(Stream, TextOfTheRestAndCopiesOfTheWhole) {
  Stream s(stream_from_string("head\r\nbody\r\n"));
  // Steps over "head", so the copy without '\r' begins with the '\n' of the first line.
  for (int i = 0; i < 4; ++i) stream_getc(s.get());
  Stream stripped(stream_strip_cr(s.get()));
  EXPECT_EQ(take(stream_text(stripped.get())), "\nbody\n");
  stream_rewind(s.get());
  // Reading the rest also uses it up, which is why the same call returns NULL next.
  EXPECT_EQ(take(stream_rest_text(s.get())), "head\r\nbody\r\n");
  EXPECT_EQ(stream_rest_text(s.get()), nullptr);  // nothing left
  EXPECT_EQ(stream_rest_text(nullptr), nullptr);

  Stream binary(stream_new(nullptr));
  for (int c : {int{'a'}, 0, int{'b'}}) stream_putc(c, binary.get());
  char *copy = stream_copy_text(binary.get());
  ASSERT_NE(copy, nullptr);
  // Compares 4 bytes for 3 that were put: the fourth is the closing zero. A comparison as C
  // strings would stop after the 'a'.
  EXPECT_EQ(std::string(copy, 4), std::string("a\0b\0", 4));  // length bytes, NULs included
  mem_free(copy);
  Stream empty(stream_new(nullptr));
  EXPECT_EQ(stream_copy_text(empty.get()), nullptr);
}

TEST(Stream, WriteFileReportsSuccessAndFailure) {
  ScratchDir dir;
  std::string path = dir.file("out.bin");
  Stream s(stream_new(nullptr));
  for (int c : {int{'x'}, 0xFF, 0, int{'\n'}}) stream_putc(c, s.get());
  stream_getc(s.get());  // only the rest is written
  EXPECT_EQ(stream_write_file(s.get(), path.c_str()), 1);
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses around the first argument keep this from being parsed as a function
  // declaration.
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, std::string("\xFF\0\n", 3));
  // Gives the stream something to write again, so that the failure below can only come from the
  // missing directory.
  stream_rewind(s.get());
  EXPECT_EQ(stream_write_file(s.get(), dir.file("no/such/dir/x").c_str()), 0);
  EXPECT_EQ(stream_write_file(nullptr, path.c_str()), 0);
}

TEST(Stream, PutListWritesItemsWithoutSeparator) {
  list *items = nullptr;
  // The push returns the list, which is NULL before the first item, so the result must be stored
  // each time.
  for (const char *text : {"ab", "", "cd"}) items = list_push_str(items, const_cast<char *>(text));
  Stream s(stream_new(nullptr));
  EXPECT_EQ(stream_put_list(items, s.get()), 1);
  EXPECT_EQ(take(stream_text(s.get())), "abcd");
  EXPECT_EQ(stream_put_list(items, nullptr), 0);
  // stream_put_list only reads the items, so the list is still the test's to release.
  obj_release(items);
}

TEST(Stream, ReadTokenKeepsQuotedSpansWhole) {
  // The last token opens a quote that never closes, so it runs to the end of the text with its '|'
  // kept.
  Stream s(stream_from_string("  a |b c|d\te |open"));
  std::vector<std::string> tokens;
  while (char *token = stream_read_token(s.get(), nullptr, '|')) tokens.push_back(take(token));
  EXPECT_EQ(tokens, (std::vector<std::string>{"a", "|b c|", "d", "e", "|open"}));
  EXPECT_EQ(stream_read_token(nullptr, nullptr, 0), nullptr);
}

TEST(CharSets, MembershipComparesBytesAndNeverTheEnd) {
  EXPECT_EQ(char_in(" \t", '\t'), 1);
  EXPECT_EQ(char_in(" \t", 'x'), 0);
  EXPECT_EQ(char_in(nullptr, 'x'), 0);
  // Bytes above 127 must match even where char is signed, yet -1 must not match 0xFF, or the end
  // of a stream would pass for a member of the set.
  EXPECT_EQ(char_in("\xFF", 0xFF), 1);
  EXPECT_EQ(char_in("\xFF", -1), 0);
  // The zero that closes the set is not a member of it.
  EXPECT_EQ(char_in("abc", 0), 0);
  EXPECT_EQ(char_is_in('b', "abc"), 1);
  EXPECT_EQ(text_only_chars("aab", "ab"), 1);
  EXPECT_EQ(text_only_chars("abc", "ab"), 0);
  // A text without characters holds none outside the set, so NULL and "" pass even if the set is
  // NULL.
  EXPECT_EQ(text_only_chars(nullptr, "ab"), 1);
  EXPECT_EQ(text_only_chars("", nullptr), 1);
  EXPECT_EQ(text_only_chars("a", nullptr), 0);
}

}  // namespace
