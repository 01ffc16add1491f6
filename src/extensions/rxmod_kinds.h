// The section kinds of the receiver chain's module layer and its services (models/rx_chain.h,
// models/rxmod.h), which korvex's installation registers in this order:
//
//   "path_"  a nested chain path: its clock feeds the chain's DFE modules (rxmod_links.h); a
//            "path_" child of any section is loaded as a module of the chain as well
//   "offset" the adaptive DC offset (rxmod_offset.h)
//   "agc", "cte"  the linear equalisers (models/rxlti.h) publishing their code (rxmod_lti.h)
//   "ffe"    the transmitter FFE model (models/rxffe.h, its own row)
//   "nlcte"  the nonlinear CTLE (models/rxnlcte.h)
//   "user_"  a module that the program put into the section as its record: its init, called like
//            AMI_Init with the section's text, makes the component
//   "dfe"    the DFE section with its cursor samplers and probes (rxmod_dfe.h), retimer and
//            external clock
//
// A "userfilters" section builds nothing. Thread rule: constant rows, registered once.
#pragma once

struct rx_section_kind;
struct rxmod_services;

extern const rx_section_kind kRxmodPathSection;
extern const rx_section_kind kRxmodOffsetSection;
extern const rx_section_kind kRxmodAgcSection;
extern const rx_section_kind kRxmodCteSection;
extern const rx_section_kind kRxmodNlcteSection;
extern const rx_section_kind kRxmodUserSection;
extern const rx_section_kind kRxmodDfeSection;

// The module layer's services: shaping, capture and dumps, expression compiler, retimer.
extern const rxmod_services kRxmodServices;

// The rows in the order that decides between section names; count in *count_out.
const rx_section_kind *const *rxmod_section_kinds(int *count_out);
