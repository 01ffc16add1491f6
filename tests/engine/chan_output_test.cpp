// The output step of a channel: its order and "no_outputs", the eye contours with their figures
// and curve files, the contour files at BER levels, the probe-eye contours, the extra-files list,
// the report file and the SNR statistics file, on hand-made channel states and a fed statistical
// eye.
#include "engine/chan_output.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/chan_report.h"
#include "engine/chan_results.h"
#include "engine/chan_state.h"
#include "engine/curve_text.h"
#include "engine/run_driver.h"
#include "engine_support.h"
#include "foundation/files.h"
#include "foundation/obj.h"
#include "foundation/owned.h"
#include "foundation/stream.h"
#include "foundation/tree_find.h"
#include "foundation/tree_text.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_helpers.h"
#include "numerics/tlmx_text.h"
#include "stateye/eye_acc.h"
#include "stateye/eye_contour.h"
#include "stateye/eye_measure.h"
#include "stateye/eye_results.h"
#include "stateye/stat_eye_fixture.h"
#include "stateye/stateye_post.h"

using engine_test::has_message;
using engine_test::messages;
using engine_test::RunDir;
using engine_test::Tree;
using korvex_test::Mx;
using korvex_test::real_matrix;
using korvex_test::Rows;

namespace {

// Used where a test calls run_setup itself; the other tests get their set-up from the Channel
// fixture.
const char *const kArgs[] = {"tarvik", "top.txt"};

// A channel set up in the run folder with its output-file table and a channel state with one
// record per source (slot 0 the first), the state attached to the root.
struct Channel : engine_test::StateChannel {
  // The base builds the tree with one source, a, and the given controls. What follows fills in by
  // hand the parts of the state that the writers read, so no simulation has to run.
  explicit Channel(const std::string &controls, const std::string &extra = "")
      : StateChannel("(a (impfile tx.txt rx.txt))", controls, extra) {
    state->tx = static_cast<chan_tx **>(mem_calloc(2, sizeof(chan_tx *)));
    state->tx_slots = 2;
    tnode *source = tree_find_path2(root.get(), "sources", "a");
    chan_tx *tx = chan_tx_new(source, state);
    // The source node gets the record together with obj_release as its clean-up. The pointers
    // stored in the state below refer to this same record and add no clean-up of their own.
    tree_add_userdata(source, tx, obj_release);
    tx->bitp = 1e-10;
    state->tx[0] = state->primary_tx = tx;
    // The view points into the record rather than holding a copy, so the record must live as long
    // as the view is used. A period of 1e-10 with a step of 1e-11 makes 10 samples per bit, and
    // 1000 samples make 100 bits.
    state->view.first_bitp = &tx->bitp;
    state->view.dt = 1e-11;
    state->total_samples = 1000;
  }
  tnode *node() { return root.get(); }
  // Gives the list at a path as one line of text, or "" if it is absent. The path ends at the
  // first null, so unused names simply shorten it. text_owned frees the text after the copy into
  // the string.
  std::string line_of(const char *a, const char *b = nullptr, const char *c = nullptr) {
    text_owned text(tree_to_line(tree_find_pathv(root.get(), a, b, c, nullptr)));
    return text ? text.get() : "";
  }
};

// A fed and post-processed NRZ eye.
eye_acc *fed_eye() {
  // The order matters: the samples go in first, then the pulses, then the statistics are worked
  // out on the eye. density_with_stats is called for what it leaves on the eye; its result is just
  // checked for null.
  eye_acc *eye = stat_fixture::fed_eye(16);
  stat_fixture::give_pulses(eye, 16);
  EXPECT_NE(density_with_stats(eye), nullptr);
  return eye;
}

// A channel whose main eye was fed and post-processed.
struct EyeChannel : Channel {
  // Hands the eye to the channel state as its main eye. Nothing in the fixture releases it after
  // that.
  explicit EyeChannel(const std::string &controls) : Channel(controls) {
    state->head.eye = fed_eye();
  }
  eye_acc *eye() { return state->head.eye; }
};

std::string file_text(const RunDir &dir, const std::string &name) {
  return korvex_test::read_text(dir.at(name));
}

// The text tlmx_write gives for the table.
std::string table_text(const RunDir &dir, tlmx *table) {
  // Writes the table with the ordinary table writer and reads it back, so tests compare with real
  // formatting and not with typed-in digits. The file expected.txt stays in the run folder and is
  // overwritten by the next call.
  EXPECT_EQ(tlmx_write(table, dir.at("expected.txt").c_str(), "w"), 1);
  return file_text(dir, "expected.txt");
}

bool exists(const RunDir &dir, const std::string &name) {
  return std::filesystem::exists(dir.at(name));
}

// An open eye: inner rails at +-0.3, outer at +-0.5 across the UI, labelled as contours are.
tlmx *open_contour() {
  // The columns after the position are rmin, rmax, fmin and fmax: the upper inner and outer rails,
  // then the lower outer and inner ones. The column order carries the meaning, so it must agree
  // with the labels set below.
  Rows rows;
  for (int i = 0; i <= 4; ++i) rows.push_back({i * 0.25, 0.3, 0.5, -0.5, -0.3});
  tlmx *contour = real_matrix(rows);
  tlmx_set_labels(contour, tree_parse(kContourLabels));
  return contour;
}

TEST(ContourCurveText, FourBlocksUnderOneGroupHeader) {
  // The two rows differ in every column, so a curve built from the wrong column would show.
  Mx contour(real_matrix({{0, 0.3, 0.5, -0.5, -0.3}, {1, 0.2, 0.4, -0.4, -0.2}}));
  ASSERT_EQ(tlmx_set_labels(contour.get(), tree_parse(kContourLabels)), 1);
  obj_owned<stream> text(contour_curve_text(contour.get()));
  ASSERT_NE(text.get(), nullptr);
  // The group header goes in once, before the loop; each of the four blocks then starts with its
  // own type header.
  std::string expected = kCurveEyeContourGroup;
  const char *labels[] = {"rmin", "rmax", "fmin", "fmax"};
  // The colours pair up by position: the inner rails rmin and fmax are red, the outer rails rmax
  // and fmin black.
  const char *colours[] = {"red", "black", "black", "red"};
  const char *values[][2] = {{"0.3", "0.2"}, {"0.5", "0.4"}, {"-0.5", "-0.4"}, {"-0.3", "-0.2"}};
  for (int k = 0; k < 4; ++k)
    expected += std::string(kCurveEyeContourType) + "**************Curve***************\n" +
                "N1        N2        " + colours[k] + "        " + labels[k] + ".\n0\t" +
                values[k][0] + "\n1\t" + values[k][1] + "\n**************End***************\n";
  EXPECT_EQ(std::string(text->buffer), expected);
  // A table without the rail columns gives no text at all, and neither does null.
  Mx one_column(real_matrix({{0}, {1}}));
  EXPECT_EQ(contour_curve_text(one_column.get()), nullptr);
  EXPECT_EQ(contour_curve_text(nullptr), nullptr);
}

// Works on a bare contour with no eye behind it, so each figure can be checked by hand against the
// rails of open_contour.
TEST(EyeContourFigures, FiguresOfAContourUnderSnrstat) {
  RunDir dir;
  Channel channel("");
  Mx contour(open_contour());
  // The last argument picks the list the figures go to: 0 for "isi", 1 for "isiplusjn".
  ASSERT_EQ(eye_contour_figures(channel.node(), contour.get(), 0), 1);
  tnode *isi = tree_find_pathv(channel.node(), "snrstat", "eye", "isi", nullptr);
  ASSERT_NE(isi, nullptr);
  // No eye, no thresholds: no "vm".
  EXPECT_EQ(tree_find_child(isi, "vm"), nullptr);
  struct Figure {
    const char *name;
    double value;
  };
  // The inner opening is 0.3 - (-0.3) = 0.6 and the outer one 0.5 - (-0.5) = 1.0. So 0.6 of the
  // area is open and the remaining 0.4 is noise. The rails are symmetric about zero, which puts
  // both middles at 0.
  const Figure figures[] = {{"height", 0.6},        {"jit", 0},           {"noise_norm", 0.4},
                            {"area_norm", 0.6},     {"rmin_avg", 0.3},    {"rmax_avg", 0.5},
                            {"fmin_avg", -0.5},     {"fmax_avg", -0.3},   {"mid_rmin_fmax", 0},
                            {"mid_rmax_fmin", 0}};
  for (const Figure &f : figures) {
    // Some expected figures are 0, so presence is asserted before the value is read; otherwise a
    // missing entry might pass for a zero.
    ASSERT_NE(tree_find_child(isi, f.name), nullptr) << f.name;
    EXPECT_NEAR(tree_child_number(isi, f.name), f.value, 1e-12) << f.name;
  }
  EXPECT_NE(tree_find_child(isi, "area"), nullptr);
  EXPECT_NE(tree_find_child(isi, "totarea"), nullptr);
  // With jitter and noise the figures go to their own list.
  ASSERT_EQ(eye_contour_figures(channel.node(), contour.get(), 1), 1);
  EXPECT_NE(tree_find_pathv(channel.node(), "snrstat", "eye", "isiplusjn", "height", nullptr),
            nullptr);
}

// With all rails at 0 the outer opening is 0 and cannot serve as a divisor. The normalised figures
// are left out, while the plain height is still reported.
TEST(EyeContourFigures, AFlatContourHasNoNormalisedFigures) {
  RunDir dir;
  Channel channel("");
  Mx flat(real_matrix({{0, 0, 0, 0, 0}, {0.5, 0, 0, 0, 0}, {1, 0, 0, 0, 0}}));
  ASSERT_EQ(eye_contour_figures(channel.node(), flat.get(), 0), 1);
  tnode *isi = tree_find_pathv(channel.node(), "snrstat", "eye", "isi", nullptr);
  EXPECT_EQ(tree_find_child(isi, "noise_norm"), nullptr);
  EXPECT_EQ(tree_find_child(isi, "area_norm"), nullptr);
  EXPECT_NE(tree_find_child(isi, "height"), nullptr);
  // The whole list is searched as text, which catches a bad number in any figure, including ones
  // this test does not name.
  EXPECT_EQ(channel.line_of("snrstat").find("nan"), std::string::npos);
  EXPECT_EQ(channel.line_of("snrstat").find("inf"), std::string::npos);
}

TEST(EyeContourOutputs, TheControlsChooseTheContour) {
  struct Case {
    const char *controls;
    int variant;       // 0 default contour, else eye_contour_ber<variant>
    const char *info;  // NULL: no "eyectr ber spec" line
  };
  // An eyectr_ber of 0 does not count as a level and leaves the choice to the next control; with
  // no level at all the default contour is used. The INFO line repeats the control that was
  // chosen.
  const Case cases[] = {
      {"", 0, nullptr},
      {"(eyectr_ber 1e-9)", 1, " eyectr ber spec '(eyectr_ber 1e-9 )'"},
      {"(eyectr_ber 0) (eyectr_nber 1e-6)", 2, " eyectr ber spec '(eyectr_nber 1e-6 )'"},
      {"(eyectr_ber 0) (eyectr_jnber 1e-6)", 3, " eyectr ber spec '(eyectr_jnber 1e-6 )'"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.controls);
    RunDir dir;
    EyeChannel channel(c.controls);
    EXPECT_EQ(eye_contour_outputs(channel.node(), 0), 1);
    // The output streams may still hold text in their buffers, so they are flushed before the
    // files are read.
    channel.flush();
    // The expected contour comes from the same eye through the function the case names. The test
    // therefore checks which contour was chosen, not the numbers in it.
    Mx expected(c.variant == 0   ? eye_contour(channel.eye())
                : c.variant == 1 ? eye_contour_ber1(channel.eye(), 1e-9)
                : c.variant == 2 ? eye_contour_ber2(channel.eye(), 1e-6)
                                 : eye_contour_ber3(channel.eye(), 1e-6));
    ASSERT_NE(expected.get(), nullptr);
    EXPECT_EQ(file_text(dir, "eyectr.txt"), table_text(dir, expected.get()));
    const std::string info = messages(channel.node(), "INFO");
    // Compares positions: the first "ber spec" line must be the expected one, or there must be
    // none when no level was chosen.
    EXPECT_EQ(info.find(" eyectr ber spec"), c.info ? info.find(c.info) : std::string::npos);
    // The comparison above also holds when both searches fail, so a case that expects the line
    // checks that it is there.
    if (c.info) {
      EXPECT_NE(info.find(c.info), std::string::npos) << info;
    }
    EXPECT_NE(info.find(" eye contour will be output to file 'eyectr.txt'"), std::string::npos);
    obj_owned<stream> curve(contour_curve_text(expected.get()));
    EXPECT_EQ(file_text(dir, "eyectr.cur"), std::string(curve->buffer));
    // The figures of the eye: the threshold is known.
    tnode *isi = tree_find_pathv(channel.node(), "snrstat", "eye", "isi", nullptr);
    // Here an eye stands behind the contour, so its threshold is known and "vm" is present, unlike
    // for a bare contour.
    EXPECT_NE(tree_find_child(isi, "vm"), nullptr);
    EXPECT_NE(tree_find_child(isi, "mid_rmax_fmin"), nullptr);
    EXPECT_NE(tree_find_pathv(channel.node(), "snrstat", "weighted_eye", "height", "isi",
                              "normalization_height", nullptr),
              nullptr);
    EXPECT_NE(tree_find_pathv(channel.node(), "snrstat", "weighted_eye", "width", "isi", "right",
                              nullptr),
              nullptr);
  }
}

TEST(EyeContourOutputs, JitterAndNoiseContourAndItsCurveFileWarnings) {
  RunDir dir;
  EyeChannel channel("");
  // Points the curve file at a folder that does not exist, so opening it must fail. The contour
  // table has its own file and is still written, and the step still returns 1.
  file_redeclare(files_entry(channel.node(), "eyectrjn_cur"), "missing/dir/eyectrjn.cur", 0, "w", 0);
  EXPECT_EQ(eye_contour_outputs(channel.node(), 1), 1);
  channel.flush();
  Mx expected(eye_contour_jn(channel.eye()));
  ASSERT_NE(expected.get(), nullptr);
  EXPECT_EQ(file_text(dir, "eyectrjn.txt"), table_text(dir, expected.get()));
  EXPECT_TRUE(has_message(channel.node(), "WARNING", "Unable to open curve file"));
  EXPECT_TRUE(has_message(channel.node(), "WARNING",
                          " unable to open and write curve file 'missing/dir/eyectrjn.cur'"));
  EXPECT_NE(tree_find_pathv(channel.node(), "snrstat", "eye", "isiplusjn", "height", nullptr),
            nullptr);
  EXPECT_NE(tree_find_pathv(channel.node(), "snrstat", "weighted_eye", "width", "isiplusjn",
                            "left", nullptr),
            nullptr);
  // The run with jitter and noise must leave the plain list alone; filling that is the job of the
  // call with 0.
  EXPECT_EQ(tree_find_pathv(channel.node(), "snrstat", "eye", "isi", nullptr), nullptr);
}

TEST(EyeContourOutputs, ContoursRelativeToTheThresholdUnlessDoNotShift) {
  // An eye whose rails lie at 1 +- 0.4 V: its mid level is 1 V.
  double rmin_avg[2] = {0, 0};
  // The same wave goes through both settings, first relative and then absolute. The loop value is
  // also the index under which the average is kept for the comparison at the end.
  for (int absolute : {0, 1}) {
    SCOPED_TRACE(absolute);
    RunDir dir;
    Channel channel(absolute ? "(donotshift_eyecontour)" : "");
    // This eye is built here and not by fed_eye, because the offset has to be on the samples
    // before they go in.
    eye_acc *eye = eye_new(16.0, 1.0, 1.0, 100, 64, 0);
    channel.state->head.eye = eye;
    const std::vector<double> wave = stat_fixture::nrz_wave(400, 16);
    // Lifts the whole wave by 1 V. The sample's index serves as its time, so the samples keep
    // their order and spacing.
    for (size_t i = 0; i < wave.size(); ++i) eye_add_sample(eye, int64_t(i), wave[i] + 1.0);
    EXPECT_EQ(eye_contour_outputs(channel.node(), 0), 1);
    tnode *isi = tree_find_pathv(channel.node(), "snrstat", "eye", "isi", nullptr);
    ASSERT_NE(isi, nullptr);
    rmin_avg[absolute] = tree_child_number(isi, "rmin_avg");
  }
  // Relative to the threshold the upper inner rail lies below 0.4 V. Unshifted it is higher by the
  // mid level, about 1 V; the tolerance of 0.01 allows for that level being measured from the
  // samples.
  EXPECT_LT(rmin_avg[0], 0.4);
  EXPECT_NEAR(rmin_avg[1] - rmin_avg[0], 1.0, 0.01);
}

// Having no eye is not an error, even with a BER level asked for: both calls return 1, the files
// stay empty and no warning appears. A null channel does return 0.
TEST(EyeContourOutputs, NothingWithoutAnEye) {
  RunDir dir;
  Channel channel("(eyectr_ber 1e-12)");
  EXPECT_EQ(eye_contour_outputs(channel.node(), 0), 1);
  EXPECT_EQ(eye_contour_outputs(channel.node(), 1), 1);
  channel.flush();
  EXPECT_TRUE(file_text(dir, "eyectr.txt").empty());
  EXPECT_TRUE(file_text(dir, "eyectr.cur").empty());
  EXPECT_EQ(tree_find_path(channel.node(), "snrstat"), nullptr);
  EXPECT_EQ(messages(channel.node(), "WARNING"), "");
  EXPECT_EQ(eye_contour_outputs(nullptr, 0), 0);
}

TEST(EyeBerFilesWrite, ValuesUpToTheFirstThatIsNotPositive) {
  struct Case {
    const char *controls;
    const char *name;
    std::vector<std::string> written;  // values whose files exist
    std::vector<std::string> absent;
    bool warning;
  };
  // The list ends at the first value that is not positive: "1e-12 0 1e-15" writes the file for
  // 1e-12 and then stops, and a leading -1 writes none. The other cases run the same rule for the
  // other controls.
  const Case cases[] = {
      {"(eye_ber 1e-12 0 1e-15)", "eye_ber", {"1e-12"}, {"0", "1e-15"}, false},
      {"(eye_floor 1e-6 1e-9)", "eye_floor", {"1e-6", "1e-9"}, {}, false},
      {"(eye_nber 1e-6)", "eye_nber", {"1e-6"}, {}, false},
      {"(eye_jnber -1 1e-6)", "eye_jnber", {}, {"-1", "1e-6"}, false},
      // A value naming a path is refused with a WARNING; the next values go on.
      {"(eye_ber ../1e-6 sub\\1e-9 1e-12)", "eye_ber", {"1e-12"}, {}, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.controls);
    RunDir dir;
    EyeChannel channel(c.controls);
    EXPECT_EQ(eye_ber_files_write(channel.node(), c.name), 1);
    const std::string others = channel.line_of("otherfiles");
    for (const std::string &value : c.written) {
      // File names use the value as it was typed, so "1e-12" gives eye_ber_1e-12.txt. This is why
      // a value holding a path separator cannot be accepted.
      const std::string base = std::string(c.name) + "_" + value;
      EXPECT_FALSE(file_text(dir, base + ".txt").empty()) << base;
      EXPECT_EQ(file_text(dir, base + ".cur").rfind(kCurveEyeContourGroup, 0), 0u) << base;
      // In the one-line form a space follows each name, so searching with that space makes sure
      // the recorded name ends there.
      EXPECT_NE(others.find(base + ".txt "), std::string::npos) << others;
      EXPECT_NE(others.find(base + ".cur "), std::string::npos) << others;
    }
    for (const std::string &value : c.absent)
      EXPECT_FALSE(exists(dir, std::string(c.name) + "_" + value + ".txt")) << value;
    // Neither kind of separator may lead to a folder being made; sub would come from the value
    // with the backslash.
    EXPECT_EQ(std::filesystem::exists(dir.at("sub")), false);
    const std::string warnings = messages(channel.node(), "WARNING");
    EXPECT_EQ(!warnings.empty(), c.warning) << warnings;
    if (c.warning) {
      EXPECT_NE(warnings.find("'../1e-6'"), std::string::npos) << warnings;
      EXPECT_FALSE(exists(dir, "../eye_ber_1e-6.txt"));
    }
  }
}

TEST(EyeBerFilesWrite, ARefusedValueStaysOneLogLine) {
  RunDir dir;
  // The quoted value holds a slash, which gets it refused, and a line break that would start a
  // second line looking like a warning of its own. The message has to show the break as the four
  // characters \x0a.
  EyeChannel channel("(eye_ber \"x/\nWARNING: forged\" 1e-12)");
  EXPECT_EQ(eye_ber_files_write(channel.node(), "eye_ber"), 1);
  const std::string warnings = messages(channel.node(), "WARNING");
  EXPECT_NE(warnings.find(" eye_ber value 'x/\\x0aWARNING: forged' holds a path separator"),
            std::string::npos)
      << warnings;
  // The one line break in the text is its last character, so the refused value produced exactly
  // one line.
  EXPECT_EQ(warnings.find('\n'), warnings.size() - 1) << warnings;
  EXPECT_FALSE(file_text(dir, "eye_ber_1e-12.txt").empty());
}

TEST(EyeBerFilesWrite, TheContourOfTheLevel) {
  RunDir dir;
  EyeChannel channel("(eye_ber 1e-9)");
  // The files are read below without a flush of the channel, so the writer must have finished them
  // by the time it returns.
  EXPECT_EQ(eye_ber_files_write(channel.node(), "eye_ber"), 1);
  Mx expected(eye_contour_ber1(channel.eye(), 1e-9));
  EXPECT_EQ(file_text(dir, "eye_ber_1e-9.txt"), table_text(dir, expected.get()));
  obj_owned<stream> curve(contour_curve_text(expected.get()));
  EXPECT_EQ(file_text(dir, "eye_ber_1e-9.cur"), std::string(curve->buffer));
}

// Two of the three probe eyes are set: the channel's input and the primary source's output. A
// missing eye leaves its file empty without failing the call, and the main contour file is not
// touched here.
TEST(EyeProbeContours, InputEyeAndThePrimarySourcesEyes) {
  RunDir dir;
  Channel channel("");
  channel.state->head.input_eye = fed_eye();
  // The fixture made this record the primary one, so the eye set on it is the one the writer
  // finds.
  chan_tx *primary = chan_primary_record(channel.node());
  primary->head.eye = fed_eye();
  EXPECT_EQ(eye_probe_contours(channel.node()), 1);
  channel.flush();
  Mx in(eye_contour(channel.state->head.input_eye)), tx(eye_contour(primary->head.eye));
  EXPECT_EQ(file_text(dir, "eyectr_in.txt"), table_text(dir, in.get()));
  EXPECT_EQ(file_text(dir, "eyectr_tx.txt"), table_text(dir, tx.get()));
  EXPECT_TRUE(file_text(dir, "eyectr_tx_in.txt").empty());  // no transmitter input eye
  EXPECT_TRUE(file_text(dir, "eyectr.txt").empty());
}

TEST(SnrstatFileWrite, OnlyWithEntriesAndWithTheMaskMargins) {
  RunDir dir;
  Channel channel("");
  // Margins are added to an existing statistics list and do not start one. With no entries this
  // returns 0, and the write succeeds but leaves the file empty.
  EXPECT_EQ(snrstat_mask_margins(channel.node()), 0);
  EXPECT_EQ(snrstat_file_write(channel.node()), 1);
  channel.flush();
  EXPECT_TRUE(file_text(dir, "snrstat.txt").empty());
  EXPECT_EQ(tree_find_path(channel.node(), "snrstat"), nullptr);

  // One entry is enough to bring the list into being; the write that follows then adds the margins
  // by itself.
  ASSERT_EQ(snrstat_put(channel.node(), "berfloor_time", "-9"), 1);
  EXPECT_EQ(snrstat_file_write(channel.node()), 1);
  channel.flush();
  // No eye: both margins 0.
  EXPECT_EQ(channel.line_of("snrstat"),
            "(snrstat (berfloor_time -9 ) (normmask_ber (0.25 0 ) (0.75 0 ) ) )");
  text_owned text(tree_to_text(tree_find_path(channel.node(), "snrstat")));
  // The tree's text already includes the margins here, so equality shows that they were added
  // before the file was written.
  EXPECT_EQ(file_text(dir, "snrstat.txt"), text.get());
}

TEST(SnrstatFileWrite, MarginsOfTheEyeWithJitterAndNoise) {
  RunDir dir;
  EyeChannel channel("");
  // Any entry will do; without one the next call would return 0 and add nothing.
  ASSERT_EQ(snrstat_put(channel.node(), "x", "1"), 1);
  ASSERT_EQ(snrstat_mask_margins(channel.node()), 1);
  // The margins come from the density with jitter and noise, so the expected values are taken from
  // that one.
  stateye_pdf *density = eye_density_isijn(channel.eye());
  EXPECT_NEAR(tree_child_number(tree_find_pathv(channel.node(), "snrstat", "normmask_ber", nullptr),
                                "0.25"),
              eye_mask_margin(density, 0.25), 1e-5);  // six digits
  EXPECT_NEAR(tree_child_number(tree_find_pathv(channel.node(), "snrstat", "normmask_ber", nullptr),
                                "0.75"),
              eye_mask_margin(density, 0.75), 1e-5);
}

TEST(OtherFilesAndReport, ListAndReportFiles) {
  RunDir dir;
  Channel channel("");
  // The list is filled by hand here; in a full output step the writers of the BER-level contours
  // add their files to it.
  otherfiles_add(channel.node(), nullptr, "eye_ber_1e-12.txt");
  EXPECT_EQ(otherfiles_write(channel.node()), 1);
  EXPECT_EQ(report_file_write(channel.node()), 1);
  channel.flush();
  text_owned list(tree_to_text(tree_find_path(channel.node(), "otherfiles")));
  EXPECT_EQ(file_text(dir, "__otherfiles.txt"), list.get());
  const std::string report = file_text(dir, "chrpt.txt");
  EXPECT_EQ(report.rfind("          Channel Report\n", 0), 0u);
  EXPECT_NE(report.find("        Primary Driver                  = a\n"), std::string::npos);
  EXPECT_TRUE(has_message(channel.node(), "INFO",
                          " channel report  will be output to file 'chrpt.txt'"));
}

// A run that was set up but has no channel state has nothing to report. The writer returns 1,
// leaves the file empty and does not announce it.
TEST(OtherFilesAndReport, NoChannelStateNoReport) {
  RunDir dir;
  Tree root = engine_test::parse("(top (bitp 1e-10) (sources (a)))");
  ASSERT_EQ(run_setup(root.get(), 2, kArgs, 0), 1);
  EXPECT_EQ(report_file_write(root.get()), 1);
  // There is no Channel fixture here to flush through, so the files of the table are closed
  // directly before the check.
  files_close_all(tree_find_path(root.get(), "Files"));
  EXPECT_TRUE(file_text(dir, "chrpt.txt").empty());
  EXPECT_FALSE(has_message(root.get(), "INFO", "channel report"));
}

// The channel has a fed eye, a BER level and a statistics entry, so the writers would have
// something to write if the directive did not stop them.
TEST(ChanOutputStep, NoOutputsWritesNothing) {
  RunDir dir;
  EyeChannel channel("(no_outputs) (eye_ber 1e-12)");
  ASSERT_EQ(snrstat_put(channel.node(), "x", "1"), 1);
  EXPECT_EQ(chan_output_step(channel.node()), 1);
  channel.flush();
  // The log is left out because the message about the directive goes there. The other files exist
  // from the set-up but must have stayed empty.
  for (const std::string &name : engine_test::files_in(dir.root()))
    if (name != "tarvik.log") {
      EXPECT_TRUE(file_text(dir, name).empty()) << name;
    }
  EXPECT_FALSE(exists(dir, "eye_ber_1e-12.txt"));
  // The list holds just the entry put in above: the mask margins are skipped together with the
  // file.
  EXPECT_EQ(channel.line_of("snrstat"), "(snrstat (x 1 ) )");
  EXPECT_TRUE(has_message(channel.node(), "INFO",
                          " 'no_outputs' directive found; will not output files"));
  EXPECT_FALSE(has_message(channel.node(), "INFO", "Elapsed Time"));
}

// Runs the whole step once and checks its order through traces in the files and messages, because
// later writers depend on what earlier ones record.
TEST(ChanOutputStep, EveryWriterOnAFedEye) {
  RunDir dir;
  EyeChannel channel("(eye_ber 1e-12)");
  EXPECT_EQ(chan_output_step(channel.node()), 1);
  channel.flush();
  for (const char *name : {"eyectr.txt", "eyectr.cur", "eyectrjn.txt", "eyectrjn.cur",
                           "eye_ber_1e-12.txt", "eye_ber_1e-12.cur", "bathtub_l.txt", "berui.txt",
                           "eyeden.txt", "chrpt.txt", "snrstat.txt", "__otherfiles.txt"})
    EXPECT_FALSE(file_text(dir, name).empty()) << name;
  // The contour files at BER levels are written before the extra-files list.
  const std::string others = file_text(dir, "__otherfiles.txt");
  // The list of extra files can name these two only if it is written after them.
  EXPECT_NE(others.find("eye_ber_1e-12.txt"), std::string::npos) << others;
  EXPECT_NE(others.find("eye_ber_1e-12.cur"), std::string::npos) << others;
  // The statistics file holds what every writer put there, the mask margins last.
  const std::string snrstat = file_text(dir, "snrstat.txt");
  for (const char *part : {"(eye", "(isi", "(isiplusjn", "(weighted_eye", "(qber", "(normmask_ber"})
    EXPECT_NE(snrstat.find(part), std::string::npos) << part;
  // The margins are added when the statistics file is written, so they follow the entries of the
  // other writers.
  EXPECT_LT(snrstat.find("(qber"), snrstat.find("(normmask_ber"));
  const std::string info = messages(channel.node(), "INFO");
  const size_t contour = info.find(" eye contour will be output to file 'eyectr.txt'");
  const size_t bathtub = info.find(" left bathtub  will be output to file");
  const size_t report = info.find(" channel report  will be output to file 'chrpt.txt'");
  const size_t elapsed = info.find(" Elapsed Time = '");
  EXPECT_LT(contour, bathtub);
  EXPECT_LT(bathtub, report);
  EXPECT_LT(report, elapsed);
  // The comparisons above form a chain that ends here. As npos is the largest value, finding the
  // last message proves that the three before it were found as well.
  EXPECT_NE(elapsed, std::string::npos);
  EXPECT_EQ(chan_output_step(nullptr), 0);
}

}  // namespace
