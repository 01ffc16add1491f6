// The host side of the IBIS-AMI interface, as a channel simulator drives a model library: the
// library is loaded by path with dlopen (never linked), its three entry points are bound by name,
// and a run calls AMI_Init once, AMI_GetWave block by block and AMI_Close. Used by the example
// host program, the tests of the exported entry points and the model benchmarks.
#pragma once

#include <string>
#include <vector>

struct example_channel;

using ami_init_fn = long (*)(double *impulse_matrix, long row_size, long aggressors,
                             double sample_interval, double bit_time, char *parameters_in,
                             char **parameters_out, void **memory_handle, char **msg);
using ami_getwave_fn = long (*)(double *wave, long wave_size, double *clock_times,
                                char **parameters_out, void *memory);
using ami_close_fn = long (*)(void *memory);

struct ami_library {
  void *handle = nullptr;            // dlopen handle; nullptr when not loaded
  ami_init_fn init = nullptr;        // AMI_Init
  ami_getwave_fn getwave = nullptr;  // AMI_GetWave, nullptr when the library has none
  ami_close_fn close = nullptr;      // AMI_Close
};

// Loads the model library at path and binds AMI_Init, AMI_GetWave and AMI_Close. 1, or 0 with
// the reason in *error (optional) when it cannot be loaded or lacks AMI_Init or AMI_Close.
int ami_library_open(const char *path, ami_library *lib, std::string *error);
// Unloads the library; an unloaded record is left as it is.
void ami_library_close(ami_library *lib);

// What one run of a model over the example channel gave.
struct ami_run_result {
  long init_result = 0;              // AMI_Init's result
  long getwave_result = 1;           // 1 when every AMI_GetWave returned 1
  long close_result = 0;             // AMI_Close's result (0 when it was not called)
  bool has_message = false;          // AMI_Init returned a message text
  std::string message;               // copy of the message text
  bool has_parameters_out = false;   // a parameter-out text was returned
  std::string parameters_out;        // copy of the last parameter-out text
  bool has_first_reply = false;      // the first AMI_GetWave returned a parameter-out text
  std::string first_reply;           // copy of it
  std::vector<double> impulse;       // column 0 of the impulse matrix after AMI_Init
  std::vector<double> wave;          // the waveform after AMI_GetWave, V (or decision states)
  std::vector<double> clock_times;   // s, every clock time returned, terminators removed
};

// AMI_Init alone on the channel's impulse (statistical mode), then AMI_Close: the message and the
// impulse column after AMI_Init; no AMI_GetWave.
ami_run_result ami_init_only(const ami_library &lib, const example_channel &channel,
                             const std::string &parameters);

// Runs the library over the channel's waveform in blocks of block samples (>= 1) with the given
// parameter string; the strings the model returns are copied before AMI_Close.
ami_run_result ami_run(const ami_library &lib, const example_channel &channel,
                       const std::string &parameters, long block);
