// The channel report: number texts, line layout, BER tables, and whole reports of hand-made
// channel states.
#include "engine/chan_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "engine/ami_host.h"
#include "engine/chan_state.h"
#include "engine/run_driver.h"
#include "engine_support.h"
#include "foundation/list.h"
#include "foundation/obj.h"
#include "foundation/owned.h"
#include "foundation/stream.h"
#include "foundation/tree_find.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_helpers.h"
#include "stateye/stat_eye_fixture.h"
#include "stateye/stateye_post.h"

using engine_test::RunDir;
using engine_test::Tree;
using korvex_test::Mx;
using korvex_test::real_matrix;
using korvex_test::Rows;

namespace {

// Goes to run_setup together with the literal count 2, so a change in the number of entries needs
// a change there too.
const char *const kArgs[] = {"tarvik", "top.txt"};

// Takes over the text and frees it on return, so a caller passes a freshly made text and keeps no
// pointer to it. A null becomes "<null>", which lets a test tell a missing text from an empty one
// within a plain string comparison.
std::string text_of(char *text) {
  text_owned owned(text);
  return owned ? owned.get() : "<null>";
}

// The text written by fn into a fresh memory stream.
template <class Fn>
std::string written(Fn fn) {
  // The text is copied into the returned string before s is released at the end of the function. A
  // stream that yields no text comes back as "<null>" through text_of.
  obj_owned<stream> s(stream_new(nullptr));
  fn(s.get());
  return text_of(stream_text(s.get()));
}

TEST(ReportNumberText, WidthCutDecimalsAndExponent) {
  // The one number d serves as both the count of decimals and the smallest field width. 12.3456
  // with d = 2 is cut to 12.34, while 5 with d = 4 is padded on the left to four characters. Width
  // is a minimum: 10000 with d = 2 keeps its five digits. The suffix comes after the padding and
  // does not count in the width, so 10 with d = 4 and " Gbps" gives "  10 Gbps".
  struct Case {
    double x;
    int32_t d;
    const char *suffix;
    const char *text;
  };
  const Case cases[] = {
      {12.3456, 2, nullptr, "12.34"},       // cut, not rounded
      {12.3496, 2, nullptr, "12.34"},
      {5, 4, nullptr, "   5"},              // d is a field width
      {0.00004, 4, nullptr, "   0"},        // below 10^-d
      {12.7, 0, nullptr, "12"},             // d = 0 drops the '.'
      {-0.7, 0, nullptr, "0"},
      {1.5e10, 2, nullptr, "1.5e+10"},      // the mantissa shortened, the exponent kept
      {1.23456e12, 2, nullptr, "1.23e+12"},
      {1.23456e-7, 2, nullptr, " 0"},      // below 10^-d before any exponent
      {0.45678, 3, nullptr, "0.456"},
      {10, 4, " Gbps", "  10 Gbps"},
      {0.5, 2, " %", "0.5 %"},              // the percent suffix prints as one '%'
      {1, 2, " %%", " 1 %%"},               // a suffix is plain text
      {10000, 2, nullptr, "10000"},
  };
  for (const Case &c : cases) {
    // The text returned is new for every call; text_of frees it after the comparison has its copy.
    EXPECT_EQ(text_of(report_number_text(c.x, c.d, c.suffix)), c.text) << c.x << " " << c.d;
  }
}

TEST(ReportLine, ValuesStartAtColumn42UnlessTheLabelIsTooLong) {
  // With indent 8 and value column 42, the three characters of " = " leave 42 - 8 - 3 = 31 for the
  // label. At 32 characters there is no padding left and the value moves to 8 + 32 + 3 = 43; it is
  // pushed right and the label is not cut.
  struct Case {
    std::string label;
    size_t value_at;
  };
  const Case cases[] = {{"Data Rate", 42},
                        {std::string(31, 'x'), 42},
                        {std::string(32, 'x'), 8 + 32 + 3},
                        {std::string(40, 'x'), 8 + 40 + 3},
                        {"", 42}};
  for (const Case &c : cases) {
    const std::string line = written([&](stream *s) {
      EXPECT_EQ(report_field(s, c.label.c_str(), "V", 8, 42), 1);
    });
    // The search works because no label in the cases has a capital V; a new case has to keep to
    // that.
    EXPECT_EQ(line.find('V'), c.value_at) << c.label;
    EXPECT_EQ(line.substr(0, 8 + c.label.size()), std::string(8, ' ') + c.label);
    // The padding lies between label and separator, so " = " touches the value for short and long
    // labels alike.
    EXPECT_EQ(line.substr(c.value_at - 3), " = V\n");
  }
  // A continuation line: 27 blanks of label and a blank separator put the value in the same place.
  const std::string continued = written([](stream *s) {
    // Indent, label and separator take 8 + 27 + 3 = 38 columns, so report_line still has to add
    // four blanks to reach column 42.
    report_line(s, "                           ", "   ", "b:rx_b.txt", 8, 42);
  });
  EXPECT_EQ(continued, std::string(42, ' ') + "b:rx_b.txt\n");
  // Without a stream the call reports failure with 0 and must not touch it.
  EXPECT_EQ(report_line(nullptr, "a", " = ", "b", 8, 42), 0);
}

TEST(ReportLine, UserTextIsNeverAFormat) {
  const std::string line = written([](stream *s) {
    // Indent 0 and value column 0 switch the padding off, which leaves label, separator and value
    // next to each other. The conversions in both texts would read arguments that do not exist if
    // either were used as a format.
    report_field(s, "Primary Driver %s%n", "tx%d%s%%", 0, 0);
  });
  EXPECT_EQ(line, "Primary Driver %s%n = tx%d%s%%\n");
  const std::string number = written([](stream *s) {
    report_number_field(s, "Random Jitter", 0.5, 2, 8, 42, " %");
  });
  // The label has 13 characters, so 42 - 8 - 13 - 3 = 18 blanks come before the separator.
  EXPECT_EQ(number, "        Random Jitter" + std::string(18, ' ') + " = 0.5 %\n");
}

TEST(ReportBerLines, FromTheRoundedSmallestLevelUpToMinus3) {
  // The start level is rounded to the nearest whole one, and a half goes up: -15.5 gives -15, not
  // -16. Rounding down can put the start below the smallest level of the table, as -16 is for
  // -15.7.
  EXPECT_EQ(report_ber_start(-15.7), -16);
  EXPECT_EQ(report_ber_start(-15.3), -15);
  EXPECT_EQ(report_ber_start(-15.5), -15);
  EXPECT_EQ(report_ber_start(-15), -15);
  struct Case {
    double smallest;
    int voltage;
    std::string first, last;
  };
  // For -15.7 the smallest row holds 0.2 + 0.02 * 12.7 = 0.454, and level -16 takes that same
  // value because it lies beyond the table. The UI table cuts it to two decimals, 0.45, and the
  // volt table to three, 0.454. For -15.3 the first level is -15, inside the table, where
  // interpolation gives 0.44.
  const Case cases[] = {
      {-15.7, 0, "        -16\t0.45\n", "        -3\t0.2\n"},
      {-15.3, 0, "        -15\t0.44\n", "        -3\t0.2\n"},
      {-15.7, 1, "        -16\t0.454\n", "        -3\t0.2\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.smallest);
    // Openings 0.2 at -3 growing by 0.02 per decade below it (held beyond the table).
    Mx table(real_matrix({{c.smallest, 0.2 + 0.02 * (-3 - c.smallest)}, {-3, 0.2}, {-2, 0.18}}));
    const std::string text = written([&](stream *s) {
      EXPECT_EQ(report_ber_lines(s, table.get(), c.voltage, kReportLayout), 1);
    });
    const std::string header = c.voltage ? "        LBER\tVolt\n" : "        LBER\tUI\n";
    // A failed header check ends the test here, since the checks below use the header's length as
    // an offset into the text.
    ASSERT_EQ(text.rfind(header, 0), 0u) << text;
    EXPECT_EQ(text.substr(header.size(), c.first.size()), c.first) << text;
    EXPECT_EQ(text.substr(text.size() - c.last.size()), c.last) << text;
    const size_t lines = std::count(text.begin(), text.end(), '\n');
    // One header line plus one line per whole level with both ends counted: from -16 to -3 that is
    // 1 + 13 + 1 = 15.
    EXPECT_EQ(lines, 1u + size_t(-3 - report_ber_start(c.smallest)) + 1u);
  }
}

TEST(ReportBerLines, SmallAndNegativeOpeningsAreZeroAndEmptyTablesWriteNothing) {
  // With two decimals, -0.1 is below zero and 0.0004 is below 0.01, so both print as " 0", padded
  // to width 2. 0.0156 is cut to 0.01 and not rounded to 0.02.
  Mx table(real_matrix({{-5, -0.1}, {-4, 0.0004}, {-3, 0.0156}}));
  EXPECT_EQ(written([&](stream *s) { report_ber_lines(s, table.get(), 0, kReportLayout); }),
            "        LBER\tUI\n        -5\t 0\n        -4\t 0\n        -3\t0.01\n");
  Mx empty(tlmx_new(0, 2, 0, nullptr)), one_column(real_matrix({{-5}, {-3}}));
  // No rows, no column of openings, and no table at all: in these three cases the call still
  // returns 1, because nothing to print is not an error.
  for (tlmx *t : {empty.get(), one_column.get(), static_cast<tlmx *>(nullptr)}) {
    EXPECT_EQ(written([&](stream *s) {
                EXPECT_EQ(report_ber_lines(s, t, 0, kReportLayout), 1);
                // Putting an empty text leaves the stream without any text, so "<null>" in the
                // comparison still means that not even the header was written.
                stream_puts("", s);
              }),
              "<null>");
  }
}

TEST(ReportEyeLines, HeightJitterAndNjnOfAContour) {
  // An open eye: rails at +-0.3 (inner) and +-0.5 (outer) across the UI.
  Rows rows;
  // Five rows from 0 to 1 UI, with columns for position, upper inner, upper outer, lower outer and
  // lower inner rail. The inner opening is 0.3 + 0.3 = 0.6, printed as 600 mV. The rails do not
  // close anywhere in the UI, so the jitter is 0. The outer opening is 1.0, of which the inner one
  // leaves 0.4 uncovered, which is the NJN value.
  for (int i = 0; i <= 4; ++i) rows.push_back({i * 0.25, 0.3, 0.5, -0.5, -0.3});
  Mx contour(real_matrix(rows));
  const std::string text =
      written([&](stream *s) { EXPECT_EQ(report_eye_lines(s, contour.get(), kReportLayout), 1); });
  // The NJN label has 31 characters, the longest that fits, so it gets no padding. Its value has
  // no unit, yet a blank follows it; dropping that blank would change the expected text.
  EXPECT_EQ(text, "        Eye height" + std::string(21, ' ') + " = 600 mV\n" +
                      "        Eye Jitter" + std::string(21, ' ') + " =  0 UI\n" +
                      "        Eye Norm Jitter and Noise (NJN) = 0.4 \n");
}

TEST(ReportDataPattern, ByTheStimulusKeywords) {
  // A stimulus can hold several keywords, so the order in which they are tested matters: with both
  // saw and sin present the answer is the sine, although saw is written first. A file name is
  // inserted as plain text even if it holds a "%s". A file entry without a name, or a stimulus
  // with a coding but no pattern, gives no text.
  struct Case {
    const char *stimulus;
    const char *text;
  };
  const Case cases[] = {
      {"(stimulus (rand (poly 7)))", "prbs 7"},
      {"(stimulus (rand))", "random"},
      {"(stimulus (saw) (sin))", "Sinusoidal"},
      {"(stimulus (saw))", "Sawtooth"},
      {"(stimulus (clk))", "Clock"},
      {"(stimulus (pwl x.txt))", "pwl"},
      {"(stimulus (bits (file pat%s.txt)))", "User Defined in file 'pat%s.txt'"},
      {"(stimulus (bits 0 1 1))", "User Defined"},
      {"(stimulus (bits (file)))", "<null>"},
      {"(stimulus (code 8b10b))", "<null>"},
  };
  for (const Case &c : cases) {
    Tree stimulus = engine_test::parse(c.stimulus);
    EXPECT_EQ(text_of(report_data_pattern(stimulus.get())), c.text) << c.stimulus;
  }
}

// A channel in the run folder with its file table, a channel state and one record per source in
// list order (slot 0 the first source), the primary's bit period in the state's view.
struct Channel {
  // Owns the state and the source records through its userdata, so the raw pointers taken from
  // them are valid only while this tree lives. The tests declare their RunDir before the Channel,
  // which makes the folder object the last of the two to be destroyed.
  Tree root;
  chan_state *state = nullptr;
  explicit Channel(const std::string &text) : root(engine_test::parse(text)) {
    // Set up before the state is made. EXPECT is used because the ASSERT macros return from the
    // function and cannot stand in a constructor.
    EXPECT_EQ(run_setup(root.get(), 2, kArgs, 0), 1);
    state = chan_state_new(root.get());
    tree_add_userdata(root.get(), state, obj_release);
    tnode *sources = tree_find_child(root.get(), "sources");
    const int32_t count = tree_value_count(sources);
    // One slot more than there are sources; the zeroed allocation leaves that last slot null, and
    // tx_slots counts it.
    state->tx = static_cast<chan_tx **>(mem_calloc(count + 1, sizeof(chan_tx *)));
    state->tx_slots = count + 1;
    tnode *cursor = nullptr;
    int32_t slot = 0;
    for (tnode *source = tree_first_sublist(sources, &cursor); source;
         source = tree_next_sublist(&cursor)) {
      chan_tx *tx = chan_tx_new(source, state);
      // The source node owns the record, while the slot array below just points to it.
      tree_add_userdata(source, tx, obj_release);
      // The id has to equal the index in state->tx.
      tx->imp_id = slot;
      // 1e-10 s per bit is what prints as a data rate of 10 Gbps.
      tx->bitp = 1e-10;
      state->tx[slot++] = tx;
    }
    state->primary_tx = state->tx[0];
    // Points into the first record and is not a copy, so a test that changes tx[0]->bitp changes
    // the view as well. A channel text therefore needs at least one source.
    state->view.first_bitp = &state->tx[0]->bitp;
    // Ten samples per bit with the bit period above, so the 100000 samples below come out as 10000
    // bits.
    state->view.dt = 1e-11;
    state->total_samples = 100000;
  }
  // The text of report_write is freed by text_of. A missing report arrives as "<null>" and passes
  // through masked unchanged.
  std::string report() { return masked(text_of(report_write(root.get()))); }
  // The report with its time line taken out.
  static std::string masked(std::string text) {
    const std::string head = "          Channel Report\n";
    const size_t general = text.find("General:\n");
    // The time line is replaced only if the heading is at the very start and "General:" follows
    // somewhere. Otherwise the text stays as it is, and the failing comparison shows it whole.
    if (text.rfind(head, 0) == 0 && general != std::string::npos)
      text.replace(head.size(), general - head.size(), "<time>");
    return text;
  }
};

// Builds the expected line on its own, without calling the code under test, for indent 8 and value
// column 42. "Data Rate" uses 8 + 9 + 3 = 20 columns and gets 22 blanks. The comparison with 42
// comes before the subtraction because size_t would wrap for a long label.
std::string field(const std::string &label, const std::string &value) {
  const size_t used = 8 + label.size() + 3;
  return std::string(8, ' ') + label + std::string(used < 42 ? 42 - used : 0, ' ') + " = " +
         value + "\n";
}

// The section headings are printed even when there is nothing to list under them, so this is the
// end of a report without jitter, noise or an eye.
const std::string kTail =
    "\nJitter Inputs:\n\n\nNoise Inputs:\n\n\nEye  Measurements:\n\n"
    "\nBER  Measurements:\n\n\nVolt BER  Measurements:\n\n";

TEST(ReportWrite, OneSourceWholeReport) {
  RunDir dir;
  // The units change on the way to the report: rj 0.01 prints as 1 %, dn 0.002 as 2 mV and freq
  // 1e6 as 1000 Khz. The noise tone has no freq, so its 0.001 cycles per UI are divided by the bit
  // period: 0.001 / 1e-10 = 1e7 Hz, or 10000 Khz. The "%d" and "%s" in the names must come out
  // unchanged.
  Channel channel(
      "(top (bitp 1e-10) (rj 0.01) (dn 0.002) (options (controls (measdelay 2n))) "
      "(sources (tx%d (impfile tx.txt rx%s.txt) (stimulus (rand (poly 31)) (code 8b10b) "
      "(pjit (freq 1e6) (ui 0.05)) (dcd 0.02) (bitgen_jit 0.003) (pnoise (cycperui 0.001) "
      "(ampl 0.004)) (bitgen_noise 0.001)))))");
  // With a single source there are no aggressors, and the crosstalk section is left out together
  // with its heading. The characterization data is the second impfile value.
  EXPECT_EQ(channel.report(),
            "          Channel Report\n<time>General:\n\n" + field("Data Rate", "  10 Gbps") +
                field("Number of Bits", "10000") + field("Measurement Delay", " 2 nsec") +
                field("Channel Coding", "8b10b") + field("Primary Driver", "tx%d") +
                field("Data Pattern", "prbs 31") + field("Number of Aggressors", "0") +
                field("Characterization Data", "rx%s.txt") + "\n\n" +
                "\nJitter Inputs:\n\n" + field("Random Jitter", " 1 %") +
                field("Periodic Jitter Freq", "1000 Khz") +
                field("Periodic Jitter Amplitude", "0.05 UI") +
                field("Duty Cycle Distortion", " 2 %") + field("Transition Jitter Dj", " 0 %") +
                field("Transition Jitter Rj", "0.3 %") + "\nNoise Inputs:\n\n" +
                field("Deterministic Noise", " 2 mV") +
                field("Periodic Noise Freq", "10000 Khz") +
                field("Periodic Noise Amplitude", " 4 mV") + field("Transition Noise", " 1 mV") +
                "\nEye  Measurements:\n\n\nBER  Measurements:\n\n\nVolt BER  Measurements:\n\n");
}

TEST(ReportWrite, NumberOfBitsNeedsAWholeSamplePerBit) {
  struct Case {
    double dt;
    int64_t total;
    const char *line;  // NULL: no line
  };
  // Samples per bit are made whole first, then the total is divided by them and the rest dropped:
  // 100001 / 3 gives 33333. In the last case 2^40 / 10 is about 1.0995e11, whose mantissa is cut
  // to 1.09.
  const Case cases[] = {
      {1e-11, 100000, "10000"},
      {1e-10 / 3, 100001, "33333"},  // 3 samples per bit, whatever the rounding of bitp / dt
      {4e-11, 100000, "50000"},      // 2.5 samples per bit: 2
      {2e-10, 100000, nullptr},      // fewer than one sample per bit
      {0, 100000, nullptr},          // no time step
      {1e-11, int64_t{1} << 40, "1.09e+11"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.dt);
    RunDir dir;
    Channel channel("(top (sources (a (impfile tx.txt rx.txt))))");
    // Changing the view after construction is enough, as the report reads it when it is written.
    channel.state->view.dt = c.dt;
    channel.state->total_samples = c.total;
    const std::string report = channel.report();
    // The rate depends on the bit period alone, so it is printed even where the time step yields
    // no bit count.
    EXPECT_NE(report.find(field("Data Rate", "  10 Gbps")), std::string::npos);
    if (c.line)
      EXPECT_NE(report.find(field("Number of Bits", c.line)), std::string::npos) << report;
    else
      EXPECT_EQ(report.find("Number of Bits"), std::string::npos) << report;
  }
}

TEST(ReportWrite, NoChannelStateNoReportAndNoBitPeriodNoRateLines) {
  RunDir dir;
  // This tree is parsed but gets no channel state, which is the condition for the null result.
  Tree bare = engine_test::parse("(top (sources (a)))");
  EXPECT_EQ(report_write(bare.get()), nullptr);
  EXPECT_EQ(report_write(nullptr), nullptr);
  Channel channel("(top (options (controls (measdelay 1n))) (sources (a)))");
  // Without the bit period the measurement delay goes missing too, although measdelay is set,
  // along with the data rate and the number of bits.
  channel.state->view.first_bitp = nullptr;
  const std::string report = channel.report();
  EXPECT_EQ(report, "          Channel Report\n<time>General:\n\n" + field("Channel Coding", "No") +
                        field("Primary Driver", "a") + field("Number of Aggressors", "0") +
                        "\n\n" + kTail);
}

TEST(ReportWrite, CrosstalkSection) {
  // The seeds 3.2, 3.7 and 3 count as equal because just their whole part is compared, which is
  // why this list gives the mode "even".
  const std::string sources3 =
      "(sources (a (impfile tx.txt rx_a.txt) (stimulus (rand (seed 3.2)))) "
      "(b (impfile tx.txt rx_b.txt) (stimulus (rand (seed 3.7)))) "
      "(c (impfile tx.txt rx_c.txt) (stimulus (rand (seed 3)))))";
  // The label stands on the line of the first aggressor; the next one has blanks up to the value
  // column instead.
  const std::string lines3 = field("Xtalk Characterization Data", "b:rx_b.txt") +
                             std::string(42, ' ') + "c:rx_c.txt\n";
  struct Case {
    std::string name, controls, sources, section;
  };
  // The mode compares the aggressors with the primary source. One inverted side gives "odd", but
  // inverting both gives "even" again, and a differing seed gives "random". The statxtalk control
  // overrides this comparison, and xtalk_ignore replaces the whole list with one sentence.
  const Case cases[] = {
      {"one source", "", "(sources (a (impfile tx.txt rx_a.txt)))", ""},
      {"ignored", "(xtalk_ignore)", sources3,
       "Xtalk Info:\n\n        Xtalk channels are ignored in this run\n"},
      {"even", "", sources3, "Xtalk Info:\n\n" + lines3 + field("Xtalk Mode", "even") + "\n\n"},
      {"statxtalk", "(statxtalk)", sources3,
       "Xtalk Info:\n\n" + lines3 + field("Xtalk Mode", "statxtalk") + "\n\n"},
      {"random", "",
       "(sources (a (impfile tx.txt rx_a.txt)) (b (impfile tx.txt rx_b.txt) (stimulus (rand "
       "(seed 4)))))",
       "Xtalk Info:\n\n" + field("Xtalk Characterization Data", "b:rx_b.txt") +
           field("Xtalk Mode", "random") + "\n\n"},
      {"odd", "",
       "(sources (a (impfile tx.txt rx_a.txt)) (b (impfile tx.txt rx_b.txt) (stimulus (invert))))",
       "Xtalk Info:\n\n" + field("Xtalk Characterization Data", "b:rx_b.txt") +
           field("Xtalk Mode", "odd") + "\n\n"},
      {"both inverted", "",
       "(sources (a (impfile tx.txt rx_a.txt) (stimulus (invert))) (b (impfile tx.txt rx_b.txt) "
       "(stimulus (invert))))",
       "Xtalk Info:\n\n" + field("Xtalk Characterization Data", "b:rx_b.txt") +
           field("Xtalk Mode", "even") + "\n\n"},
      // The first aggressor without a second impfile value keeps the labelled line to itself.
      {"first without data", "",
       "(sources (a (impfile tx.txt rx_a.txt)) (b (impfile tx.txt)) (c (impfile tx.txt rx_c.txt)))",
       "Xtalk Info:\n\n" + std::string(42, ' ') + "c:rx_c.txt\n" + field("Xtalk Mode", "even") +
           "\n\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    RunDir dir;
    Channel channel("(top (bitp 1e-10) (options (controls " + c.controls + ")) " + c.sources + ")");
    const std::string report = channel.report();
    // The first match is the primary's own line, which comes before the crosstalk section. Adding
    // 3 skips the end of that line and the two empty lines after it. This needs a primary with a
    // second impfile value, as in every case above.
    const size_t start = report.find("\n", report.find("Characterization Data")) + 3;
    const size_t end = report.find("\nJitter Inputs:");
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(report.substr(start, end - start), c.section);
  }
}

// A model item of the channel's "ami" list with its host record, as the model host leaves it.
ami_model *model_on(tnode *item) {
  // The release hook is set before the tree receives the record, so that obj_release ends in
  // ami_model_free. The record holds no name; the owner is its link back to the item whose name
  // the report prints.
  auto *m = static_cast<ami_model *>(mem_calloc(1, sizeof(ami_model)));
  obj_set_hooks(m, ami_model_free);
  obj_set_kind(m, kAmiModelKind);
  obj_set_owner(m, item);
  tree_add_userdata(item, m, obj_release);
  return m;
}

TEST(ReportWrite, ModelsSectionNamesTheLibraries) {
  RunDir dir;
  Channel channel(
      "(top (bitp 1e-10) (ami (drelan2.so) (ctle%s)) (sources (p%d (impfile tx.txt rx.txt) "
      "(ami (korvex.so))) (q (impfile tx.txt q.txt)) (r (impfile tx.txt r.txt) (ami (ffe)))))");
  tnode *rx_ami = tree_find_child(channel.root.get(), "ami");
  // Models are printed in the order they are pushed. The list gets a plain pointer, as the tree
  // item already owns the record.
  for (const char *name : {"drelan2.so", "ctle%s"})
    list_push_back(&channel.state->head.models, model_on(tree_find_child(rx_ami, name)), 0,
                   nullptr);
  // Slot 1, the source q, gets no models and must have no line in the report.
  for (int32_t slot : {0, 2}) {
    chan_tx *tx = channel.state->tx[slot];
    tnode *ami = tree_find_child(static_cast<tnode *>(obj_owner(tx)), "ami");
    tnode *cursor = nullptr;
    list_push_back(&tx->head.models, model_on(tree_first_sublist(ami, &cursor)), 0, nullptr);
  }
  const std::string report = channel.report();
  // A blank follows every library name, the last one included. The primary's label differs from
  // that of the other sources, and source names are inserted in both as plain text.
  const std::string expected = "\nAlgorithmic Models:\n\n" + field("Rx Models", "drelan2.so ctle%s ") +
                               field("Primary Tx p%d Models", "korvex.so ") +
                               field("Tx r Models", "ffe ") + "\nJitter Inputs:";
  EXPECT_NE(report.find(expected), std::string::npos) << report;
}

TEST(ReportToneFreq, FreqOrCyclesPerUiOfTheSourcesRecord) {
  RunDir dir;
  // A freq of 0 counts as not given, so the noise tone falls back to cycperui: 0.01 / 1e-10 = 1e8
  // Hz. The pjit at the top has a usable freq, but it belongs to no source and gives 0.
  Channel channel(
      "(top (sources (a (stimulus (pjit (freq 2e6)) (pnoise (freq 0) (cycperui 0.01))))) "
      "(pjit (freq 5e6)))");
  tnode *stimulus = tree_find_child2(tree_find_child(channel.root.get(), "sources"), "a", "stimulus");
  EXPECT_DOUBLE_EQ(report_tone_freq(tree_find_child(stimulus, "pjit")), 2e6);
  EXPECT_DOUBLE_EQ(report_tone_freq(tree_find_child(stimulus, "pnoise")), 0.01 / 1e-10);
  // Outside a source, or a source whose record has no bit period: 0.
  EXPECT_EQ(report_tone_freq(tree_find_child(channel.root.get(), "pjit")), 0.0);
  // A bit period of 0 must give 0 and not a division by zero.
  channel.state->tx[0]->bitp = 0;
  EXPECT_EQ(report_tone_freq(tree_find_child(stimulus, "pnoise")), 0.0);
  EXPECT_EQ(report_tone_freq(nullptr), 0.0);
}

TEST(ReportWrite, TransitionJitterForms) {
  struct Case {
    const char *entry;
    const char *dj, *rj;
  };
  // A single number is the random part and leaves Dj at 0. The djrj form, with or without the word
  // format, takes three numbers: Dj is the second minus the first, 0.03 - 0.01 = 2 %, and Rj is
  // the third.
  const Case cases[] = {
      {"(bitgen_jit 0.003)", " 0 %", "0.3 %"},
      {"(bitgen_jit (format djrj 0.01 0.03 0.002))", " 2 %", "0.2 %"},
      {"(bitgen_jit (djrj 0.01 0.04 0.001))", " 3 %", "0.1 %"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.entry);
    RunDir dir;
    Channel channel(std::string("(top (sources (a (stimulus ") + c.entry + "))))");
    const std::string report = channel.report();
    // The two lines are searched as one text, so they must also stand next to each other in this
    // order.
    EXPECT_NE(report.find(field("Transition Jitter Dj", c.dj) + field("Transition Jitter Rj", c.rj)),
              std::string::npos)
        << report;
  }
}

TEST(ReportWrite, EyeAndBerTablesOfAPostProcessedEye) {
  RunDir dir;
  Channel channel("(top (bitp 1e-10) (sources (a (impfile tx.txt rx.txt))))");
  eye_acc *eye = stat_fixture::fed_eye(16);
  stat_fixture::give_pulses(eye, 16);
  channel.state->head.eye = eye;
  // The post-processing has to run before the report; the feeding alone does not provide the
  // statistics that the eye and BER sections print.
  ASSERT_NE(density_with_stats(eye), nullptr);
  const std::string report = channel.report();
  const size_t eye_at = report.find("\nEye  Measurements:\n\n");
  ASSERT_NE(eye_at, std::string::npos);
  // The measured values depend on the fixture's waveform, so the checks look for labels and table
  // edges and not for numbers.
  const std::string tail = report.substr(eye_at);
  EXPECT_NE(tail.find("        Eye height"), std::string::npos) << tail;
  EXPECT_NE(tail.find("        Eye Jitter"), std::string::npos) << tail;
  EXPECT_NE(tail.find("        Eye Norm Jitter and Noise (NJN) = "), std::string::npos) << tail;
  // Heading and table header are searched together, which proves that the table follows its
  // heading directly.
  const size_t ber = tail.find("\nBER  Measurements:\n\n        LBER\tUI\n");
  const size_t volt = tail.find("\nVolt BER  Measurements:\n\n");
  ASSERT_NE(ber, std::string::npos) << tail;
  ASSERT_NE(volt, std::string::npos) << tail;
  // Both tables end at -3.
  EXPECT_NE(tail.substr(ber, volt - ber).find("\n        -3\t"), std::string::npos) << tail;
}

}  // namespace
