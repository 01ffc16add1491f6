#include "foundation/dll.h"

#include <dlfcn.h>

#include <cstring>

#include "foundation/obj.h"
#include "foundation/path.h"

void *dll_load(const char *name, const char *directory, void *) {
  if (!name || !*name) return nullptr;
  // Each library keeps its own symbols (two models both export AMI_Init) and is bound at once,
  // so that a missing dependency fails here rather than at the first call.
  constexpr int kFlags = RTLD_NOW | RTLD_LOCAL;
  if (name[0] == '/') return dlopen(name, kFlags);
  if (directory && *directory) {
    char *path = path_join(name, directory);
    void *handle = path ? dlopen(path, kFlags) : nullptr;
    mem_free(path);
    return handle;
  }
  // A relative path would be found through the current directory.
  if (std::strchr(name, '/')) return nullptr;
  return dlopen(name, kFlags);
}

void *dll_symbol(void *handle, const char *function) {
  if (!handle || !function) return nullptr;
  return dlsym(handle, function);
}

int dll_free(void *handle) { return handle && dlclose(handle) == 0 ? 1 : 0; }
