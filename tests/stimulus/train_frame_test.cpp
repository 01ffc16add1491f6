#include "stimulus/train_frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/owned.h"
#include "common/scratch_dir.h"
#include "foundation/tree.h"
#include "foundation/tree_text.h"
#include "numerics/tlmx.h"
#include "stimulus/lfsr.h"

namespace {

using korvex_test::Released;

using Values = std::vector<std::string>;

// Every child text of a list, the name first.
Values texts_of(tnode *list) {
  Values texts;
  tnode *cursor = nullptr;
  for (const char *t = tree_first_string_child(list, &cursor); t;
       t = tree_next_string_child(&cursor))
    texts.emplace_back(t);
  return texts;
}

// The frame of a pattern text, the list's name first; empty for NULL.
Values frame_of(tnode *pattern) {
  Released<tnode> frame(pattern_frame_bits(pattern));
  return texts_of(frame.get());
}

Values frame_of(const std::string &text) {
  Released<tnode> pattern(tree_parse(text.c_str()));
  return frame_of(pattern.get());
}

// n bits of a register made from the taps and seed, as "0" / "1" texts.
Values register_bits(std::initializer_list<double> taps, uint32_t seed, size_t n, size_t skip = 0) {
  tlmx *column = tlmx_new(static_cast<int32_t>(taps.size()), 1, 0, nullptr);
  int32_t row = 0;
  for (double t : taps) tlmx_set(column, row++, 0, t);
  Released<lfsr_reg> reg(lfsr_reg_from_poly(seed, column));
  obj_release(column);
  for (size_t i = 0; i < skip; ++i) lfsr_reg_step(reg.get());
  Values bits;
  for (size_t i = 0; i < n; ++i) bits.emplace_back(lfsr_reg_step(reg.get()) ? "1" : "0");
  return bits;
}

Values concat(Values head, const Values &tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

TEST(TrainFrame, SectionsFlattenInTheirFixedOrder) {
  struct Case {
    const char *pattern;
    Values frame;
  };
  const Case cases[] = {
      {"(train (frame (marker 1 1 1 1 0) (data (bits 0 1))))",
       {"bits", "1", "1", "1", "1", "0", "0", "1"}},
      {"(train (frame (data (trailing 9) (bits 2) (leading 3)) (marker 1)))",
       {"bits", "1", "3", "2", "9"}},
      {"(t (FRAME (Marker 10) (DATA (Bits 0 3) (LEADING 1 1))))",
       {"bits", "1", "0", "1", "1", "0", "3"}},
      // Digits anywhere in a bit text are symbols; other characters are not.
      {"(t (frame (marker 0xff1 (5 x7))))", {"bits", "0", "1", "5", "7"}},
      // A cyclic marker ends its section with a value "..".
      {"(t (frame (marker 1 0 .. 1 1) (data (bits 0 1r 1) (trailing 1))))",
       {"bits", "1", "0", "..", "0", "1", "..", "1"}},
      {"(t (frame (marker 01R0)))", {"bits", "0", "1", ".."}},
      {"(t (frame (marker)))", {"bits"}},
      // No frame, or a frame without sections: nothing.
      {"(t (marker 1 0))", {}},
      {"(t (frame))", {}},
      {"(t (frame (data)))", {}},
  };
  for (const Case &c : cases) EXPECT_EQ(frame_of(c.pattern), c.frame) << c.pattern;
  EXPECT_EQ(pattern_frame_bits(nullptr), nullptr);
}

TEST(TrainFrame, PrbsSectionContinuesItsSequenceAcrossFrames) {
  Released<tnode> pattern(tree_parse(
      "(t (frame (marker 1 1) (data (prbs (lfsr 1 19 58) (len 10) (seed 5)) (trailing 0))))"));
  const Values marker{"bits", "1", "1"};
  for (size_t frame = 0; frame < 3; ++frame)
    EXPECT_EQ(frame_of(pattern.get()),
              concat(concat(marker, register_bits({1, 19, 58}, 5, 10, 10 * frame)), {"0"}))
        << frame;
  // A fresh copy of the tree starts again from the seed.
  Released<tnode> copy(tree_copy(pattern.get()));
  EXPECT_EQ(frame_of(copy.get()), concat(concat(marker, register_bits({1, 19, 58}, 5, 10)), {"0"}));
}

TEST(TrainFrame, ShortRegisterRepeatsItsPeriod) {
  Released<tnode> pattern(tree_parse("(t (frame (data (prbs (lfsr 1 2 3) (len 7) (seed 1)))))"));
  const Values first = frame_of(pattern.get());
  ASSERT_EQ(first.size(), 8u);
  EXPECT_EQ(first[0], "prbs");  // the PRBS came first and names the list
  EXPECT_EQ(first, concat({"prbs"}, register_bits({1, 2, 3}, 1, 7)));
  int ones = 0;
  for (size_t i = 1; i < first.size(); ++i) ones += first[i] == "1";
  EXPECT_EQ(ones, 4);                         // one maximal-length period of degree 3
  EXPECT_EQ(frame_of(pattern.get()), first);  // period 7: the next frame is the same
}

TEST(TrainFrame, PrbsSeedAndTapValues) {
  struct Case {
    const char *prbs;
    Values bits;
  };
  const Case cases[] = {
      // "1,2,3" is one value and reads as the single tap 1: a one-cell register.
      {"(prbs (lfsr 1,2,3) (len 4) (seed 1))", {"1", "1", "1", "1"}},
      {"(prbs (lfsr 1,2,3) (len 4) (seed 2))", {"0", "0", "0", "0"}},
      // The seed is truncated, 0 counting as 1; engineering suffixes apply.
      {"(prbs (lfsr 1 2 3) (len 5) (seed 0))", register_bits({1, 2, 3}, 1, 5)},
      {"(prbs (lfsr 1 2 3) (len 5))", register_bits({1, 2, 3}, 1, 5)},
      {"(prbs (lfsr 1 2 3) (len 5) (seed 2.9))", register_bits({1, 2, 3}, 2, 5)},
      {"(prbs (lfsr 1 9 11) (len 40) (seed 1k))", register_bits({1, 9, 11}, 1000, 40)},
      {"(prbs (lfsr 1 9 11) (len 40) (seed -1))", register_bits({1, 9, 11}, 0xFFFFFFFFu, 40)},
      {"(prbs (lfsr 1 9 11) (len 3.7))", register_bits({1, 9, 11}, 1, 3)},
  };
  for (const Case &c : cases)
    EXPECT_EQ(frame_of(std::string("(t (frame (data ") + c.prbs + ")))"), concat({"prbs"}, c.bits))
        << c.prbs;
}

TEST(TrainFrame, UnusablePrbsSectionIsSkippedAndTheFrameKeepsTheRest) {
  const char *const skipped[] = {
      "(prbs (len 8) (seed 1))",      // no lfsr
      "(prbs (lfsr 1 2 3) (len 0))",  // len below 1
      "(prbs (lfsr 1 2 3) (len -4))",
      "(prbs (lfsr 1 2 3))",                // len absent
      "(prbs (lfsr 1 2 3) (len 1048577))",  // more than 2^20 bits
      "(prbs (lfsr 1 2 3) (len 1e30))",
      "(prbs (lfsr 1 2 3) (len nan))",
      "(prbs (lfsr 1 1e9) (len 8))",  // taps that make no register
      "(prbs (lfsr) (len 8))",
  };
  for (const char *prbs : skipped) {
    const std::string text =
        std::string("(t (frame (marker 1 0) (data (leading 1) ") + prbs + " (trailing 0 0))))";
    EXPECT_EQ(frame_of(text), (Values{"bits", "1", "0", "1", "0", "0"})) << prbs;
  }
  // Alone, a skipped section leaves no frame.
  EXPECT_EQ(frame_of("(t (frame (data (prbs (len 0)))))"), Values{});
}

TEST(TrainFrame, FileChildSuppliesTheDigits) {
  korvex_test::ScratchDir dir;
  const std::string path = dir.write("marker9.txt", "1 1 0\n1\n");
  const std::string pattern = "(t (frame (marker 0 (file \"" + path +
                              "\")) (data (bits 1 (file \"" + dir.file("none7") + "\")))))";
  // The file's digits come after the entry's own; the path's own digits take no part, and a file
  // that cannot be read contributes nothing.
  EXPECT_EQ(frame_of(pattern), (Values{"bits", "0", "1", "1", "0", "1", "1"}));
}

TEST(TrainFrame, SectionOperationsPassTheListOn) {
  Released<tnode> frame(tree_parse("(frame (marker 1 0) (data (bits 2)))"));
  // Absent sections and data leave the list as it is.
  Released<tnode> start(tree_parse("(bits 7)"));
  tnode *list = start.get();
  EXPECT_EQ(frame_section_bits(list, frame.get(), "leading"), list);
  EXPECT_EQ(pattern_prbs_bits(list, frame.get()), list);
  Released<tnode> no_data(tree_parse("(frame (marker 1))"));
  EXPECT_EQ(frame_data_bits(list, no_data.get()), list);
  EXPECT_EQ(frame_data_bits(nullptr, no_data.get()), nullptr);
  // Present ones are appended to it.
  EXPECT_EQ(frame_marker_bits(list, frame.get()), list);
  EXPECT_EQ(frame_data_bits(list, frame.get()), list);
  EXPECT_EQ(texts_of(list), (Values{"bits", "7", "1", "0", "2"}));
}

TEST(TrainFrame, TreeJoinValues) {
  Released<tnode> b(tree_parse("(prbs 1 0 (x 5) 1)"));
  struct Case {
    const char *a;
    int values_only;
    Values joined;
  };
  const Case cases[] = {
      {"(bits 3)", 1, {"bits", "3", "1", "0", "1"}},
      {"(bits 3)", 0, {"bits", "3", "prbs", "1", "0", "1"}},
      {nullptr, 1, {"prbs", "1", "0", "1"}},  // a deep copy of b (its sublist too)
  };
  for (const Case &c : cases) {
    tnode *a = c.a ? tree_parse(c.a) : nullptr;
    Released<tnode> joined(tree_join_values(a, b.get(), c.values_only));
    ASSERT_NE(joined.get(), nullptr);
    if (a) {
      EXPECT_EQ(joined.get(), a);
    }
    EXPECT_EQ(texts_of(joined.get()), c.joined);
  }
  Released<tnode> a(tree_parse("(bits 1)"));
  EXPECT_EQ(tree_join_values(a.get(), nullptr, 1), a.get());
  EXPECT_EQ(tree_join_values(a.get(), a.get(), 1), a.get());  // joined to itself: once
  EXPECT_EQ(texts_of(a.get()), (Values{"bits", "1", "1"}));
  EXPECT_EQ(texts_of(b.get()), (Values{"prbs", "1", "0", "1"}));  // b stays as it was
}

}  // namespace
