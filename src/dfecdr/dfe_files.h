// Coefficient and trace files of the DFE, all named by keywords: the tap trace ("coeffout", one
// line per input sample holding a tick), the error trace ("dfe_errorout"), the final taps
// ("coeffout_last"), the final target level ("dfe_dvtarget_file") and the b0 histogram
// ("dfe_b0_dist_file"). Traces open on first use, flush after every line and close at release;
// the final files are written once at release. Taps are printed in volts (dfe_tap_scale). A file
// that cannot be opened is skipped.
#pragma once

#include "dfecdr/dfe.h"

// One line of each trace at time t (s). 1 when a tap-trace line was written, else 0.
int dfe_trace_taps(dfe_state *dfe, double t);
// One line of the error trace: t and the latest centre error in volts. 1, 0 without the file.
int dfe_error_trace(dfe_state *dfe, double t);
// Whether tap (0-based) is printed in the tap trace.
int dfe_trace_selected(dfe_state *dfe, int32_t tap);
// The final-taps file, one tap per line. 1, 0 before the levels, without the path or the taps.
int dfe_write_last_taps(dfe_state *dfe);
// Histogram file: one line per row, lowest first, with the bin's offset (row * bin, V) and the
// count. mode NULL means "w". 1, 0 for a histogram without rows or a file that cannot be opened.
int dfe_write_hist(arr *histogram, double bin, const char *path, const char *mode);
// At release: the final target, the histogram, the final taps, then the traces are closed.
void dfe_close_files(dfe_state *dfe);
