#include "foundation/str.h"

#include <clocale>
#include <cstdio>
#include <cstring>
#include <locale.h>

#include "foundation/obj.h"

namespace {

// Switches the calling thread to the C locale for the guard's lifetime, so that numbers are
// written with a '.' even inside a host that set a decimal-comma LC_NUMERIC. Only this thread's
// setting changes, and it is put back on exit.
class CLocaleScope {
 public:
  CLocaleScope() : c_locale_(newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr))) {
    if (c_locale_) previous_ = uselocale(c_locale_);
  }
  ~CLocaleScope() {
    if (!c_locale_) return;
    uselocale(previous_);
    freelocale(c_locale_);
  }
  CLocaleScope(const CLocaleScope &) = delete;
  CLocaleScope &operator=(const CLocaleScope &) = delete;

 private:
  locale_t c_locale_;
  locale_t previous_ = nullptr;
};

}  // namespace

char *str_dup(const char *text) {
  if (!text) return nullptr;
  size_t length = std::strlen(text);
  if (length >= INT32_MAX) return nullptr;
  auto *copy = static_cast<char *>(mem_calloc(1, static_cast<int32_t>(length + 1)));
  if (copy) std::memcpy(copy, text, length);
  return copy;
}

char *str_vprintf(const char *format, va_list args) {
  if (!format) return nullptr;
  CLocaleScope c_locale;
  va_list measure;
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
