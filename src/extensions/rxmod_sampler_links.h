// How the eye samplers of a receiver chain (models/sampadapt.h) reach what the chain's modules
// publish (rxmod_links.h): the links that korvex's installation puts into the samplers' table.
// A sampler's owner decides what it sees:
//
// - a module record (`rxmod`, the agc/cte module running the sampler, or the dfe module running
//   its back-channel samplers): the publications of the chain that holds the record's section,
//   and the record's own code and code range;
// - any other node of a chain (a module's tree): that chain's publications, no own code;
// - anything else, or none: nothing (the steps skip their block, the VGA-code step votes 0).
//
// Probes are the dfe module's `dfe_probe` records of its last block, read in place: the taps,
// column 0 of the data, edge and pre-cursor captures, the centre sample and the level indices of
// the centre and edge samples (only when the DFE knows its mid level, else -1). The 3-state
// results are its per-tick list; codes are the "broadcast" texts. Thread rule: the links are
// constant; every look-up runs on the thread of the chain it reads.
#pragma once

struct sampadapt_links;

extern const sampadapt_links kRxmodSamplerLinks;
