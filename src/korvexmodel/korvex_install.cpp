#include "korvexmodel/korvex_install.h"

#include "models/rx_chain.h"
#include "models/rxdfe.h"
#include "models/rxffe.h"
#include "models/rxlti.h"
#include "models/rxnlcte.h"
#include "stateye/param_format.h"

namespace {

// The chain's section kinds in the order in which names are matched against them.
const rx_section_kind *const kSectionKinds[] = {
    &kRxAgcSection,      &kRxCteSection,         &kRxFfeSection, &kRxNlcteSection,
    &kRxAbtnlcteSection, &kRxUserfiltersSection, &kRxDfeSection,
};

int install() {
  int ok = stateye_install_services();
  for (const rx_section_kind *kind : kSectionKinds)
    if (!rx_register_section_kind(kind)) ok = 0;
  return ok;
}

}  // namespace

int korvex_install_tables() {
  // A function-local static is initialised once, and threads arriving meanwhile wait for it.
  static const int installed = install();
  return installed;
}
