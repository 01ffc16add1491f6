// The hybrid statistical run ("stat" with "hybrid" in the controls): a time-domain reference pass
// on a copy of the channel tree stripped of every jitter, noise, coding and GetWave-capable model,
// a statistical pass on the same stripped copy, and the full time-domain pass on the tree itself;
// each channel's eye density with jitter and noise then becomes the statistical density shaped,
// voltage row by voltage row, by the ratio of the full pass's density to the reference pass's. The
// passes log the headings "*********hybrid sim: reference sim**************",
// "*************hybrid sim: 'stat' sim**************" and
// "*********hybrid sim: full jitter simulation*********"; a pass that aborts is reported in the
// tree's log with the pass's ABORT texts. Repeaters and probes are read again from their files in
// every pass, so the stripping applies to the top channel only.
#pragma once

#include "stateye/stateye_pdf.h"

struct eye_acc;
struct tnode;

// The hybrid run when `hybrid_wanted`, else `run_channel` (no heading). 1 after the three passes
// (and, with write_outputs, the output step), else the result of the pass that failed.
int run_hybrid(tnode *tree, int count, const char *const *args, int quiet, int write_outputs);
// 1 when the controls hold "stat" with "hybrid", none of "abort_after_hss", "vme_compile",
// "vmi_compile", and the stripping finds something to remove; else 0.
int hybrid_wanted(tnode *tree);
// A copy of tree's root without the state of an earlier run and stripped: from every source's
// "stimulus" every "pjit", "pnoise", "pjlist", "pnlist", "bitgen_jit", "bitgen_noise",
// "bitgen_jit_list", "bitgen_noise_list", "code" and "scrambler"; from the root's and every
// source's "ami" list every model whose Reserved_Parameters hold "GetWave_Exists" True or 1 (any
// case); one "vmi" from the root and from every source. *removed_out (optional) receives the
// number of entries removed. The caller's; NULL for NULL or on exhaustion.
tnode *hybrid_strip_copy(tnode *tree, int *removed_out);
// The reference pass's tree: `hybrid_strip_copy`, its controls without "stop" and "stopbit" and
// with "stopbit" the integer of "stathyb" "stopbit", at least 200000. The caller's; NULL for NULL.
tnode *hybrid_reference_tree(tnode *tree);
// The combined density of one channel from its full-pass density F, its reference-pass density R
// and its statistical-pass density S: R resampled onto F's grid through its running sums along
// each row, S down each column, both and a copy of F normalised per voltage row; Q = F / R row by
// row; C = S x Q row by row, normalised per row. A new table, the caller's; NULL when any is
// missing or the grids do not match.
stateye_pdf *hybrid_density_combine(stateye_pdf *full, stateye_pdf *reference, stateye_pdf *stat);
// Replaces the eye's density with jitter and noise by `hybrid_density_combine` of it with
// reference and stat (which stay the caller's). 1 when it was replaced; 0 when the eye has no such
// density or the combination fails (the eye unchanged).
int hybrid_combine_eye(eye_acc *eye, stateye_pdf *reference, stateye_pdf *stat);
