// The result writers after the eye contours: bathtub pairs and what derives from them, the
// waveform captures, the impulse tables, the 3-D bathtub choice, and the writers run on a fed
// statistical eye.
#include "engine/chan_results.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/chan_state.h"
#include "engine/curve_text.h"
#include "engine/run_driver.h"
#include "engine_support.h"
#include "foundation/files.h"
#include "foundation/num.h"
#include "foundation/obj.h"
#include "foundation/owned.h"
#include "foundation/root.h"
#include "foundation/str.h"
#include "foundation/tree_find.h"
#include "foundation/tree_text.h"
#include "numerics/ring.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_helpers.h"
#include "stateye/ber_ext.h"
#include "stateye/eye_results.h"
#include "stateye/stat_eye_fixture.h"
#include "stateye/stateye_post.h"

using engine_test::has_message;
using engine_test::RunDir;
using engine_test::Tree;
using korvex_test::Mx;
using korvex_test::real_matrix;
using korvex_test::Rows;

namespace {

// The shared channel with a state; `add_sources` gives it records for "a" and "b".
struct Channel : engine_test::StateChannel {
  // The sources are fixed to "a" and "b"; a test varies the controls and may add further entries.
  // The source records are missing until add_sources is called, so tests of code that needs them
  // call it first.
  explicit Channel(const std::string &controls, const std::string &extra = "")
      : StateChannel("(a) (b)", controls, extra) {}
  // Source records in slot order for the named sources.
  void add_sources() {
    // Two records and a null slot after them, which tx_slots counts. The names in the loop below
    // must stay in step with these numbers.
    state->tx = static_cast<chan_tx **>(mem_calloc(3, sizeof(chan_tx *)));
    state->tx_slots = 3;
    int32_t slot = 0;
    for (const char *name : {"a", "b"}) {
      tnode *source = tree_find_path2(root.get(), "sources", name);
      chan_tx *tx = chan_tx_new(source, state);
      // The source node owns its record; state->tx holds a plain pointer with the slot number
      // equal to imp_id.
      tree_add_userdata(source, tx, obj_release);
      tx->imp_id = slot;
      state->tx[slot++] = tx;
    }
  }
  // The whole snrstat entry as one line, or an empty string if nothing has been recorded, so a
  // test can compare both outcomes in the same way.
  std::string snrstat_line() {
    text_owned text(tree_to_line(tree_find_path(root.get(), "snrstat")));
    return text ? text.get() : "";
  }
};

// Reads from the run folder. The tests call flush before they read a curve file, and they check
// for an empty text where no output is expected.
std::string file_text(const RunDir &dir, const char *name) {
  return korvex_test::read_text(dir.at(name));
}

// Rows of a tab-separated matrix file as numbers; a label line (not a number first) is passed.
Rows table_rows(const std::string &text) {
  Rows rows;
  size_t at = 0;
  while (at < text.size()) {
    // The last line may lack its newline; it then ends with the text.
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    std::vector<double> row;
    size_t from = 0;
    while (from < line.size()) {
      size_t tab = line.find('\t', from);
      if (tab == std::string::npos) tab = line.size();
      const std::string field = line.substr(from, tab - from);
      // Empty fields, from doubled or trailing tabs, are skipped and add no column.
      if (!field.empty()) {
        // Leaving the loop here keeps from inside the line, and that is how the check after the
        // loop recognises a line that is not purely numbers.
        if (!str_is_number(field.c_str())) break;
        row.push_back(num_parse(field.c_str()));
      }
      from = tab + 1;
    }
    // A line read to its end has from at or past its length: "0\t2" has three characters and ends
    // with from = 4, so it is kept. A line such as "volt\t0.1" stops at from = 0 and is dropped.
    // The same happens if a word comes after some numbers, even though row is then not empty.
    if (!row.empty() && from >= line.size()) rows.push_back(row);
  }
  return rows;
}

// A left side at positions -0.44 .. -0.2 over the levels -3 .. -15 and a right side at 0.36 ..
// 0.16 over -2 .. -12, both linear in the level.
double left_pos(double level) { return -0.5 - 0.02 * level; }
double right_pos(double level) { return 0.4 + 0.02 * level; }
// Thirteen rows with rising positions, so the levels fall from row to row. The caller owns the
// matrix.
tlmx *left_side() {
  Rows rows;
  for (int level = -3; level >= -15; --level) rows.push_back({left_pos(level), double(level)});
  return real_matrix(rows);
}
// Eleven rows, again with rising positions, but here the levels rise with them. The level range
// differs from the left side's at both ends, so the two overlap from -12 to -3.
tlmx *right_side() {
  Rows rows;
  for (int level = -12; level <= -2; ++level) rows.push_back({right_pos(level), double(level)});
  return real_matrix(rows);
}

TEST(TableColRange, ExtremesOfAColumn) {
  Mx t(real_matrix({{1, -3}, {5, 7}, {-2, 0}}));
  double lo = 0, hi = 0;
  ASSERT_EQ(table_col_range(t.get(), 0, &lo, &hi), 1);
  EXPECT_EQ(lo, -2);
  EXPECT_EQ(hi, 5);
  // Either bound may be left out by passing null.
  ASSERT_EQ(table_col_range(t.get(), 1, &lo, nullptr), 1);
  EXPECT_EQ(lo, -3);
  // The value 99 is a marker: a column past the end, a negative column and a missing table must
  // return 0 and leave the outputs as they were.
  lo = hi = 99;
  EXPECT_EQ(table_col_range(t.get(), 2, &lo, &hi), 0);
  EXPECT_EQ(table_col_range(t.get(), -1, &lo, &hi), 0);
  EXPECT_EQ(table_col_range(nullptr, 0, &lo, &hi), 0);
  EXPECT_EQ(lo, 99);
}

TEST(BathtubOpeningTable, TwentyRowsOverTheLevelsBothSidesReach) {
  Mx left(left_side()), right(right_side());
  Mx opening(bathtub_opening_table(left.get(), right.get()));
  ASSERT_NE(opening.get(), nullptr);
  ASSERT_EQ(tlmx_rows(opening.get()), 20);
  ASSERT_EQ(tlmx_cols(opening.get()), 2);
  for (int32_t i = 0; i < 20; ++i) {
    // The levels start at the higher of the two lowest levels, max(-15, -12) = -12, and end at the
    // lower of the two highest, min(-3, -2) = -3. Twenty rows make 19 equal steps of 9 / 19.
    const double level = -12 + i * 9.0 / 19;
    EXPECT_NEAR(tlmx_get(opening.get(), i, 0), level, 1e-12) << i;
    // Most of these levels fall between the rows of the sides. Because both sides are straight
    // lines, linear interpolation gives the exact position, which allows the tight tolerance.
    EXPECT_NEAR(tlmx_get(opening.get(), i, 1), right_pos(level) - left_pos(level), 1e-12) << i;
  }
  // The last row has to land on the end of the overlap and not one step before it.
  EXPECT_DOUBLE_EQ(tlmx_get(opening.get(), 19, 0), -3);
}

TEST(BathtubOpeningTable, NoTableWithoutBothSidesAndTheirLevels) {
  // The single column holds positions without levels, so such a side cannot be matched with the
  // other one.
  Mx left(left_side()), one_column(real_matrix({{0.1}, {0.2}}));
  EXPECT_EQ(bathtub_opening_table(left.get(), nullptr), nullptr);
  EXPECT_EQ(bathtub_opening_table(nullptr, left.get()), nullptr);
  EXPECT_EQ(bathtub_opening_table(left.get(), one_column.get()), nullptr);
  // Nothing derived from a side without its level column is written either.
  RunDir dir;
  Channel channel("");
  // The unusable table is passed once as the right side and, in the next call, once as the left
  // side, so both arguments are checked.
  EXPECT_EQ(bathtub_curve_file(channel.root.get(), left.get(), one_column.get(), 0), 0);
  EXPECT_EQ(bathtub_ber_floor(channel.root.get(), one_column.get(), left.get(), 0), 0);
  channel.flush();
  EXPECT_TRUE(file_text(dir, "bathtub.cur").empty());
  EXPECT_EQ(tree_find_path(channel.root.get(), "snrstat"), nullptr);
  // Too little data is a quiet 0: no file text, no snrstat entry and no warning. A warning is kept
  // for a file that cannot be opened.
  EXPECT_EQ(engine_test::messages(channel.root.get(), "WARNING"), "");
}

TEST(BathtubBerFloor, OnlyWhenTheSidesMeet) {
  struct Case {
    double right_start;  // the right side's smallest position; the left side ends at 0
    int noise;
    std::string snrstat;
  };
  // The left side ends at 0, so right_start is the gap between the sides. A gap of 0.00005 counts
  // as meeting, as does an overlap of 0.0001, while 0.00011 is already too wide. The tolerance
  // thus lies between the first and the last of these values.
  const Case cases[] = {
      {0.00005, 0, "(snrstat (berfloor_time -9 ) )"},
      {-0.0001, 1, "(snrstat (berfloor_volt -9 ) )"},
      {0.00011, 0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.snrstat);
    RunDir dir;
    Channel channel("");
    // Both sides have level -9 at the point where they meet, and this is the number recorded as
    // the floor. The noise flag chooses between the entries berfloor_time and berfloor_volt.
    Mx left(real_matrix({{-0.3, -3}, {-0.1, -6}, {0, -9}}));
    Mx right(real_matrix({{c.right_start, -9}, {0.2, -4}}));
    EXPECT_EQ(bathtub_ber_floor(channel.root.get(), left.get(), right.get(), c.noise),
              c.snrstat.empty() ? 0 : 1);
    EXPECT_EQ(channel.snrstat_line(), c.snrstat);
  }
}

TEST(BathtubStats, SidesWithoutALinePairGetNoEntries) {
  RunDir dir;
  Channel channel("");
  Mx left(left_side()), right(right_side());
  // Returns 1 although no values are found for these sides; the left and right entries are still
  // made, just empty.
  EXPECT_EQ(bathtub_stats(channel.root.get(), left.get(), right.get(), 0), 1);
  EXPECT_EQ(bathtub_stats(channel.root.get(), left.get(), right.get(), 1), 1);
  // The calls for time and noise add to the same qber entry, one after the other, and do not
  // replace what the other has written.
  EXPECT_EQ(channel.snrstat_line(),
            "(snrstat (qber (ber_dj_sig (left ) (right ) ) (nber_dn_sig (left ) (right ) ) ) )");
  // A missing side is refused with 0, unlike a side without values.
  EXPECT_EQ(bathtub_stats(channel.root.get(), nullptr, right.get(), 0), 0);
}

TEST(BathtubCurveFile, LeftAndRightBlocksUnderTheGroup) {
  struct Case {
    int noise;
    const char *file;
    const char *group;
    const char *type;
  };
  // The noise flag changes the file, the group line and the type line together, so each row
  // carries all three.
  const Case cases[] = {{0, "bathtub.cur", kCurveBathtubGroup, kCurveBathtubType},
                        {1, "nbathtub.cur", kCurveNoiseBathtubGroup, kCurveNoiseBathtubType}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    RunDir dir;
    Channel channel("");
    Mx left(real_matrix({{-0.5, -3}, {-0.25, -12}}));
    Mx right(real_matrix({{0.25, -12}, {0.5, -3}}));
    EXPECT_EQ(bathtub_curve_file(channel.root.get(), left.get(), right.get(), c.noise), 1);
    // The curve text is complete on disk only after the flush.
    channel.flush();
    // The group line stands once at the top, while the type line is repeated before each of the
    // two blocks. The rows keep the order of the tables.
    EXPECT_EQ(file_text(dir, c.file),
              std::string(c.group) + c.type + "**************Curve***************\n" +
                  "N1        N2        red        left.\n-0.5\t-3\n-0.25\t-12\n" +
                  "**************End***************\n" + c.type +
                  "**************Curve***************\n" +
                  "N1        N2        red        right.\n0.25\t-12\n0.5\t-3\n" +
                  "**************End***************\n");
  }
}

TEST(BathtubCurveFile, AFileThatDoesNotOpenIsReported) {
  RunDir dir;
  Channel channel("");
  tnode *entry = files_entry(channel.root.get(), "bathtub_cur");
  // Points the declared file into a folder that does not exist, which makes the opening fail while
  // both sides are valid. The entry has to be changed before the writer runs.
  file_redeclare(entry, "missing/dir/bathtub.cur", 0, "w", 0);
  Mx left(left_side()), right(right_side());
  EXPECT_EQ(bathtub_curve_file(channel.root.get(), left.get(), right.get(), 0), 0);
  // Two warnings are expected: a general one, and one that names the path so that a user can find
  // it.
  EXPECT_TRUE(has_message(channel.root.get(), "WARNING", "Unable to open curve file"));
  EXPECT_TRUE(has_message(channel.root.get(), "WARNING",
                          " unable to open and write curve file 'missing/dir/bathtub.cur'"));
}

TEST(WaverrTable, TimesStartAtZeroUnlessAbsolute) {
  // Room for three records of two values. The four pushes below leave the times 2e-6, 3e-6 and
  // 4e-6.
  obj_owned<ring> r(ring_new(3, 2));
  for (double t : {1e-6, 2e-6, 3e-6, 4e-6}) {  // the first record is overwritten
    const double record[2] = {t, t * 1e6};
    ring_push(r.get(), record);
  }
  // The relative form subtracts the oldest time still kept, 2e-6, and not the first one pushed, so
  // the rows start at 0. The second column is the same in both forms.
  Mx relative(waverr_table(r.get(), 0)), absolute(waverr_table(r.get(), 1));
  ASSERT_NE(relative.get(), nullptr);
  korvex_test::expect_near_rows(korvex_test::real_rows(relative.get()),
                                {{0, 2}, {1e-6, 3}, {2e-6, 4}}, 1e-18);
  // Absolute times are passed on without arithmetic, so they can be compared exactly; the relative
  // ones need a tolerance.
  EXPECT_EQ(korvex_test::real_rows(absolute.get()), (Rows{{2e-6, 2}, {3e-6, 3}, {4e-6, 4}}));
  EXPECT_EQ(waverr_table(nullptr, 0), nullptr);
}

TEST(WaverrFiles, RingsOfTheChannelAndThePrimarySource) {
  struct Case {
    const char *controls;
    double first_time;
  };
  // The same ring is written twice, and the abstime entry decides whether the first time is 0 or
  // the recorded 2e-6.
  for (const Case &c : {Case{"(wavecnt 10)", 0.0}, Case{"(wavecnt 10 (abstime))", 2e-6}}) {
    SCOPED_TRACE(c.controls);
    RunDir dir;
    Channel channel(c.controls);
    channel.add_sources();
    ring *wave = ring_new(2, 2);
    for (double t : {2e-6, 3e-6}) {
      const double record[2] = {t, 0.5};
      ring_push(wave, record);
    }
    // The ring is handed to the state and not released here.
    channel.state->head.wave_ring = wave;
    // Relies on add_sources above; the pointer is checked before the rings are put into it.
    chan_tx *primary = chan_primary_record(channel.root.get());
    ASSERT_NE(primary, nullptr);
    primary->head.wave_ring = ring_new(1, 2);
    primary->head.input_ring = ring_new(1, 2);  // no input records kept: not written
    primary->bitstream = tlmx_new(1, 1, 0, nullptr);
    EXPECT_EQ(waverr_files(channel.root.get()), 1);
    Rows rows = table_rows(file_text(dir, "chan2.txt"));
    // Stops the test before the rows are indexed.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_DOUBLE_EQ(rows[0][0], c.first_time);
    // The distance between records must stay 1e-6 in both forms, as only the start is shifted.
    EXPECT_NEAR(rows[1][0] - rows[0][0], 1e-6, 1e-18);
    EXPECT_FALSE(file_text(dir, "chan2_tx.txt").empty());
    EXPECT_TRUE(file_text(dir, "chan2_tx_in.txt").empty());
    // The channel itself has no input ring in this test, so its input file gets no text.
    EXPECT_TRUE(file_text(dir, "chan2_in.txt").empty());
  }
}

TEST(WaverrFiles, NothingWithoutTheChannelsOutputRing) {
  RunDir dir;
  Channel channel("(wavecnt 10)");
  // An input ring alone does not lead to a file: the channel's output ring is the condition for
  // the input capture too. The result is still 1.
  channel.state->head.input_ring = ring_new(1, 2);
  EXPECT_EQ(waverr_files(channel.root.get()), 1);
  EXPECT_TRUE(file_text(dir, "chan2_in.txt").empty());
}

// Records the impulse table under snrstat/signoise/label as the impulse statistics do.
void record_impulse(tnode *root, const char *label, const Rows &rows) {
  // Missing entries on the path are created, so this works on a tree without snrstat. The tree
  // takes over the matrix. The label "ref" feeds imp_in and "postami" feeds imp_out.
  tnode *entry = tree_get_or_add_pathv(root, "snrstat", "signoise", label, nullptr);
  tree_add_userdata(entry, real_matrix(rows), obj_release);
}

TEST(ImpFiles, ImpulseTablesScaledByTheTimeStepOnRequest) {
  struct Case {
    const char *controls;
    Rows in, out;  // recorded before and after the models
    Rows in_file, out_file;
  };
  // The time step is the distance between the first two rows of column 0, here 1e-12. Scaling
  // multiplies the other columns, so 2 becomes 2e-12, and leaves the times alone. The single-row
  // case has the control set as well but no second time to take a step from.
  const Case cases[] = {
      {"", {{0, 2}, {1e-12, 4}}, {{0, 1}, {1e-12, 3}}, {{0, 2}, {1e-12, 4}}, {{0, 1}, {1e-12, 3}}},
      {"(imp_in_2_npul_in)", {{0, 2, 6}, {1e-12, 4, 8}}, {{0, 1, 5}, {1e-12, 3, 7}},
       {{0, 2e-12, 6e-12}, {1e-12, 4e-12, 8e-12}}, {{0, 1e-12, 5e-12}, {1e-12, 3e-12, 7e-12}}},
      // One row has no time step: the table stays as recorded.
      {"(imp_in_2_npul_in)", {{0, 2}}, {{0, 1}}, {{0, 2}}, {{0, 1}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.controls);
    RunDir dir;
    Channel channel(c.controls);
    record_impulse(channel.root.get(), "ref", c.in);
    record_impulse(channel.root.get(), "postami", c.out);
    EXPECT_EQ(imp_files(channel.root.get(), "imp_in"), 1);
    EXPECT_EQ(imp_files(channel.root.get(), "imp_out"), 1);
    Rows in = table_rows(file_text(dir, "imp_in.txt")), out = table_rows(file_text(dir, "imp_out.txt"));
    // The row counts are checked first because the loops below index both tables and their
    // expected rows together.
    ASSERT_EQ(in.size(), c.in_file.size());
    ASSERT_EQ(out.size(), c.out_file.size());
    for (size_t r = 0; r < in.size(); ++r)
      for (size_t k = 0; k < in[r].size(); ++k) {
        // The scaled values are near 1e-12, so the tolerance has to be far smaller than that; a
        // usual one such as 1e-12 would accept an unscaled zero.
        EXPECT_NEAR(in[r][k], c.in_file[r][k], 1e-24) << r << "," << k;
        EXPECT_NEAR(out[r][k], c.out_file[r][k], 1e-24) << r << "," << k;
      }
    // The recorded tables themselves are not changed.
    EXPECT_EQ(c.in[0][1], 2);
  }
}

TEST(ImpFiles, CurveFileLabelsTheColumnsBySource) {
  RunDir dir;
  Channel channel("");
  // The labels "a" and "b" come from the source records, so these must exist before the writer
  // runs.
  channel.add_sources();
  // Column 1 belongs to the first source and column 2 to the second. In the curve file each
  // becomes a block of its own with the time column repeated.
  record_impulse(channel.root.get(), "ref", {{0, 1, 0.5}, {1e-12, 2, 0.25}});
  EXPECT_EQ(imp_files(channel.root.get(), "imp_in"), 1);
  channel.flush();
  EXPECT_EQ(file_text(dir, "imp_in.cur"),
            "*******Voltage*********\n**************Curve***************\n"
            "N1        N2        black        a.\n0\t1\n1e-12\t2\n**************End***************\n"
            "**************Curve***************\n"
            "N1        N2        black        b.\n0\t0.5\n1e-12\t0.25\n"
            "**************End***************\n");
  EXPECT_TRUE(file_text(dir, "imp_out.txt").empty());  // nothing recorded after the models
}

TEST(Bathtub3dKind, ChoiceByValueAndNoxtr) {
  struct Case {
    const char *entry;
    int kind;
  };
  // Letter case does not matter for the value or for noxtr. Adding noxtr turns 1 into 3 and 2 into
  // 0, but rect stays -1 with or without it. An entry without a value gives 4, and a value that is
  // not known, with noxtr, gives 5.
  const Case cases[] = {
      {"(print3dbath jber)", 1}, {"(print3dbath JBER (noxtr))", 3}, {"(print3dbath nber)", 2},
      {"(print3dbath NBER (noxtr))", 0}, {"(print3dbath Nber (NOXTR))", 0},
      {"(print3dbath rect)", -1}, {"(print3dbath rect (noxtr))", -1}, {"(print3dbath)", 4},
      {"(print3dbath other (noxtr))", 5},
  };
  for (const Case &c : cases) {
    Tree entry = engine_test::parse(c.entry);
    EXPECT_EQ(bathtub_3d_kind(entry.get()), c.kind) << c.entry;
  }
}

// A channel whose main eye was fed with NRZ and post-processed.
struct EyeChannel : Channel {
  explicit EyeChannel(const std::string &controls) : Channel(controls) {
    // The order matters: the eye is fed, gets its pulses and is attached to the state, and then
    // the post-processing runs. The writers read its results from the state's eye.
    eye_acc *eye = stat_fixture::fed_eye(16);
    stat_fixture::give_pulses(eye, 16);
    state->head.eye = eye;
    // An EXPECT, since the ASSERT macros return from the function and are not allowed in a
    // constructor.
    EXPECT_NE(density_with_stats(eye), nullptr);
  }
};

TEST(ChanResults, WritersOnAPostProcessedEye) {
  RunDir dir;
  // The 3-D bathtub is requested by this control; the noise bathtub is left out on purpose, so
  // that its writer can be seen to do nothing.
  EyeChannel channel("(print3dbath nber)");
  tnode *root = channel.root.get();
  EXPECT_EQ(eye_dist_files(root), 1);
  EXPECT_EQ(bathtub_files(root), 1);
  // Returns 1 without writing, because a result that was not asked for is not a failure.
  EXPECT_EQ(noise_bathtub_files(root), 1);
  // The flag selects which of the two density files is written, eyeden.txt or eyeden_nojn.txt, so
  // both values are run.
  EXPECT_EQ(eye_density_file(root, 0), 1);
  EXPECT_EQ(eye_density_file(root, 1), 1);
  EXPECT_EQ(bathtub_3d_file(root), 1);
  EXPECT_EQ(clkpdf_files(root), 1);
  EXPECT_EQ(time_jitter_files(root), 1);
  channel.flush();
  for (const char *name : {"eyedist_tj.txt", "eyedist_vj.txt", "eyedist_tj_jn.txt",
                           "eyedist_vj_jn.txt", "bathtub_l.txt", "bathtub_r.txt", "berui.txt",
                           "bathtub.cur", "eyeden.txt", "eyeden_nojn.txt", "bathtub_3d.txt"})
    EXPECT_FALSE(file_text(dir, name).empty()) << name;
  // Without print_noise_btub no noise bathtub is written or counted.
  for (const char *name : {"nbathtub_l.txt", "nbathtub_r.txt", "nberampl.txt", "nbathtub.cur"})
    EXPECT_TRUE(file_text(dir, name).empty()) << name;
  // The statistics follow the files: a noise bathtub that is skipped must not leave an entry in
  // qber, while the time bathtub has one.
  EXPECT_EQ(tree_find_pathv(root, "snrstat", "qber", "nber_dn_sig", nullptr), nullptr);
  EXPECT_NE(tree_find_pathv(root, "snrstat", "qber", "ber_dj_sig", nullptr), nullptr);
  // Twenty is the fixed row count of the opening table from which this file is made.
  EXPECT_EQ(table_rows(file_text(dir, "berui.txt")).size(), 20u);
  EXPECT_EQ(file_text(dir, "eyeden.txt").rfind("volt", 0), 0u);
  // The doubled and tripled blanks belong to the message texts and must be kept when these are
  // edited.
  for (const char *info : {" eye time jitter distribution  will be output to file 'eyedist_tj.txt'",
                           " left bathtub  will be output to file 'bathtub_l.txt'",
                           " right bathtub  will be output to file 'bathtub_r.txt'",
                           " ber vs ui will be output to file 'berui.txt'",
                           " eye density  will be output to file 'eyeden.txt'",
                           " eye density  will be output to file 'eyeden_nojn.txt'",
                           " 3d bathtub   will be output to file 'bathtub_3d.txt'"})
    EXPECT_TRUE(has_message(root, "INFO", info)) << info;
}

TEST(ChanResults, NoiseBathtubsWithPrintNoiseBtub) {
  RunDir dir;
  // The same kind of eye as before with one control changed, so the files and the entry missing
  // there must appear here.
  EyeChannel channel("(print_noise_btub)");
  tnode *root = channel.root.get();
  EXPECT_EQ(noise_bathtub_files(root), 1);
  channel.flush();
  for (const char *name : {"nbathtub_l.txt", "nbathtub_r.txt", "nberampl.txt", "nbathtub.cur"})
    EXPECT_FALSE(file_text(dir, name).empty()) << name;
  EXPECT_NE(tree_find_pathv(root, "snrstat", "qber", "nber_dn_sig", nullptr), nullptr);
  EXPECT_TRUE(has_message(root, "INFO", " noise left bathtub  will be output to file 'nbathtub_l.txt'"));
  EXPECT_TRUE(has_message(root, "INFO", " ber vs amplitude will be output to file 'nberampl.txt'"));
}

TEST(ChanResults, WritersWithoutAnEyeWriteNothing) {
  RunDir dir;
  // Both optional outputs are requested, so the missing eye is the reason that nothing is written.
  Channel channel("(print3dbath) (print_noise_btub)");
  tnode *root = channel.root.get();
  // Writers that take the root alone fit this pointer type; the density and impulse writers need a
  // second argument and are called below.
  for (int (*writer)(tnode *) : {eye_dist_files, bathtub_files, noise_bathtub_files,
                                 bathtub_3d_file, waverr_files, time_jitter_files, clkpdf_files})
    EXPECT_EQ(writer(root), 1);
  EXPECT_EQ(eye_density_file(root, 0), 1);
  EXPECT_EQ(imp_files(root, "imp_in"), 1);
  channel.flush();
  // Goes through whatever is in the folder and not a fixed list, so an unexpected file with
  // content fails too. The two names left out are the run's own files.
  for (const std::string &name : engine_test::files_in(dir.root()))
    if (name != "tarvik.log" && name != "__otherfiles.txt") {
      EXPECT_TRUE(file_text(dir, name.c_str()).empty()) << name;
    }
  EXPECT_EQ(tree_find_path(root, "snrstat"), nullptr);
  // A missing root or file name gives 0, in contrast to the 1 returned above when there is simply
  // nothing to write.
  EXPECT_EQ(eye_dist_files(nullptr), 0);
  EXPECT_EQ(imp_files(root, nullptr), 0);
}

}  // namespace

namespace {

TEST(ChanResults, TimeJitterRecordsAndClockHistogramsOfAClockedEye) {
  RunDir dir;
  Channel channel("");
  eye_acc *eye = eye_new(16, 1, 1, 100, 64, 0);
  channel.state->head.eye = eye;
  // Both recordings are turned on before the first sample, because they are filled while samples
  // and clocks arrive.
  ASSERT_EQ(eye_set_timejit_record(eye, 0), 1);
  ASSERT_EQ(eye_clkpdf_on(eye), 1);
  // The 16 here must match the first argument of eye_new and the clock spacing in the loop.
  const std::vector<double> wave = stat_fixture::nrz_wave(200, 16);
  for (size_t i = 0; i < wave.size(); ++i) {
    eye_add_sample(eye, int64_t(i), wave[i]);
    // One clock per 16 samples, late by 0, 1 or 2 samples in turn: 8, 25, 42, then 56. The
    // distances between clocks are therefore 17, 17 and 14, which gives the histograms more than
    // one value to count.
    if (i % 16 == 8) eye_add_clock(eye, int64_t(i) + (i / 16) % 3);
  }
  EXPECT_EQ(time_jitter_files(channel.root.get()), 1);
  EXPECT_EQ(clkpdf_files(channel.root.get()), 1);
  channel.flush();
  // The tables are taken from the eye directly, so the files can be compared with their source and
  // not with fixed numbers.
  Mx timejit(eye_timejit_table(eye, 1)), prev(eye_clkpdf_prev(eye)), abs(eye_clkpdf_abs(eye));
  for (const char *name : {"time_tj_record.txt", "time_vj_record.txt", "clkpdf_wrt_ref.txt",
                           "clkpdf_wrt_abs_ref.txt"}) {
    EXPECT_FALSE(file_text(dir, name).empty()) << name;
  }
  ASSERT_NE(timejit.get(), nullptr);
  // Label lines in the file do not disturb the count, as table_rows drops them.
  EXPECT_EQ(table_rows(file_text(dir, "time_tj_record.txt")).size(), size_t(tlmx_rows(timejit.get())));
  // An exact comparison: the numbers written as text must read back to the same values.
  EXPECT_EQ(table_rows(file_text(dir, "clkpdf_wrt_ref.txt")), korvex_test::real_rows(prev.get()));
  for (const char *name : {"time_tj_record.cur", "time_vj_record.cur"}) {
    const std::string text = file_text(dir, name);
    // Position 0 in rfind ties the match to the start of the file, so nothing may stand before the
    // type line.
    EXPECT_EQ(text.rfind("*******Voltage*********\n**************Curve***************\n"
                         "N1        N2        black        voltage.\n",
                         0),
              0u)
        << name;
  }
}

}  // namespace
