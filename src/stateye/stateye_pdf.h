// The statistical-eye table: an x-y-z table (numerics/xyz.h) whose axis holds the time positions
// and whose surface holds the voltage bins. Eye densities, post-processed densities and BER
// surfaces share it.
//
// - Axis: one row per time position; column 0 the position in UI (for an eye density i / S - 0.5
//   over the S samples per UI, for post-processed densities a two-UI axis centred on 0).
// - Surface: one row per voltage bin, the bin's voltage (rising with the row) in column 0, and in
//   column c >= 1 the value at the time position of axis row c - 1; exactly one column more than
//   the axis has rows. Owned by the axis: releasing the axis (obj_release) releases both.
// - Values: probabilities (not necessarily normalised) for densities, BER (linear or log10) for
//   BER surfaces.
// - An eye density may carry its decision threshold as the axis's second attached complex value
//   (`mx_cval2_get`).
#pragma once

#include <cstdint>

struct tlmx;

// A statistical-eye table is handled through its axis matrix.
using stateye_pdf = tlmx;

// New table of the axis and the surface, the surface then owned by the axis. NULL, and both
// released, when either is missing or complex or the surface does not have rows(axis) + 1
// columns.
stateye_pdf *stateye_pdf_new(tlmx *axis, tlmx *surface);
// The surface of a table in this layout (real axis and surface, rows(axis) + 1 columns); NULL
// otherwise.
tlmx *stateye_pdf_surface(stateye_pdf *pdf);
// Number of time positions (axis rows) and of voltage bins (surface rows); 0 unless the table is
// in this layout.
int32_t stateye_pdf_times(stateye_pdf *pdf);
int32_t stateye_pdf_bins(stateye_pdf *pdf);
// New matrices of the surface's value columns (1 ..) and of its voltage column (0); NULL unless
// the table is in this layout.
tlmx *stateye_pdf_values(stateye_pdf *pdf);
tlmx *stateye_pdf_volts(stateye_pdf *pdf);
