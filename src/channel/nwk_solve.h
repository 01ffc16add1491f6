// The terminated network: at every frequency of an S-parameter table, the port voltages, currents
// and power waves of the network when its ports are terminated by impedances and some are driven
// by voltage or current sources through source impedances.
//
// Inputs are tables whose rows are frequencies (column 0), read at the solved frequency with the
// end rows held; a one-row table is constant:
//   network           N x N S parameters (`nwk_matrix_at_c`), referred to the table's port
//                     references (`nwk_port_refs` with defaults)
//   source values     1 + R columns: the voltage or current of each of the R sources
//   source impedances 1 + R columns, or NULL for kNwkSourceImpedance on every source
//   source ports      R rows: column 0 the port (0 .. N - 1) each source drives
//   terminations      1 + N columns, or one column of N values, or NULL for the references
//
// Every operation accepts NULL where a table is required and then returns NULL. Results are new
// complex tables without owner.
#pragma once

#include <cstdint>

#include "numerics/tlmx.h"

// Impedance of a source that is given none, in ohms.
constexpr double kNwkSourceImpedance = 1e-9;

// New solution table of 1 + 4 N columns: the frequency, then per port the voltage V, the current
// I into the network, the incident wave a and the reflected wave b (a = (V + r I) / 2 sqrt r and
// b = (V - r I) / 2 sqrt r for the port reference r). Sources are current sources when
// current_sources is set, else voltage sources; with open_driven set a driven port has no
// termination. NULL for mismatched sizes, more sources than ports, a port index that is not one of
// the network's ports, and when a frequency's system cannot be solved.
tlmx *nwk_solve(tlmx *network, tlmx *values, tlmx *impedances, tlmx *ports, int current_sources,
                tlmx *terminations, int open_driven);
// New table of the frequency and, per port, the column of a solution table that the letter names:
// "V"/"v" voltages, "I"/"i" currents, "A"/"a" incident waves, any other letter reflected waves.
// NULL for a NULL letter or a table that is no solution table (complex, 1 + 4 N columns).
tlmx *nwk_solution_pick(tlmx *solution, const char *letter);
// The port voltages of `nwk_solve` with the driven ports left open.
tlmx *nwk_port_voltages(tlmx *network, tlmx *values, tlmx *ports, int current_sources,
                        tlmx *terminations, tlmx *impedances);
// `nwk_solve` with an ideal voltage source (kNwkSourceImpedance) on every port whose entry of the
// N-row amplitude column is not 0, the driven ports left open. NULL when the column does not have
// N rows or every amplitude is 0.
tlmx *nwk_drive_ports(tlmx *network, tlmx *amplitudes, tlmx *terminations);
// The port voltages of `nwk_drive_ports`.
tlmx *nwk_drive_port_voltages(tlmx *network, tlmx *amplitudes, tlmx *terminations);
