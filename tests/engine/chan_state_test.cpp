// The channel state records: reaching them from any node or record, the block accessors, the rj
// total, the controls, release with everything a record owns, and the stimulus compiler's view of
// them after a channel is compiled.
#include "engine/chan_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/step_sim.h"
#include "engine_support.h"
#include "foundation/files.h"
#include "foundation/list.h"
#include "foundation/root.h"
#include "numerics/blkconv.h"
#include "numerics/ring.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_access.h"
#include "stimulus/bitgen.h"
#include "stimulus/stim_chan.h"
#include "stimulus/stim_compile.h"

using engine_test::messages;
using engine_test::RunDir;
using engine_test::Tree;

namespace {

// A record that is neither state nor source record, owned by a tree node (as a model record is).
struct Other {
  obj_header hdr;
};
void other_free(void *rec) { mem_free(rec); }

struct Made {
  Tree tree;
  chan_state *state = nullptr;
  chan_tx *first = nullptr;
  chan_tx *second = nullptr;
};

// (chan (sources (a (ami (item))) (b))) with a state and a record per source, slot 0 a.
Made make(const char *text) {
  Made m;
  m.tree = engine_test::parse(text);
  tnode *root = m.tree.get();
  m.state = chan_state_new(root);
  tree_add_userdata(root, m.state, obj_release);
  tnode *sources = tree_find_child(root, "sources");
  m.first = chan_tx_new(tree_find_child(sources, "a"), m.state);
  m.second = chan_tx_new(tree_find_child(sources, "b"), nullptr);
  tree_add_userdata(tree_find_child(sources, "a"), m.first, obj_release);
  tree_add_userdata(tree_find_child(sources, "b"), m.second, obj_release);
  m.state->tx = static_cast<chan_tx **>(mem_calloc(3, sizeof(chan_tx *)));
  m.state->tx_slots = 3;
  m.state->tx[0] = m.first;
  m.state->tx[1] = m.second;
  m.state->view.dt = 1e-12;
  return m;
}

const char kTree[] =
    "(chan (rj 3e-12) (sysrj -1) (options (controls (debug nosrc) (wavecnt 7 incsrc))) "
    "(sources (a (rj 4e-12) (ami (item (Reserved_Parameters)))) (b (rj 9))))";

TEST(ChanState, EveryNodeAndRecordReachesItsChannel) {
  Made m = make(kTree);
  tnode *root = m.tree.get();
  tnode *item = tree_find_pathv(root, "sources", "a", "ami", "item", nullptr);
  ASSERT_NE(item, nullptr);
  auto *model = static_cast<Other *>(mem_calloc(1, sizeof(Other)));
  obj_set_hooks(model, other_free);
  obj_set_kind(model, kAmiModelKind);
  obj_set_owner(model, item);
  tree_add_userdata(item, model, obj_release);

  for (void *from : {static_cast<void *>(root), static_cast<void *>(item),
                     static_cast<void *>(m.state), static_cast<void *>(m.first),
                     static_cast<void *>(m.second), static_cast<void *>(model)}) {
    EXPECT_EQ(chan_state_of(from), m.state);
    EXPECT_EQ(chan_dt_value(from), 1e-12);
    EXPECT_EQ(chan_dt_ptr(chan_state_cached(from)), &m.state->view.dt);
  }
  // A record made without its state finds it from the tree and keeps it.
  EXPECT_EQ(m.second->head.state, m.state);
  EXPECT_EQ(m.second->head.dt_ref, &m.state->view.dt);

  EXPECT_EQ(chan_source_node(item), tree_find_pathv(root, "sources", "a", nullptr));
  EXPECT_EQ(chan_source_node(model), tree_find_pathv(root, "sources", "a", nullptr));
  EXPECT_EQ(chan_source_state(model), m.first);
  EXPECT_EQ(chan_source_state(m.second), m.second);
  EXPECT_EQ(chan_source_node(root), nullptr);
  EXPECT_EQ(chan_source_state(root), nullptr);

  EXPECT_EQ(chan_state_cast(m.first), nullptr);
  EXPECT_EQ(chan_tx_cast(m.state), nullptr);
  EXPECT_EQ(chan_tx_cast(model), nullptr);
  EXPECT_EQ(chan_head_of(model), nullptr);
  EXPECT_EQ(chan_head_of(m.first), &m.first->head);

  // The controls.
  EXPECT_EQ(chan_controls_text(model, "wavecnt"), std::string("7"));
  EXPECT_NE(chan_controls_find(m.first, "debug"), nullptr);
  EXPECT_EQ(chan_controls_find(root, "nosuch"), nullptr);
  EXPECT_EQ(chan_controls_text(root, nullptr), nullptr);

  // The rj total: root 3, slot-0 source 4, system -1 clamped to 0.
  double rj = -1, tx_rj = -1, sys_rj = -1;
  EXPECT_DOUBLE_EQ(chan_rj_total(item, &rj, &tx_rj, &sys_rj), 5e-12);
  EXPECT_DOUBLE_EQ(rj, 3e-12);
  EXPECT_DOUBLE_EQ(tx_rj, 4e-12);
  EXPECT_EQ(sys_rj, 0.0);
  EXPECT_DOUBLE_EQ(chan_rj_total(root, nullptr, nullptr, nullptr), 5e-12);
}

TEST(ChanState, ChannelDataViewAloneIsNoEngineState) {
  Tree tree = engine_test::parse("(chan (sources (a)))");
  static double bitp = 2e-10;
  tree_add_userdata(tree.get(), chan_state_view_new(1e-12, &bitp), obj_release);
  EXPECT_EQ(chan_state_of(tree.get()), nullptr);
  EXPECT_EQ(chan_dt_value(tree.get()), 1e-12);
  EXPECT_EQ(chan_impulse(tree.get()), nullptr);
  EXPECT_EQ(chan_eye(tree.get()), nullptr);
  EXPECT_EQ(chan_tx_list(tree.get()), nullptr);
  EXPECT_EQ(chan_block_size(tree.get()), 0);
  EXPECT_EQ(chan_state_of(nullptr), nullptr);
  EXPECT_EQ(chan_state_new(nullptr), nullptr);
  EXPECT_EQ(chan_tx_new(nullptr, nullptr), nullptr);
}

TEST(ChanState, BlockOutputAndInputByWhatTheRecordHolds) {
  Made m = make(kTree);
  m.state->block_size = 4;
  int64_t count = -1;
  EXPECT_EQ(chan_block_output(m.first, &count), nullptr);  // nothing yet

  // Own block.
  m.state->head.block = static_cast<double *>(mem_calloc(4, sizeof(double)));
  EXPECT_EQ(chan_block_output(m.state, &count), m.state->head.block);
  EXPECT_EQ(count, 4);

  // A convolver: NULL while a block is partly filled, then its outputs.
  const double taps[2] = {1.0, 0.5};
  int64_t hop = 0;
  m.first->sim = blkconv_new(taps, 2, 5.0, 0.0, &hop);
  ASSERT_NE(m.first->sim, nullptr);
  blkconv_push(static_cast<blkconv *>(m.first->sim), 1.0);
  ASSERT_GT(hop, 1);
  EXPECT_EQ(chan_block_output(m.first, &count), nullptr);
  for (int64_t i = 1; i < hop; ++i) blkconv_push(static_cast<blkconv *>(m.first->sim), 0.0);
  const double *out = chan_block_output(m.first, &count);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(count, hop);
  EXPECT_DOUBLE_EQ(out[0], 1.0);
  EXPECT_DOUBLE_EQ(out[1], 0.5);
  EXPECT_EQ(chan_block_input(m.first), out);

  // A step-superposition object is no convolver: without a block there is no output.
  m.second->sim = step_sim_new(taps, 2, 0, nullptr);
  EXPECT_EQ(chan_block_output(m.second, &count), nullptr);
  // A bitstream is the input.
  m.second->bitstream = tlmx_new(4, 1, 0, m.second);
  EXPECT_EQ(chan_block_input(m.second), mx_data(m.second->bitstream));
}

// Everything the records own goes with the tree (the sanitizer build checks the release).
TEST(ChanState, ReleasingTheTreeReleasesWhatTheRecordsOwn) {
  Made m = make(kTree);
  chan_state *s = m.state;
  s->impulse = tlmx_new(8, 2, 0, s);
  s->clock_times = static_cast<double *>(mem_calloc(8, sizeof(double)));
  s->head.block = static_cast<double *>(mem_calloc(8, sizeof(double)));
  s->head.model_filter = tlmx_new(3, 1, 0, s);
  s->head.wave_ring = ring_new(4, 2);
  s->head.input_ring = ring_new(4, 2);
  list_push_back(&s->head.models, m.first, 0, nullptr);  // pointers only
  ASSERT_NE(chan_tx_list(s), nullptr);
  const double taps[3] = {0.0, 1.0, 0.5};
  m.first->sim = step_sim_new(taps, 3, 0, nullptr);
  m.first->xtalk_pair = tlmx_new(8, 2, 0, m.first);
  m.first->bitstream = tlmx_new(8, 1, 0, m.first);
  m.first->input_record = tlmx_new(8, 1, 0, m.first);
  m.first->head.wave_ring = ring_new(2, 2);
  m.first->bitgen = bitgen_new(nullptr, nullptr, 0, 1, 7, 0, 1e-10, 1e-11, 1e-11, 0.0, 1.0, 0.0,
                               0, 0, 0.0, 0, 0.0);
  ASSERT_NE(m.first->bitgen, nullptr);
  EXPECT_EQ(chan_models(tree_find_pathv(m.tree.get(), "sources", "b", nullptr)), nullptr);
  EXPECT_EQ(chan_models(m.tree.get()), s->head.models);
  m.tree.reset();
}

// After compilation the stimulus compiler sees the records through its channel operations and
// gives every source its driver.
TEST(ChanState, StimulusCompilerFindsTheCompiledChannel) {
  RunDir dir;
  dir.write("tx.txt", "0 0\n1e-11 1e11\n2e-11 0\n");
  dir.write("rx.txt", "0 0\n2e-11 0.2\n4e-11 0.6\n6e-11 0.3\n8e-11 0.1\n1e-10 0\n");
  Tree tree = engine_test::parse(
      "(chan (datarate 10e9) (sources (a (impfile tx.txt rx.txt) (stimulus (rand (seed 3)))) "
      "(b (primary) (datarate 5e9) (impfile tx.txt rx.txt) (stimulus (bits 0 1 ..)))))");
  files_setup(tree.get(), "chan.log", nullptr, 1);
  ASSERT_EQ(chan_compile(tree.get()), 1) << messages(tree.get(), "ABORT");
  chan_state *s = chan_state_of(tree.get());
  tnode *a = tree_find_pathv(tree.get(), "sources", "a", nullptr);
  tnode *b = tree_find_pathv(tree.get(), "sources", "b", nullptr);

  EXPECT_EQ(stim_tx_count(tree.get()), 2);
  EXPECT_EQ(stim_tx_array(a)[0], chan_source_state(b));
  EXPECT_EQ(stim_record_of(a), chan_source_state(a));
  EXPECT_EQ(stim_record_source(stim_record_of(a)), a);
  EXPECT_DOUBLE_EQ(stim_record_bitp(stim_record_of(b)), 2e-10);
  EXPECT_DOUBLE_EQ(stim_chan_dt(a), s->view.dt);
  obj_owned<tlmx> rows(stim_bitp_row(tree.get()));
  ASSERT_TRUE(rows);
  EXPECT_DOUBLE_EQ(tlmx_get(rows.get(), 0, 0), 2e-10);
  EXPECT_DOUBLE_EQ(tlmx_get(rows.get(), 0, 1), 1e-10);
  obj_owned<tlmx> with_time(stim_impulse_with_time(a));
  ASSERT_TRUE(with_time);
  EXPECT_EQ(tlmx_cols(with_time.get()), 3);

  ASSERT_EQ(stim_compile_all(tree.get()), 1) << messages(tree.get(), "ABORT");
  for (tnode *source : {a, b}) {
    chan_tx *tx = chan_source_state(source);
    ASSERT_NE(tx->bitgen, nullptr);
    EXPECT_EQ(stim_record_bitgen(tx), tx->bitgen);
  }
  // A second generator replaces the first, which the record releases.
  bitgen *fresh = bitgen_new(nullptr, nullptr, 0, 1, 7, 0, 1e-10, 1e-11, 1e-11, 0.0, 1.0, 0.0, 0,
                             0, 0.0, 0, 0.0);
  EXPECT_EQ(stim_record_set_bitgen(stim_record_of(a), fresh), 1);
  EXPECT_EQ(chan_source_state(a)->bitgen, fresh);
  EXPECT_EQ(stim_record_set_bitgen(s, fresh), 0);  // a state is no source record
}

}  // namespace
