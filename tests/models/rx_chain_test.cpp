/*
 * Checks with GoogleTest how parameter text becomes a receive chain and how that chain filters a
 * wave. Most tests pass text to build(), which parses it, calls rx_build with stdout captured and
 * keeps result, chain and printed text in a Built; the test then counts stages and modules, reads
 * the abort log and runs samples through rx_run. Other tests call the single-model constructors,
 * attach records from code or register outside section kinds. State shared between tests is the
 * default impulse inside build(), the counters in g_tstk and the process-wide table of section
 * kinds.
 */
#include "models/rx_chain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "common/korvex_tables.h"
#include "common/owned.h"
#include "common/scratch_dir.h"
#include "common/threaded_runs.h"
#include "foundation/list.h"
#include "foundation/log.h"
#include "foundation/str.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "foundation/tree_text.h"
#include "extensions/rxmod_kinds.h"
#include "models/ffe_ami.h"
#include "models/ffe_state.h"
#include "models/rxdfe.h"
#include "models/rxffe.h"
#include "models/rxlti.h"
#include "models/rxnlcte.h"
#include "numerics/tdflt.h"
#include "numerics/tlmx.h"

namespace {

using korvex_test::Released;
using korvex_test::take;

// With 8 samples of 12.5 ps one UI lasts 100 ps. A tap one UI late therefore shows at sample index
// 8, which is why several tests look at x[8].
constexpr int kSpb = 8;
constexpr double kDt = 1.25e-11;
constexpr double kBitTime = kSpb * kDt;
// The text an ffe section prints when it is given its own taps. It comes once per section loaded,
// so comparing the whole captured output with it also proves that no second such section was
// loaded.
constexpr char kUserTaps[] = "\nkorvex: using user supplied coefficient\n";

// A decaying channel impulse of 40 UI at 8 samples per UI.
std::vector<double> channel_impulse() {
  std::vector<double> h(40 * kSpb);
  // The first three samples are zero as a delay. Dividing by kDt makes the values a density over
  // time: h[3] is exp(-0.3) / 1.25e-11, about 5.9e10.
  for (size_t i = 0; i < h.size(); ++i) h[i] = i < 3 ? 0.0 : std::exp(-0.1 * double(i)) / kDt;
  return h;
}

// A chain built from parameter text, with what its build printed and returned.
struct Built {
  int result = -1;
  // Can be set although the build returned 0, which is how a test reads the messages of a failed
  // build. A test that releases the chain itself has to set this to null, because the destructor
  // releases it again.
  tnode *chain = nullptr;  // released by the destructor
  std::string printed;
  ~Built() { obj_release(chain); }
  // Reads as "<null>" when the chain has logged no abort, so tests compare with that text and not
  // with an empty string.
  std::string aborts() const { return take(log_messages(chain, "ABORT")); }
  int stages() const {
    tnode *filters = tree_find_path(rx_chain_device(chain), "filters");
    return tree_value_count(filters);
  }
  // The modules are kept in a list object that is the first user-data value of the "moduleslist"
  // node; 0 stands for no such value.
  int modules() const {
    tnode *cursor = nullptr;
    auto *lst =
        static_cast<list *>(tree_first_userdata(tree_find_path(chain, "moduleslist"), &cursor));
    return lst ? lst->count : 0;
  }
};

// Fills the caller's Built in place, since its destructor owns the chain. GoogleTest allows one
// stdout capture at a time, so this must not be called while a test has its own capture open.
void build(Built &b, const std::string &text, std::vector<double> *impulse = nullptr) {
  // Computed on the first call and then shared by the later ones.
  static std::vector<double> h = channel_impulse();
  std::vector<double> &data = impulse ? *impulse : h;
  Released<tnode> params(tree_parse(text.c_str()));
  testing::internal::CaptureStdout();
  b.result = rx_build(data.data(), static_cast<int64_t>(data.size()), 0, kDt, kBitTime,
                      params.get(), nullptr, &b.chain, nullptr);
  b.printed = testing::internal::GetCapturedStdout();
}

TEST(RxBuild, RefusesTimesThatGiveNoUiAndLeavesTheChainOutUntouched) {
  std::vector<double> h = channel_impulse();
  Released<tnode> params(tree_parse("(backchannelflt (ffe (taps (0 1))))"));
  // A value that is neither null nor a real node, so that even a null written to the output would
  // be noticed. It is only compared, never dereferenced.
  tnode *sentinel = reinterpret_cast<tnode *>(0x1);
  // The ratio of bit time to dt is 1 in the first case and 0.5 in the last; zero, negative and NaN
  // times are between them. All are refused with 0.
  struct Case {
    double dt, bit_time;
  } cases[] = {
      {kBitTime, kBitTime}, {0, kBitTime}, {kDt, -1}, {NAN, kBitTime}, {2 * kBitTime, kBitTime}};
  for (const Case &c : cases) {
    tnode *chain = sentinel;
    EXPECT_EQ(rx_build(h.data(), int64_t(h.size()), 0, c.dt, c.bit_time, params.get(), nullptr,
                       &chain, nullptr),
              0);
    EXPECT_EQ(chain, sentinel);
  }
  // The times are good here, so the missing chain output alone causes the refusal.
  EXPECT_EQ(rx_build(h.data(), int64_t(h.size()), 0, kDt, kBitTime, params.get(), nullptr, nullptr,
                     nullptr),
            0);
}

// The table fixes how the two switches differ. "module_off" switches off for 1 and -2 but not for
// 0, 0.7 or a missing value; "module_on" switches off for 0, -1 or a missing value, and is also
// found deeper in the section.
TEST(RxSectionIsOff, ModeModuleOffAndModuleOnAnywhere) {
  struct Case {
    const char *section;
    int off;
  } cases[] = {
      {"(cte1 (gain 2))", 0},        {"(cte1 (mode OFF))", 1},
      {"(cte1 (mode on))", 0},       {"(cte1 (module_off 1))", 1},
      {"(cte1 (module_off 0))", 0},  {"(cte1 (module_off 0.7))", 0},
      {"(cte1 (module_off -2))", 1}, {"(cte1 (module_off))", 0},
      {"(cte1 (module_on 0))", 1},   {"(cte1 (x (y (module_on -1))))", 1},
      {"(cte1 (module_on 1))", 0},   {"(cte1 (module_on))", 1},
  };
  for (const Case &c : cases) {
    Released<tnode> section(tree_parse(c.section));
    EXPECT_EQ(rx_section_is_off(section.get()), c.off) << c.section;
  }
  EXPECT_EQ(rx_section_is_off(nullptr), 0);
}

TEST(RxParamsPreprocess, PfileReplacesTheTextAndTrainGoesIntoADfeWithoutOne) {
  korvex_test::ScratchDir dir;
  const std::string file = dir.write("p.txt", "(fromfile (ffe (taps (0 1))))");
  // The expected text goes through the parser and the writer too, so the comparison does not
  // depend on spacing or line layout.
  EXPECT_EQ(take(rx_params_preprocess(("(x (pfile \"" + file + "\") (cte1))").c_str())),
            take(tree_to_text(Released<tnode>(tree_parse("(fromfile (ffe (taps (0 1))))")).get())));
  EXPECT_EQ(rx_params_preprocess("(x (pfile /no/such/file.txt))"), nullptr);
  EXPECT_EQ(rx_params_preprocess(nullptr), nullptr);
  EXPECT_EQ(rx_params_preprocess("no tree"), nullptr);
  // "train" is copied, not moved: it stays at the root and also appears at the end of the dfe
  // section. A dfe with its own train keeps it, and without a dfe nothing is added.
  struct Case {
    const char *text, *expected;
  } cases[] = {
      {"(x (train (a 1)) (dfe (b 2)))", "(x (train (a 1)) (dfe (b 2) (train (a 1))))"},
      {"(x (train (a 1)) (dfe (train (c 3))))", "(x (train (a 1)) (dfe (train (c 3))))"},
      {"(x (dfe (b 2)))", "(x (dfe (b 2)))"},
      {"(x (train (a 1)) (cte1))", "(x (train (a 1)) (cte1))"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(take(rx_params_preprocess(c.text)),
              take(tree_to_text(Released<tnode>(tree_parse(c.expected)).get())))
        << c.text;
}

// The build reports success although nothing was loaded, so a result of 1 does not promise a
// device. Running such a chain returns 0.
TEST(RxBuild, AnUnreadablePfileBuildsAnEmptyChain) {
  Built b;
  build(b, "(backchannelflt (pfile /no/such/file.txt) (ffe (taps (0 1))))");
  EXPECT_EQ(b.result, 1);
  ASSERT_NE(b.chain, nullptr);
  EXPECT_STREQ(tree_name(b.chain), "rxmodules_rx");
  EXPECT_EQ(rx_chain_device(b.chain), nullptr);
  double x = 1;
  EXPECT_EQ(rx_run(b.chain, &x, 1, nullptr, nullptr), 0);
}

// A code file for code 3 at kDt: a step of one level (0.5, gain 1) rising over two samples, so
// that its impulse is 0, 0.5, 0.5.
std::string write_code_file(const korvex_test::ScratchDir &dir) {
  std::string text = "level,0.5\ngain,1\ntime,v\n";
  // The time column steps by 12.5, the picosecond value of kDt. The levels 0, 0.5, 1, 1 differ by
  // 0.5, 0.5 and then 0, which gives the two-sample impulse.
  for (int i = 0; i < 40; ++i)
    text += std::to_string(i * 12.5) + "," + (i == 0 ? "0" : i == 1 ? "0.5" : "1") + "\n";
  // The file is named after its code, so a section finds it with this directory as "path" and
  // "codesel 3".
  return dir.write("3", text);
}

TEST(RxBuild, AnNlcteSectionRunsUnderItsNameInSubBlocksOfItsSize) {
  korvex_test::ScratchDir dir;
  write_code_file(dir);
  Built b;
  build(b, "(bc (ffe (taps (0 1))) (nlcte1 (path \"" + dir.path() +
               "\") (codesel 3) (adapt (adapt_on 1) (adapt_size 4))))");
  ASSERT_EQ(b.result, 1) << b.aborts();
  EXPECT_EQ(b.stages(), 2);
  EXPECT_EQ(b.modules(), 2);
  // Asked for in capitals, found in lower case: the lookup ignores case, while the module keeps
  // the name as the section wrote it.
  auto *module = static_cast<tnode *>(
      rx_chain_module(b.chain, "NLCTE1"));
  ASSERT_NE(module, nullptr);
  EXPECT_STREQ(tree_name(module), "nlcte1");
  // The chain's samples per bit, times 4 UIs.
  EXPECT_EQ(rxdev_block_size(rx_chain_device(b.chain), 1000), kSpb * 4);
  // 1000 is no multiple of the 32-sample sub-block: 31 full blocks cover 992 samples and 8 remain.
  // The sums below hold across the block borders only if the filter carries its last two inputs
  // over.
  std::vector<double> x(1000);
  for (size_t i = 0; i < x.size(); ++i) x[i] = 0.3 * std::cos(0.07 * double(i)) + 0.1;
  std::vector<double> y = x;
  ASSERT_EQ(rx_run(b.chain, y.data(), int64_t(y.size()), nullptr, nullptr), 1);
  // Starts at 2 because the output needs two earlier inputs.
  for (size_t i = 2; i < x.size(); ++i)
    EXPECT_NEAR(y[i], 0.5 * x[i - 1] + 0.5 * x[i - 2], 1e-9) << i;
}

TEST(RxmodRegister, ARecordAttachedFromCodeRunsAsAStageUnderItsSectionName) {
  korvex_test::ScratchDir dir;
  write_code_file(dir);
  Built b;
  build(b, "(bc (cte1 (gain 2)))");
  ASSERT_EQ(b.result, 1);
  std::vector<double> h = channel_impulse();
  const std::string text = "(x (path \"" + dir.path() + "\") (codesel 3))";
  tnode *module =
      rx_new_nlcte("ABTnlcte1", h.data(), int64_t(h.size()), 0, kDt, kBitTime, text.c_str());
  ASSERT_NE(module, nullptr);
  tnode *section = tree_new_list("ABTnlcte1");
  // rxmod_register is handed nothing but the section, so the section has to hang under this
  // chain's "params" before it is registered.
  tree_add_node(tree_find_path(b.chain, "params"), section);
  // The record takes the module together with obj_release as its destructor, so the test does not
  // release the module itself. The codes read -1 until something sets them.
  rxmod *record = rxmod_attach(section, module, obj_release, rxop_nlcte_getwave,
                               rxop_nlcte_adapt, rxop_nlcte_setsize);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->code, -1);
  EXPECT_EQ(record->code_min, -1);
  EXPECT_EQ(record->code_max, -1);
  EXPECT_EQ(rxmod_of_section(section), record);
  ASSERT_EQ(rxmod_register(section), 1);
  EXPECT_STREQ(record->name, "ABTnlcte1");
  EXPECT_EQ(b.modules(), 2);
  rx_stage *stage = rxdev_find_stage(rx_chain_device(b.chain), "abtnlcte1");
  ASSERT_NE(stage, nullptr);
  // The stage points at the record, not at the module. Its callbacks are the general rxop_module
  // ones, while the nlcte callbacks were given to the record.
  EXPECT_EQ(stage->component, record);
  EXPECT_EQ(stage->getwave, rxop_module_getwave);
  EXPECT_EQ(stage->adapt, rxop_module_adapt);
  EXPECT_EQ(stage->setsize, rxop_module_setsize);
  EXPECT_EQ(rx_chain_module(b.chain, "abtnlcte1"), module);
  // A second registration of the name is refused without a report.
  EXPECT_EQ(rxmod_register(section), 0);
  EXPECT_EQ(b.aborts(), "<null>");
  std::vector<double> x(64, 1.0);
  ASSERT_EQ(rx_run(b.chain, x.data(), 64, nullptr, nullptr), 1);
  EXPECT_EQ(record->samples_processed, 64);
  // A section without a record registers nothing; a user-data value that is no record is none.
  tnode *bare = tree_new_list("bare");
  // Puts a plain module where a record would be, to show that rxmod_of_section checks what the
  // user data is before returning it.
  tree_add_userdata(bare, module, nullptr);
  tree_add_node(tree_find_path(b.chain, "params"), bare);
  EXPECT_EQ(rxmod_of_section(bare), nullptr);
  EXPECT_EQ(rxmod_register(bare), 0);
  EXPECT_EQ(rxmod_attach(nullptr, module, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(rxmod_attach(bare, nullptr, nullptr, nullptr, nullptr, nullptr), nullptr);
}

TEST(RxBuild, AnNlcteSectionWhoseCodeDoesNotLoadStopsTheBuildWithItsMessages) {
  struct Case {
    const char *section, *messages;
  } cases[] = {
      {"(nlcte2 (x 1))", "ctle code file load error; unable to determine code\n"},
      {"(NLCTE_a (codesel /no/such/code))", "ctle code file load error\n"},
  };
  for (const Case &c : cases) {
    Built b;
    build(b, std::string("(bc (ffe (taps (0 1)(1 -0.25))) ") + c.section +
                 " (ffe2 (taps (0 1))))");
    // Parsed only to get the section's name in its own spelling, as the abort message quotes it.
    Released<tnode> section(tree_parse(c.section));
    EXPECT_EQ(b.result, 0) << c.section;
    // The inner message ends with a newline of its own, so the closing quote and "returned" come
    // on the next line of the log.
    EXPECT_EQ(b.aborts(), std::string("failed to load '") + tree_name(section.get()) +
                              "' section; message '" + c.messages + "' returned\n")
        << c.section;
    // One copy of the text means one ffe section loaded: ffe2 has taps as well and would have
    // added a second.
    EXPECT_EQ(b.printed, kUserTaps) << c.section;
    // The ffe stage before it runs; the section after it was not loaded.
    EXPECT_EQ(b.stages(), 1) << c.section;
    EXPECT_EQ(b.modules(), 1) << c.section;
    std::vector<double> x(64, 0.0);
    x[0] = 1;
    EXPECT_EQ(rx_run(b.chain, x.data(), 64, nullptr, nullptr), 1);
    // The impulse at sample 0 comes back one UI later, at index 8, scaled by the second tap.
    EXPECT_EQ(x[8], -0.25);
  }
}

// A section that is switched off and a name without a kind both leave the build successful and the
// abort log empty.
TEST(RxBuild, SwitchedOffSectionsAreSkippedUnknownOnesIgnored) {
  for (const char *text :
       {"(bc (cte1 (mode off)) (ffe (taps (0 1))))", "(bc (cte1 (module_on 0)) (ffe (taps (0 1))))",
        "(bc (dfe (module_off 1)) (nlcte1 (mode Off)) (agc (module_on 0)))",
        "(bc (train (x 1)) (abtnlcte1 (x 1)) (other) plain)",
        "(bc (ffe (mode off) (taps (0 1))))"}) {
    Built b;
    build(b, text);
    EXPECT_EQ(b.result, 1) << text;
    EXPECT_EQ(b.aborts(), "<null>") << text;
    EXPECT_EQ(b.printed.find("not available"), std::string::npos) << text;
  }
  Built b;
  // The counterpart to the cases above: with "module_off 0" the same section does become a stage.
  build(b, "(bc (cte1 (module_off 0)))");
  EXPECT_EQ(b.result, 1);
  EXPECT_EQ(b.stages(), 1);
}

TEST(RxBuild, ASecondFfeSectionRegistersUnderItsNameAnExactRepeatFails) {
  Built b;
  build(b, "(bc (ffe (taps (0 1)(1 -0.25))) (FFE2 (taps (0 0.5))))");
  EXPECT_EQ(b.result, 1);
  EXPECT_EQ(b.stages(), 2);
  EXPECT_EQ(b.modules(), 2);
  // Nine samples are just enough to reach index 8, where the tap one UI after the first one shows.
  std::vector<double> x = {1, 0, 0, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(rx_run(b.chain, x.data(), 9, nullptr, nullptr), 1);
  // Both models in turn: the first's taps, then the second's gain.
  EXPECT_EQ(x[0], 0.5);
  // -0.25 from the first model times 0.5 from the second. Had only one of them run, the value
  // would be -0.25 or 0.
  EXPECT_EQ(x[8], -0.125);
  Built repeated;
  // Names are compared without case, so "Ffe" repeats "ffe". The build stops there: ffe3 is not
  // loaded, and the failure shows in the result and not in the abort log.
  build(repeated, "(bc (ffe (taps (0 1))) (Ffe (taps (0 0.5))) (ffe3 (taps (0 2))))");
  EXPECT_EQ(repeated.result, 0);
  EXPECT_EQ(repeated.aborts(), "<null>");
  EXPECT_EQ(repeated.stages(), 1);
}

TEST(RxBuild, ScalefInAnFfeSectionDoesNothing) {
  // The section initialises the model itself, without the input-scaling front of korvex's
  // AMI_Init: its taps and its input are not scaled.
  for (const char *text : {"(bc (ffe (scalef 2) (taps (0 1)(1 -0.25))))",
                           "(bc (ffe (x (scalef 2)) (taps (0 1)(1 -0.25))))"}) {
    Built b;
    build(b, text);
    ASSERT_EQ(b.result, 1) << text;
    std::vector<double> x = {1, 0, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(rx_run(b.chain, x.data(), 9, nullptr, nullptr), 1);
    // Any use of the factor 2 on taps or input would change the 1 or the -0.25, so the whole
    // vector is compared.
    EXPECT_EQ(x, (std::vector<double>{1, 0, 0, 0, 0, 0, 0, 0, -0.25})) << text;
  }
}

TEST(RxBuild, AnFfeSectionThatFailsToInitialiseFailsToLoad) {
  Built b;
  build(b, "(bc (ffe (taps (0 1)) (lffe 0.5 1)))");  // two limits for one tap
  EXPECT_EQ(b.result, 0);
  EXPECT_EQ(b.aborts(), "failed to load 'ffe' section\n");
  // An RC low-pass is part of a section's GetWave state.
  Built rc;
  build(rc, "(bc (ffe (taps (0 1)) (rc 10p)))");
  EXPECT_EQ(rc.result, 1);
  EXPECT_EQ(rc.stages(), 1);
}

TEST(RxBuild, UserfiltersFromTextRegisterNothing) {
  Built b;
  build(b, "(bc (userfilters (mine (getwave 1) (destroy 2))))");
  EXPECT_EQ(b.result, 1);
  // With no stage registered the chain has no device at all.
  EXPECT_EQ(rx_chain_device(b.chain), nullptr);
}

// Stands in for a component that lives outside the library; it counts its destructions and keeps
// the length of the last sub-block it was given.
struct Outside {
  int destroyed = 0;
  int64_t last_n = 0;
};

void outside_destroy(void *component) { ++static_cast<Outside *>(component)->destroyed; }

// The component is the last argument here, unlike in a stage callback such as tstk_getwave, where
// it comes first. The record's plain_call flag selects this order.
int outside_getwave(double *wave, int64_t n, double *, char **, void *component) {
  static_cast<Outside *>(component)->last_n = n;
  // Adds instead of assigning, so a sample handed over twice would read 2 and a skipped one 0.
  for (int64_t i = 0; i < n; ++i) wave[i] += 1;
  return 1;
}

int64_t outside_setsize(void *component, int64_t) {
  EXPECT_NE(static_cast<Outside *>(component), nullptr);
  return 5;
}

TEST(RxmodModuleNew, APlainCallRecordTakesItsComponentLast) {
  // Declared before the Built so that it is destroyed after it: if an assertion ends the test
  // early, releasing the chain still calls outside_destroy on this object.
  Outside outside;
  Built b;
  build(b, "(bc)");
  ASSERT_EQ(b.result, 1);
  tnode *section = tree_new_list("mine");
  tree_add_node(tree_find_path(b.chain, "params"), section);
  rxmod *record = rxmod_module_new(&outside, outside_destroy, nullptr,
                                   rxmod_plain_slot(outside_getwave), nullptr,
                                   outside_setsize);
  ASSERT_NE(record, nullptr);
  // Has to be set before the stage runs, since rxmod_plain_slot only makes the function fit the
  // slot and this flag tells the caller how to pass the arguments.
  record->plain_call = 1;
  // From here the section releases the record and the chain releases the section, so releasing the
  // chain destroys the component.
  tree_add_userdata(section, record, obj_release);
  ASSERT_EQ(rxmod_register(section), 1);
  std::vector<double> x(12, 0.0);
  EXPECT_EQ(rx_run(b.chain, x.data(), 12, nullptr, nullptr), 1);
  EXPECT_EQ(x, std::vector<double>(12, 1.0));
  EXPECT_EQ(outside.last_n, 2);  // sub-blocks of 5, 5 and 2
  EXPECT_EQ(rxdev_sample_count(rx_chain_device(b.chain)), 12);
  obj_release(b.chain);
  // Keeps the destructor of Built from releasing the chain a second time.
  b.chain = nullptr;
  EXPECT_EQ(outside.destroyed, 1);
}

TEST(RxNewFfe, TheSectionOrItsFfeChildInGetWaveMode) {
  korvex_test::ScratchDir dir;
  const std::string taps = dir.write("taps.txt", "0.25\n-0.5\n");
  std::vector<double> h = channel_impulse();
  const std::vector<double> before = h;
  // Builds a model from the text and returns its first tap column, or an empty vector if no model
  // was made. Each call passes the same h, so the later comparisons with the saved copy cover all
  // the calls before them.
  auto first_taps = [&](const std::string &text) {
    testing::internal::CaptureStdout();
    Released<ffe_state> state(static_cast<ffe_state *>(
        rx_new_ffe("ffe", h.data(), int64_t(h.size()), 0, kDt, kBitTime, text.c_str())));
    testing::internal::GetCapturedStdout();
    std::vector<double> t;
    for (int32_t i = 0; state.get() && i < state.get()->taps->rows; ++i)
      t.push_back(tlmx_get(state.get()->taps, i, 0));
    return t;
  };
  // "(ffe (ffe taps.txt))": the child names the tap file.
  EXPECT_EQ(first_taps("(ffe (ffe \"" + taps + "\"))"), (std::vector<double>{0.25, -0.5}));
  // A child "ffe" that holds keywords is the model.
  EXPECT_EQ(first_taps("(ffe (ffe (taps (0 2)(1 1))) (taps (0 7)))"), (std::vector<double>{2, 1}));
  // Statistical mode asked for in any case: still GetWave mode, the impulse untouched.
  EXPECT_EQ(first_taps("(ffe (UseGetWave 0) (taps (0 3)))"), (std::vector<double>{3}));
  EXPECT_EQ(h, before);
  // Text that does not parse: the default model, with its limits.
  EXPECT_EQ(first_taps("not a tree").size(), 3u);
  EXPECT_EQ(rx_new_ffe("ffe", nullptr, 8, 0, kDt, kBitTime, "(ffe (taps (0 1)))"), nullptr);
  EXPECT_EQ(h, before);
}

TEST(RxRun, AnFfeStageAnswersTheBackChannelThroughIo) {
  Built b;
  build(b, "(bc (ffe (lffe 0.25 1 0.5) (taps (0 -0.1)(1 0.7)(2 -0.2))))");
  ASSERT_EQ(b.result, 1);
  // The clock buffer is filled with 7, a value the run would not write, so that an untouched entry
  // can be told from a written one.
  std::vector<double> x(40, 0.0), clock(41, 7.0);
  char *io = nullptr;
  ASSERT_EQ(rx_run(b.chain, x.data(), 40, clock.data(), &io), 1);
  EXPECT_STREQ(io, "(ffe (tapincdec (-1 0 ) (0 0 ) (1 0 ) ) )");
  // The same pointer as the device's stored output, not a copy: the string belongs to the stage,
  // so the test does not free it.
  EXPECT_EQ(rxdev_stage_output(rx_chain_device(b.chain), "ffe", "getwave"), io);
  // The stage leaves the clock buffer: no clock times.
  EXPECT_EQ(clock[0], -1.0);
  EXPECT_EQ(clock[1], 7.0);
}

TEST(FfeAmiInitAtDepth, ChainsNestAtMostEightDeep) {
  std::vector<double> h = channel_impulse();
  const char *params =
      "(korvex (fwd 2) (UseGetWave 1) (backchannelflt (ffe (taps (0 1)(1 -0.2)))))";
  // Depths 0 to 7 make the eight allowed levels; 7 is the last that works and 8 the first that is
  // refused.
  for (int depth : {0, 7, 8}) {
    char *msg = nullptr;
    // Starts as null because the release below runs for the refused depth too.
    void *handle = nullptr;
    testing::internal::CaptureStdout();
    const int result = ffe_ami_init_at_depth(h.data(), int64_t(h.size()), 0, kDt, kBitTime, params,
                                             nullptr, &handle, &msg, 0, depth);
    testing::internal::GetCapturedStdout();
    obj_release(handle);
    const std::string text = take(msg);
    if (depth < kRxMaxChainDepth) {
      EXPECT_EQ(result, 1) << depth << text;
    } else {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(text, "korvex: backchannelflt chains nest deeper than 8 levels");
    }
  }
  // Nine nested chains from the host's model: the innermost ffe section fails to load, the
  // failure stays inside and the outer models initialise.
  std::string nested = "(ffe (taps (0 1)(1 -0.1)))";
  // Grows from the inside out: each round wraps the text so far in one more ffe section with its
  // own chain.
  for (int level = 0; level < 9; ++level) nested = "(ffe (fwd 2) (backchannelflt " + nested + "))";
  char *msg = nullptr;
  testing::internal::CaptureStdout();
  EXPECT_EQ(ffe_ami_init(h.data(), int64_t(h.size()), 0, kDt, kBitTime,
                         ("(korvex (fwd 2) (backchannelflt " + nested + "))").c_str(), nullptr,
                         nullptr, &msg, 0),
            1);
  testing::internal::GetCapturedStdout();
  mem_free(msg);
}

// The messages are printed only for a failed build, between a leading blank part and a closing
// line. The chain is handed out on failure as well, and the caller has to release it.
TEST(RxBuildFromText, PrintsTheAbortsOfAFailedBuild) {
  std::vector<double> h = channel_impulse();
  tnode *chain = nullptr;
  testing::internal::CaptureStdout();
  EXPECT_EQ(rx_build_from_text(h.data(), int64_t(h.size()), 0, kDt, kBitTime, "(bc (ffe (fwd 0)))",
                               nullptr, &chain, nullptr),
            0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n\n failed to load 'ffe' section\n \n");
  ASSERT_NE(chain, nullptr);
  obj_release(chain);
  tnode *ok = nullptr;
  testing::internal::CaptureStdout();
  EXPECT_EQ(rx_build_from_text(h.data(), int64_t(h.size()), 0, kDt, kBitTime, "(bc)", nullptr, &ok,
                               nullptr),
            1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  obj_release(ok);
}

TEST(RxBuild, AgcAndCteSectionsRunAsStagesInOrder) {
  const char *agc = "(agc (agcrcf 0.5) (agcgain 2))";
  const char *cte = "(cte1 (pcix3spec2 (dbl 6) (f0 1e9) (f2 5e9)))";
  Built b;
  build(b, std::string("(bc ") + agc + " " + cte + ")");
  ASSERT_EQ(b.result, 1) << b.aborts();
  EXPECT_EQ(b.stages(), 2);
  EXPECT_EQ(b.modules(), 2);
  tnode *filters = tree_find_path(rx_chain_device(b.chain), "filters");
  tnode *cursor = nullptr;
  EXPECT_STREQ(tree_name(tree_first_sublist(filters, &cursor)), "agc");
  EXPECT_STREQ(tree_name(tree_next_sublist(&cursor)), "cte1");
  // Sub-blocks of 128 UIs.
  EXPECT_EQ(rxdev_block_size(rx_chain_device(b.chain), 5000), 128 * kSpb);

  // The chain's output over several sub-blocks is the two filters run over the whole wave.
  std::vector<double> wave(3000), expected(3000);
  // Blocks of 13 samples, one high and two low, so the pattern repeats every 39 samples and does
  // not line up with the sub-blocks.
  for (size_t i = 0; i < wave.size(); ++i) wave[i] = expected[i] = (i / 13) % 3 == 0 ? 1.0 : -1.0;
  for (const char *section : {agc, cte}) {
    // The temporary tree that owns the name lives until the end of this whole declaration, so the
    // name is valid throughout the call.
    Released<tnode> module(rx_new_lti(tree_name(Released<tnode>(tree_parse(section)).get()),
                                      nullptr, 0, 0, kDt, kBitTime, section));
    // The callback expects a record, so a zeroed one on the stack carries the module. It owns
    // nothing; Released frees the module.
    rxmod wrapper{};
    wrapper.component = module.get();
    ASSERT_EQ(rxop_lti_getwave(&wrapper, expected.data(), 3000, nullptr, nullptr, nullptr), 1);
  }
  ASSERT_EQ(rx_run(b.chain, wave.data(), 3000, nullptr, nullptr), 1);
  // Exact equality, without a tolerance: cutting the wave into sub-blocks must not change a single
  // bit.
  EXPECT_EQ(wave, expected);
}

TEST(RxBuild, ACteSectionWithoutAFilterOrARepeatedNameFailsToLoad) {
  Built b;
  build(b, "(bc (ffe (taps (0 1))) (cte1 (csvfilt (file /no/such/table.csv))) (cte2))");
  EXPECT_EQ(b.result, 0);
  // Only the start is compared, so the log may hold further messages after this one.
  EXPECT_EQ(b.aborts().rfind("failed to load 'cte1' section\n", 0), 0u) << b.aborts();
  EXPECT_EQ(b.stages(), 1);
  Built repeat;
  build(repeat, "(bc (cte1) (CTE1 (gain 2)) (cte2))");
  EXPECT_EQ(repeat.result, 0);
  EXPECT_EQ(repeat.aborts(), "<null>");
  EXPECT_EQ(repeat.stages(), 1);
}

// Runs an adapting cte section on a synthetic channel one sub-block per call and checks that
// "dbl" moves one grid step at most per call, only on a new decision, never past the grid.
void adapt_dbl_on_a_channel(const char *sampler, bool expect_end) {
  // PRBS7 NRZ of +-0.5 through a one-pole channel at 8 samples per UI.
  uint8_t prbs = 0x7f;
  double channel = 0;
  // bit and left live inside the lambda, while prbs and channel are the variables outside. A new
  // bit is drawn when left is 0; left then becomes 7, so the bit is held for 8 samples.
  auto next_sample = [&, bit = 0, left = 0]() mutable {
    if (left-- == 0) {
      // The feedback takes the two top bits of the 7-bit state. The state must not start at zero,
      // since it would then stay there; from 0x7f the first new bit is 1 ^ 1 = 0 and the state
      // becomes 0x7e.
      const int b = ((prbs >> 6) ^ (prbs >> 5)) & 1;
      prbs = static_cast<uint8_t>(((prbs << 1) | b) & 0x7f);
      bit = b;
      left = kSpb - 1;
    }
    // Moves 30% of the way to the bit's level per sample: the first bit is 0, so the first sample
    // is 0.3 * -0.5 = -0.15.
    channel += 0.3 * ((bit ? 0.5 : -0.5) - channel);
    return channel;
  };
  Built b;
  // 13 points from 0 to 12 give steps of 1, so the grid index equals the value of dbl. The checks
  // in the loop rely on that when they compare the two directly.
  build(b, std::string("(bc (cte1 (pcix3spec2 (dbl 1) (f0 1e9) (f2 5e9)) (dblmin 0) (dblmax 12) "
                       "(dblpts 13) (adapt_on 1) (preferred_size 4) ") +
               sampler + "))");
  ASSERT_EQ(b.result, 1) << b.aborts();
  auto *root = static_cast<tnode *>(
      rx_chain_module(b.chain, "cte1"));
  ASSERT_NE(root, nullptr);
  rx_lti_state *state = rx_lti_get_state(root);
  ASSERT_NE(state, nullptr);
  tnode *dbl = tree_find(tree_find_path(root, "params"), "dbl");
  tnode *range = tree_find_path(root, "sel_range");
  // The index is the third string of "sel_range", so two are read and dropped first.
  auto index = [&] {
    tnode *cursor = nullptr;
    tree_first_string(range, &cursor);
    tree_next_string(&cursor);
    return std::stol(tree_next_string(&cursor));
  };
  // Offered far more samples than needed, so that the section's preferred size of 4 UIs decides
  // the block.
  const int64_t block = rxdev_block_size(rx_chain_device(b.chain), 1 << 20);
  ASSERT_EQ(block, 4 * kSpb);
  std::vector<double> wave(block);
  int64_t decisions = 0, moves = 0, at_end = 0;
  long current = index();
  EXPECT_EQ(current, 1);
  for (int call = 0; call < 800; ++call) {
    for (double &x : wave) x = next_sample();
    // Taken before the run, because a new decision is recognised only by this counter having
    // changed afterwards.
    const int64_t seen = state->decision_index;
    ASSERT_EQ(rx_run(b.chain, wave.data(), block, nullptr, nullptr), 1);
    const long now = index();
    ASSERT_GE(now, 0);
    ASSERT_LE(now, 12);
    ASSERT_LE(std::labs(now - current), 1) << call;
    EXPECT_EQ(std::stol(tree_value_text(dbl)), now) << call;
    // The running filter follows: its DC gain is that of the new dbl.
    tnode *cursor = nullptr;
    // Looked up again on every call and not held, so the check reads the filter that is in place
    // after the step.
    auto *filter = static_cast<tdflt *>(tree_first_userdata(tree_find_path(root, "td"), &cursor));
    // dbl lowers the DC gain in decibels: index 6 gives 10^(-0.3), about 0.50.
    EXPECT_NEAR(tdflt_dc_gain(filter), std::pow(10.0, -double(now) / 20), 1e-9) << call;
    if (state->decision_index != seen) ++decisions;
    if (now != current) {
      ++moves;
      // Counts a decision that moved nothing while the index stood at 0 or 12. In the middle of
      // the grid such a decision is not counted.
      EXPECT_NE(state->decision_index, seen) << "a move without a new decision, call " << call;
    } else if (state->decision_index != seen && (now == 0 || now == 12)) {
      ++at_end;
    }
    current = now;
  }
  EXPECT_EQ(state->samples, 800 * block);
  EXPECT_EQ(state->uis, 800 * 4);
  // Without these lower bounds the loop would also pass if the section never adapted.
  EXPECT_GT(decisions, 10) << sampler;
  EXPECT_GT(moves, 0) << sampler;
  EXPECT_LE(moves, decisions);
  // Decisions at an end of the grid that would have led past it.
  if (expect_end) {
    EXPECT_GT(at_end, 0) << sampler;
  }
}

TEST(RxBuild, AnAdaptingCteSectionMovesDblOneGridStepPerNewDecision) {
  // This sampler is expected to reach an end of the grid within the 800 calls; for the early-late
  // one below that is not required.
  adapt_dbl_on_a_channel("(adapt (adapt_size 4))", true);
  adapt_dbl_on_a_channel("(adapt (adapt_early_late 1) (adapt_cyc_latency_transitions 8))", false);
}

// --- section kinds ---

TEST(RxFindSectionKind, InstalledKindsMatchByPrefixOrWholeNameIgnoringCase) {
  // The pairs show where a prefix ends: "path_a" and "user_mine" match but "path" and "user" do
  // not, so the underscore is part of those names, while "dfe" matches alone and as "dfe_main".
  // "nlcte1" is not taken for cte, because the match begins at the first letter.
  struct Case {
    const char *name;
    const rx_section_kind *kind;
  } cases[] = {
      {"path_a", &kRxmodPathSection},
      {"Path_a", &kRxmodPathSection},
      {"offset", &kRxmodOffsetSection},
      {"OFFSET2", &kRxmodOffsetSection},
      {"agc", &kRxmodAgcSection},
      {"AGC2", &kRxmodAgcSection},
      {"cte1", &kRxmodCteSection},
      {"Cte_x", &kRxmodCteSection},
      {"ffe", &kRxFfeSection},
      {"FFE2", &kRxFfeSection},
      {"nlcte1", &kRxmodNlcteSection},
      {"user_mine", &kRxmodUserSection},
      {"dfe", &kRxmodDfeSection},
      {"dfe_main", &kRxmodDfeSection},
      // Kinds of the plain chain that the module layer has no more.
      {"ABTnlcte1", nullptr},
      {"userfilters", nullptr},
      {"user", nullptr},
      {"path", nullptr},
      {"df", nullptr},
      {"train", nullptr},
      {"", nullptr},
      {nullptr, nullptr},
  };
  for (const Case &c : cases)
    EXPECT_EQ(rx_find_section_kind(c.name), c.kind) << (c.name ? c.name : "NULL");
  // Only chain paths are loaded from inside other sections too.
  EXPECT_EQ(kRxmodPathSection.nested, 1);
  EXPECT_EQ(kRxmodDfeSection.nested, 0);
}

// An outside kind "tstk_": a section holding "fail" cannot be built (its detail "no tstk"); the
// component is a bare list that its record counts samples with; a section holding "refuse" fails
// after registration. The after-registration step records what it was given.
struct TstkSeen {
  int registered = 0;
  std::string section, name;
  int64_t samples = 0;
} g_tstk;

void *tstk_build(const rx_section_args *args, char **detail) {
  if (tree_find_child(args->section, "fail")) {
    *detail = str_dup("no tstk");
    return nullptr;
  }
  // A section directly inside the built chain is seen at depth 1.
  EXPECT_EQ(args->depth, 1);
  EXPECT_GT(args->row_size, 0);
  EXPECT_NE(args->text, nullptr);
  return tree_new_list(args->name);
}

int tstk_getwave(void *component, double *, int64_t n, double *, char **, rx_stage *) {
  // A stage callback receives the record; the list that tstk_build returned has to be fetched from
  // it.
  EXPECT_NE(rxmod_component(static_cast<rxmod *>(component)), nullptr);
  g_tstk.samples += n;
  return 1;
}

// Called once the record is attached to the section and has its name. Returning 0 makes the whole
// build fail.
int tstk_registered(const rx_section_args *args, rxmod *record) {
  ++g_tstk.registered;
  g_tstk.section = tree_name(args->section);
  g_tstk.name = record->name;
  EXPECT_EQ(rxmod_of_section(args->section), record);
  EXPECT_NE(rxmod_component(record), nullptr);
  return tree_find_child(args->section, "refuse") ? 0 : 1;
}

// The fields left out are zero: "exact" is off, so the name works as a prefix, and there is no
// adapt or setsize step. The table hands back the row's own address, so a row must outlive its
// use.
const rx_section_kind kTstkSection = {
    .name = "tstk_", .build = tstk_build, .getwave = tstk_getwave, .registered = tstk_registered};

TEST(RxRegisterSectionKind, AnOutsideKindBuildsRunsAndReportsThroughTheSameTable) {
  ASSERT_EQ(rx_register_section_kind(&kTstkSection), 1);
  g_tstk = {};
  Built b;
  // tstk_off matches the kind but is switched off, so it is never built and the registration count
  // stays at 1.
  build(b, "(bc (tstk_a (x 1)) (tstk_off (mode off)) (cte1 (gain 2)))");
  ASSERT_EQ(b.result, 1) << b.aborts();
  EXPECT_EQ(b.stages(), 2);
  EXPECT_EQ(b.modules(), 2);
  EXPECT_EQ(g_tstk.registered, 1);
  EXPECT_EQ(g_tstk.section, "tstk_a");
  EXPECT_EQ(g_tstk.name, "tstk_a");
  std::vector<double> x(100, 0.5);
  ASSERT_EQ(rx_run(b.chain, x.data(), 100, nullptr, nullptr), 1);
  EXPECT_EQ(g_tstk.samples, 100);

  // The two failures read differently: a build that returns null is reported with its detail,
  // while a refusal after registration gives the "component" message with a capital F and no
  // detail.
  struct Case {
    const char *text, *aborts;
  } failures[] = {
      {"(bc (tstk_a (fail)))", "failed to load 'tstk_a' section; message 'no tstk' returned\n"},
      {"(bc (tstk_b (refuse)))", "Failed to load 'tstk_b' component\n"},
  };
  for (const Case &c : failures) {
    Built f;
    build(f, c.text);
    EXPECT_EQ(f.result, 0) << c.text;
    EXPECT_EQ(f.aborts(), c.aborts) << c.text;
  }
}

TEST(RxRegisterSectionKind, ARowGoesInOnceAndRefusalsChangeNothing) {
  const rx_section_kind unnamed{};
  EXPECT_EQ(rx_register_section_kind(nullptr), 0);
  EXPECT_EQ(rx_register_section_kind(&unnamed), 0);
  EXPECT_EQ(rx_find_section_kind("cte1"), &kRxmodCteSection);
  // The same row from several threads at once, more often than the table has rows, while others
  // look names up: it is held once (or the table would have filled and refused it).
  static const rx_section_kind kOnce = {.name = "tsto", .exact = 1};
  // Even numbers register the row and odd ones look up a built-in kind, so reads and writes of the
  // table overlap. Repeating the registration of a row already held must return 1.
  const auto runs = korvex_test::threaded_runs<int>(8, 2 * kRxMaxSectionKinds, [](size_t i) {
    if (i % 2) return rx_find_section_kind("cte1") == &kRxmodCteSection ? 1 : 0;
    return rx_register_section_kind(&kOnce);
  });
  for (const std::vector<int> &thread : runs)
    for (int result : thread) EXPECT_EQ(result, 1);
  EXPECT_EQ(rx_find_section_kind("TSTO"), &kOnce);
  // The row is marked exact, so a longer name does not match, although case is still ignored.
  EXPECT_EQ(rx_find_section_kind("tsto2"), nullptr);
}

TEST(RxRun, AnAdaptationStepThatFailsIsRefusedAndReachesTheChainsLogOnce) {
  korvex_test::ScratchDir dir;
  // Four step responses in the pair layout, rising with time constants of 1 to 4 samples.
  std::string csv = "t0,v0,t1,v1,t2,v2,t3,v3\n";
  // The times are written in picoseconds with "e-12" appended, which makes them seconds: row 1
  // reads 12.5 and the suffix.
  for (int i = 0; i < 40; ++i) {
    for (int e = 0; e < 4; ++e)
      csv += (e ? "," : "") + std::to_string(i * kDt * 1e12) + "e-12," +
             std::to_string(1.0 - std::exp(-double(i) / (e + 1)));
    csv += "\n";
  }
  const std::string file = dir.write("steps.csv", csv);
  Built b;
  build(b, "(bc (cte1 (csvfilt (file \"" + file +
               "\") (sel 1)) (selmin 0) (selmax 3) (adapt_on 1) (preferred_size 4)))");
  ASSERT_EQ(b.result, 1) << b.aborts();
  auto *root = static_cast<tnode *>(
      rx_chain_module(b.chain, "cte1"));
  ASSERT_NE(root, nullptr);
  // The build has read the table already. Removing the file now makes each later adaptation step
  // fail when it needs the table again.
  std::remove(file.c_str());
  uint8_t prbs = 0x7f;
  double channel = 0;
  int bit = 0, left = 0;
  const int64_t block = rxdev_block_size(rx_chain_device(b.chain), 1 << 20);
  std::vector<double> wave(block);
  for (int call = 0; call < 400; ++call) {
    for (double &x : wave) {
      if (left-- == 0) {
        bit = ((prbs >> 6) ^ (prbs >> 5)) & 1;
        prbs = static_cast<uint8_t>(((prbs << 1) | bit) & 0x7f);
        left = kSpb - 1;
      }
      x = channel += 0.3 * ((bit ? 0.5 : -0.5) - channel);
    }
    // A failed step does not fail the run: the old filter stays in use and "sel" keeps its value
    // of 1.
    ASSERT_EQ(rx_run(b.chain, wave.data(), block, nullptr, nullptr), 1) << call;
    ASSERT_STREQ(tree_value_text(tree_find(tree_find_path(root, "params"), "sel")), "1") << call;
  }
  // Every decision asked for a step the table no longer gives; the chain's log has it once.
  EXPECT_GT(log_abort_count(root), 1);
  // The module's own log collects the failure more than once, but the chain's log repeats it only
  // the first time. The doubled quote comes from the file name's quote followed by the one around
  // the message.
  EXPECT_EQ(b.aborts(), "failed to adapt 'cte1' section; message 'Unable to process csv file '" +
                            file + "'' returned\n");
}

}  // namespace
