// A hand-built channel for the stimulus compiler's tests: a command tree parsed from text with an
// in-memory log, the channel data view (time step) as the root's first user datum, one record per
// source holding its bit period and generator, and a channel-operations table over them installed
// for the fixture's lifetime. Slot 0 is the source marked "primary" (else the first one); the
// others follow in list order. train_setup installs a test frame on the primary source's
// generator when one is given.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "channel/chan_state.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/obj.h"
#include "foundation/root.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "foundation/tree_text.h"
#include "numerics/tlmx.h"
#include "stimulus/bitgen.h"
#include "stimulus/stim_chan.h"

namespace stim_test {

struct FixtureTx {
  obj_header hdr;  // owner: the source node
  double bitp;     // s
  bitgen *gen;     // owned
};

inline void fixture_tx_free(void *rec) {
  obj_release(static_cast<FixtureTx *>(rec)->gen);
  mem_free(rec);
}

class Channel;
inline Channel *g_channel = nullptr;

class Channel {
 public:
  // text: the command tree; dt: the time step (s), no view for 0; bitps: bit period per source in
  // list order (missing ones: chan_bitp of the source).
  Channel(const char *text, double dt, std::vector<double> bitps = {}) {
    root_ = tree_parse(text);
    EXPECT_NE(root_, nullptr) << text;
    files_setup(root_, "chan.log", nullptr, 1);
    tnode *cursor = nullptr;
    int index = 0;
    std::vector<FixtureTx *> in_order;
    for (tnode *source = tree_first_sublist(tree_find_child(root_, "sources"), &cursor); source;
         source = tree_next_sublist(&cursor), ++index) {
      auto *rec = static_cast<FixtureTx *>(mem_calloc(1, sizeof(FixtureTx)));
      obj_set_hooks(rec, fixture_tx_free);
      obj_set_owner(rec, source);
      rec->bitp = index < static_cast<int>(bitps.size()) ? bitps[index] : chan_bitp(source);
      in_order.push_back(rec);
      if (tree_find_child(source, "primary") && slots_.empty()) slots_.push_back(rec);
    }
    if (slots_.empty() && !in_order.empty()) slots_.push_back(in_order[0]);
    for (FixtureTx *rec : in_order)
      if (rec != slots_[0]) slots_.push_back(rec);
    records_ = slots_;
    slots_.push_back(nullptr);
    if (dt > 0.0) {
      chan_state_view *view =
          chan_state_view_new(dt, records_.empty() ? nullptr : &records_[0]->bitp);
      tree_add_userdata(root_, view, obj_release);
    }
    g_channel = this;
    previous_ = stim_set_chan_ops(&kOps);
  }
  ~Channel() {
    stim_set_chan_ops(previous_);
    g_channel = nullptr;
    for (FixtureTx *rec : records_) obj_release(rec);
    obj_release(train_);
    obj_release(impulse_);
    obj_release(root_);
  }
  Channel(const Channel &) = delete;
  Channel &operator=(const Channel &) = delete;

  tnode *root() const { return root_; }
  tnode *source(const char *name) const {
    return tree_find_child(tree_find_child(root_, "sources"), name);
  }
  tnode *stimulus(const char *name) const { return tree_find_child(source(name), "stimulus"); }
  // The generator of the source in slot i.
  bitgen *gen(size_t slot) const { return slot < records_.size() ? records_[slot]->gen : nullptr; }
  bitgen *gen(const char *name) const {
    for (FixtureTx *rec : records_)
      if (obj_owner(rec) == source(name)) return rec->gen;
    return nullptr;
  }
  // Impulse matrix with time column, copied for every request (taken over).
  void set_impulse(tlmx *impulse) {
    obj_release(impulse_);
    impulse_ = impulse;
  }
  // Training tree installed by train_setup (taken over).
  void set_training(tnode *tree) {
    obj_release(train_);
    train_ = tree;
  }
  int train_calls() const { return train_calls_; }

  // The texts of one category of the log, one per entry.
  std::vector<std::string> lines(const char *category) const {
    std::vector<std::string> out;
    char *text = log_messages(root_, category);
    if (!text) return out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    mem_free(text);
    return out;
  }

 private:
  static Channel *self() { return g_channel; }
  static void **tx_list(void *node) {
    return self() && tree_root(node) == self()->root_
               ? reinterpret_cast<void **>(self()->slots_.data())
               : nullptr;
  }
  static void *record_of(tnode *source) {
    if (!self()) return nullptr;
    for (FixtureTx *rec : self()->records_)
      if (obj_owner(rec) == source) return rec;
    return nullptr;
  }
  static double record_bitp(void *rec) { return static_cast<FixtureTx *>(rec)->bitp; }
  static bitgen *record_bitgen(void *rec) { return static_cast<FixtureTx *>(rec)->gen; }
  static int record_set_bitgen(void *rec, bitgen *gen) {
    auto *tx = static_cast<FixtureTx *>(rec);
    obj_release(tx->gen);
    tx->gen = gen;
    return 1;
  }
  static tlmx *impulse_with_time(void *) {
    return self() && self()->impulse_ ? tlmx_copy(self()->impulse_) : nullptr;
  }
  static int train_setup(void *) {
    if (!self()) return 0;
    ++self()->train_calls_;
    if (!self()->train_ || self()->records_.empty()) return 0;
    return bitgen_set_training(self()->records_[0]->gen, self()->train_);
  }
  static constexpr stim_chan_ops kOps = {tx_list,       record_of,         record_bitp,
                                         record_bitgen, record_set_bitgen, impulse_with_time,
                                         train_setup};

  tnode *root_ = nullptr;
  std::vector<FixtureTx *> records_;  // slot order
  std::vector<FixtureTx *> slots_;    // slot order, NULL-terminated
  tlmx *impulse_ = nullptr;
  tnode *train_ = nullptr;
  int train_calls_ = 0;
  const stim_chan_ops *previous_ = nullptr;
};

}  // namespace stim_test
