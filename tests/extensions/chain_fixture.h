// Receiver chains of the module layer built from parameter text, and the waveforms the suites run
// through them: PRBS7 NRZ with a mild one-pole channel.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "common/korvex_tables.h"
#include "common/owned.h"
#include "foundation/list.h"
#include "foundation/log.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "foundation/tree_text.h"
#include "models/ffe_ami.h"
#include "models/rx_chain.h"

namespace korvex_test {

// A decaying channel impulse of 40 UI at spb samples per UI of dt.
inline std::vector<double> channel_impulse(int spb, double dt) {
  std::vector<double> h(40 * spb);
  for (size_t i = 0; i < h.size(); ++i) h[i] = i < 3 ? 0.0 : std::exp(-0.1 * double(i)) / dt;
  return h;
}

// A csv table of `candidates` step responses over 40 samples of dt: the codes
// 0 .. candidates - 1 of a cte section.
inline std::string csv_steps(int candidates, double dt) {
  std::string csv;
  for (int e = 0; e < candidates; ++e)
    csv += (e ? "," : "") + std::string("t") + std::to_string(e) + ",v" + std::to_string(e);
  csv += "\n";
  for (int i = 0; i < 40; ++i) {
    for (int e = 0; e < candidates; ++e)
      csv += (e ? "," : "") + std::to_string(i * dt * 1e12) + "e-12," +
             std::to_string(1.0 - std::exp(-double(i) / (e + 1)));
    csv += "\n";
  }
  return csv;
}

// korvex's initialisation of the channel impulse at spb samples of dt per UI with params (its
// printout swallowed) succeeds; everything it made is released.
inline void expect_korvex_init(const char *params, int spb, double dt) {
  std::vector<double> h = channel_impulse(spb, dt);
  void *handle = nullptr;
  char *msg = nullptr;
  testing::internal::CaptureStdout();
  const int result = ffe_ami_init(h.data(), int64_t(h.size()), 0, dt, spb * dt, params, nullptr,
                                  &handle, &msg, 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(result, 1) << (msg ? msg : "");
  mem_free(msg);
  obj_release(handle);
}

// A chain built from parameter text, with what its build printed and returned.
struct Chain {
  int result = -1;
  tnode *chain = nullptr;  // released by the destructor
  std::string printed;
  ~Chain() { obj_release(chain); }
  std::string aborts() const { return take(log_messages(chain, "ABORT")); }
  int stages() const {
    return tree_value_count(tree_find_path(rx_chain_device(chain), "filters"));
  }
  int modules() const {
    tnode *cursor = nullptr;
    auto *lst =
        static_cast<list *>(tree_first_userdata(tree_find_path(chain, "moduleslist"), &cursor));
    return lst ? lst->count : 0;
  }
  std::string stage_names() const {
    std::string names;
    tnode *cursor = nullptr;
    for (tnode *s = tree_first_sublist(tree_find_path(rx_chain_device(chain), "filters"), &cursor);
         s; s = tree_next_sublist(&cursor))
      names += std::string(names.empty() ? "" : " ") + tree_name(s);
    return names;
  }
};

inline void build_chain(Chain &c, const std::string &text, int spb, double dt) {
  static std::vector<double> h;
  h = channel_impulse(spb, dt);
  Released<tnode> params(tree_parse(text.c_str()));
  testing::internal::CaptureStdout();
  c.result = rx_build(h.data(), static_cast<int64_t>(h.size()), 0, dt, spb * dt, params.get(),
                      nullptr, &c.chain, nullptr);
  c.printed = testing::internal::GetCapturedStdout();
}

// PRBS7 bits (x^7 + x^6 + 1) from the all-ones state.
class Prbs7 {
 public:
  int next() {
    const int b = ((state_ >> 6) ^ (state_ >> 5)) & 1;
    state_ = static_cast<uint8_t>(((state_ << 1) | b) & 0x7f);
    return b;
  }

 private:
  uint8_t state_ = 0x7f;
};

// NRZ of +-0.5 V through a one-pole channel: spb samples per UI, each moving alpha of the way to
// the bit's level. bits_out (optional) receives the bits.
inline std::vector<double> nrz_wave(int64_t uis, int spb, double alpha,
                                    std::vector<int> *bits_out = nullptr) {
  Prbs7 prbs;
  std::vector<double> wave;
  wave.reserve(static_cast<size_t>(uis * spb));
  double level = 0;
  for (int64_t k = 0; k < uis; ++k) {
    const int bit = prbs.next();
    if (bits_out) bits_out->push_back(bit);
    for (int s = 0; s < spb; ++s) {
      level += alpha * ((bit ? 0.5 : -0.5) - level);
      wave.push_back(level);
    }
  }
  return wave;
}

}  // namespace korvex_test
