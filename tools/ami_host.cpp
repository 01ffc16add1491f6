// A small AMI host: loads a model library by path, runs it over the built-in example channel (a
// lossy line at 32 samples per UI driven by PRBS7) as a channel simulator would, and prints the
// model's message, its parameter-out text, the number of clock times and the eye opening at the
// recovered clock.
//
// A transmitter model library (one whose file name holds "korvex") is run twice. In statistical
// mode: AMI_Init alone on the channel's impulse response, which the model equalises in place; the
// host prints the message and, before and after AMI_Init, the main cursor and the worst-case
// opening of the pulse response (the impulse summed over one UI, times the sample interval). In
// GetWave mode (the parameter string with "(UseGetWave 1)" put first): AMI_Init, then AMI_GetWave
// block by block over the channel's waveform (a linear channel gives the same waveform whether
// the FFE acts before or after it); the host prints the model's first reply and the eye opening
// at the best sampling phase before and after the FFE.
//
//   ami_host <library.so> [parameter string] [block size]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ami_host_support.h"
#include "example_channel.h"

namespace {

// What a host sends drelan2 by default: five adaptive taps with a fast step.
constexpr char kDefaultParameters[] = "(drelan2 (ndfe 5) (mu 0.01))";
// What a host sends korvex by default: three taps within their limits, magnitudes summing to 1.
constexpr char kDefaultKorvexParameters[] = "(korvex (fwd 3) (lffe 0.25 1 0.5) (csum 1))";
constexpr long kDefaultBlock = 1024;
constexpr int kExampleUis = 4000;

bool is_transmitter_model(const std::string &path) {
  const size_t slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return name.find("korvex") != std::string::npos;
}

void print_pulse(const char *when, const std::vector<double> &impulse, const example_channel &channel) {
  const example_pulse_cursors c =
      example_pulse_metrics(impulse, channel.samples_per_ui, channel.sample_interval);
  std::printf("column 0 pulse %s: main cursor %.4f, worst-case opening %.4f\n", when, c.main,
              c.opening);
}

// The parameter string with "(UseGetWave 1)" as the first entry of its root list, so that the
// model reads that switch before any other of the same name.
std::string with_getwave(const std::string &parameters) {
  const size_t open = parameters.find('(');
  if (open == std::string::npos) return parameters;
  size_t name_end = parameters.find_first_of(" \t\r\n()", open + 1);
  if (name_end == std::string::npos) name_end = parameters.size();
  return parameters.substr(0, name_end) + " (UseGetWave 1)" + parameters.substr(name_end);
}

int run_getwave(const ami_library &lib, const std::string &parameters, long block) {
  const example_channel channel = example_channel_make(kExampleUis);
  const std::string getwave_parameters = with_getwave(parameters);
  const ami_run_result r = ami_run(lib, channel, getwave_parameters, block);
  std::printf("\nGetWave mode parameters: %s\n", getwave_parameters.c_str());
  std::printf("AMI_Init: %ld\n", r.init_result);
  std::printf("AMI_GetWave: %ld over %zu samples in blocks of %ld\n", r.getwave_result,
              r.wave.size(), block);
  std::printf("first reply: %s\n", r.has_first_reply ? r.first_reply.c_str() : "(none)");
  std::printf("eye opening at the best phase: %.4f V after the FFE (%.4f V before)\n",
              example_best_phase_eye_opening(r.wave, channel.samples_per_ui),
              example_best_phase_eye_opening(channel.wave, channel.samples_per_ui));
  std::printf("AMI_Close: %ld\n", r.close_result);
  return r.init_result == 1 && r.getwave_result == 1 && r.close_result == 1 ? 0 : 1;
}

int run_transmitter(const ami_library &lib, const char *path, const std::string &parameters,
                    long block) {
  const example_channel channel = example_channel_make(1);
  const ami_run_result r = ami_init_only(lib, channel, parameters);
  std::printf("model library: %s\n", path);
  std::printf("parameters: %s\n", parameters.c_str());
  std::printf("AMI_Init: %ld (statistical mode, %zu samples of impulse response)\n", r.init_result,
              r.impulse.size());
  std::printf("message: %s\n", r.has_message ? r.message.c_str() : "(none)");
  print_pulse("before AMI_Init", channel.impulse, channel);
  print_pulse("after AMI_Init ", r.impulse, channel);
  std::printf("AMI_Close: %ld\n", r.close_result);
  const int getwave_status = run_getwave(lib, parameters, block);
  return r.init_result == 1 && r.close_result == 1 && getwave_status == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: %s <library.so> [parameter string] [block size]\n", argv[0]);
    return 2;
  }
  const bool transmitter = is_transmitter_model(argv[1]);
  const std::string parameters =
      argc > 2 ? argv[2] : (transmitter ? kDefaultKorvexParameters : kDefaultParameters);
  long block = kDefaultBlock;
  if (argc > 3) {
    char *end = nullptr;
    block = std::strtol(argv[3], &end, 10);
    if (end == argv[3] || *end != '\0' || block < 1) {
      std::fprintf(stderr, "ami_host: the block size must be a positive integer\n");
      return 2;
    }
  }

  ami_library lib;
  std::string error;
  if (!ami_library_open(argv[1], &lib, &error)) {
    std::fprintf(stderr, "ami_host: %s\n", error.c_str());
    return 1;
  }
  if (transmitter) {
    const int status = run_transmitter(lib, argv[1], parameters, block);
    ami_library_close(&lib);
    return status;
  }
  const example_channel channel = example_channel_make(kExampleUis);
  const ami_run_result r = ami_run(lib, channel, parameters, block);
  ami_library_close(&lib);

  std::printf("model library: %s\n", argv[1]);
  std::printf("parameters: %s\n", parameters.c_str());
  std::printf("AMI_Init: %ld\n", r.init_result);
  std::printf("message: %s\n", r.has_message ? r.message.c_str() : "(none)");
  std::printf("parameters out: %s\n", r.has_parameters_out ? r.parameters_out.c_str() : "(none)");
  std::printf("AMI_GetWave: %ld over %zu samples in blocks of %ld\n", r.getwave_result, r.wave.size(), block);
  std::printf("clock times: %zu\n", r.clock_times.size());
  const double input_eye = example_eye_opening(channel.wave, r.clock_times, channel.bit_time, channel.sample_interval);
  const double output_eye = example_eye_opening(r.wave, r.clock_times, channel.bit_time, channel.sample_interval);
  std::printf("eye opening at the recovered clock: %.4f V (input %.4f V)\n", output_eye, input_eye);
  std::printf("AMI_Close: %ld\n", r.close_result);
  return r.init_result == 1 && r.getwave_result == 1 && r.close_result == 1 ? 0 : 1;
}
