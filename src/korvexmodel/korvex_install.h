// The installation of korvex's process-wide tables, the rows that higher subsystems add to
// mechanisms of lower ones: the parameter-format service of the foundation's lookups
// (stateye/param_format.h), the receiver chain's section kinds (models/rx_chain.h; the module
// layer's rows of extensions/rxmod_kinds.h), in the order that decides between section names,
// the module layer's services (models/rxmod.h), and the links through which the eye samplers read
// the chain's publications (models/sampadapt.h; extensions/rxmod_sampler_links.h). The lower
// subsystems declare the tables and install nothing; korvex's entry points, and every program or
// test that uses the whole library, call `korvex_install_tables` before first use. Thread rule: the first call installs everything under
// one-time initialisation; calls from other threads at the same time wait for it, later calls
// change nothing.
#pragma once

// Installs every table once. 1 when every row went in (the same answer on every call), else 0.
int korvex_install_tables();
