// Feeds arbitrary bytes to the parameter-text reader. Whenever a tree results, both printed forms
// must read back into a tree that prints the same, a copy must print the same, and everything
// must be released (the leak checker watches). The several-lists reader runs on the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/obj.h"
#include "foundation/stream.h"
#include "foundation/tree_text.h"

namespace {

stream *bytes_stream(const uint8_t *data, size_t size) {
  stream *s = stream_new(nullptr);
  for (size_t i = 0; s && i < size; ++i) stream_putc(data[i], s);
  return s;
}

[[noreturn]] void fail(const char *what, const char *expected, const char *got) {
  std::fprintf(stderr, "%s\nexpected: [%s]\ngot:      [%s]\n", what, expected ? expected : "(null)",
               got ? got : "(null)");
  std::abort();
}

void expect_same(const char *what, const char *expected, const char *got) {
  if ((expected == nullptr) != (got == nullptr) || (expected && std::strcmp(expected, got) != 0))
    fail(what, expected, got);
}

// Reads text back and checks that it prints as both given forms.
void check_reads_back(const char *text, const char *pretty, const char *line) {
  tnode *again = tree_parse(text);
  if (!again) fail("printed text does not read back", text, nullptr);
  char *again_pretty = tree_to_text(again);
  char *again_line = tree_to_line(again);
  expect_same("pretty form changed on reading back", pretty, again_pretty);
  expect_same("one-line form changed on reading back", line, again_line);
  mem_free(again_pretty);
  mem_free(again_line);
  obj_release(again);
}

void check_tree(tnode *tree) {
  char *pretty = tree_to_text(tree);
  char *line = tree_to_line(tree);
  if (!pretty || !line) fail("a parsed tree printed nothing", "text", nullptr);
  check_reads_back(pretty, pretty, line);
  check_reads_back(line, pretty, line);
  tnode *copy = tree_copy(tree);
  char *copy_line = tree_to_line(copy);
  expect_same("a copy prints differently", line, copy_line);
  mem_free(copy_line);
  obj_release(copy);
  mem_free(pretty);
  mem_free(line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  stream *s = bytes_stream(data, size);
  tnode *tree = tree_parse_stream(nullptr, s, nullptr);
  if (tree) check_tree(tree);
  obj_release(tree);

  stream_rewind(s);
  tnode *lists = tree_read_lists(s, 0);
  if (lists) check_tree(lists);
  obj_release(lists);
  obj_release(s);
  return 0;
}
