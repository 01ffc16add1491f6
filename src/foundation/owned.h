// Scoped ownership inside function bodies: deleters for std::unique_ptr that hand a record back
// to obj_release and a text or block back to mem_free.
#pragma once

#include <memory>

#include "foundation/obj.h"

struct obj_releaser {
  void operator()(void *rec) const { obj_release(rec); }
};
struct mem_freer {
  void operator()(void *block) const { mem_free(block); }
};
// A record released with obj_release when the pointer goes out of scope.
template <class T>
using obj_owned = std::unique_ptr<T, obj_releaser>;
// A text freed with mem_free when the pointer goes out of scope.
using text_owned = std::unique_ptr<char, mem_freer>;
