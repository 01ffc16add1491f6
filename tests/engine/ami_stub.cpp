// A stand-in AMI model library for the tests of the engine's model host: the three IBIS-AMI entry
// points and nothing else, steered by its own parameter string. Every list below is looked up
// anywhere in the string (depth first, first match):
//
//   (stub_log <path>)         append one line per call to the file path (arguments and strings)
//   (init_status 0)           AMI_Init returns 0 (default 1)
//   (getwave_status 0)        AMI_GetWave returns 0 (default 1)
//   (init_scale <x>)          AMI_Init multiplies every impulse sample by x
//   (init_out <list>)         AMI_Init returns the text of list as its parameter-out
//   (init_msg <word>)         AMI_Init returns word as its message
//   (getwave_gain <x>)        AMI_GetWave multiplies every sample by x
//   (getwave_out <l1> <l2>..) call k of AMI_GetWave returns the text of list k (the last repeats)
//   (getwave_keep)            AMI_GetWave leaves the parameter-out pointer as the host set it
//   (getwave_scribble)        AMI_GetWave overwrites the first byte of a pre-set parameter-out
//   (getwave_clocks)          AMI_GetWave writes a clock time per sample (the middle of each
//                             sample of the call's block at the Init sample interval), then -1
//                             one past the block, as a model may
//
// Without getwave_out or getwave_keep AMI_GetWave returns NULL as its parameter-out. The log lines
// are tab-separated key=value fields:
//
//   init  rows= aggressors= dt= bitp= params= col0sum= lastcolsum= cols=
//   getwave  n= preset=<text or NULL> clock0= call=
//   close
//
// Strings handed back stay alive until AMI_Close (the host neither frees nor keeps them).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#define STUB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct node {
  std::string atom;  // atoms: the text; lists: empty
  bool is_list = false;
  std::vector<node> children;
};

void skip_blanks(const std::string &s, size_t &at) {
  while (at < s.size() && (s[at] == ' ' || s[at] == '\t' || s[at] == '\n' || s[at] == '\r')) ++at;
}

node parse_one(const std::string &s, size_t &at) {
  node n;
  skip_blanks(s, at);
  if (at >= s.size()) return n;
  if (s[at] == '(') {
    n.is_list = true;
    ++at;
    for (;;) {
      skip_blanks(s, at);
      if (at >= s.size()) break;
      if (s[at] == ')') {
        ++at;
        break;
      }
      n.children.push_back(parse_one(s, at));
    }
    return n;
  }
  if (s[at] == '"') {
    ++at;
    while (at < s.size() && s[at] != '"') n.atom += s[at++];
    if (at < s.size()) ++at;
    return n;
  }
  while (at < s.size() && s[at] != ' ' && s[at] != '\t' && s[at] != '\n' && s[at] != '\r' &&
         s[at] != '(' && s[at] != ')')
    n.atom += s[at++];
  return n;
}

std::string print(const node &n) {
  if (!n.is_list) return n.atom;
  std::string text = "(";
  for (size_t i = 0; i < n.children.size(); ++i) {
    if (i) text += ' ';
    text += print(n.children[i]);
  }
  return text + ")";
}

const node *find(const node &n, const char *name) {
  if (!n.is_list) return nullptr;
  if (!n.children.empty() && !n.children[0].is_list && n.children[0].atom == name) return &n;
  for (const node &child : n.children)
    if (const node *hit = find(child, name)) return hit;
  return nullptr;
}

// The first value of the list name as text; empty when there is none.
std::string value_of(const node &root, const char *name) {
  const node *list = find(root, name);
  return list && list->children.size() > 1 ? print(list->children[1]) : std::string();
}

struct instance {
  node params;
  std::string log_path;
  std::vector<std::string> getwave_out;
  double getwave_gain = 1.0;
  long getwave_status = 1;
  bool keep = false;
  bool scribble = false;
  bool clocks = false;
  double dt = 0.0;
  long calls = 0;
  std::string init_out, init_msg;  // what AMI_Init handed back, alive until AMI_Close
};

void log_line(const instance &inst, const std::string &line) {
  if (inst.log_path.empty()) return;
  if (FILE *file = std::fopen(inst.log_path.c_str(), "a")) {
    std::fputs(line.c_str(), file);
    std::fputc('\n', file);
    std::fclose(file);
  }
}

std::string number(double x) {
  char text[64];
  std::snprintf(text, sizeof text, "%.17g", x);
  return text;
}

}  // namespace

STUB_EXPORT long AMI_Init(double *impulse_matrix, long row_size, long aggressors,
                          double sample_interval, double bit_time, char *AMI_parameters_in,
                          char **AMI_parameters_out, void **AMI_memory_handle, char **msg) {
  auto inst = std::make_unique<instance>();
  const std::string text = AMI_parameters_in ? AMI_parameters_in : "";
  size_t at = 0;
  inst->params = parse_one(text, at);
  inst->log_path = value_of(inst->params, "stub_log");
  const long cols = aggressors + 1;
  double col0 = 0.0, last = 0.0;
  if (impulse_matrix)
    for (long i = 0; i < row_size; ++i) {
      col0 += impulse_matrix[i];
      last += impulse_matrix[aggressors * row_size + i];
    }
  log_line(*inst, "init\trows=" + std::to_string(row_size) +
                      "\taggressors=" + std::to_string(aggressors) + "\tdt=" +
                      number(sample_interval) + "\tbitp=" + number(bit_time) + "\tparams=" +
                      (AMI_parameters_in ? text : "NULL") + "\tcol0sum=" + number(col0) + "\tlastcolsum=" + number(last) +
                      "\tcols=" + std::to_string(cols));
  const std::string scale = value_of(inst->params, "init_scale");
  if (impulse_matrix && !scale.empty()) {
    const double x = std::strtod(scale.c_str(), nullptr);
    for (long i = 0; i < row_size * cols; ++i) impulse_matrix[i] *= x;
  }
  if (const node *out = find(inst->params, "getwave_out"))
    for (size_t i = 1; i < out->children.size(); ++i)
      inst->getwave_out.push_back(print(out->children[i]));
  const std::string gain = value_of(inst->params, "getwave_gain");
  if (!gain.empty()) inst->getwave_gain = std::strtod(gain.c_str(), nullptr);
  if (value_of(inst->params, "getwave_status") == "0") inst->getwave_status = 0;
  inst->keep = find(inst->params, "getwave_keep") != nullptr;
  inst->scribble = find(inst->params, "getwave_scribble") != nullptr;
  inst->clocks = find(inst->params, "getwave_clocks") != nullptr;
  inst->dt = sample_interval;
  inst->init_out = value_of(inst->params, "init_out");
  inst->init_msg = value_of(inst->params, "init_msg");
  if (AMI_parameters_out && !inst->init_out.empty())
    *AMI_parameters_out = inst->init_out.data();
  if (msg && !inst->init_msg.empty()) *msg = inst->init_msg.data();
  const long status = value_of(inst->params, "init_status") == "0" ? 0 : 1;
  if (AMI_memory_handle) *AMI_memory_handle = inst.release();
  return status;
}

STUB_EXPORT long AMI_GetWave(double *wave, long wave_size, double *clock_times,
                             char **AMI_parameters_out, void *AMI_memory) {
  auto *inst = static_cast<instance *>(AMI_memory);
  if (!inst) return 0;
  const long call = inst->calls++;
  const char *preset = AMI_parameters_out ? *AMI_parameters_out : nullptr;
  if (!inst->log_path.empty())
    log_line(*inst, "getwave\tn=" + std::to_string(wave_size) + "\tpreset=" +
                      (preset ? preset : "NULL") + "\tclock0=" +
                      (clock_times ? number(clock_times[0]) : std::string("NULL")) +
                      "\tcall=" + std::to_string(call));
  if (wave)
    for (long i = 0; i < wave_size; ++i) wave[i] *= inst->getwave_gain;
  if (inst->clocks && clock_times && wave_size > 0) {
    for (long i = 0; i < wave_size; ++i)
      clock_times[i] = (static_cast<double>(call) * wave_size + i + 0.5) * inst->dt;
    clock_times[wave_size] = -1.0;
  }
  if (inst->scribble && AMI_parameters_out && *AMI_parameters_out && **AMI_parameters_out)
    (*AMI_parameters_out)[0] = 'X';
  if (AMI_parameters_out && !inst->keep) {
    if (inst->getwave_out.empty()) {
      *AMI_parameters_out = nullptr;
    } else {
      const size_t k = std::min(static_cast<size_t>(call), inst->getwave_out.size() - 1);
      *AMI_parameters_out = inst->getwave_out[k].data();
    }
  }
  return inst->getwave_status;
}

STUB_EXPORT long AMI_Close(void *AMI_memory) {
  auto *inst = static_cast<instance *>(AMI_memory);
  if (!inst) return 1;
  log_line(*inst, "close");
  delete inst;
  return 1;
}
