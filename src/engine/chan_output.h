// The output step of a simulated channel: every result file of the channel written in one fixed
// order into the channel's directory (the current one while the run visits it), from the entries
// of the root's output-file table, plus the writers of that step that are not result tables: the
// eye contours with their "snrstat" figures and curve files, the contour files at the BER levels
// the controls list, the probe-eye contours, the list of extra files, the channel report
// (chan_report.h) and the SNR statistics file.
//
// The "snrstat" list directly under the channel root collects figures during the run (the
// impulse statistics, the eye measures below, the bathtub statistics) and is written whole at the
// end. Writers never stop the run: a missing eye, table or file name skips that output silently
// (a curve file that does not open is reported); each returns 1, 0 only for a NULL node.
//
// The records belong to their channel tree and are used by one thread at a time; nothing here is
// process-wide.
#pragma once

struct stream;
struct tlmx;
struct tnode;

// The output step of one channel. With "no_outputs" in the controls: INFO " 'no_outputs'
// directive found; will not output files", nothing written, 1. Otherwise waveform captures, eye
// contour (ISI, then with jitter and noise), probe-eye contours, the contour files of "eye_floor",
// "eye_ber", "eye_nber", "eye_jnber", distributions, bathtubs, noise bathtubs, both densities, the
// 3-D bathtub, time-jitter records, clock histograms, the extra-files list, the channel report,
// impulse input and output, the SNR statistics file and the elapsed time. 1 when no channel of the
// run has aborted (`chan_collect_aborts`), else 0; 0 for NULL.
int chan_output_step(tnode *channel);

// --- eye contours ---

// The contour of node's main eye the controls select: at the first positive value of
// "eyectr_ber" (`eye_contour_ber1`), else of "eyectr_nber" (`eye_contour_ber2`), else of
// "eyectr_jnber" (`eye_contour_ber3`), else the default contour (`eye_contour`). *used_out
// (optional) receives the controls entry used, or NULL. New table, or NULL without eye or contour.
tlmx *chan_eyectr_contour(void *node, tnode **used_out);
// One run of the contour outputs, jn 0 (ISI) or 1 (with jitter and noise): with
// "donotshift_eyecontour" the eye's contours in absolute volts; the contour (jn 1:
// `eye_contour_jn`; jn 0: `chan_eyectr_contour`, INFO " eyectr ber spec '%s'" when a controls
// entry chose it); its figures under "snrstat"/"eye"/"isi" ("isiplusjn"); the table to "eyectr"
// ("eyectrjn") with INFO " eye contour will be output to file '%s'"; its curve file; then the
// weighted-eye height and width.
int eye_contour_outputs(tnode *node, int jn);
// The figures of a contour under "snrstat"/"eye"/"isi" (jn 1: "isiplusjn"), global number format:
// "vm" (the first threshold, when the eye has thresholds), "height", "jit", "noise_norm" (when the
// outer rails differ), "area", "totarea", "area_norm" (when the total area is not 0), "rmin_avg",
// "rmax_avg", "fmin_avg", "fmax_avg", "mid_rmin_fmax", "mid_rmax_fmin". 1; 0 for a NULL argument.
int eye_contour_figures(tnode *node, tlmx *contour, int jn);
// New memory stream (obj_release): the eye-contour curve blocks of every value column of the
// contour, labelled by the table's column labels and coloured red, black, black, red. NULL for
// no table, fewer than two columns or exhaustion.
stream *contour_curve_text(tlmx *contour);
// Prints `contour_curve_text` into the file of "eyectr_cur" (jn 1: "eyectrjn_cur"). When that
// file does not open: WARNING "Unable to open curve file" and, when the entry has a file name,
// WARNING " unable to open and write curve file '%s'". 1 when written.
int contour_curve_file(tnode *node, tlmx *contour, int jn);
// Mass-weighted rail levels (`eye_measure_density`) of the ISI density (jn 1: with jitter and
// noise) under "snrstat"/"weighted_eye"/"height"/"isi" ("isiplusjn") as "upper", "lower",
// "normalization_height"; mass-weighted crossings (`eye_mean_crossing`) under
// "snrstat"/"weighted_eye"/"width"/... as "left", "right"; the root's precision format. Nothing
// without the density.
int weighted_eye_height(tnode *node, int jn);
int weighted_eye_width(tnode *node, int jn);

// --- other files ---

// The contour files at the levels of the controls entry name ("eye_floor", "eye_ber", "eye_nber",
// "eye_jnber"): for each value in order, a value text holding '/' or '\' gives a WARNING and no
// file; a value that is not positive, or a level without contour, ends the entry. Each contour
// goes to "<name>_<value>.txt" and, when its curve text is not empty, "<name>_<value>.cur"; both
// are recorded as extra files.
int eye_ber_files_write(tnode *node, const char *name);
// Contours of the channel's input eye ("eyectr_in") and of the primary source's input eye
// ("eyectr_tx_in") and output eye ("eyectr_tx"), each when the eye, its contour and the file name
// exist.
int eye_probe_contours(tnode *node);
// The root's "otherfiles" list, indented, into the file of "__otherfiles".
int otherfiles_write(tnode *node);
// The channel report into the file of "report", with INFO " channel report  will be output to
// file '%s'".
int report_file_write(tnode *node);
// Under "snrstat"/"normmask_ber": "0.25" and "0.75", the margins of square masks of those areas on
// the density with jitter and noise (0 without a channel state), global number format. 1; 0
// without "snrstat".
int snrstat_mask_margins(tnode *node);
// When the root holds "snrstat": the mask margins, then the whole list, indented, into the file
// of "snrstat".
int snrstat_file_write(tnode *node);
// INFO " Elapsed Time = '%lg'" with the seconds since the run started.
int elapsed_time_log(tnode *node);
