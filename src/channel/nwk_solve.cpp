#include "channel/nwk_solve.h"

#include <cmath>
#include <new>
#include <vector>

#include "channel/network_impl.h"
#include "channel/nwk.h"
#include "numerics/tlmx_interp.h"
#include "numerics/tlmx_lapack.h"

namespace {

using network_impl::at;
using network_impl::complex_form;
using network_impl::Complex;
using network_impl::put;

// Columns per port of a solution table: V, I, a, b.
constexpr int32_t kPerPort = 4;

// Everything one frequency's system is built from.
struct Problem {
  tlmx *network;                // complex S-parameter table
  int32_t ports;                // N
  std::vector<Complex> roots;   // square roots of the port references
  tlmx *values;                 // 1 + R columns
  tlmx *impedances;             // 1 + R columns, or NULL
  std::vector<int32_t> driven;  // the port of each source
  std::vector<bool> is_driven;  // per port: some source drives it
  bool current_sources;
  tlmx *terminations;           // 1 + N columns
  bool open_driven;
};

Complex value_at(tlmx *table, int32_t col, double frequency) {
  const cplx key{frequency, 0.0};
  cplx value;
  tlmx_lookup(&value, table, &key, 0, col, 0, nullptr, nullptr);
  return {value.re, value.im};
}

void add(tlmx *m, int32_t row, int32_t col, Complex value) {
  cplx element{value.real(), value.imag()};
  tlmx_add_c(m, row, col, &element);
}

// Fills row `row` of the solution with the frequency and the 4 N unknowns V, I, a, b of each port.
// Unknowns 4i .. 4i + 3 belong to port i; then, for current sources, the R source nodes, for
// voltage sources the R source currents and then the R source nodes. A source node x joined to
// port p through the source admittance y is carried as its voltage across the source impedance,
// u = V(x) - V(p): y u is then the current the source drives into the port, which a source
// impedance of 1e-9 ohm would otherwise leave as the difference of two nearly equal node voltages
// times 1e9, costing most of the digits of the solution.
bool solve_at(const Problem &p, int32_t row, tlmx *solution) {
  const double frequency = tlmx_get(p.network, row, 0);
  const int32_t n = p.ports;
  const auto r = static_cast<int32_t>(p.driven.size());
  const int32_t size = kPerPort * n + (p.current_sources ? r : 2 * r);
  obj_owned<tlmx> a(tlmx_new(size, size, 1, nullptr));
  obj_owned<tlmx> b(tlmx_new(size, 1, 1, nullptr));
  if (!a || !b || !a->data || !b->data) return false;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t v = kPerPort * i;  // V_i; I_i, a_i, b_i follow
    const Complex root = p.roots[size_t(i)];
    // The termination carries the current that does not enter the network.
    if (!(p.open_driven && p.is_driven[size_t(i)]))
      add(a.get(), v, v, 1.0 / value_at(p.terminations, i + 1, frequency));
    add(a.get(), v, v + 1, 1.0);
    // The waves are referred to the port reference the S parameters are defined for.
    add(a.get(), v + 1, v, 1.0);
    add(a.get(), v + 1, v + 2, -root);
    add(a.get(), v + 1, v + 3, -root);
    add(a.get(), v + 2, v + 1, 1.0);
    add(a.get(), v + 2, v + 2, -1.0 / root);
    add(a.get(), v + 2, v + 3, 1.0 / root);
    add(a.get(), v + 3, v + 3, 1.0);
    for (int32_t k = 0; k < n; ++k)
      add(a.get(), v + 3, kPerPort * k + 2, -at(p.network, row, 1 + i * n + k));
  }
  for (int32_t j = 0; j < r; ++j) {
    const int32_t port = kPerPort * p.driven[size_t(j)];
    const int32_t node = kPerPort * n + (p.current_sources ? j : r + j);
    const Complex impedance =
        p.impedances ? value_at(p.impedances, j + 1, frequency) : Complex(kNwkSourceImpedance);
    const Complex y = 1.0 / impedance;
    // Port node: y (V(p) - V(x)) = -y u; source node: y (V(x) - V(p)) = y u.
    add(a.get(), port, node, -y);
    add(a.get(), node, node, y);
    const Complex value = value_at(p.values, j + 1, frequency);
    if (p.current_sources) {
      add(b.get(), node, 0, value);
    } else {
      // V(x) = V(p) + u is the source voltage; the source current enters the source node.
      const int32_t current = kPerPort * n + j;
      add(a.get(), current, port, 1.0);
      add(a.get(), current, node, 1.0);
      add(b.get(), current, 0, value);
      add(a.get(), node, current, 1.0);
    }
  }
  if (!tlmx_gels(a.get(), b.get(), nullptr)) return false;
  put(solution, row, 0, frequency);
  for (int32_t k = 0; k < kPerPort * n; ++k) put(solution, row, k + 1, at(b.get(), k, 0));
  return true;
}

// The terminations as a table of 1 + N columns: the table itself, or a one-row table of a column
// of N values or of the references. NULL for any other shape.
tlmx *termination_table(tlmx *terminations, tlmx *refs, int32_t n, obj_owned<tlmx> *holder) {
  if (terminations && terminations->cols == n + 1) return terminations;
  tlmx *column = terminations;
  if (terminations && (terminations->cols != 1 || terminations->rows != n)) return nullptr;
  holder->reset(tlmx_new(1, n + 1, 1, nullptr));
  if (!*holder) return nullptr;
  for (int32_t i = 0; i < n; ++i)
    put(holder->get(), 0, i + 1, column ? at(column, i, 0) : at(refs, i, i));
  return holder->get();
}

// The source ports as indices; false for one that is not a port of the network.
bool source_ports(tlmx *ports, int32_t n, std::vector<int32_t> *driven) {
  for (int32_t j = 0; j < ports->rows; ++j) {
    const double index = tlmx_get(ports, j, 0);
    if (!(index >= 0.0 && index < n) || index != std::floor(index)) return false;
    driven->push_back(static_cast<int32_t>(index));
  }
  return true;
}

}  // namespace

tlmx *nwk_solve(tlmx *network, tlmx *values, tlmx *impedances, tlmx *ports, int current_sources,
                tlmx *terminations, int open_driven) {
  if (!network || !values || !ports) return nullptr;
  const int32_t n = nwk_port_count(network);
  const int32_t sources = ports->rows;
  if (n == 0 || sources > n || values->cols != sources + 1 ||
      (impedances && impedances->cols != sources + 1))
    return nullptr;
  try {
    obj_owned<tlmx> network_holder, termination_holder;
    obj_owned<tlmx> refs(nwk_port_refs(network, 1));
    Problem problem{};
    problem.network = complex_form(network, &network_holder);
    problem.ports = n;
    problem.values = values;
    problem.impedances = impedances;
    problem.current_sources = current_sources != 0;
    problem.open_driven = open_driven != 0;
    problem.terminations = termination_table(terminations, refs.get(), n, &termination_holder);
    if (!problem.network || !refs || !problem.terminations ||
        !source_ports(ports, n, &problem.driven))
      return nullptr;
    problem.is_driven.assign(size_t(n), false);
    for (int32_t port : problem.driven) problem.is_driven[size_t(port)] = true;
    for (int32_t i = 0; i < n; ++i) {
      cplx root;
      tlmx_get_c(&root, refs.get(), i, i);
      cplx_pow_re(&root, &root, 0.5);
      problem.roots.emplace_back(root.re, root.im);
    }
    const int64_t cols = int64_t{kPerPort} * n + 1;
    obj_owned<tlmx> solution(
        cols <= INT32_MAX ? tlmx_new(problem.network->rows, int32_t(cols), 1, nullptr) : nullptr);
    if (!solution || !solution->data) return nullptr;
    for (int32_t row = 0; row < problem.network->rows; ++row)
      if (!solve_at(problem, row, solution.get())) return nullptr;
    return solution.release();
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

tlmx *nwk_solution_pick(tlmx *solution, const char *letter) {
  if (!solution || !letter || !solution->is_complex || solution->cols < kPerPort + 1 ||
      (solution->cols - 1) % kPerPort)
    return nullptr;
  int32_t offset = 3;
  switch (letter[0]) {
    case 'V':
    case 'v':
      offset = 0;
      break;
    case 'I':
    case 'i':
      offset = 1;
      break;
    case 'A':
    case 'a':
      offset = 2;
      break;
    default:
      break;
  }
  const int32_t n = (solution->cols - 1) / kPerPort;
  tlmx *picked = tlmx_new(solution->rows, n + 1, 1, nullptr);
  for (int32_t row = 0; picked && row < solution->rows; ++row) {
    put(picked, row, 0, at(solution, row, 0));
    for (int32_t i = 0; i < n; ++i)
      put(picked, row, i + 1, at(solution, row, 1 + kPerPort * i + offset));
  }
  return picked;
}

tlmx *nwk_port_voltages(tlmx *network, tlmx *values, tlmx *ports, int current_sources,
                        tlmx *terminations, tlmx *impedances) {
  obj_owned<tlmx> solution(
      nwk_solve(network, values, impedances, ports, current_sources, terminations, 1));
  return nwk_solution_pick(solution.get(), "V");
}

tlmx *nwk_drive_ports(tlmx *network, tlmx *amplitudes, tlmx *terminations) {
  const int32_t n = nwk_port_count(network);
  if (n == 0 || !amplitudes || amplitudes->rows != n) return nullptr;
  std::vector<int32_t> driven;
  for (int32_t i = 0; i < n; ++i)
    if (std::abs(at(amplitudes, i, 0)) != 0.0) driven.push_back(i);
  if (driven.empty()) return nullptr;
  const auto sources = static_cast<int32_t>(driven.size());
  obj_owned<tlmx> values(tlmx_new(1, sources + 1, 1, nullptr));
  obj_owned<tlmx> ports(tlmx_new(sources, 1, 0, nullptr));
  if (!values || !ports) return nullptr;
  for (int32_t j = 0; j < sources; ++j) {
    put(values.get(), 0, j + 1, at(amplitudes, driven[size_t(j)], 0));
    tlmx_set(ports.get(), j, 0, driven[size_t(j)]);
  }
  return nwk_solve(network, values.get(), nullptr, ports.get(), 0, terminations, 1);
}

tlmx *nwk_drive_port_voltages(tlmx *network, tlmx *amplitudes, tlmx *terminations) {
  obj_owned<tlmx> solution(nwk_drive_ports(network, amplitudes, terminations));
  return nwk_solution_pick(solution.get(), "V");
}
