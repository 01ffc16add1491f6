/*
 * GoogleTest cases for the dfe_state object: how it is built, how keyword text fills it, and how
 * its list values become per-tap arrays. A typical test builds a state with dfe_new, feeds it one
 * parenthesised "(rx ...)" text through dfe_parse_params, then reads the public fields directly.
 * Many fields belong to the embedded CDR, which is filled from the same text. Tests that depend on
 * the form run the library form and the older drelan2 form, which knows fewer keywords. Order
 * matters where buffers are involved: parsing comes first, then dfe_start, and a later parse may
 * change the tap count again.
 */
#include "dfecdr/dfe.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dfecdr/arr.h"
#include "dfecdr/cdr_jitter.h"
#include "dfecdr/dfe_step.h"
#include "dfecdr/ptree.h"
#include "test_support.h"

namespace {

using dfecdr_test::Dfe;
using dfecdr_test::open_fd_count;
using dfecdr_test::TempDir;

// The zeros passed to dfe_new ask for the defaults, so the state starts with 64 phase steps per UI
// and 5 taps. The parse result is checked with EXPECT because ASSERT cannot be used in a function
// that returns a value; a failed parse is reported and the state is still returned.
Dfe parsed(const std::string &params, dfecdr_form form = DFECDR_LIBRARY) {
  Dfe d(dfe_new(80e-12, 1e-12, 0, 0, 0, form));
  EXPECT_EQ(dfe_parse_params(d.get(), params.c_str()), 1) << params;
  return d;
}

// The row limits are read from the array itself and both ends are included, so callers can compare
// whole columns without knowing the index of the first row.
std::vector<double> column(arr *a, int32_t col) {
  std::vector<double> out;
  for (int32_t r = arr_row_lo(a); r <= arr_row_hi(a); ++r) out.push_back(arr_get(a, r, col));
  return out;
}

// The same walk for integer arrays, read through arr_get_int; whole vectors are compared, so a
// wrong row count fails as well as a wrong value.
std::vector<int32_t> int_column(arr *a, int32_t col) {
  std::vector<int32_t> out;
  for (int32_t r = arr_row_lo(a); r <= arr_row_hi(a); ++r) out.push_back(arr_get_int(a, r, col));
  return out;
}

// Zero for the resolution, the delay and the tap count selects the defaults, and the second half
// passes real values to show that they are taken. The derived fields follow from the resolution:
// 80e-12 s over 64 steps is 1.25e-12 s per step, and the centre offset is 64 / 2 = 32.
TEST(Dfe, NewSetsTheDefaultsOfEachForm) {
  Dfe lib(dfe_new(80e-12, 1e-12, 0, 0, 0));
  ASSERT_NE(lib, nullptr);
  EXPECT_EQ(lib->form, DFECDR_LIBRARY);
  ASSERT_NE(lib->cdr, nullptr);
  EXPECT_EQ(cdr_get_form(lib->cdr), DFECDR_LIBRARY);
  // Delays are held in phase steps, not seconds: 5e-8 / 1.25e-12 = 40000. A change of the default
  // resolution changes this number too.
  EXPECT_EQ(lib->cdr->meas_delay, 40000);  // the CDR's default of 5e-8 s
  EXPECT_EQ(lib->res, 64);
  EXPECT_EQ(lib->centre_offset, 32);
  EXPECT_DOUBLE_EQ(lib->phase_step, 1.25e-12);
  EXPECT_EQ(lib->ndfe, 5);
  EXPECT_EQ(lib->mu, 1e-4);
  EXPECT_EQ(lib->dstate_scale, 0.5);
  EXPECT_EQ(lib->errorpow, 1);
  EXPECT_EQ(lib->autolev_fact, 1);
  EXPECT_EQ(lib->pam, 2);
  EXPECT_EQ(lib->levdet_bits, 500);
  EXPECT_EQ(lib->b0_pass, 1);
  EXPECT_EQ(lib->b0_dvres, 0.005);
  EXPECT_EQ(lib->precursor_taps, 1);
  EXPECT_EQ(lib->precursor_span, 2);
  EXPECT_EQ(lib->integ_voter, 1);
  // The initial -1 differs from the 0 that an empty dfe_invalid_taps list stores, so an absent
  // keyword can be told from an empty one.
  EXPECT_EQ(lib->invalid_taps, -1);
  EXPECT_EQ(lib->edgeadapt, 0);
  EXPECT_EQ(lib->mid, nullptr);
  // Construction leaves the tap buffer unallocated; the tap-count test below finds it present
  // after dfe_start.
  EXPECT_EQ(lib->taps, nullptr);
  ASSERT_NE(lib->vote_steps, nullptr);
  EXPECT_EQ(arr_rows(lib->vote_steps), 3);

  Dfe d2(dfe_new(80e-12, 1e-12, 32, 1e-9, 3, DFECDR_DRELAN2));
  ASSERT_NE(d2, nullptr);
  EXPECT_EQ(cdr_get_form(d2->cdr), DFECDR_DRELAN2);
  EXPECT_EQ(d2->cdr->integ_freq, 1000);
  // With 32 steps per UI a step lasts 2.5e-12 s, so the requested 1e-9 s becomes 400 steps.
  EXPECT_EQ(d2->cdr->meas_delay, 400);
  EXPECT_EQ(d2->res, 32);
  EXPECT_EQ(d2->ndfe, 3);
  EXPECT_EQ(d2->mu, 1e-4);
  EXPECT_EQ(d2->dstate_scale, 0.5);
  EXPECT_EQ(d2->errorpow, 1);
  EXPECT_EQ(d2->autolev_fact, 1);
  // The older record has no voters, b0 learning or pattern filter.
  EXPECT_EQ(d2->vote_steps, nullptr);
  EXPECT_EQ(d2->pam, 0);
  EXPECT_EQ(d2->invalid_taps, 0);

  // Zero, negative and NaN unit intervals or time steps must yield no object at all. NaN needs its
  // own case because it compares false with everything, so a plain "<= 0" test would let it
  // through.
  EXPECT_EQ(dfe_new(0, 1e-12, 64, 0, 5), nullptr);
  EXPECT_EQ(dfe_new(80e-12, -1, 64, 0, 5), nullptr);
  EXPECT_EQ(dfe_new(NAN, 1e-12, 64, 0, 5), nullptr);
}

TEST(Dfe, KeywordsOfTheLibraryForm) {
  // The check is a void callable so that its lambdas may use ASSERT. A failing ASSERT leaves just
  // that lambda, and the loop goes on with the next case.
  struct Case {
    const char *params;
    std::function<void(const dfe_state *)> check;
  };
  // Rules the table pins down: a value out of range, such as (mu -1) or (ndfe -3), leaves the
  // default in place. What an empty list does depends on the keyword: (mu) changes nothing, while
  // (dfe_freeze) resets to 0 and (dfe_sens) gives 1. Some values are converted: dfe_rxlev2 0.8 is
  // stored as half, 0.4, and dfe_adapt_delay keeps the magnitude, limited to INT_MAX.
  const Case cases[] = {
      {"(mu 0.01)", [](const dfe_state *d) { EXPECT_EQ(d->mu, 0.01); }},
      {"(mu -1)", [](const dfe_state *d) { EXPECT_EQ(d->mu, 1e-4); }},
      {"(mu)", [](const dfe_state *d) { EXPECT_EQ(d->mu, 1e-4); }},
      {"(ndfe 7)", [](const dfe_state *d) { EXPECT_EQ(d->ndfe, 7); }},
      {"(bwd 2)", [](const dfe_state *d) { EXPECT_EQ(d->ndfe, 2); }},
      {"(ndfe -3)", [](const dfe_state *d) { EXPECT_EQ(d->ndfe, 5); }},
      {"(ndfe)", [](const dfe_state *d) { EXPECT_EQ(d->ndfe, 5); }},
      {"(ndfe 4096)", [](const dfe_state *d) { EXPECT_EQ(d->ndfe, 4096); }},  // the bound itself
      {"(ldfe 0.1 0.2 0.3)",
       [](const dfe_state *d) {
         // The tap count is taken from the number of limits, here 3 in place of the default 5.
         EXPECT_EQ(d->ndfe, 3);
         ASSERT_EQ(d->nlimits, 3);
         EXPECT_EQ(d->limits[2], 0.3);
       }},
      {"(lbwd 0.1 0.2 0.3)(ndfe 5)",
       [](const dfe_state *d) {
         // A later ndfe overrides the count implied by the list, but the limits stay at three.
         // Code that walks the limits must therefore use nlimits, not ndfe.
         EXPECT_EQ(d->ndfe, 5);
         EXPECT_EQ(d->nlimits, 3);
       }},
      {"(dfe_dvtarget 0.3)", [](const dfe_state *d) { EXPECT_EQ(d->dvtarget, 0.3); }},
      {"(dfe_dvtarget -0.3)", [](const dfe_state *d) { EXPECT_EQ(d->dvtarget, 0); }},
      {"(edgeadapt 0.25)", [](const dfe_state *d) { EXPECT_EQ(d->edgeadapt, 0.25); }},
      {"(auto2tapffe 1)", [](const dfe_state *d) { EXPECT_EQ(d->auto2tapffe, 1); }},
      {"(auto2tapffe 0)", [](const dfe_state *d) { EXPECT_EQ(d->auto2tapffe, 0); }},
      {"(dfe_freeze 1000)", [](const dfe_state *d) { EXPECT_EQ(d->freeze, 1000); }},
      {"(dfe_freeze 1000)(dfe_freeze)", [](const dfe_state *d) { EXPECT_EQ(d->freeze, 0); }},
      {"(dfe_integvoter_off 1)", [](const dfe_state *d) { EXPECT_EQ(d->integ_voter, 0); }},
      {"(dfe_usevc 257)", [](const dfe_state *d) { EXPECT_EQ(d->usevc, 1); }},  // the low byte
      {"(dfe_usevc 256)", [](const dfe_state *d) { EXPECT_EQ(d->usevc, 0); }},
      {"(dfe_usetaplms 2)", [](const dfe_state *d) { EXPECT_EQ(d->usetaplms, 2); }},
      {"(dfe_useerrorsign 1)(dfe_truesigntapcntrl 1)(dfe_donotoutputclk 1)",
       [](const dfe_state *d) {
         EXPECT_EQ(d->useerrorsign, 1);
         EXPECT_EQ(d->truesigntapcntrl, 1);
         EXPECT_EQ(d->donotoutputclk, 1);
       }},
      {"(dfe_usextclk 2)", [](const dfe_state *d) { EXPECT_EQ(d->usextclk, 2); }},
      {"(slicerout 1)",
       [](const dfe_state *d) {
         EXPECT_EQ(d->slicerout, 1);
         // slicerout switches return_state on as well, although the text does not name it.
         EXPECT_EQ(d->return_state, 1);
       }},
      {"(dfe_return_state 1)", [](const dfe_state *d) { EXPECT_EQ(dfe_get_return_state(d), 1); }},
      {"(dfe_regenerate 3)", [](const dfe_state *d) { EXPECT_EQ(dfe_get_return_state(d), 1); }},
      {"(dfe_return_state 0)", [](const dfe_state *d) { EXPECT_EQ(dfe_get_return_state(d), 0); }},
      {"(edgeandcenteradapt 1)", [](const dfe_state *d) { EXPECT_EQ(d->edgeandcenteradapt, 1); }},
      {"(dfe_adapt_delay -100)", [](const dfe_state *d) { EXPECT_EQ(d->adapt_delay, 100); }},
      {"(dfe_adapt_delay -99999999999)", [](const dfe_state *d) { EXPECT_EQ(d->adapt_delay, INT_MAX); }},
      {"(DFE_Invalid_Taps 2)", [](const dfe_state *d) { EXPECT_EQ(d->invalid_taps, 2); }},
      {"(dfe_invalid_taps)", [](const dfe_state *d) { EXPECT_EQ(d->invalid_taps, 0); }},
      {"(dfe_dstate_scale 0.25)", [](const dfe_state *d) { EXPECT_EQ(d->dstate_scale, 0.25); }},
      {"(dfe_dstate_scale 2)(dfe_dstate_scale)", [](const dfe_state *d) { EXPECT_EQ(d->dstate_scale, 0.5); }},
      {"(dfe_rxlev 0.3)", [](const dfe_state *d) { EXPECT_EQ(d->rxlev, 0.3); }},
      {"(dfe_rxlev2 0.8)", [](const dfe_state *d) { EXPECT_EQ(d->rxlev, 0.4); }},
      {"(dfe_rxlev_min)", [](const dfe_state *d) { EXPECT_EQ(d->rxlev, 1); }},
      {"(dfe_autolev)", [](const dfe_state *d) { EXPECT_EQ(d->autolev, 1); }},
      {"(dfe_autolev 0)", [](const dfe_state *d) { EXPECT_EQ(d->autolev, 0); }},
      {"(dfe_autolev_fact 0.9)",
       [](const dfe_state *d) {
         EXPECT_EQ(d->autolev_fact, 0.9);
         // Setting the factor does not switch the automatic level on; that takes dfe_autolev.
         EXPECT_EQ(d->autolev, 0);
       }},
      {"(dfe_autolev_fact 0)", [](const dfe_state *d) { EXPECT_EQ(d->autolev_fact, 1); }},
      {"(dfeerrorpow 2)", [](const dfe_state *d) { EXPECT_EQ(d->errorpow, 2); }},
      {"(dfeerrorpow 2)(dfeerrorpow)", [](const dfe_state *d) { EXPECT_EQ(d->errorpow, 1); }},
      {"(dfe_sens 0.05)", [](const dfe_state *d) { EXPECT_EQ(d->dfe_sens, 0.05); }},
      {"(dfe_sens)", [](const dfe_state *d) { EXPECT_EQ(d->dfe_sens, 1); }},
      {"(dfe_off 1)(dfe_cdr_only 1)",
       [](const dfe_state *d) {
         EXPECT_EQ(d->dfe_off, 1);
         EXPECT_EQ(d->dfe_cdr_only, 1);
       }},
      {"(dfe_tapcntrl_accum_mode 2)", [](const dfe_state *d) { EXPECT_EQ(d->accum_mode, 2); }},
      {"(dfe_b0_dvres 0.01)(dfe_b0_dist_med 1)(dfe_b0_auto_levdet_bits 200)",
       [](const dfe_state *d) {
         EXPECT_EQ(d->b0_dvres, 0.01);
         EXPECT_EQ(d->b0_dist_med, 1);
         EXPECT_EQ(d->levdet_bits, 200);
       }},
      {"(dfe_b0_dvres 0)(dfe_b0_auto_levdet_bits 0)",
       [](const dfe_state *d) {
         // Zero is not accepted for either keyword, so both keep their defaults.
         EXPECT_EQ(d->b0_dvres, 0.005);
         EXPECT_EQ(d->levdet_bits, 500);
       }},
      {"(dfe_use_b0_error 1)(dfe_use_b0_error)(dfe_use_b0_error_sample 1)(dfe_use_predfe_b0 1)"
       "(dfe_use_b0_state 1)(dfe_b0_dynamic 1)(dfe_b0_overshoot_ignore 1)",
       [](const dfe_state *d) {
         EXPECT_EQ(d->use_b0_error, 1);  // an empty list leaves the flag as it was
         EXPECT_EQ(d->use_b0_error_sample, 1);
         EXPECT_EQ(d->use_predfe_b0, 1);
         EXPECT_EQ(d->use_b0_state, 1);
         EXPECT_EQ(d->b0_dynamic, 1);
         EXPECT_EQ(d->b0_overshoot_ignore, 1);
       }},
      {"(dfe_pam 4)", [](const dfe_state *d) { EXPECT_EQ(d->pam, 4); }},
      {"(dfe_pam 1)", [](const dfe_state *d) { EXPECT_EQ(d->pam, 2); }},
      {"(dfe_tapsdv_normalized 1)(dfe_feedback_cdr 1)(dfe_tapdelay_algo2 1)",
       [](const dfe_state *d) {
         EXPECT_EQ(d->tapsdv_normalized, 1);
         EXPECT_EQ(d->feedback_cdr, 1);
         EXPECT_EQ(d->tapdelay_algo2, 1);
       }},
      {"(dfe_patternlen 3)",
       [](const dfe_state *d) {
         // Three pattern bits give the mask 2^3 - 1 = 7. The pair is binary 001 and its complement
         // within the mask, 110, hence 1 and 6. Length 32 needs care in the parser, since shifting
         // a 32-bit value by 32 is undefined in C++; the case after this one expects all bits set,
         // and lengths outside the range give mask 0.
         EXPECT_EQ(d->pattern_mask, 7u);
         EXPECT_EQ(d->pattern_pair[0], 1u);
         EXPECT_EQ(d->pattern_pair[1], 6u);
       }},
      {"(dfe_patternlen 32)", [](const dfe_state *d) { EXPECT_EQ(d->pattern_mask, 0xffffffffu); }},
      {"(dfe_patternlen 33)", [](const dfe_state *d) { EXPECT_EQ(d->pattern_mask, 0u); }},
      {"(dfe_patternlen -2)", [](const dfe_state *d) { EXPECT_EQ(d->pattern_mask, 0u); }},
      {"(res 32)",
       [](const dfe_state *d) {
         EXPECT_EQ(d->res, 32);
         EXPECT_EQ(d->centre_offset, 16);
         EXPECT_DOUBLE_EQ(d->phase_step, 2.5e-12);
       }},
      {"(corr_freq 5)(Mu 0.5)(unknown 3)",
       [](const dfe_state *d) {
         EXPECT_EQ(d->cdr->corr_freq, 5);  // the CDR keywords are read from the same text
         EXPECT_EQ(d->mu, 1e-4);           // names are compared exactly
       }},
  };
  // A new state for each case keeps values from leaking into the next one. The trace prints the
  // keyword text with a failure, since the lambdas alone do not tell which row failed.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.params);
    Dfe d = parsed(std::string("(rx ") + c.params + ")");
    c.check(d.get());
  }
}

// Keywords that this form does not know are skipped without an error: the parse still returns 1
// and the fields keep what dfe_new gave them. The text mixes known and unknown keywords so that
// skipping one is also shown not to disturb its neighbours.
TEST(Dfe, Drelan2FormKnowsOnlyItsOlderKeywords) {
  Dfe d = parsed(
      "(drelan2 (ndfe 3)(mu 0.01)(dfe_freeze 10)(dfe_pam 4)(dfe_usevc 1)(dfe_invalid_taps 1)"
      "(dfe_patternlen 3)(dfe_cdr_only 1)(coeffoutid 1)(dfe_errorout e.txt)(dfe_rxlev2 0.8)"
      "(dfe_autolev)(dfe_off 1)(slicerout 1)(coeffout nil)(coeffout_last NIL))",
      DFECDR_DRELAN2);
  EXPECT_EQ(d->ndfe, 3);
  EXPECT_EQ(d->mu, 0.01);
  // The text asks for 10, but this form does not read dfe_freeze.
  EXPECT_EQ(d->freeze, 0);
  EXPECT_EQ(d->pam, 0);
  EXPECT_EQ(d->usevc, 0);
  EXPECT_EQ(d->invalid_taps, 0);
  EXPECT_EQ(d->pattern_mask, 0u);
  EXPECT_EQ(d->dfe_cdr_only, 0);
  EXPECT_EQ(d->coeffoutid, nullptr);
  EXPECT_EQ(d->dfe_errorout, nullptr);
  EXPECT_EQ(d->rxlev, 0.4);
  EXPECT_EQ(d->autolev, 1);
  EXPECT_EQ(d->dfe_off, 1);
  EXPECT_EQ(d->return_state, 1);
  // "nil" is an ordinary file name here.
  ASSERT_NE(d->coeffout, nullptr);
  EXPECT_STREQ(d->coeffout, "nil");
  ASSERT_NE(d->coeffout_last, nullptr);
  EXPECT_STREQ(d->coeffout_last, "NIL");
}

// A list keyword with n values of text.
std::string list_of(const char *name, int32_t n, const char *value) {
  // With n = 2 and value "1" the result is "(name 1 1)"; with n = 0 it is the empty list "(name)".
  std::string text = std::string("(") + name;
  for (int32_t i = 0; i < n; ++i) text += std::string(" ") + value;
  return text + ")";
}

// An oversized count must be turned down before it leads to a huge allocation. Most rows sit one
// above the bound, such as 4097 for 4096, or at the largest 32-bit integer, where adding one or
// multiplying would overflow.
TEST(Dfe, CountsBeyondTheirBoundsAreRefused) {
  struct Case {
    std::string params;
    const char *keyword;
    const char *bound;
    bool drelan2;  // the drelan2 form knows the keyword too
  };
  const Case cases[] = {
      {"(ndfe 2147483647)", "\"ndfe\"", "4096 taps", true},
      {"(bwd 4097)", "\"bwd\"", "4096 taps", true},
      {list_of("ldfe", 4097, "0.1"), "\"ldfe\"", "4096 taps", true},
      {list_of("lbwd", 5000, "0.1"), "\"lbwd\"", "4096 taps", true},
      {list_of("dfein", 4097, "0.01"), "\"dfein\"", "4096 taps", true},
      {"(res 2147483647)", "\"res\"", "4096 phase steps per UI", true},
      {"(res 4097)", "\"res\"", "4096 phase steps per UI", true},
      {list_of("coeffoutid", 4097, "1"), "\"coeffoutid\"", "4096 taps", false},
      {"(dfe_tapcntrl_votercnt 2 2147483647)", "\"dfe_tapcntrl_votercnt\"", "4096 sub-votes", false},
      {"(dfe_pam 257)", "\"dfe_pam\"", "256 levels", false},
      {"(cdr_pam 1000)", "\"cdr_pam\"", "256 levels", false},
      {"(cdr_IQsample 2147483647)", "\"cdr_IQsample\"", "1048576 entries", false},
  };
  for (const Case &c : cases) {
    for (dfecdr_form form : {DFECDR_LIBRARY, DFECDR_DRELAN2}) {
      // The older form ignores these keywords as unknown, so it has nothing to refuse and the
      // expectations below would not hold.
      if (form == DFECDR_DRELAN2 && !c.drelan2) continue;
      // The list cases hold thousands of values, so the trace shows just the first 40 characters.
      SCOPED_TRACE(c.params.substr(0, 40) + (form == DFECDR_DRELAN2 ? " drelan2" : " library"));
      Dfe d(dfe_new(80e-12, 1e-12, 0, 0, 0, form));
      // The value is not taken (nothing is allocated for it); the other keywords are.
      EXPECT_EQ(dfe_parse_params(d.get(), ("(rx (mu 0.01)" + c.params + ")").c_str()), 0);
      // The message must name both the keyword and the bound, so that a user can find and correct
      // the entry. The null check has to come first because strstr needs a valid string.
      const char *why = dfe_refusal(d.get());
      ASSERT_NE(why, nullptr);
      EXPECT_NE(std::strstr(why, c.keyword), nullptr) << why;
      EXPECT_NE(std::strstr(why, c.bound), nullptr) << why;
      EXPECT_EQ(d->mu, 0.01);
      // Still the default, even for ldfe and lbwd, which would otherwise set the tap count from
      // their length.
      EXPECT_EQ(d->ndfe, 5);
      EXPECT_EQ(d->res, 64);
      EXPECT_EQ(d->nlimits, 0);
      EXPECT_EQ(d->dfein, nullptr);
      EXPECT_EQ(d->coeffoutid, nullptr);
      EXPECT_EQ(d->votercnt, nullptr);
      EXPECT_EQ(d->cdr->iq_centre, nullptr);
      // A later parse within the bounds reports nothing.
      EXPECT_EQ(dfe_parse_params(d.get(), "(rx (ndfe 4096)(res 4096))"), 1);
      EXPECT_EQ(dfe_refusal(d.get()), nullptr);
      EXPECT_EQ(d->ndfe, 4096);
    }
  }
  EXPECT_EQ(dfe_refusal(nullptr), nullptr);
  EXPECT_EQ(cdr_refusal(nullptr), nullptr);
}

// The texts inf and nan, and 1e999, which is too large for a double, must not reach the numeric
// fields, where they would spread through later arithmetic.
TEST(Dfe, RealValuesThatAreNotFiniteCountAsMissing) {
  struct Case {
    const char *params;
    std::function<void(const dfe_state *)> check;
  };
  const Case cases[] = {
      {"(mu inf)(dfe_dvtarget nan)(edgeadapt 1e999)",
       [](const dfe_state *d) {
         EXPECT_EQ(d->mu, 1e-4);
         EXPECT_EQ(d->dvtarget, 0);
         EXPECT_EQ(d->edgeadapt, 0);
       }},
      // Where an empty list has a value of its own, that value is taken.
      {"(dfe_dstate_scale nan)(dfeerrorpow -inf)(dfe_sens inf)(dfe_rxlev nan)",
       [](const dfe_state *d) {
         // These are the values that the empty forms of the same keywords give, so a non-finite
         // number acts like an empty list and not like an absent keyword.
         EXPECT_EQ(d->dstate_scale, 0.5);
         EXPECT_EQ(d->errorpow, 1);
         EXPECT_EQ(d->dfe_sens, 1);
         EXPECT_EQ(d->rxlev, 1);
       }},
      {"(dfe_autolev_fact inf)(dfe_b0_dvres nan)",
       [](const dfe_state *d) {
         EXPECT_EQ(d->autolev_fact, 1);
         EXPECT_EQ(d->b0_dvres, 0.005);
       }},
      // List values count but stay 0.
      {"(ldfe 0.1 nan 0.3)(dfein 0.01 inf 0.03)",
       [](const dfe_state *d) {
         // The bad entry keeps its place: 0.3 stays at index 2 and index 1 reads 0. Dropping the
         // entry would shift later values onto the wrong tap.
         ASSERT_EQ(d->nlimits, 3);
         EXPECT_EQ(d->limits[1], 0.0);
         ASSERT_NE(d->dfein, nullptr);
         EXPECT_EQ(d->dfein[1], 0.0);
         EXPECT_EQ(d->dfein[2], 0.03);
       }},
      {"(meas_delay inf)(cdr_dphased nan)(foffset 1e999)(lock_offset nan)(max_lock_offset nan)"
       "(cdr_fix_phase_offset inf)(cdr_phase_offset_limit nan)",
       [](const dfe_state *d) {
         // The CDR keywords follow the same rule, so its fields keep their defaults, here the
         // 40000 steps from construction.
         EXPECT_EQ(d->cdr->meas_delay, 40000);
         EXPECT_EQ(d->cdr->dphase, 1);
         EXPECT_EQ(d->cdr->foff_period, 0);
         EXPECT_EQ(d->cdr->lock_offset, 0.0);
         EXPECT_EQ(d->cdr->max_lock_offset, 0.25);
         EXPECT_EQ(d->cdr->fix_offset, 0);
         EXPECT_EQ(d->cdr->offset_limit, 0);
       }},
      {"(pjit (cycperui 0.01)(ui nan))(sjit (cycperui inf)(ui 0.1))(sj1 0.01 inf)",
       [](const dfe_state *d) {
         // The jitter tone with a missing frequency keeps 0; the others have no amplitude.
         ASSERT_NE(d->cdr->tones, nullptr);
         EXPECT_EQ(d->cdr->tones->freq, 0.0);
         // Three tones are given in the text but the list ends after one, the sjit tone with
         // amplitude 0.1.
         EXPECT_EQ(d->cdr->tones->next, nullptr);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.params);
    Dfe d = parsed(std::string("(rx ") + c.params + ")");
    c.check(d.get());
  }
}

TEST(Dfe, PathsNilAndRepeatedFileKeywords) {
  Dfe d = parsed("(rx (coeffout a.txt)(coeffout NiL)(coeffout_last b.txt)(dfe_errorout nil)"
                 "(dfe_b0_dist_file nil))");
  // Any spelling of nil, here "NiL", clears the path set by the earlier coeffout.
  EXPECT_EQ(d->coeffout, nullptr);
  EXPECT_STREQ(d->coeffout_last, "b.txt");
  EXPECT_EQ(d->dfe_errorout, nullptr);
  EXPECT_STREQ(d->b0_dist_file, "nil");  // no "nil" test for the histogram file
  std::free(d->b0_dist_file);            // keep the test from writing it
  // Cleared after the free so that the clean-up of the state does not use the stale pointer.
  d->b0_dist_file = nullptr;

  TempDir dir;
  // The baseline against which open files are counted; a leaked descriptor shows up as a
  // difference even though no field reveals it.
  const int before = open_fd_count();
  {
    const std::string a = dir.file("t1.txt"), b = dir.file("t2.txt");
    // The keyword opens the file while parsing. Giving it twice must close the first file, so one
    // descriptor remains instead of two.
    Dfe t = parsed("(rx (dfe_dvtarget_file \"" + a + "\")(dfe_dvtarget_file \"" + b + "\"))");
    ASSERT_NE(t->dvtarget_file, nullptr);
    EXPECT_EQ(open_fd_count(), before + 1);  // the replaced file was closed
    Dfe none = parsed("(rx (dfe_dvtarget_file \"" + a + "\")(dfe_dvtarget_file NIL))");
    EXPECT_EQ(none->dvtarget_file, nullptr);
    // The count is unchanged because the single extra descriptor is the one that t still holds;
    // NIL closed the file that this text had opened.
    EXPECT_EQ(open_fd_count(), before + 1);
  }
  // Both states have gone out of scope by now, so the file held by t must be closed with it.
  EXPECT_EQ(open_fd_count(), before);
}

TEST(Dfe, InitialTaps) {
  TempDir dir;
  // The file holds a complete dfein list of its own, including the fixed flag, and is read as if
  // that list stood in the text.
  const std::string file = dir.write("taps.txt", "(dfein (coeff 0.2 0.1 0.05) (fixed 1))");
  // The rows cover both ways to write initial taps. Plain numbers mark the taps as fixed, while a
  // coeff list does so only with (fixed 1). Polarity negates for the integer -1 but not for
  // "-1.0". A repeated dfein replaces the earlier one entirely, including its fixed flag.
  struct Case {
    std::string params;
    std::vector<double> taps;  // empty: no initial taps
    int fixed;
    // The expected count after parsing. With (ndfe 0) the three coefficients set it to 3, and the
    // file row gives ndfe after dfein, which shows that the taps are matched to the count once the
    // whole text is read.
    int32_t ndfe;
  };
  const Case cases[] = {
      {"(ndfe 2)(dfein 0.1 0.05)", {0.1, 0.05}, 1, 2},
      {"(ndfe 2)(dfein (coeff 0.1 0.05) (polarity -1))", {-0.1, -0.05}, 0, 2},
      {"(ndfe 2)(dfein (coeff 0.1 0.05) (polarity -1.0))", {0.1, 0.05}, 0, 2},
      {"(dfein (coeff 0.1))", {}, 0, 5},  // one value for five taps is dropped
      {"(ndfe 0)(dfein (coeff 0.1 0.2 0.3))", {0.1, 0.2, 0.3}, 0, 3},
      {"(dfein (file \"" + file + "\"))(ndfe 3)", {0.2, 0.1, 0.05}, 1, 3},
      {"(ndfe 1)(dfein (file \"" + dir.file("missing.txt") + "\"))", {0.0}, 1, 1},
      {"(ndfe 3)(dfein 0.1 (x) 0.3)", {0.1, 0.3, 0.0}, 1, 3},
      {"(ndfe 2)(dfein (coeff 0.1 0.05) (fixed 1))(dfein (coeff 0.3 0.4))", {0.3, 0.4}, 0, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.params);
    // Both forms must agree on each row, so a change to the shared handling of dfein is checked
    // twice.
    for (dfecdr_form form : {DFECDR_LIBRARY, DFECDR_DRELAN2}) {
      Dfe d = parsed("(rx " + c.params + ")", form);
      EXPECT_EQ(d->ndfe, c.ndfe);
      if (c.taps.empty()) {
        EXPECT_EQ(d->dfein, nullptr);
        continue;
      }
      ASSERT_NE(d->dfein, nullptr);
      // The array must hold at least ndfe values, because this range is read without a further
      // size check; positions that the text does not fill are 0.
      EXPECT_EQ(std::vector<double>(d->dfein, d->dfein + d->ndfe), c.taps);
      EXPECT_EQ(d->dfein_fixed, c.fixed);
    }
  }
}

TEST(Dfe, ListKeywordsAfterTheLoop) {
  Dfe d = parsed("(rx (ndfe 3)(dfe_tap_delay 0 -0.5 0.25)(dfe_edgeadaptweights 0.5 1)"
                 "(dfe_tapsdv 0.01 0.02 0.03 0.04)(dfe_tapcntrl_votercnt 4)(dfe_update_freq 2 0)"
                 "(coeffoutids 2))");
  ASSERT_NE(d->tap_delay, nullptr);
  // Delays in UI become phase steps around the centre: value * 64 + 32. So 0 gives 32, -0.5 gives
  // 0 and 0.25 gives 48.
  EXPECT_EQ(column(d->tap_delay, 0), (std::vector<double>{32, 0, 48}));
  EXPECT_EQ(column(d->tap_delay, 1), (std::vector<double>{0, 0, 0}));
  // A list shorter than the tap count is padded with 0.
  EXPECT_EQ(column(d->edgeadaptweights, 0), (std::vector<double>{0.5, 1, 0}));
  EXPECT_EQ(column(d->tapsdv, 0), (std::vector<double>{0.01, 0.02, 0.03}));  // up to ndfe values
  // A single voter count applies to all taps, whereas two counts for three taps, as in the next
  // text, leave the third at 0.
  EXPECT_EQ(int_column(d->votercnt, 0), (std::vector<int32_t>{4, 4, 4}));
  // Column 0 is the full period, the update frequency in column 1 times the voter count. For "2 0"
  // the zero repeats the value before it, giving 2, 2, and the absent third entry stays 0. With 4
  // voters the periods are 8, 8, 0.
  EXPECT_EQ(int_column(d->update_freq, 0), (std::vector<int32_t>{8, 8, 0}));
  EXPECT_EQ(int_column(d->update_freq, 1), (std::vector<int32_t>{2, 2, 0}));
  EXPECT_EQ(int_column(d->coeffoutid, 0), (std::vector<int32_t>{2}));
  // The keyword coeffoutids fills the same tap list as coeffoutid and sets this flag in addition.
  EXPECT_EQ(d->coeffoutids, 1);
  EXPECT_EQ(dfe_votercnt_max(d.get()), 4);

  // The scaler list stands in for a missing update_freq; a first value <= 0 becomes 1; without
  // votercnt the periods are 0.
  Dfe s = parsed("(rx (dfe_scaler -1 0 5)(dfe_tapcntrl_votercnt 2 3))");
  EXPECT_EQ(int_column(s->update_freq, 1), (std::vector<int32_t>{1, 1, 5}));
  // The frequencies 1, 1, 5 times the voter counts 2, 3, 0 give 2, 3, 0.
  EXPECT_EQ(int_column(s->update_freq, 0), (std::vector<int32_t>{2, 3, 0}));
  EXPECT_EQ(dfe_votercnt_max(s.get()), 3);
  Dfe n = parsed("(rx (dfe_update_freq 3)(dfe_tap_delay)(dfe_tapsdv)(dfe_tapcntrl_votercnt))");
  EXPECT_EQ(int_column(n->update_freq, 0), (std::vector<int32_t>{0, 0, 0}));
  EXPECT_EQ(n->tap_delay, nullptr);
  EXPECT_EQ(n->tapsdv, nullptr);
  EXPECT_EQ(n->votercnt, nullptr);
  EXPECT_EQ(dfe_votercnt_max(n.get()), 0);
  // A null list is answered with 0, so the caller need not check whether the keyword was found.
  EXPECT_EQ(dfe_read_tap_limits(n.get(), nullptr), 0);
  EXPECT_EQ(dfe_read_coeffoutid(n.get(), nullptr), 0);
}

TEST(Dfe, TapCountChangedAfterStartGetsItsOwnBuffers) {
  Dfe d = parsed("(rx (ndfe 2))");
  ASSERT_EQ(dfe_start(d.get()), 1);
  ASSERT_NE(d->taps, nullptr);
  EXPECT_EQ(d->tap_slots, 2);
  ASSERT_EQ(dfe_parse_params(d.get(), "(rx (ndfe 9))"), 1);
  // The buffer was sized for two taps at start, so the second parse has to enlarge it. Without
  // that, the loop below would read past its end.
  EXPECT_GE(d->tap_slots, 9);
  for (int32_t i = 0; i < d->ndfe; ++i) EXPECT_EQ(d->taps[i], 0.0);

  // Initial taps taken for two taps stay two values when a later text asks for more taps.
  Dfe t = parsed("(rx (ndfe 2)(dfein 0.2 0.4))");
  ASSERT_EQ(dfe_parse_params(t.get(), "(rx (ndfe 6))"), 1);
  ASSERT_EQ(dfe_start(t.get()), 1);
  dfecdr_test::set_measured(t->cdr, -1, 1);
  // One step carries the initial taps into the working buffer. The stored 0.2 and 0.4 arrive as
  // 0.1 and 0.2, and the four added taps must read 0 and not whatever lies beyond the two-value
  // array.
  dfe_step_phase(t.get(), 64, 0.0, 64);
  EXPECT_EQ(std::vector<double>(t->taps, t->taps + 6), (std::vector<double>{0.1, 0.2, 0, 0, 0, 0}));
}

TEST(Dfe, AccessorsAndNullArguments) {
  Dfe d = parsed("(rx)");
  EXPECT_EQ(dfe_get_cdr(d.get()), d->cdr);
  EXPECT_EQ(dfe_set_off(d.get()), 1);
  EXPECT_EQ(d->dfe_off, 1);
  EXPECT_EQ(dfe_get_cdr(nullptr), nullptr);
  EXPECT_EQ(dfe_set_off(nullptr), 0);
  EXPECT_EQ(dfe_get_return_state(nullptr), 0);
  EXPECT_EQ(dfe_parse_params(nullptr, "(rx)"), 0);
  // A null text is accepted and changes nothing, unlike a null state, which returns 0.
  EXPECT_EQ(dfe_parse_params(d.get(), nullptr), 1);
  EXPECT_EQ(dfe_parse_params(d.get(), "mu 0.1"), 1);  // a text that does not parse sets nothing
  EXPECT_EQ(d->mu, 1e-4);
  EXPECT_EQ(dfe_start(nullptr), 0);
  EXPECT_EQ(dfe_votercnt_max(nullptr), 0);
  EXPECT_EQ(dfe_read_dfein(nullptr, nullptr, nullptr, nullptr), nullptr);
  // There is no result to check here; the test passes if the call returns.
  dfe_free(nullptr);

  // The CDR's setters that the receiver chain uses.
  cdr_state *c = dfe_get_cdr(d.get());
  EXPECT_EQ(cdr_set_corr_freq(c, 7), 1);
  EXPECT_EQ(cdr_get_corr_freq(c), 7);
  EXPECT_EQ(cdr_set_integ_freq(c, 250), 1);
  EXPECT_EQ(c->integ_freq, 250);
  EXPECT_EQ(cdr_set_off(c), 1);
  EXPECT_TRUE(c->cdr_off);
  EXPECT_EQ(cdr_add_tone(c, 0.001, 2.0, 0.5), 1);
  EXPECT_EQ(cdr_add_tone(c, 0.002, 1.0, 0.0), 1);
  // The tones add up, and each contributes amplitude * sin(frequency * 44/7 * step + phase). The
  // factor 44/7 stands for two pi and must match the implementation, since the real constant would
  // differ by more than the comparison allows. A time of 10.5 steps counts as step 10; aiming
  // between two steps keeps floating-point rounding from moving it to step 9.
  EXPECT_DOUBLE_EQ(cdr_tones_value_at(c, 10.5 * c->phase_step),
                   2.0 * std::sin(0.001 * 44.0 / 7 * 10 + 0.5) + std::sin(0.002 * 44.0 / 7 * 10));
  // The setters report a null CDR by returning 0, where success returns 1.
  EXPECT_EQ(cdr_set_corr_freq(nullptr, 1), 0);
  EXPECT_EQ(cdr_get_corr_freq(nullptr), 0);
  EXPECT_EQ(cdr_set_integ_freq(nullptr, 1), 0);
  EXPECT_EQ(cdr_set_off(nullptr), 0);
  EXPECT_EQ(cdr_add_tone(nullptr, 0.1, 1, 0), 0);
}

}  // namespace
