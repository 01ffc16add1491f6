// Text helpers: string duplication and formatted strings built into new buffers. Every returned
// string is a new zero-filled block that the caller frees with `mem_free`. Formatting always uses
// the C locale's conventions (a '.' decimal point), whatever locale the host process has set.
#pragma once

#include <cstdarg>

// New copy of text; NULL for NULL text or exhaustion.
char *str_dup(const char *text);

// New string holding the formatted text. The buffer is sized by measuring the output first, so
// any width, precision or magnitude fits. NULL for a NULL format, a conversion error or
// exhaustion.
char *str_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
// `str_printf` over a va_list (the list itself is left unconsumed for the caller).
char *str_vprintf(const char *format, va_list args);
