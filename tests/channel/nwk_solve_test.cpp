/*
 * Checks the solver that drives a network's ports with sources and terminations and returns the
 * voltage, current and two waves of every port over frequency. Inputs are short text tables, and
 * the expected numbers come from circuits that can be worked by hand: a matched line, a matched
 * one-port and a voltage divider. A solved table is also passed to the function that picks one
 * quantity out of it, and the shorter entry points are held to the same kind of hand result.
 * Inputs that do not fit the network must give null.
 */
#include "channel/nwk_solve.h"

#include <gtest/gtest.h>

#include <complex>
#include <vector>

#include "common/owned.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_text.h"

namespace {

using Table = korvex_test::Released<tlmx>;
using Complex = std::complex<double>;

// Returning std::complex lets a test bound the real and imaginary errors together through one
// std::abs of a difference.
Complex at(tlmx *m, int32_t r, int32_t c) {
  cplx v;
  tlmx_get_c(&v, m, r, c);
  return {v.re, v.im};
}

// Gives a raw pointer, which every caller wraps in a Table at once.
tlmx *table(const char *text) { return tlmx_read_text(text, 0); }

// Matched through line at two frequencies, references 50.
const char kThrough[] = "## GHz S RI R 50\n1 0 0 1 0 1 0 0 0\n2 0 0 1 0 1 0 0 0\n";
// Matched one-port, S = 0, reference 50.
const char kMatched[] = "## GHz S RI R 50\n1 0 0\n";

// The 1 V source sees the 50 ohm load through the line, so 1 / 50 = 0.02 A flows. A row of values
// is a frequency and one value per source, ports lists one index per source, and terminations one
// resistance per port.
TEST(NwkSolve, ThroughLineDrivenAtPortZero) {
  Table network(table(kThrough));
  Table values(table("0 1\n"));
  Table ports(table("0\n"));
  Table terminations(table("50\n50\n"));
  Table solution(nwk_solve(network.get(), values.get(), nullptr, ports.get(), 0,
                           terminations.get(), 1));
  ASSERT_NE(solution.get(), nullptr);
  ASSERT_EQ(tlmx_rows(solution.get()), 2);
  ASSERT_EQ(tlmx_cols(solution.get()), 9);
  for (int32_t row = 0; row < 2; ++row) {
    EXPECT_NEAR(at(solution.get(), row, 0).real(), row + 1.0, 1e-12);
    const Complex v0 = at(solution.get(), row, 1), i0 = at(solution.get(), row, 2);
    const Complex v1 = at(solution.get(), row, 5), i1 = at(solution.get(), row, 6);
    // Within the drop across the source resistance.
    EXPECT_NEAR(std::abs(v0 - 1.0), 0, 1e-9);
    EXPECT_NEAR(std::abs(v1 - 1.0), 0, 1e-9);
    EXPECT_NEAR(std::abs(i0 - 0.02), 0, 1e-10);
    // Currents count as positive into the network, so the 0.02 A leaving at port 1 reads as -0.02.
    EXPECT_NEAR(std::abs(i1 + 0.02), 0, 1e-10);
    // The waves: a0 = 1 / sqrt(50) enters port 0 and leaves port 1; nothing comes back.
    EXPECT_NEAR(std::abs(at(solution.get(), row, 3) - 1 / std::sqrt(50.0)), 0, 1e-10);
    EXPECT_NEAR(std::abs(at(solution.get(), row, 4)), 0, 1e-10);
    EXPECT_NEAR(std::abs(at(solution.get(), row, 8) - 1 / std::sqrt(50.0)), 0, 1e-10);
  }
  Table currents(nwk_solution_pick(solution.get(), "I"));
  ASSERT_NE(currents.get(), nullptr);
  EXPECT_EQ(tlmx_cols(currents.get()), 3);
  EXPECT_NEAR(std::abs(at(currents.get(), 0, 2) + 0.02), 0, 1e-8);
  // The zero amplitude leaves port 1 undriven. Were it a source of 0 V, it would short that port
  // and the 1 V expected below could not appear there.
  Table amplitudes(table("1\n0\n"));
  Table voltages(nwk_drive_port_voltages(network.get(), amplitudes.get(), terminations.get()));
  ASSERT_NE(voltages.get(), nullptr);
  EXPECT_NEAR(std::abs(at(voltages.get(), 1, 2) - 1.0), 0, 1e-9);
}

TEST(NwkSolve, MatchedPortWithCurrentSource) {
  struct Case {
    const char *name;
    const char *termination;
    int open_driven;
    double voltage;
  };
  // The network's own port is 50 ohm; the termination sits in parallel unless left out.
  const Case cases[] = {
      {"terminated in 50", "50\n", 0, 25.0},
      {"driven port left open", "50\n", 1, 50.0},
      {"terminated in 100", "100\n", 0, 100.0 / 3},
      {"terminated by the reference", nullptr, 0, 25.0},
  };
  Table network(table(kMatched));
  Table values(table("0 1\n"));
  Table ports(table("0\n"));
  for (const Case &c : cases) {
    Table terminations(c.termination ? table(c.termination) : nullptr);
    // The 1 after the ports makes the source a current of 1 A, so the voltage equals the parallel
    // resistance: 50 with 50 gives 25, and 50 with 100 gives 5000 / 150 = 33.3.
    Table solution(nwk_solve(network.get(), values.get(), nullptr, ports.get(), 1,
                             terminations.get(), c.open_driven));
    ASSERT_NE(solution.get(), nullptr) << c.name;
    EXPECT_NEAR(std::abs(at(solution.get(), 0, 1) - c.voltage), 0, 1e-9) << c.name;
  }
}

TEST(NwkSolve, TablesAndSourceImpedancesAreReadAtEachFrequency) {
  // Voltage source of 2 V through 50 ohm into a matched port: half the voltage reaches it.
  Table network(table(kThrough));
  Table values(table("0 2\n"));
  Table impedances(table("0 50\n"));
  Table ports(table("0\n"));
  // Rows at 0 and 3 bracket the network's frequencies 1 and 2. The driven port's own 50 must not
  // load the source here: in parallel with the line it would give 2 x 25 / 75 = 0.67 V instead of
  // 1 V.
  Table terminations(table("0 50 50\n3 50 50\n"));
  Table voltages(nwk_port_voltages(network.get(), values.get(), ports.get(), 0,
                                   terminations.get(), impedances.get()));
  ASSERT_NE(voltages.get(), nullptr);
  EXPECT_EQ(tlmx_cols(voltages.get()), 3);
  EXPECT_NEAR(std::abs(at(voltages.get(), 1, 1) - 1.0), 0, 1e-12);
  EXPECT_NEAR(std::abs(at(voltages.get(), 1, 2) - 1.0), 0, 1e-12);
}

TEST(NwkSolve, MismatchedInputsGiveNull) {
  Table network(table(kThrough));
  Table one_value(table("0 1\n"));
  Table port0(table("0\n"));
  struct Case {
    const char *name;
    const char *values;
    const char *ports;
    const char *impedances;
    const char *terminations;
  };
  const Case cases[] = {
      {"port index outside", "0 1\n", "2\n", nullptr, nullptr},
      {"negative port index", "0 1\n", "-1\n", nullptr, nullptr},
      {"fractional port index", "0 1\n", "0.5\n", nullptr, nullptr},
      {"more sources than ports", "0 1 1 1\n", "0\n1\n0\n", nullptr, nullptr},
      {"values and ports disagree", "0 1 1\n", "0\n", nullptr, nullptr},
      {"impedances and ports disagree", "0 1\n", "0\n", "0 1 1\n", nullptr},
      {"termination of another shape", "0 1\n", "0\n", nullptr, "50 50\n"},
      {"termination column of another length", "0 1\n", "0\n", nullptr, "50\n50\n50\n"},
  };
  // Each case breaks one rule against the two-port line and keeps its other inputs acceptable, so
  // a null result points at that rule. Three sources, for example, use valid indices and fail by
  // their number alone.
  for (const Case &c : cases) {
    Table values(table(c.values));
    Table ports(table(c.ports));
    Table impedances(c.impedances ? table(c.impedances) : nullptr);
    Table terminations(c.terminations ? table(c.terminations) : nullptr);
    EXPECT_EQ(nwk_solve(network.get(), values.get(), impedances.get(), ports.get(), 0,
                        terminations.get(), 0),
              nullptr)
        << c.name;
  }
  EXPECT_EQ(nwk_solve(nullptr, one_value.get(), nullptr, port0.get(), 0, nullptr, 0), nullptr);
  // Three values after the frequency cannot form the real and imaginary pairs of a square matrix.
  Table not_network(table("1 0 0 0\n"));
  EXPECT_EQ(nwk_solve(not_network.get(), one_value.get(), nullptr, port0.get(), 0, nullptr, 0),
            nullptr);
  // This network has nine columns, as many as a two-port solution, so the column count alone must
  // not make it pass as one.
  EXPECT_EQ(nwk_solution_pick(network.get(), "V"), nullptr);
  EXPECT_EQ(nwk_solution_pick(nullptr, "V"), nullptr);
}

TEST(NwkDrivePorts, NeedsOneAmplitudePerPortAndOneDrive) {
  Table network(table(kThrough));
  // With every amplitude zero no port is driven, and there is nothing to solve.
  Table zeros(table("0\n0\n"));
  EXPECT_EQ(nwk_drive_ports(network.get(), zeros.get(), nullptr), nullptr);
  Table short_column(table("1\n"));
  EXPECT_EQ(nwk_drive_ports(network.get(), short_column.get(), nullptr), nullptr);
  Table both(table("1\n1\n"));
  Table solution(nwk_drive_ports(network.get(), both.get(), nullptr));
  ASSERT_NE(solution.get(), nullptr);
  // Both ends driven alike: no current flows through the line. Two near-ideal sources joined by
  // a lossless line leave the current sensitive to rounding: 1e-16 V over 1e-9 ohm.
  EXPECT_NEAR(std::abs(at(solution.get(), 0, 2)), 0, 1e-6);
  EXPECT_NEAR(std::abs(at(solution.get(), 0, 5) - 1.0), 0, 1e-9);
}

}  // namespace
