/*
 * Opens a model library into a record of function pointers, and drives one whole model run through
 * such a record. The channel is taken by const reference: the model works on copies of its impulse
 * and wave held in the result, and the model's texts are copied there before AMI_Close.
 */
#include "ami_host_support.h"

#include <dlfcn.h>

#include <algorithm>

#include "example_channel.h"

namespace {

template <typename Fn>
Fn bind(void *handle, const char *name) {
  return reinterpret_cast<Fn>(dlsym(handle, name));
}

}  // namespace

int ami_library_open(const char *path, ami_library *lib, std::string *error) {
  // The record is cleared before anything can fail, so after a failed open its pointers are null
  // and both run functions return at once. Close a loaded record before reusing it, since clearing
  // drops the handle without unloading.
  if (lib == nullptr) return 0;
  *lib = ami_library{};
  if (path == nullptr) {
    if (error != nullptr) *error = "no library path";
    return 0;
  }
  // RTLD_NOW makes unresolved symbols fail here instead of in the middle of a run; RTLD_LOCAL
  // keeps one model's AMI names from resolving symbols of libraries loaded later.
  void *handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    if (error != nullptr) *error = dlerror();
    return 0;
  }
  ami_library bound{handle, bind<ami_init_fn>(handle, "AMI_Init"),
                    bind<ami_getwave_fn>(handle, "AMI_GetWave"), bind<ami_close_fn>(handle, "AMI_Close")};
  if (bound.init == nullptr || bound.close == nullptr) {
    if (error != nullptr) *error = std::string(path) + " lacks AMI_Init or AMI_Close";
    dlclose(handle);
    return 0;
  }
  *lib = bound;
  return 1;
}

void ami_library_close(ami_library *lib) {
  if (lib == nullptr || lib->handle == nullptr) return;
  dlclose(lib->handle);
  *lib = ami_library{};
}

ami_run_result ami_run(const ami_library &lib, const example_channel &channel,
                       const std::string &parameters, long block) {
  ami_run_result r;
  if (lib.init == nullptr || lib.close == nullptr || block < 1) return r;
  r.impulse = channel.impulse;
  std::string params = parameters;  // the interface takes a writable text
  char *parameters_out = nullptr;
  char *message = nullptr;
  void *memory = nullptr;
  // With 0 aggressors the matrix is a single column, so the row size is the whole impulse.
  r.init_result = lib.init(r.impulse.data(), static_cast<long>(r.impulse.size()), 0,
                           channel.sample_interval, channel.bit_time, params.data(), &parameters_out,
                           &memory, &message);
  if (message != nullptr) {
    r.has_message = true;
    r.message = message;
  }
  r.wave = channel.wave;
  if (r.init_result == 1 && lib.getwave != nullptr) {
    // One slot per sample plus one for the -1 that ends the list.
    std::vector<double> clocks(static_cast<size_t>(block) + 1);
    for (size_t start = 0; start < r.wave.size(); start += static_cast<size_t>(block)) {
      // The last block may be short: 128000 samples in blocks of 3000 give 42 full blocks and one
      // of 2000.
      const long n = static_cast<long>(std::min<size_t>(static_cast<size_t>(block), r.wave.size() - start));
      // A failed block marks the run as failed, but the remaining blocks are still processed.
      if (lib.getwave(r.wave.data() + start, n, clocks.data(), &parameters_out, memory) != 1)
        r.getwave_result = 0;
      if (start == 0 && parameters_out != nullptr) {
        r.has_first_reply = true;
        r.first_reply = parameters_out;
      }
      for (long i = 0; i < n && clocks[static_cast<size_t>(i)] != -1; ++i)
        r.clock_times.push_back(clocks[static_cast<size_t>(i)]);
    }
  }
  if (parameters_out != nullptr) {
    r.has_parameters_out = true;
    r.parameters_out = parameters_out;
  }
  r.close_result = lib.close(memory);
  return r;
}

// The wave stays empty and getwave_result keeps its initial 1, which here does not mean that
// AMI_GetWave ran.
ami_run_result ami_init_only(const ami_library &lib, const example_channel &channel,
                             const std::string &parameters) {
  ami_run_result r;
  if (lib.init == nullptr || lib.close == nullptr) return r;
  r.impulse = channel.impulse;
  std::string params = parameters;
  char *parameters_out = nullptr;
  char *message = nullptr;
  void *memory = nullptr;
  r.init_result = lib.init(r.impulse.data(), static_cast<long>(r.impulse.size()), 0,
                           channel.sample_interval, channel.bit_time, params.data(), &parameters_out,
                           &memory, &message);
  if (message != nullptr) {
    r.has_message = true;
    r.message = message;
  }
  if (parameters_out != nullptr) {
    r.has_parameters_out = true;
    r.parameters_out = parameters_out;
  }
  r.close_result = lib.close(memory);
  return r;
}
