// Bathtub sides of dual-Dirac edges for the BER curve tests: each edge's crossing density is a
// table of two Gaussians at edge -+ Dj/2, and a side is the cumulative tail of that table seen
// from the eye's inside, as log10 BER against position, starting at its lowest BER.
#pragma once

#include <cmath>

#include "numerics/special.h"
#include "numerics/tlmx.h"
#include "stateye/param_format.h"

namespace korvex_test {

struct dual_dirac_edge {
  double edge;   // UI
  double dj;     // UI, the distance between the Diracs
  double sigma;  // UI
  double dx;     // UI, the table step

  // BER of a decision at x: the chance that the edge falls on the far side of x, 1/2 [Q(d1 /
  // sigma) + Q(d2 / sigma)] with d1, d2 the distances from x inward to the two Diracs.
  double analytic_ber(double x, bool left_edge) const {
    const double a = (edge - dj / 2 - x) / sigma, b = (edge + dj / 2 - x) / sigma;
    return left_edge ? 0.5 * (ber_from_q(-a) + ber_from_q(-b))
                     : 0.5 * (ber_from_q(a) + ber_from_q(b));
  }

  // The position at which `analytic_ber` reaches ber, by bisection inside the eye.
  double analytic_pos(double ber, bool left_edge) const {
    double inner = left_edge ? edge + dj / 2 + 40 * sigma : edge - dj / 2 - 40 * sigma;
    double outer = edge;
    for (int i = 0; i < 200; ++i) {
      const double mid = (inner + outer) / 2;
      (analytic_ber(mid, left_edge) > ber ? outer : inner) = mid;
    }
    return (inner + outer) / 2;
  }

  // The side of this edge: positions from the table's end deepest inside the eye out to the edge,
  // column 1 log10 of the table's cumulative tail beyond each position (unit total mass).
  // Rows with no mass are left out.
  tlmx *side(bool left_edge) const {
    tlmx *pdf = dualdirac_pdf_grid(edge - dj / 2, edge + dj / 2, sigma, 10.0, 0, dx);
    if (!pdf) return nullptr;
    const int32_t rows = tlmx_rows(pdf);
    double total = 0.0;
    for (int32_t r = 0; r < rows; ++r) total += tlmx_get(pdf, r, 1);
    tlmx *curve = tlmx_new(rows, 2, 0, nullptr);
    int32_t out = 0;
    double tail = 0.0;
    for (int32_t k = 0; k < rows; ++k) {
      const int32_t r = left_edge ? rows - 1 - k : k;  // from the inside outward
      const double x = tlmx_get(pdf, r, 0);
      if (left_edge ? x < edge : x > edge) break;
      tail += tlmx_get(pdf, r, 1) / total;
      if (tail <= 0.0) continue;
      tlmx_set(curve, out, 0, x);
      tlmx_set(curve, out, 1, std::log10(tail));
      ++out;
    }
    obj_release(pdf);
    tlmx *trimmed = out > 0 ? tlmx_new(out, 2, 0, nullptr) : nullptr;
    for (int32_t r = 0; trimmed && r < out; ++r)
      for (int32_t c = 0; c < 2; ++c) tlmx_set(trimmed, r, c, tlmx_get(curve, r, c));
    obj_release(curve);
    return trimmed;
  }
};

}  // namespace korvex_test
