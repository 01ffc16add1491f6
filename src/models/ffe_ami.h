// The initialisation of the transmitter FFE model, the body of korvex's AMI_Init (behind the
// input-scaling front that takes "scalef" out of the parameters, extensions/ffe_scalef.h): the
// parameter string read under an in-memory logger root, taps from the user or solved by least
// squares against the channel's impulse or pulse response, refined, clipped, scaled and quantised
// against per-tap limits, DFE taps derived anew from the channel as the final taps leave it, the
// coefficient files and the banner written, and in statistical mode every impulse column modified
// in place by the FFE and DFE taps. Also the helpers of that road: impulse columns, pulse
// normalisation, the FIR column filter, the SNR gain and the banner, the separate FFE/DFE column
// modification and the RC low-pass.
//
// Sample counts and offsets are 64-bit; taps are one-column matrices. The FFE taps lie the tap
// spacing apart (`ffe_tap_spacing`: one UI, spb samples, unless "ffe_width" or "ffe_width_fact"
// give another), the DFE taps one UI apart.
#pragma once

#include <cstdint>

struct tlmx;
struct tnode;

// Name of the logger root under which the parameter tree hangs.
constexpr char kFfeRootName[] = "vivurerod";
// Taps when neither "fwd" (or "nffe"), "lffe" nor user taps give a count.
constexpr int32_t kFfeDefaultTaps = 5;
// Most FFE taps ("fwd", "nffe", the limits of "lffe", user taps) and most DFE taps ("ndfe") an
// initialisation takes, far above any transmitter's: the solve, the refinement and the filters
// grow with the square of the tap count. Larger counts are refused before anything is sized for
// them.
constexpr int64_t kFfeMaxTaps = 128;
// Largest impulse matrix accepted: elements (row_size x (aggressors + 1)).
constexpr int64_t kFfeMaxImpulseElements = 2147483647;

// The initialisation: impulse (row_size x (aggressors + 1) doubles, column after column; column 0
// the channel, the others crosstalk) modified in place in statistical mode, dt the sample
// interval and bit_time the UI (s), parameters the parameter text. *msg (optional) receives a new
// text (freed with mem_free): the banner, or "korvex: " and the fault for bad input (NULL
// impulse, row_size < 1, aggressors < 0, more than kFfeMaxImpulseElements elements, dt or
// bit_time not finite and > 0, a sample that is not finite, parameter text NULL or not parsing,
// "fwd" < 1, fewer than one sample per UI, more than kFfeMaxTaps taps), or the failure texts of the
// tap sources and the solve. On bad input nothing is written and the impulse is untouched. A
// "backchannelflt" section is built into a receiver chain through which the pulse passes before
// the solve (and the refinement); failures inside that chain are not reported. "ndfe_2ndpass"
// nonzero solves without DFE columns. With ndfe > 0 the DFE taps are then derived anew from
// column 0 through that chain and the final FFE taps: with "dfe_zero" nonzero the negated cursors
// of its pulse 1 .. ndfe UIs after the peak, else the DFE taps of a nested initialisation (nested
// 1: one FFE tap and ndfe DFE taps solved on that column's pulse, which derives nothing itself).
// In GetWave mode ("UseGetWave") the impulse is left as it is and *handle receives the new
// `ffe_state`, which keeps the DFE taps, the chain and a copy of the impulse; without a handle
// pointer the result is 0 (the banner still in *msg); an "rc" > 0 gives the state its RC low-pass
// after the FFE, and one whose RC tail (`ffe_rc_tail`) exceeds kFfeMaxRcTail samples gives 0 with
// its message. Statistical mode modifies every column with the FFE taps and column 0 also with
// the DFE taps, which it applies as a receiver adds them (`ffe_modify_column` of the negated
// taps, so that they cancel the cursors; "modfordfeonly" and "modforffeonly" leave either out, and
// "initmodbackchannel" nonzero first runs column 0 through the chain); "UseNormCoeffOff" and "rc"
// change nothing there. "scalef" is not read here: the front applies it to the signal. Keyword
// values that are not finite count as missing (`ffe_real`). parameters_out is not touched. 1 on
// success, else 0.
int ffe_ami_init(double *impulse, int64_t row_size, int64_t aggressors, double dt, double bit_time,
                 const char *parameters, char **parameters_out, void **handle, char **msg,
                 int nested);
// `ffe_ami_init` for a model that depth receiver chains enclose (0 for the host's, k for an "ffe"
// section of a chain nested k deep). A model at depth kRxMaxChainDepth with a "backchannelflt"
// section fails ("korvex: backchannelflt chains nest deeper than 8 levels"): chains nest at
// most kRxMaxChainDepth deep.
int ffe_ami_init_at_depth(double *impulse, int64_t row_size, int64_t aggressors, double dt,
                          double bit_time, const char *parameters, char **parameters_out,
                          void **handle, char **msg, int nested, int depth);
// Runs the samples column in place through the receiver chain of root's "backchannelflt"
// section: the chain is built from the section (with the impulse, its sizes and times) when
// *chain is NULL and kept there, a chain already there is reused with its stages' state. The
// chain's result (`rx_run`); 0 without the section, the column or the chain slot. depth: the
// chains enclosing the model (its chain is built at depth + 1).
int ffe_backchannel_filter(tlmx *samples, tnode *root, double *impulse, int64_t row_size,
                           int64_t aggressors, double dt, double bit_time, tnode **chain,
                           int depth);

// New root kFfeRootName (log in memory) holding the tree as its child; NULL (the tree released)
// when the root cannot be made.
tnode *ffe_logger_root(tnode *tree);

// Samples between FFE taps for the keywords of root: the integer part of u x bit_time / dt, u
// being "ffe_width" (s) / bit_time when "ffe_width" > 0, else "ffe_width_fact" when > 0, else 1
// (one UI); saturating, and at least 1 (also for dt or bit_time not > 0).
int64_t ffe_tap_spacing(tnode *root, double dt, double bit_time);

// One-column copy of column k of a column-major rows x columns array; NULL when k lies outside,
// for a NULL array or a size out of reach.
tlmx *impulse_column(const double *array, int64_t rows, int64_t columns, int64_t k);

// In place, every sample x becomes (x - base) / (peak - base) with base the first sample and
// peak the signed sample of largest magnitude (the maximum on a tie of magnitudes); nothing when
// peak equals base. *peak and *base (optional) receive both.
void pulse_normalise(tlmx *pulse, double *peak, double *base);
// Sum over all samples of (x - first sample), or of its magnitude with use_magnitude set.
double pulse_abs_area(tlmx *pulse, int use_magnitude);

// New column: the column filtered by the FIR taps spacing samples apart (samples before the
// start held at the first). NULL for NULL inputs or spacing < 1.
tlmx *ffe_filter_column(tlmx *column, tlmx *taps, int64_t spacing);
// The equalised pulse of an impulse column: its moving sum over spb samples filtered by the taps
// spb samples apart; *in_window and *outside (optional) receive the energies of
// `pulse_isi_ratio` with a window of spb. NULL when it cannot be made.
tlmx *ffe_snr_gain(tlmx *column, tlmx *taps, int64_t spb, double *in_window, double *outside);
// New banner text: the 54-star line, the snrgain, for computed taps the tap count, main index,
// offset and taps (one row, tab-separated), for user taps the taps, the crosstalk mode, and the
// closing star line. NULL on exhaustion.
char *ffe_banner(double snrgain, int64_t ntaps, int64_t main_index, int64_t offset,
                 int64_t xtalk_mode, tlmx *taps, int user_taps);
// Writes the DFE taps to the root's "ndfeout" path (nothing without DFE taps, without a path or
// for "nil"; a file that does not open is skipped).
void ffe_write_dfe(tlmx *dfe, tnode *root);

// RC low-pass of time constant rc (s) over n samples dt apart, in place, through a block FIR of
// the kernel (1 - a) a^i, a = exp(-dt / rc), i < n, primed with 0: the impulse response of the
// one-pole RC filter of GetWave mode, of gain 1 at DC. 1; 0 and nothing changed unless
// dt > 0, rc > 0, dt / rc <= 1 and samples are given, or when the filter cannot be made.
int ffe_rc_filter_block(double dt, double rc, double *samples, int64_t n);

// The separate FFE/DFE modification of n samples dt apart: the FFE taps (or the single tap 1
// without them) followed by the DFE taps applied by `ffe_apply_taps` to the samples times dt, the
// result divided by dt written back. 1; 0 (samples untouched) for NULL samples, n < 1, dt not > 0
// or when the filter cannot be made.
int ffe_modify_column(double *samples, int64_t n, double dt, tlmx *ffe_taps, tlmx *dfe_taps,
                      int64_t tap_spacing, int64_t dfe_spacing);
// New column: the column run through a sampled FIR of the first c taps a samples apart primed
// with its first sample; then, when the list holds more than c taps (and more than one) and
// b > 0, DFE tap k is subtracted from the single sample at peak + (k + 1) b while it lies inside
// (peak the sample of largest magnitude, the maximum on a tie). NULL for NULL inputs, c < 1,
// fewer than c taps, a < 1 or when the filter cannot be made.
tlmx *ffe_apply_taps(tlmx *column, tlmx *taps, int64_t c, int64_t a, int64_t b);
