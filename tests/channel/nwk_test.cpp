/*
 * Checks the network-parameter helpers at three levels: conversions between S, Z and Y for one
 * matrix, the reading of port count, references and parameter letter from a table, and operations
 * on whole frequency tables. Matrices are built in code or read from option-line text, then
 * compared element by element through complex values. Round trips show that the conversions undo
 * each other, while closed forms and hand-worked numbers fix their absolute scale. In a table,
 * column 0 is the frequency and the matrix elements follow row by row, as single complex columns
 * or as pairs of real ones.
 */
#include "channel/nwk.h"

#include <gtest/gtest.h>

#include <complex>
#include <random>
#include <string>
#include <vector>

#include "common/owned.h"
#include "foundation/tree.h"
#include "foundation/tree_text.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_text.h"

namespace {

using Table = korvex_test::Released<tlmx>;
using Complex = std::complex<double>;
using CMatrix = std::vector<std::vector<Complex>>;

// Also used on tables of real storage, such as the cascade's input, so complex and real tables can
// be compared alike.
Complex at(tlmx *m, int32_t r, int32_t c) {
  cplx v;
  tlmx_get_c(&v, m, r, c);
  return {v.re, v.im};
}

// The column count comes from the first row, so there must be at least one row and none may be
// longer than the first.
tlmx *complex_matrix(const CMatrix &rows) {
  tlmx *m = tlmx_new(int32_t(rows.size()), int32_t(rows[0].size()), 1, nullptr);
  for (size_t r = 0; r < rows.size(); ++r)
    for (size_t c = 0; c < rows[r].size(); ++c) {
      cplx v{rows[r][c].real(), rows[r][c].imag()};
      tlmx_set_c(m, int32_t(r), int32_t(c), &v);
    }
  return m;
}

// Only the diagonal is written; the result is diagonal because the elements of a new matrix start
// at zero.
tlmx *diagonal(const std::vector<double> &values) {
  auto n = int32_t(values.size());
  tlmx *m = tlmx_new(n, n, 0, nullptr);
  for (int32_t i = 0; i < n; ++i) tlmx_set(m, i, i, values[size_t(i)]);
  return m;
}

// Largest modulus of the elementwise difference, so a bound on it holds for every element. A size
// mismatch is reported by EXPECT as a failure of the calling test.
double max_distance(tlmx *a, tlmx *b) {
  EXPECT_EQ(tlmx_rows(a), tlmx_rows(b));
  EXPECT_EQ(tlmx_cols(a), tlmx_cols(b));
  double distance = 0;
  for (int32_t r = 0; r < tlmx_rows(a); ++r)
    for (int32_t c = 0; c < tlmx_cols(a); ++c)
      distance = std::max(distance, std::abs(at(a, r, c) - at(b, r, c)));
  return distance;
}

// A random N x N scattering matrix of Frobenius norm (and so spectral norm) below 0.9.
CMatrix random_s(std::mt19937_64 &random, int32_t n) {
  // Keeping the norm below 1 matters: I - S and I + S then always have an inverse, so both Z and Y
  // exist for every matrix drawn.
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  CMatrix s(size_t(n), std::vector<Complex>(static_cast<size_t>(n)));
  double norm = 0;
  for (auto &row : s)
    for (auto &v : row) {
      // Braces evaluate their items from left to right, so the real part always takes the earlier
      // draw and a fixed seed gives the same matrix.
      v = {uniform(random), uniform(random)};
      // std::norm is the squared modulus, hence the square root when the scale is formed.
      norm += std::norm(v);
    }
  // Dividing by the root brings the norm to 1, and a further draw spreads it between 0 and 0.89.
  // With a sum of 4 and a draw of -0.5 the scale is 0.445 / 2 = 0.2225 and the final norm 0.445.
  const double scale = 0.89 * std::abs(uniform(random)) / std::sqrt(norm);
  for (auto &row : s)
    for (auto &v : row) v *= scale;
  return s;
}

// A round trip would also pass if both directions shared the same wrong scale; the closed-form and
// one-port tests cover that. The fixed seed makes a failing network reproducible.
TEST(NwkConvert, RoundTripsOnRandomNetworks) {
  std::mt19937_64 random(20240611);
  const double references[] = {25, 50, 75};
  for (int32_t n = 1; n <= 4; ++n) {
    for (int trial = 0; trial < 25; ++trial) {
      Table s(complex_matrix(random_s(random, n)));
      std::vector<double> refs;
      // Drawing a reference for each port gives mixed sets such as 25, 75, 50, so a conversion
      // that used one reference for all ports would not match its inverse by accident of equal
      // values.
      for (int32_t i = 0; i < n; ++i) refs.push_back(references[random() % 3]);
      Table r(diagonal(refs));
      Table z(nwk_s_to_z(s.get(), r.get()));
      Table y(nwk_s_to_y(s.get(), r.get()));
      ASSERT_NE(z.get(), nullptr);
      ASSERT_NE(y.get(), nullptr);
      Table from_z(nwk_z_to_s(z.get(), r.get()));
      Table from_y(nwk_y_to_s(y.get(), r.get()));
      EXPECT_LT(max_distance(from_z.get(), s.get()), 1e-12) << "n " << n;
      EXPECT_LT(max_distance(from_y.get(), s.get()), 1e-12) << "n " << n;
    }
  }
}

// Unequal references make the factor sqrt(r1 r2), about 43.3, differ from both r1 and r2, so a
// mix-up between them shows. For S = 0 the formulas reduce to z11 = 25, z22 = 75 and no coupling.
TEST(NwkConvert, TwoPortImpedancesMatchTheClosedForm) {
  std::mt19937_64 random(7);
  const double r1 = 25, r2 = 75;
  Table r(diagonal({r1, r2}));
  for (int trial = 0; trial < 20; ++trial) {
    CMatrix s = random_s(random, 2);
    Table m(complex_matrix(s));
    Table z(nwk_s_to_z(m.get(), r.get()));
    ASSERT_NE(z.get(), nullptr);
    const Complex s11 = s[0][0], s12 = s[0][1], s21 = s[1][0], s22 = s[1][1];
    // The determinant of I - S, which cannot vanish because the norm of S stays below 0.9.
    const Complex delta = (1.0 - s11) * (1.0 - s22) - s12 * s21;
    const Complex z11 = r1 * ((1.0 + s11) * (1.0 - s22) + s12 * s21) / delta;
    const Complex z12 = std::sqrt(r1 * r2) * 2.0 * s12 / delta;
    const Complex z21 = std::sqrt(r1 * r2) * 2.0 * s21 / delta;
    const Complex z22 = r2 * ((1.0 - s11) * (1.0 + s22) + s12 * s21) / delta;
    EXPECT_NEAR(std::abs(at(z.get(), 0, 0) - z11), 0, 1e-10 * std::abs(z11));
    // The tolerance is relative to z11 because z12 itself can be close to zero, where a bound
    // relative to it would be too strict.
    EXPECT_NEAR(std::abs(at(z.get(), 0, 1) - z12), 0, 1e-10 * std::abs(z11));
    EXPECT_NEAR(std::abs(at(z.get(), 1, 0) - z21), 0, 1e-10 * std::abs(z11));
    EXPECT_NEAR(std::abs(at(z.get(), 1, 1) - z22), 0, 1e-10 * std::abs(z22));
  }
}

TEST(NwkConvert, OnePortValues) {
  Table r(diagonal({50}));
  Table zero(complex_matrix({{0.0}}));
  Table z(nwk_s_to_z(zero.get(), r.get()));
  Table y(nwk_s_to_y(zero.get(), r.get()));
  EXPECT_NEAR(std::abs(at(z.get(), 0, 0) - 50.0), 0, 1e-12);
  EXPECT_NEAR(std::abs(at(y.get(), 0, 0) - 0.02), 0, 1e-15);
  Table hundred(complex_matrix({{100.0}}));
  Table s(nwk_z_to_s(hundred.get(), r.get()));
  // (100 - 50) / (100 + 50) = 1 / 3.
  EXPECT_NEAR(std::abs(at(s.get(), 0, 0) - 1.0 / 3), 0, 1e-15);
  // An open port: Y = 0 converts although it has no inverse.
  Table open(complex_matrix({{0.0}}));
  Table reflect(nwk_y_to_s(open.get(), r.get()));
  EXPECT_NEAR(std::abs(at(reflect.get(), 0, 0) - 1.0), 0, 1e-15);
  // S = 1 has no impedance.
  Table one(complex_matrix({{1.0}}));
  EXPECT_EQ(nwk_s_to_z(one.get(), r.get()), nullptr);
  // Two references for a one-port do not fit, and missing references are refused as well.
  Table wrong(diagonal({50, 50}));
  EXPECT_EQ(nwk_s_to_z(zero.get(), wrong.get()), nullptr);
  EXPECT_EQ(nwk_s_to_y(zero.get(), nullptr), nullptr);
}

// --- reading a table ---

TEST(NwkTable, PortCountReferencesAndLetter) {
  struct Case {
    std::string text;
    int32_t ports;
    std::vector<double> refs;
    char letter;
  };
  const Case cases[] = {
      {"## GHz S MA R 50\n1 0 0\n", 1, {50}, 'S'},
      {"## GHz S MA R 25 75\n1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n", 3, {25, 75, 75}, 'S'},
      {"## GHz Z MA\n1 0 0\n", 1, {50}, 'Z'},
      {"## Hz Y RI r 1k\n1 0 0 0 0 0 0 0 0\n", 2, {1000, 1000}, 'Y'},
      {"## GHz\n1 0 0\n", 1, {50}, 0},
  };
  // The table's width gives the port count: 19 real columns are a frequency and 9 pairs, so 3
  // ports. When fewer references than ports are listed, the last one repeats, turning 25 75 into
  // 25, 75, 75. A tag without R means 50, the R may be lower case, and 1k reads as 1000.
  for (const Case &c : cases) {
    Table m(tlmx_read_text(c.text.c_str(), 0));
    EXPECT_EQ(nwk_port_count(m.get()), c.ports) << c.text;
    Table refs(nwk_port_refs(m.get(), 0));
    ASSERT_NE(refs.get(), nullptr) << c.text;
    ASSERT_EQ(tlmx_rows(refs.get()), c.ports);
    for (int32_t i = 0; i < c.ports; ++i) {
      EXPECT_EQ(tlmx_get(refs.get(), i, i), c.refs[size_t(i)]) << c.text;
      if (i > 0) {
        EXPECT_EQ(tlmx_get(refs.get(), i, 0), 0.0);
      }
    }
    EXPECT_EQ(nwk_param_letter(m.get()), c.letter) << c.text;
  }
  // Four real values make two complex elements, which is no square matrix, so the count is 0. The
  // complex table at the end also has five columns, but there they hold four whole elements and
  // give two ports.
  Table plain(tlmx_read_text("1 0 0 0 0\n", 0));
  EXPECT_EQ(nwk_port_count(plain.get()), 0);
  Table untagged(tlmx_read_text("1 0 0\n", 0));
  // Without a tag the references are unknown, and the default of 50 is given only when the second
  // argument asks for it.
  EXPECT_EQ(nwk_port_refs(untagged.get(), 0), nullptr);
  Table defaults(nwk_port_refs(untagged.get(), 1));
  EXPECT_EQ(tlmx_get(defaults.get(), 0, 0), 50.0);
  Table complex_table(tlmx_new(1, 5, 1, nullptr));
  EXPECT_EQ(nwk_port_count(complex_table.get()), 2);
}

TEST(NwkTable, LetterOfAWholeOptionLine) {
  Table m(tlmx_read_text("1 0 0\n", 0));
  // The whole option line sits in one quoted string here, so the letter has to be found inside
  // that string and not as a separate item of the tag.
  m.get()->meta = tree_parse("(datadescriptors (touchstonetag \"## Hz Z RI\"))");
  EXPECT_EQ(nwk_param_letter(m.get()), 'Z');
}

// --- matrices at a frequency ---

TEST(NwkMatrixAt, InterpolatesAndHoldsTheEnds) {
  // Two-port pairs at 1 and 3 Hz; elements (k + 1) x 0.1 at 1 Hz and twice that at 3 Hz.
  Table m(tlmx_read_text("1 0.1 0 0.2 0 0.3 0 0.4 0\n3 0.2 0 0.4 0 0.6 0 0.8 0\n", 0));
  // 2 Hz lies midway between the rows, so element (0, 0) is (0.1 + 0.2) / 2 = 0.15.
  Table mid(nwk_matrix_at_c(m.get(), 2.0, 0));
  ASSERT_NE(mid.get(), nullptr);
  ASSERT_EQ(tlmx_rows(mid.get()), 2);
  ASSERT_TRUE(tlmx_is_complex(mid.get()));
  EXPECT_NEAR(at(mid.get(), 0, 0).real(), 0.15, 1e-15);
  EXPECT_NEAR(at(mid.get(), 0, 1).real(), 0.3, 1e-15);
  EXPECT_NEAR(at(mid.get(), 1, 0).real(), 0.45, 1e-15);
  EXPECT_NEAR(at(mid.get(), 1, 1).real(), 0.6, 1e-15);
  Table held(nwk_matrix_at_c(m.get(), 5.0, 0));
  EXPECT_NEAR(at(held.get(), 1, 1).real(), 0.8, 1e-15);
  // With the last argument 1 the end segment is extended: the last element rises by 0.4 over 2 Hz,
  // so at 5 Hz it is 0.8 + 0.4 = 1.2, where holding the end gives 0.8.
  Table extended(nwk_matrix_at_c(m.get(), 5.0, 1));
  EXPECT_NEAR(at(extended.get(), 1, 1).real(), 1.2, 1e-12);
  // Without conversion the real columns are read as they stand: 3 x 3 of 9 value columns.
  Table raw(nwk_matrix_at(m.get(), 1.0, 0, 0));
  EXPECT_EQ(tlmx_rows(raw.get()), 2);
  EXPECT_FALSE(tlmx_is_complex(raw.get()));
  // A single column is only the frequency and leaves no elements for a matrix.
  Table one_col(tlmx_new(1, 1, 0, nullptr));
  EXPECT_EQ(nwk_matrix_at(one_col.get(), 1.0, 0, 0), nullptr);
}

TEST(NwkAppendRow, CreatesAndGrowsTheTable) {
  Table m(complex_matrix({{1.0, 2.0}, {3.0, Complex(0, 4)}}));
  const double frequency = 7;
  // Starting from null at row 1 makes a table of two rows, and its width is the frequency plus the
  // 2 x 2 elements, 1 + 4 = 5.
  tlmx *table = nwk_append_row(nullptr, 1, m.get(), &frequency);
  Table owned(table);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(tlmx_rows(table), 2);
  EXPECT_EQ(tlmx_cols(table), 5);
  EXPECT_EQ(at(table, 1, 0), Complex(7, 0));
  EXPECT_EQ(at(table, 1, 2), Complex(2, 0));
  EXPECT_EQ(at(table, 1, 4), Complex(0, 4));
  // The same pointer comes back for an existing table, which stays owned by the Table above and
  // must not be wrapped a second time. With no frequency the elements start at column 0, so the 1
  // lands there.
  EXPECT_EQ(nwk_append_row(table, 0, m.get(), nullptr), table);
  EXPECT_EQ(at(table, 0, 0), Complex(1, 0));
  EXPECT_EQ(nwk_append_row(table, -1, m.get(), nullptr), nullptr);
  EXPECT_EQ(nwk_append_row(table, 0, nullptr, nullptr), nullptr);
}

// --- tables ---

TEST(NwkTables, ZeroDiagonalKeepsTheForm) {
  Table m(tlmx_read_text("## GHz S RI R 50\n1 0.1 0.01 0.2 0.02 0.3 0.03 0.4 0.04\n", 0));
  Table zeroed(nwk_zero_diagonal(m.get()));
  ASSERT_NE(zeroed.get(), nullptr);
  ASSERT_FALSE(tlmx_is_complex(zeroed.get()));
  // Elements (0, 0) and (1, 1) of a two-port take columns 1 to 2 and 7 to 8; both halves of each
  // pair are cleared, and the frequency and couplings stay.
  const double expected[] = {1, 0, 0, 0.2, 0.02, 0.3, 0.03, 0, 0};
  for (int32_t c = 0; c < 9; ++c) EXPECT_NEAR(tlmx_get(zeroed.get(), 0, c), expected[c], 1e-15);
  EXPECT_NE(nwk_tag(zeroed.get()), nullptr);
  Table complex_table(complex_matrix({{1.0, 0.5}}));
  Table zeroed_c(nwk_zero_diagonal(complex_table.get()));
  ASSERT_TRUE(tlmx_is_complex(zeroed_c.get()));
  EXPECT_EQ(at(zeroed_c.get(), 0, 1), Complex(0, 0));
  // Two complex elements after the frequency form no square matrix.
  Table odd(complex_matrix({{1.0, 0.5, 0.5}}));
  EXPECT_EQ(nwk_zero_diagonal(odd.get()), nullptr);
}

TEST(NwkTables, CascadeOfIdentitiesIsTheIdentity) {
  const char *text = "1 1 0 0 0 0 0 1 0\n2 1 0 0 0 0 0 1 0\n4 1 0 0 0 0 0 1 0\n";
  Table a(tlmx_read_text(text, 0));
  // The second table has its own frequencies, and 1 and 4 lie outside them. The product must
  // follow the rows of the first table, with the second read at each of those frequencies; its
  // elements are constant, so the identity is expected everywhere.
  Table b(tlmx_read_text("1.5 1 0 0 0 0 0 1 0\n3 1 0 0 0 0 0 1 0\n", 0));
  Table product(nwk_cascade(a.get(), b.get()));
  ASSERT_NE(product.get(), nullptr);
  ASSERT_EQ(tlmx_rows(product.get()), 3);
  ASSERT_EQ(tlmx_cols(product.get()), 5);
  for (int32_t r = 0; r < 3; ++r) {
    EXPECT_EQ(at(product.get(), r, 0), at(a.get(), r, 0));
    const Complex identity[] = {1, 0, 0, 1};
    for (int32_t k = 0; k < 4; ++k)
      EXPECT_NEAR(std::abs(at(product.get(), r, k + 1) - identity[k]), 0, 1e-12);
  }
  Table other(tlmx_read_text("1 0 0\n", 0));
  EXPECT_EQ(nwk_cascade(a.get(), other.get()), nullptr);
}

TEST(NwkTables, PortTransformWithIdentityKeepsTheNetwork) {
  std::mt19937_64 random(3);
  Table table(tlmx_new(2, 10, 1, nullptr));
  for (int32_t row = 0; row < 2; ++row) {
    CMatrix s = random_s(random, 3);
    tlmx_set(table.get(), row, 0, row + 1.0);
    for (int32_t k = 0; k < 9; ++k) {
      cplx v{s[size_t(k / 3)][size_t(k % 3)].real(), s[size_t(k / 3)][size_t(k % 3)].imag()};
      tlmx_set_c(table.get(), row, k + 1, &v);
    }
  }
  // The three references differ, so the identity transform reproduces the table only if the result
  // is expressed in the same references, port by port.
  table.get()->meta = tree_parse("(datadescriptor (touchstonetag ## Hz S RI R 25 50 75))");
  Table t(diagonal({1, 1, 1}));
  Table same(nwk_port_transform(table.get(), t.get()));
  ASSERT_NE(same.get(), nullptr);
  EXPECT_LT(max_distance(same.get(), table.get()), 1e-12);
  // Joining ports 0 and 1 into one (a 3 x 2 port matrix) gives a two-port.
  Table join(tlmx_new(3, 2, 0, nullptr));
  tlmx_set(join.get(), 0, 0, 1);
  tlmx_set(join.get(), 1, 0, 1);
  tlmx_set(join.get(), 2, 1, 1);
  Table joined(nwk_port_transform(table.get(), join.get()));
  ASSERT_NE(joined.get(), nullptr);
  EXPECT_EQ(tlmx_cols(joined.get()), 5);
  // The transform needs one row per old port, and two rows do not fit three ports.
  Table wrong(diagonal({1, 1}));
  EXPECT_EQ(nwk_port_transform(table.get(), wrong.get()), nullptr);
}

TEST(NwkTables, YParametersOfSZAndYTables) {
  // Z and Y elements of a tag read from a file are normalised to R: z = Z / R, y = Y R.
  struct Case {
    const char *text;
    Complex y;  // of the one-port, in siemens
  };
  const Case cases[] = {
      {"## Hz S RI R 50\n1 0 0\n", 0.02},
      {"## Hz Z RI R 50\n1 2 0\n", 0.01},
      {"## Hz Y RI R 50\n1 0.5 0\n", 0.01},
      {"## GHz Z MA R 50\n1 4 0\n", 0.005},
      {"## Hz Z RI R 50\n1 1 1\n", Complex(0.01, -0.01)},
      {"## Hz Y RI R 25\n1 1 0\n", 0.04},
      {"## Hz Z RI\n1 1 0\n", 0.02},  // no R: normalised to the default 50
  };
  for (const Case &c : cases) {
    Table m(tlmx_read_text(c.text, 0));
    // The second case reads z = 2, so Z = 2 x 50 = 100 ohm and Y = 0.01. The complex one has Z =
    // 50 + 50i, whose inverse is (50 - 50i) / 5000 = 0.01 - 0.01i.
    Table y(nwk_to_yparam(m.get()));
    ASSERT_NE(y.get(), nullptr) << c.text;
    EXPECT_NEAR(tlmx_get(y.get(), 0, 1), c.y.real(), 1e-15) << c.text;
    EXPECT_NEAR(tlmx_get(y.get(), 0, 2), c.y.imag(), 1e-15) << c.text;
    EXPECT_EQ(nwk_param_letter(y.get()), 'Y') << c.text;
  }
  // A tag holding the whole option line in one value, as the result's, is in siemens already.
  Table siemens(tlmx_read_text("1 0.5 0\n", 0));
  // Such a table must pass through unscaled; otherwise converting a result a second time would
  // divide it by the reference again.
  siemens.get()->meta = tree_parse("(datadescriptors (touchstonetag \"## Hz Y RI\" RI))");
  Table kept(nwk_to_yparam(siemens.get()));
  ASSERT_NE(kept.get(), nullptr);
  EXPECT_EQ(tlmx_get(kept.get(), 0, 1), 0.5);
  Table s_table(tlmx_read_text("## Hz S RI R 50\n1 0 0\n", 0));
  Table converted(nwk_to_yparam(s_table.get()));
  tnode *cursor = nullptr;
  // The new tag carries no R, since the values are now in siemens and need no reference to be
  // read.
  EXPECT_STREQ(tree_first_string(nwk_tag(converted.get()), &cursor), "## Hz Y RI");
  Table y_table(tlmx_read_text("## Hz Y RI R 50\n1 0.5 0\n", 0));
  Table y_converted(nwk_to_yparam(y_table.get()));
  // The cursor belongs to the walk over the previous tag and is cleared to begin at the start of
  // this one.
  cursor = nullptr;
  EXPECT_STREQ(tree_first_string(nwk_tag(y_converted.get()), &cursor), "## Hz Y RI");
  // Z = 0 has no inverse, so there is no Y table to return.
  Table singular(tlmx_read_text("## Hz Z RI R 50\n1 0 0\n", 0));
  EXPECT_EQ(nwk_to_yparam(singular.get()), nullptr);
  // The option line names no number format, and the conversion refuses to assume one.
  Table no_format(tlmx_read_text("## Hz S\n1 0 0\n", 0));
  EXPECT_EQ(nwk_to_yparam(no_format.get()), nullptr);
}

// Per-port references denormalise element (i, j) by sqrt(R_i R_j): Z = R^1/2 z R^1/2.
TEST(NwkTables, YParametersOfTwoPortsWithTheirReferences) {
  struct Case {
    const char *text;
    CMatrix y;
  };
  // The first determinant is 100 x 100 - 50 x 50 = 7500, giving 100 / 7500 = 1 / 75; the second is
  // 25 x 100 - 25 x 25 = 1875. For the Y case, -0.5 / sqrt(25 x 100) = -0.01. Both off-diagonal
  // elements are equal in each case, so this test does not fix their order.
  const Case cases[] = {
      // Z = [[100, 50], [50, 100]]
      {"## Hz Z RI R 50\n1 2 0 1 0 1 0 2 0\n",
       {{1.0 / 75, -1.0 / 150}, {-1.0 / 150, 1.0 / 75}}},
      // Z = [[25, 25], [25, 100]]
      {"## Hz Z RI R 25 100\n1 1 0 0.5 0 0.5 0 1 0\n",
       {{100.0 / 1875, -25.0 / 1875}, {-25.0 / 1875, 25.0 / 1875}}},
      // Y = [[0.04, -0.01], [-0.01, 0.01]]
      {"## Hz Y RI R 25 100\n1 1 0 -0.5 0 -0.5 0 1 0\n", {{0.04, -0.01}, {-0.01, 0.01}}},
  };
  for (const Case &c : cases) {
    Table m(tlmx_read_text(c.text, 0));
    Table y(nwk_to_yparam(m.get()));
    ASSERT_NE(y.get(), nullptr) << c.text;
    for (int32_t k = 0; k < 4; ++k) {
      // Element k is row k / 2, column k % 2, stored as a real pair: k = 3 is element (1, 1) in
      // columns 7 and 8.
      const Complex expected = c.y[size_t(k / 2)][size_t(k % 2)];
      EXPECT_NEAR(tlmx_get(y.get(), 0, 2 * k + 1), expected.real(), 1e-15) << c.text << " " << k;
      EXPECT_NEAR(tlmx_get(y.get(), 0, 2 * k + 2), expected.imag(), 1e-15) << c.text << " " << k;
    }
  }
}

}  // namespace
