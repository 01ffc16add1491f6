// Test helpers for what the library hands back to its caller: texts freed with mem_free and
// records released with obj_release.
#pragma once

#include <string>

#include "foundation/obj.h"

namespace korvex_test {

// The text as a std::string ("<null>" for NULL); frees the text.
inline std::string take(char *text) {
  std::string result = text ? text : "<null>";
  mem_free(text);
  return result;
}

// Releases a record with obj_release when the scope ends.
template <class T>
class Released {
 public:
  explicit Released(T *rec) : rec_(rec) {}
  ~Released() { obj_release(rec_); }
  Released(const Released &) = delete;
  Released &operator=(const Released &) = delete;
  T *get() const { return rec_; }

 private:
  T *rec_;
};

}  // namespace korvex_test
