// The FFE section of the receiver chain: the transmitter FFE model itself (ffe_ami.h), initialised
// in GetWave mode from an "ffe" section's text and run as the chain's stage "ffe", which reads a
// back-channel request from the io text and leaves its reply there (ffe_train.h). A section that
// carries a "backchannelflt" section of its own builds a chain nested one level deeper
// (kRxMaxChainDepth). The module is the `ffe_state`, held by the chain's module record (rxmod.h).
#pragma once

#include <cstdint>

struct rx_section_kind;
struct rx_stage;
struct tnode;

// The FFE module of an "ffe" section's text (name not used): the section's child "ffe" when it
// holds named lists, else the section itself, with "usegetwave" set to 1 (the keyword as the
// model reads it, ignoring case), initialised as the FFE model with the impulse and times and no
// message. The new `ffe_state`, or NULL for a NULL impulse or when the initialisation fails. A
// text that does not parse gives the default FFE `rx_default_ffe_tree`.
void *rx_new_ffe(const char *name, double *impulse, int64_t row_size, int64_t aggressors,
                 double sample_interval, double bit_time, const char *section_text);
// `rx_new_ffe` for a section of a chain nested depth deep.
void *rx_new_ffe_at_depth(const char *name, double *impulse, int64_t row_size, int64_t aggressors,
                          double sample_interval, double bit_time, const char *section_text,
                          int depth);
// New tree "(rxdev (ffe (csum 1 ) (lffe 0.25 1 0.5 ) (UseNormCoeff 1 ) (refine_coeff 1 1.2 1 ) ))".
tnode *rx_default_ffe_tree();
// The getwave operation of an "ffe" stage: `ffe_ami_getwave` of the module record's state with the
// sub-block, the clock buffer (left as it is) and io as the parameter-out pointer.
int rxop_ffe_getwave(void *component, double *wave, int64_t n, double *clock, char **io,
                     rx_stage *stage);

// The section kind "ffe" (prefix): built by `rx_new_ffe_at_depth` at the depth of the chain being
// built, stage "ffe" with `rxop_ffe_getwave`. Registered by the library's installation.
extern const rx_section_kind kRxFfeSection;
