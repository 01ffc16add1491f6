/*
 * Builds receiver modules from section text and checks the settings they keep, the controls they
 * derive and how they filter and adapt a waveform. Small helpers write step files into scratch
 * directories, construct modules over a short impulse and wrap them in the record that the stage
 * operations take. The later tests drive the device's cycle: ask for the sub-block size, filter
 * the block in place, then let the adaptation see the filtered samples and perhaps change the
 * code. A code is the name of a step file in the module's directory, so these files must exist
 * before the module is built and for as long as codes can change.
 */
#include "models/rxnlcte.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "channel/ctlecode.h"
#include "channel/npul.h"
#include "common/file_text.h"
#include "common/owned.h"
#include "common/scratch_dir.h"
#include "foundation/log.h"
#include "foundation/root.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "foundation/tree_text.h"
#include "models/rx_chain.h"
#include "models/rxdev.h"
#include "models/rxlti.h"
#include "models/sampadapt.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_access.h"

namespace {

using korvex_test::read_text;
using korvex_test::Released;
using korvex_test::ScratchDir;
using korvex_test::take;

// Together with kDt this gives 1e-10 / 3.125e-12 = 32 samples per bit. The sizes expected further
// down, such as 128 for four UIs, rest on this ratio, so changing either constant means changing
// those numbers too.
constexpr double kBitTime = 1e-10;
constexpr double kDt = 3.125e-12;  // 32 samples per UI

// A code file of one level (0.5, gain 1) whose step, in picoseconds, rises over two samples to
// final: as an impulse at kDt it is 0, final / 2, final / 2, then zeros.
std::string two_tap_step_file(double final = 1.0) {
  std::string text = "level,0.5\ngain,1\ntime,v\n";
  for (int i = 0; i < 40; ++i) {
    // With final = 1 the rows are 0 at 0 ps, 0.5 at 3.125 ps and 1 from 6.25 ps on. The
    // differences between neighbours, 0, 0.5, 0.5 and then 0, are the two taps. Times are written
    // in picoseconds because the sections using these files leave time_scale at its default of
    // 1e-12.
    const double v = i == 0 ? 0.0 : i == 1 ? final / 2 : final;
    text += std::to_string(i * 3.125) + "," + std::to_string(v) + "\n";
  }
  return text;
}

// A module built from section text at kDt and kBitTime over a short impulse.
tnode *new_module(const std::string &section) {
  // Static, so the samples stay valid for the whole test run, however long a module lives. The
  // null name passed below leaves the module to be named after its section.
  static std::vector<double> impulse = {0.0, 1.0, 0.5, 0.25};
  return rx_new_nlcte(nullptr, impulse.data(), static_cast<int64_t>(impulse.size()), 0, kDt,
                      kBitTime, section.c_str());
}

// The names of a list's named children in order, blank-separated.
std::string child_names(tnode *list) {
  std::string names;
  tnode *cursor = nullptr;
  for (tnode *child = tree_first_sublist(list, &cursor); child; child = tree_next_sublist(&cursor))
    names += std::string(names.empty() ? "" : " ") + tree_name(child);
  return names;
}

// The first value of path (exact names) below the module's "ctlestepfiles", or "<none>".
std::string step_files_value(tnode *module, const char *name) {
  const char *value = tree_value_text(tree_find_path2(module, "ctlestepfiles", name));
  return value ? value : "<none>";
}

// A module record as the chain hands it to the stage operations; owns the module.
struct Wrapped {
  // The constructor takes over the caller's reference and the destructor gives it up, so whoever
  // held the module before must drop its own pointer. A Wrapped must not be copied, since both
  // copies would release the same component.
  rxmod wrapper{};
  explicit Wrapped(tnode *module) { wrapper.component = module; }
  ~Wrapped() { obj_release(wrapper.component); }
  tnode *module() const { return static_cast<tnode *>(wrapper.component); }
  void *component() { return &wrapper; }
};

TEST(RxNewNlcte, RefusesNoTextAndSampleIntervalsThatAreNotPositive) {
  double impulse[2] = {0, 1};
  EXPECT_EQ(rx_new_nlcte("n", impulse, 2, 0, kDt, kBitTime, nullptr), nullptr);
  // NaN is in the list because each ordered comparison with it is false: a check written as dt <=
  // 0 would let it through, while one that requires dt > 0 refuses it.
  for (double dt : {0.0, -1e-12, std::nan("")})
    EXPECT_EQ(rx_new_nlcte("n", impulse, 2, 0, dt, kBitTime, "(nlcte1 (codesel 1))"), nullptr)
        << dt;
}

TEST(RxNewNlcte, CodeFileSettingsTakeTheirDefaultsInTheLoadersOrder) {
  // The path here sits inside another section, not directly in the module's own. The child list
  // expected below has no "path", which shows that nested settings are not picked up.
  Released<tnode> module(new_module("(nlcte1 (coderange 0 2 5) (codesel 3) (x (path /no)))"));
  ASSERT_NE(module.get(), nullptr);
  EXPECT_STREQ(tree_name(module.get()), "nlcte1");
  EXPECT_EQ(take(tree_to_line(tree_find_path(module.get(), "bitp"))),
            take(tree_to_line(Released<tnode>(tree_parse("(bitp 1e-10)")).get())));
  // Exact equality is meant: the text stored for dt must carry enough digits to read back as the
  // very same double.
  EXPECT_EQ(std::stod(tree_value_text(tree_find_path(module.get(), "dt"))), kDt);
  tnode *files = tree_find_path(module.get(), "ctlestepfiles");
  // The load of code 3 failed (no such file): "stepxyz" and "gain" were never made.
  EXPECT_EQ(child_names(files), "time_scale dlmt codesel imp coderange codeautoselfile");
  EXPECT_EQ(step_files_value(module.get(), "time_scale"), "1e-12");
  EXPECT_EQ(step_files_value(module.get(), "dlmt"), ",");
  EXPECT_EQ(step_files_value(module.get(), "codeautoselfile"), "autosel.txt");
  EXPECT_EQ(step_files_value(module.get(), "codesel"), "3");
  // Of the three numbers in (coderange 0 2 5) the last two are the low and high ends.
  int32_t low = 0, high = 0;
  EXPECT_EQ(ctlecode_range(module.get(), &low, &high), 1);
  EXPECT_EQ(low, 2);
  EXPECT_EQ(high, 5);
  EXPECT_EQ(take(log_messages(module.get(), "ABORT")), "ctle code file load error\n");
}

TEST(RxNewNlcte, GivenSettingsAreCopiedAndTheImpulseColumnHeld) {
  Released<tnode> module(new_module(
      "(n (path /p) (Time_Scale 1e-9) (dlmt \";\") (override_cntrls (a 1)) (codesel auto) "
      "(codeautoselfile t.txt) (adapt (adapt_on 0) (adapt_size 2)))"));
  ASSERT_NE(module.get(), nullptr);
  tnode *files = tree_find_path(module.get(), "ctlestepfiles");
  EXPECT_EQ(child_names(files), "path Time_Scale dlmt override_cntrls codesel imp codeautoselfile");
  // The section spelled this name Time_Scale and the copy keeps that spelling, yet the lower-case
  // lookup finds it. A setting given in other letter case therefore counts as given and gets no
  // second, default entry.
  EXPECT_STREQ(tree_value_text(tree_find_child(files, "time_scale")), "1e-9");
  EXPECT_STREQ(tree_value_text(tree_find_child(files, "codeautoselfile")), "t.txt");
  tnode *cursor = nullptr;
  auto *imp = static_cast<tlmx *>(tree_first_userdata(tree_find_child(files, "imp"), &cursor));
  ASSERT_NE(imp, nullptr);
  ASSERT_EQ(tlmx_rows(imp), 4);
  ASSERT_EQ(tlmx_cols(imp), 1);
  EXPECT_EQ(mx_col(imp, 0)[1], 1.0);
  EXPECT_EQ(mx_col(imp, 0)[3], 0.25);
  // The adapt section is kept directly below the module, not among the step-file settings listed
  // above.
  EXPECT_NE(tree_find_path2(module.get(), "adapt", "adapt_size"), nullptr);
  // Automatic selection without a code table or a range to build one: nothing to load.
  EXPECT_EQ(take(log_messages(module.get(), "ABORT")),
            "ctle code file load error; unable to determine code\n");
}

TEST(RxNewNlcte, NoImpulseLeavesImpWithoutAMatrix) {
  for (int64_t rows : {int64_t{0}, int64_t{-3}, kTlmxMaxElements + 1}) {
    // Only one sample stands behind the pointer, whatever row count is claimed. The count must
    // therefore be judged before a sample is read, or the largest case would run far past this
    // array.
    double impulse[1] = {1};
    Released<tnode> module(rx_new_nlcte("n", impulse, rows, 0, kDt, kBitTime, "(n (codesel 1))"));
    ASSERT_NE(module.get(), nullptr);
    tnode *imp = tree_find_path2(module.get(), "ctlestepfiles", "imp");
    ASSERT_NE(imp, nullptr) << rows;
    EXPECT_EQ(tree_value_count(imp), 0) << rows;
  }
}

// The names of the controls and, for the rule's own control, whether it was put in.
struct ControlCase {
  const char *section;
  const char *control;
  bool present;
};

// Each case gets a fresh module, so no control can carry over from the case before. Only the
// presence of the control is compared, not its value.
void expect_controls(const ControlCase *cases, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    Released<tnode> module(new_module(cases[i].section));
    ASSERT_NE(module.get(), nullptr) << cases[i].section;
    EXPECT_EQ(tree_find_child(options_controls(module.get()), cases[i].control) != nullptr,
              cases[i].present)
        << cases[i].section;
  }
}

TEST(RxNewNlcte, AbsoluteInputUnlessGivenAsSomethingOtherThanOneOrTrue) {
  // Only 1 and true, in any of the letter cases tried, keep a given setting on, so "yes" turns it
  // off. Leaving it out means on, and a value nested in another section counts as left out, as the
  // last case shows.
  const ControlCase cases[] = {
      {"(n)", "npul_abs_input", true},
      {"(n (npul_abs_input 1))", "npul_abs_input", true},
      {"(n (npul_abs_input true))", "npul_abs_input", true},
      {"(n (npul_abs_input TRUE))", "npul_abs_input", true},
      {"(n (npul_abs_input True))", "npul_abs_input", true},
      {"(n (npul_abs_input 0))", "npul_abs_input", false},
      {"(n (npul_abs_input false))", "npul_abs_input", false},
      {"(n (npul_abs_input yes))", "npul_abs_input", false},
      {"(n (x (npul_abs_input 0)))", "npul_abs_input", true},
  };
  expect_controls(cases, std::size(cases));
}

TEST(RxNewNlcte, ContinuousReplacementUnlessGivenAsZeroOrFalse) {
  // The opposite rule to that of npul_abs_input: once given, anything but 0 or false turns it on,
  // even "no". Leaving the setting out means off.
  const ControlCase cases[] = {
      {"(n)", "sim_replaceimp_cont", false},
      {"(n (replace_cont false))", "sim_replaceimp_cont", false},
      {"(n (replace_cont FALSE))", "sim_replaceimp_cont", false},
      {"(n (replace_cont 0))", "sim_replaceimp_cont", false},
      {"(n (replace_cont 1))", "sim_replaceimp_cont", true},
      {"(n (replace_cont true))", "sim_replaceimp_cont", true},
      {"(n (replace_cont 2))", "sim_replaceimp_cont", true},
      {"(n (replace_cont no))", "sim_replaceimp_cont", true},
  };
  expect_controls(cases, std::size(cases));
}

TEST(RxNewNlcte, ControlsInTheSwitchingsOrderDebugUnlessNil) {
  Released<tnode> module(new_module(
      "(n (UseFixedInput 1) (FixedInput 0.2) (relerr 1e-3) (abserr 1e-6) (npul_comp_err 0.01) "
      "(code_sel_out_file sel.txt) (npul_min_abs_input 0.01) (npul_max_abs_input 0.3) "
      "(npul_input_scale 2) (replace_cont 1) (debug trace.txt) (other 1))"));
  ASSERT_NE(module.get(), nullptr);
  tnode *controls = options_controls(module.get());
  // "npul_input_scale" is made anew by the code-file load, which failed here, so it stays put.
  EXPECT_EQ(child_names(controls),
            "npul_abs_input debug_sim npul_input_scale npul_max_abs_input npul_min_abs_input "
            "sim_replaceimp_cont same_size_npul npul_comp_err relerr abserr code_sel_out_file "
            "FixedInput UseFixedInput npul_code_flush bitres");
  // The section's "debug" value arrives under another name, "debug_sim", just as "replace_cont"
  // became "sim_replaceimp_cont" in the list above. The unknown setting "other" is not passed on
  // at all.
  EXPECT_STREQ(tree_value_text(tree_find_child(controls, "debug_sim")), "trace.txt");
  // The pulse pair's switches as the section gives them, the code flush unless it says otherwise.
  struct Case {
    const char *section, *names;
  } pairs[] = {
      {"(n (npul_use_m 1) (npul_use_p true) (npul_reverse_pm 0) (npul_scale 2) (in_rc 1e-12))",
       "npul_use_m npul_use_p npul_code_flush npul_scale in_rc"},
      {"(n (npul_code_flush 0) (npul_m_scale 0.5))", "npul_m_scale"},
      {"(n (npul_code_flush TRUE))", "npul_code_flush"},
  };
  for (const Case &c : pairs) {
    Released<tnode> paired(new_module(c.section));
    const std::string names = child_names(options_controls(paired.get()));
    // Cuts off everything up to and including "same_size_npul ", which is 15 characters long with
    // its blank. What remains are the pulse pair's switches, followed by "bitres", which these
    // modules end with because dt and the bit time give a usable ratio.
    const std::string tail = names.substr(names.find("same_size_npul ") + 15);
    EXPECT_EQ(tail, std::string(c.names) + " bitres") << c.section;
  }
  EXPECT_STREQ(tree_value_text(tree_find_child(controls, "npul_max_abs_input")), "0.3");
  // A debug setting without a value counts as nil. The second check makes sure the other controls
  // were still built, so that the missing debug_sim is not just an empty list.
  for (const char *nil : {"(n (debug nil))", "(n (debug NIL))", "(n (debug))"}) {
    Released<tnode> quiet(new_module(nil));
    EXPECT_EQ(tree_find_child(options_controls(quiet.get()), "debug_sim"), nullptr) << nil;
    EXPECT_NE(tree_find_child(options_controls(quiet.get()), "same_size_npul"), nullptr) << nil;
  }
}

TEST(RxopNlcteSetsize, BitresTimesTheAdaptSizeOnlyWithAdaptationOn) {
  // The size is 32 samples per bit times the first positive number among adapt_size,
  // preferred_size and the default: 32 * 4 = 128, then 32 * 3 = 96 when adapt_size is 0. A product
  // too large for 64 bits, as with 1e30, is held at the maximum. Without adapt_on set to 1 the
  // answer is 0, whatever sizes are given.
  struct Case {
    const char *adapt;
    int64_t samples;
  } cases[] = {
      {"(adapt (adapt_on 1) (adapt_size 4))", 128},
      {"(adapt (adapt_on 1) (adapt_size 0) (preferred_size 3))", 96},
      {"(adapt (adapt_on 1) (adapt_size -2) (preferred_size -1))", 32 * kRxNlcteDefaultUis},
      {"(adapt (adapt_on 1))", 32 * kRxNlcteDefaultUis},
      {"(adapt (adapt_on 1) (adapt_size 1e30))", std::numeric_limits<int64_t>::max()},
      {"(adapt (adapt_on 0) (adapt_size 4))", 0},
      {"(adapt (adapt_size 4))", 0},
  };
  for (const Case &c : cases) {
    Wrapped w(new_module(std::string("(n (codesel 1) ") + c.adapt + ")"));
    EXPECT_EQ(rxop_nlcte_setsize(w.component(), 1000), c.samples) << c.adapt;
  }
  EXPECT_EQ(rxop_nlcte_setsize(nullptr, 1000), 0);
}

TEST(RxNewNlcte, ThePulseSwitchingTakesTheChainsSamplesPerBit) {
  // The ratio of bit time to dt becomes "bitres": 1e-10 / 6.25e-12 = 16, and four UIs of that make
  // 64 samples. A bit time shorter than dt (1e-12 / 3.125e-12 = 0.32) or one that is NaN gives no
  // usable count, so the control is left out and 32 applies.
  struct Case {
    double dt, bit_time;
    const char *bitres;  // NULL: none, the switching's default of 32 holds
    int64_t samples;     // preferred sub-block at adapt_size 4
  } cases[] = {
      {3.125e-12, 1e-10, "32", 128}, {6.25e-12, 1e-10, "16", 64},
      {1.5625e-12, 1e-10, "64", 256}, {1.25e-11, 1e-10, "8", 32},
      {3.125e-12, 1e-12, nullptr, 128}, {3.125e-12, NAN, nullptr, 128},
  };
  double impulse[4] = {0, 1, 0.5, 0.25};
  for (const Case &c : cases) {
    Wrapped w(rx_new_nlcte("n", impulse, 4, 0, c.dt, c.bit_time,
                           "(n (codesel 1) (adapt (adapt_on 1) (adapt_size 4)))"));
    ASSERT_NE(w.module(), nullptr) << c.dt << " " << c.bit_time;
    const char *bitres = tree_value_text(tree_find_child(options_controls(w.module()), "bitres"));
    EXPECT_EQ(bitres ? std::string(bitres) : "<none>", c.bitres ? c.bitres : "<none>")
        << c.dt << " " << c.bit_time;
    EXPECT_EQ(npul_in_bitres(w.module()), c.bitres ? std::stoll(c.bitres) : 32);
    EXPECT_EQ(rxop_nlcte_setsize(w.component(), 1 << 20), c.samples) << c.dt << " " << c.bit_time;
  }
}

// A code directory holding code 3, and a module of it.
struct CodeModule {
  ScratchDir dir;
  tnode *module = nullptr;
  explicit CodeModule(const std::string &extra = "") {
    // The file must be there before the module is made, since construction loads the selected
    // code. The file's name is the code itself, "3".
    dir.write("3", two_tap_step_file());
    module = new_module("(nlcte1 (path \"" + dir.path() + "\") (codesel 3) (coderange 0 0 7)" +
                        extra + ")");
  }
  // The module is released in the destructor's body, before the scratch directory member goes
  // away. A test that hands the module to a Wrapped sets this pointer to null, which leaves a
  // single owner.
  ~CodeModule() { obj_release(module); }
};

TEST(RxopNlcteGetwave, FiltersTheSubBlockWithTheCodesPulseSet) {
  CodeModule code;
  ASSERT_NE(code.module, nullptr);
  ASSERT_EQ(take(log_messages(code.module, "ABORT")), "<null>");
  Wrapped w(code.module);
  code.module = nullptr;
  std::vector<double> x(300);
  // The input swings between about -0.2 and 0.6, so both signs are tried. Filtering works in
  // place, which is why y is a copy and x is kept to compute the expected values.
  for (size_t i = 0; i < x.size(); ++i) x[i] = std::sin(0.05 * double(i)) * 0.4 + 0.2;
  std::vector<double> y = x;
  // Two blocks: the filter's history carries over.
  ASSERT_EQ(rxop_nlcte_getwave(w.component(), y.data(), 128, nullptr, nullptr, nullptr), 1);
  // The first two outputs of this block, y[128] and y[129], need x[126] and x[127] from the block
  // before. They come out right only if the module keeps its history between calls. The comparison
  // starts at index 2 because earlier outputs would need samples from before the start.
  ASSERT_EQ(rxop_nlcte_getwave(w.component(), y.data() + 128, 172, nullptr, nullptr, nullptr), 1);
  for (size_t i = 2; i < x.size(); ++i)
    EXPECT_NEAR(y[i], 0.5 * x[i - 1] + 0.5 * x[i - 2], 1e-9) << i;
  // An empty block is reported as 0, unlike the 1 returned for a filtered one.
  EXPECT_EQ(rxop_nlcte_getwave(w.component(), y.data(), 0, nullptr, nullptr, nullptr), 0);
}

TEST(RxopNlcteGetwave, TheCodeSelectionFileHoldsOneLineWithoutLineEnd) {
  ScratchDir out;
  const std::string sel = out.file("sel.txt");
  CodeModule code(" (code_sel_out_file \"" + sel + "\")");
  ASSERT_NE(code.module, nullptr);
  Wrapped w(code.module);
  code.module = nullptr;
  std::vector<double> x(64, 0.1);
  // The same text after each of three blocks shows that the file is rewritten every time and not
  // appended to.
  for (int block = 0; block < 3; ++block) {
    ASSERT_EQ(rxop_nlcte_getwave(w.component(), x.data(), 64, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(read_text(sel), " sel code = 3") << block;
  }
  // Without a current code the file is made anew and left empty; a path that does not open is
  // skipped.
  tree_remove(tree_find_path(w.module(), "ctlestepfiles"),
              tree_find_path2(w.module(), "ctlestepfiles", "codesel"));
  ASSERT_EQ(rxop_nlcte_getwave(w.component(), x.data(), 64, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(read_text(sel), "");
  // The selection file is only a side output: if it cannot be opened, the block is still filtered
  // and the call still returns 1.
  tree_set_value(tree_find(w.module(), "code_sel_out_file"), "/no/such/dir/sel.txt");
  EXPECT_EQ(rxop_nlcte_getwave(w.component(), x.data(), 64, nullptr, nullptr, nullptr), 1);
}

TEST(RxopNlcteAdapt, WithoutASamplerNothingMoves) {
  // With adapt_on 0 no sampler is made. The adapt call then still reports 1, as nothing went
  // wrong, while the code step reports 0 and code 3 stays selected.
  CodeModule code(" (adapt (adapt_on 0))");
  Wrapped w(code.module);
  code.module = nullptr;
  EXPECT_EQ(rx_lti_sampler(w.module()), nullptr);
  std::vector<double> x(64, 0.1);
  EXPECT_EQ(rxop_nlcte_adapt(w.component(), x.data(), 64, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(rx_nlcte_code_step(w.module()), 0);
  EXPECT_STREQ(ctlecode_code(w.module()), "3");
}

// PRBS7 NRZ of +-0.5 through a one-pole channel at 32 samples per UI.
struct NrzSource {
  // The register must start non-zero: from all zeros the feedback would give zeros for ever. From
  // 0x7f the first bit is 1 ^ 1 = 0 and the register becomes 0x7e.
  uint8_t prbs = 0x7f;
  double channel = 0;
  int bit = 0;
  int left = 0;
  double next() {
    // The first call finds left at 0 and draws a bit at once. Setting left to 31 then holds that
    // bit for 31 more calls, which makes 32 samples per bit.
    if (left-- == 0) {
      bit = ((prbs >> 6) ^ (prbs >> 5)) & 1;
      prbs = static_cast<uint8_t>(((prbs << 1) | bit) & 0x7f);
      left = 31;
    }
    // Each sample closes a tenth of the remaining distance to the bit's level. From rest with a
    // first bit of 0 that is 0.1 * -0.5 = -0.05. After a full bit of 32 samples about 3 percent of
    // the distance is left (0.9 to the power 32), so neighbouring bits overlap only slightly.
    channel += 0.1 * ((bit ? 0.5 : -0.5) - channel);
    return channel;
  }
};

// An adapting module over codes 0 .. 5 of different gains, run sub-block by sub-block (getwave
// then adapt, as the device runs them); the code after each sub-block and whether the sampler
// had a new decision then.
struct AdaptRun {
  ScratchDir dir;
  tnode *module = nullptr;
  rxmod wrapper{};
  std::vector<long> codes;
  std::vector<bool> decided;
  explicit AdaptRun(const std::string &settings) {
    // Code c settles at 0.4 + 0.2 * c, so codes 0 to 5 give 0.4, 0.6, 0.8, 1.0, 1.2 and 1.4. A
    // higher code always means a larger output, which gives the adaptation something to steer by.
    for (int c = 0; c <= 5; ++c)
      dir.write(std::to_string(c).c_str(), two_tap_step_file(0.4 + 0.2 * c));
    module = new_module("(nlcte1 (path \"" + dir.path() + "\") " + settings + ")");
    wrapper.component = module;
  }
  ~AdaptRun() { obj_release(module); }
  void run(int calls) {
    NrzSource source;
    // The settings passed in must turn adaptation on with an adapt_size of 4, as 32 * 4 = 128 is
    // asserted next. A failed assertion leaves only this method, so the recorded codes would then
    // be short or empty.
    const int64_t block = rxop_nlcte_setsize(&wrapper, 1 << 20);
    ASSERT_EQ(block, 128);
    std::vector<double> wave(block);
    sampadapt *sampler = rx_lti_sampler(module);
    ASSERT_NE(sampler, nullptr);
    for (int call = 0; call < calls; ++call) {
      for (double &x : wave) x = source.next();
      // Read before the block is processed and compared again after the adapt call, so that a
      // decision is credited to the very call in which it was made. The code pushed in the same
      // round is the one selected after that decision.
      const int64_t seen = sampadapt_decision_index(sampler);
      ASSERT_EQ(rxop_nlcte_getwave(&wrapper, wave.data(), block, nullptr, nullptr, nullptr), 1);
      ASSERT_EQ(rxop_nlcte_adapt(&wrapper, wave.data(), block, nullptr, nullptr, nullptr), 1);
      codes.push_back(std::stol(ctlecode_code(module)));
      decided.push_back(sampadapt_decision_index(sampler) != seen);
    }
  }
};

TEST(RxNlcteCodeStep, TheCodeMovesOneStepPerNewDecisionWithinTheCodeRange) {
  AdaptRun run("(codesel 2) (coderange 0 1 4) (adapt (adapt_on 1) (adapt_size 4))");
  ASSERT_EQ(take(log_messages(run.module, "ABORT")), "<null>");
  run.run(1500);
  // Starts at the section's codesel, so that a move in the very first call is also checked against
  // the right code.
  long current = 2;
  int64_t decisions = 0, moves = 0, at_end = 0;
  for (size_t i = 0; i < run.codes.size(); ++i) {
    ASSERT_GE(run.codes[i], 1) << i;
    ASSERT_LE(run.codes[i], 4) << i;
    ASSERT_LE(std::labs(run.codes[i] - current), 1) << i;
    if (run.decided[i]) ++decisions;
    if (run.codes[i] != current) {
      ++moves;
      // A decision that leaves the code where it is while it stands at 1 or 4 is taken as one that
      // pointed out of the range. The code must stop at the end and neither wrap round nor leave
      // the range.
      EXPECT_TRUE(run.decided[i]) << "a move without a new decision, call " << i;
    } else if (run.decided[i] && (current == 1 || current == 4)) {
      ++at_end;
    }
    current = run.codes[i];
  }
  EXPECT_GT(decisions, 10);
  EXPECT_GT(moves, 1);
  // Decisions at an end of the range that would have led past it.
  EXPECT_GT(at_end, 0);
  // The switching state follows the code; its table was built from that code's file.
  EXPECT_EQ(npul_table_code(run.module), current);
  // The decision acted on last is the sampler's own 64-bit decision index.
  const int64_t *seen = npul_in_adapt_state(run.module);
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(*seen, sampadapt_decision_index(rx_lti_sampler(run.module)));
}

TEST(RxNlcteCodeStep, AStepToACodeWithoutItsFileIsRefusedAndReachesTheChainsLogOnce) {
  AdaptRun run("(codesel 2) (coderange 0 1 4) (adapt (adapt_on 1) (adapt_size 4))");
  ASSERT_EQ(take(log_messages(run.module, "ABORT")), "<null>");
  Released<tnode> chain(tree_new_top("rxmodules_rx"));
  // Gives the wrapper an owner, so that a failure inside the module has a chain log to reach.
  obj_set_owner(&run.wrapper, chain.get());
  // Removed only after the module was built, so code 2 is already loaded and the failure can come
  // only from a later step to 3. Since the code moves one step at a time, the missing file also
  // bars the way to 4.
  std::remove(run.dir.file("3").c_str());
  run.run(1500);
  // The code never reaches 3; the switching state keeps the code that stays.
  for (size_t i = 0; i < run.codes.size(); ++i) ASSERT_LE(run.codes[i], 2) << i;
  EXPECT_EQ(npul_table_code(run.module), run.codes.back());
  // The module logs an abort for each refused attempt, and over 1500 calls there are several. The
  // chain's log below must nevertheless hold a single line, or a long run would flood it.
  EXPECT_GT(log_abort_count(run.module), 1);
  EXPECT_EQ(take(log_messages(chain.get(), "ABORT")),
            "failed to adapt 'nlcte1' section; message 'ctle code file load error' returned\n");
}

TEST(RxopNlcteAdapt, ALockedSamplerAsksThePulseSwitchingOnceForAnImmediateReplacement) {
  struct Case {
    const char *adapt;
    int requests;  // calls after which a one-shot request newly stands
  };
  // The first case both locks and asks for the reset, so one request is expected. The second locks
  // without asking, and the third asks but has no lock setting, so neither may make a request.
  const Case cases[] = {
      {"(adapt (adapt_on 1) (adapt_size 4) (adapt_lock 3) (adapt_lock_reset_conv 1))", 1},
      {"(adapt (adapt_on 1) (adapt_size 4) (adapt_lock 3) (adapt_lock_reset_conv 0))", 0},
      {"(adapt (adapt_on 1) (adapt_size 4) (adapt_lock_reset_conv 1))", 0},  // never locks
  };
  for (const Case &c : cases) {
    AdaptRun run(std::string("(codesel 2) (coderange 0 1 4) ") + c.adapt);
    sampadapt *sampler = rx_lti_sampler(run.module);
    ASSERT_NE(sampler, nullptr) << c.adapt;
    int requests = 0;
    int32_t *asked = npul_in_lock_reset_state(run.module);
    ASSERT_NE(asked, nullptr);
    NrzSource source;
    std::vector<double> wave(128);
    // The cycle is written out here and not left to AdaptRun::run, because the request flag has to
    // be looked at between the filter call and the adapt call.
    for (int call = 0; call < 1500; ++call) {
      for (double &x : wave) x = source.next();
      ASSERT_EQ(rxop_nlcte_getwave(&run.wrapper, wave.data(), 128, nullptr, nullptr, nullptr), 1);
      const npul_state *state = npul_state_get(run.module);
      // Taken after the filter call, so only a flag that goes from clear to set within the adapt
      // call is counted. A request still standing from an earlier call is not counted twice.
      const int32_t before = state->immediate_once;
      ASSERT_EQ(rxop_nlcte_adapt(&run.wrapper, wave.data(), 128, nullptr, nullptr, nullptr), 1);
      if (state->immediate_once && !before) ++requests;
    }
    EXPECT_EQ(requests, c.requests) << c.adapt;
    EXPECT_EQ(*asked, c.requests) << c.adapt;
    // Only the settings with adapt_lock 3 may end up locked. This also shows that the second case
    // really did lock, and made no request because of its reset setting.
    EXPECT_EQ(sampler->locked, std::string(c.adapt).find("adapt_lock 3") != std::string::npos)
        << c.adapt;
  }
}

TEST(RxNlcteCodeStep, TheSweepWalksTheCodeRangeThenSettlesOnTheBest) {
  AdaptRun run("(codesel 3) (coderange 0 2 5) (adapt (adapt_on 1) (adapt_size 4) (adapt_sweep 1))");
  ASSERT_EQ(take(log_messages(run.module, "ABORT")), "<null>");
  run.run(1500);
  std::vector<long> at_decisions;
  long current = 3;
  for (size_t i = 0; i < run.codes.size(); ++i) {
    // Only the link between a change and a decision is checked here, not a step of one: the final
    // jump from 5 to the best code can be as long as 5 to 2.
    if (run.codes[i] != current) {
      EXPECT_TRUE(run.decided[i]) << i;
    }
    // Holds the code selected after each decision. The first decision takes the code from 3 to the
    // low end 2, the next three walk on to 3, 4 and 5, and the fifth picks the winner. The sweep
    // thus starts at the range's low end and not at codesel.
    if (run.decided[i]) at_decisions.push_back(run.codes[i]);
    current = run.codes[i];
  }
  ASSERT_GE(at_decisions.size(), 5u);
  EXPECT_EQ(std::vector<long>(at_decisions.begin(), at_decisions.begin() + 4),
            (std::vector<long>{2, 3, 4, 5}));
  // Which code wins depends on the measured signal, so the test asks only that it lies within 2 to
  // 5 and does not change afterwards.
  const long best = at_decisions[4];
  EXPECT_GE(best, 2);
  EXPECT_LE(best, 5);
  // Settled: the sampler is locked and the code stays.
  for (size_t i = 4; i < at_decisions.size(); ++i) EXPECT_EQ(at_decisions[i], best) << i;
  EXPECT_EQ(run.codes.back(), best);
}

}  // namespace
