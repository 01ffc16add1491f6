/*
 * Writes a text through stdio; the file is closed even after a failed write, before success is
 * reported.
 */
#include "numerics/text_file.h"

#include <cstdio>

#include "foundation/str.h"

int text_file_write(const char *path, const char *mode, const char *text) {
  if (!path || !mode || !text) return 0;
  FILE *file = file_open(path, mode);
  if (!file) return 0;
  bool written = std::fputs(text, file) >= 0;
  return std::fclose(file) == 0 && written ? 1 : 0;
}
