/*
 * Fills the process-wide tables through the install calls of their subsystems and keeps the
 * combined result in a static, so later calls only read it.
 */
#include "korvexmodel/korvex_install.h"

#include "extensions/rxmod_kinds.h"
#include "extensions/rxmod_sampler_links.h"
#include "models/rx_chain.h"
#include "models/rxmod.h"
#include "models/sampadapt.h"
#include "stateye/param_format.h"

namespace {

// A failing step does not stop the later ones, so after a 0 the other rows may still be in place.
int install() {
  int ok = stateye_install_services();
  if (!rxmod_install_services(&kRxmodServices)) ok = 0;
  if (!sampadapt_install_links(&kRxmodSamplerLinks)) ok = 0;
  int count = 0;
  const rx_section_kind *const *kinds = rxmod_section_kinds(&count);
  for (int i = 0; i < count; ++i)
    if (!rx_register_section_kind(kinds[i])) ok = 0;
  return ok;
}

}  // namespace

int korvex_install_tables() {
  // A function-local static is initialised once, and threads arriving meanwhile wait for it.
  static const int installed = install();
  return installed;
}
