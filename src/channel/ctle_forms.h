// The CTLE forms of the filter specification compiler besides the rational ones: the MIPI receiver
// equaliser ("mipi_ctle": DC gain, a zero and two poles), the MIPI pre-amplifier ("mipi_preamp":
// DC gain and one pole) and the PCI Express 3.0 two-pole CTLE with its poles taken from the data
// rate when they are not given ("pcix3spec2auto"). Each is a `flt_builder` of `flt_compile`.
//
//   (spec (mipi_ctle (adc -3) (dbl 6) (fz 5.5e8) (f0 2e9) (f2 8e9) (n 2048) (fmax 2e10)))
//   (spec (mipi_preamp (adc 2) (f3db 1e10)))
//   (spec (pcix3spec2auto (f0_fact 0.25) (dbl 6)))
//
// Keywords are the first values of direct children of the shape list (read with engineering
// suffixes; a missing list or value, or one that is no finite number, reads as its default or 0),
// except "fmax", which is found anywhere below the shape list. Angular frequencies take 2 pi as
// 44/7. A builder returns 1 exactly when it built a table; an absent shape list touches neither
// output, invalid corner frequencies give 0 without a message.
#pragma once

struct tdflt;
struct tlmx;
struct tnode;

// Rows of a MIPI table when "n" gives none, and the zero frequency (Hz) when "fz" gives none.
constexpr int kCtleMipiDefaultRows = 2048;
constexpr double kCtleMipiDefaultZero = 5.5e8;
// Pole of the automatic PCI Express 3.0 CTLE as a fraction of the data rate when "f0_fact" gives
// none; the second pole lies 4 times higher.
constexpr double kCtleAutoPoleFraction = 0.25;

// H(s) = A w0 w2 (1 + s / (wz B)) / ((s + w0)(s + w2)), A = 10^(adc / 20), B = 10^(-dbl / 20),
// w = (44/7) f, from "adc", "dbl", "fz" (5.5e8 when not > 0), "f0" and "f2" (0 < f0 < f2, else 0),
// over "n" rows (2048 when not > 0, 1024 below 100) up to "fmax" (0.5 / dt when not > 0). A table
// records the INFO "Compiled mipi rx ctle '%s'" (the specification's text) and goes to *table_out,
// or is released without a slot: 1. *companion_out (optional) receives the recursive filter of the
// same transfer function at 1 / (2 fmax) whether or not the table was built. ui is not used.
int ctle_compile_mipi(tnode *spec, tlmx **table_out, double ui, double dt, tdflt **companion_out);
// H(s) = A / (1 + s / wp), A = 10^(adc / 20), wp = (44/7) "f3db" (not > 0: 0), as
// `ctle_compile_mipi` does, with the INFO "Compiled mipi rx preamp '%s'".
int ctle_compile_mipi_preamp(tnode *spec, tlmx **table_out, double ui, double dt,
                             tdflt **companion_out);
// The "pcix3spec2auto" list compiled as the "pcix3spec2" form: without an "f0" child the lists
// "(f0 c)" and "(f2 4c)", c = "f0_fact" (0.25 when not > 0) / ui written with "%lg", are appended
// for the compile (a given "f2" comes first, so it is the one compiled). The list is renamed for
// the compile and the specification is left as it was on every path. 0 when ui is not positive,
// without the list, or when the form builds no table.
int ctle_pcix3spec2auto(tnode *spec, tlmx **table_out, double ui, double dt,
                        tdflt **companion_out);
