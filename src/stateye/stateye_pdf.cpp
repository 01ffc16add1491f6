/*
 * Builds the pair of axis and surface and reads it back through one gate: the other accessors go
 * through stateye_pdf_surface, so a table with the wrong shape or complex values is turned away in
 * a single place.
 */
#include "stateye/stateye_pdf.h"

#include "foundation/obj.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_sub.h"
#include "numerics/xyz.h"

stateye_pdf *stateye_pdf_new(tlmx *axis, tlmx *surface) {
  if (!axis || !surface || tlmx_is_complex(axis) || tlmx_is_complex(surface) ||
      !xyz_attach_surface(axis, surface)) {
    obj_release(axis);
    // The same matrix may have been passed for both, and it must then be released only once.
    if (surface != axis) obj_release(surface);
    return nullptr;
  }
  return axis;
}

tlmx *stateye_pdf_surface(stateye_pdf *pdf) {
  tlmx *surface = xyz_surface(pdf);
  if (!surface || tlmx_is_complex(pdf) || tlmx_is_complex(surface) ||
      tlmx_cols(surface) != tlmx_rows(pdf) + 1)
    return nullptr;
  return surface;
}

int32_t stateye_pdf_times(stateye_pdf *pdf) {
  return stateye_pdf_surface(pdf) ? tlmx_rows(pdf) : 0;
}

// Outside the layout the surface is NULL, which counts as 0 rows.
int32_t stateye_pdf_bins(stateye_pdf *pdf) { return tlmx_rows(stateye_pdf_surface(pdf)); }

tlmx *stateye_pdf_values(stateye_pdf *pdf) {
  tlmx *surface = stateye_pdf_surface(pdf);
  return surface ? tlmx_sub(surface, 0, tlmx_rows(surface) - 1, 1, tlmx_cols(surface) - 1)
                 : nullptr;
}

tlmx *stateye_pdf_volts(stateye_pdf *pdf) {
  tlmx *surface = stateye_pdf_surface(pdf);
  return surface ? tlmx_sub(surface, 0, tlmx_rows(surface) - 1, 0, 0) : nullptr;
}
