// The result writers of a channel's output step that follow the eye contours: eye jitter
// distributions, time and noise bathtubs with their opening tables, curve files, statistics and
// BER floor, the eye densities, the 3-D bathtub, the waveform captures, the time-jitter records,
// the impulse tables before and after the AMI models, and the clock histograms.
//
// Each writer takes any node of the channel tree, reads its table from the channel's main eye or
// records, and writes it to an entry of the root's output-file table: a matrix with `tlmx_write`
// (mode "w") to the entry's file name, an x-y-z table with `xyz_write`, or curve text into the
// entry's open file (`files_fp`). An output whose table or file name is missing is skipped
// without a message; a table without rows, or a bathtub side without its level column, skips
// everything derived from it. Statistics go under the root's "snrstat". Writers never stop the
// run: each returns 1 (0 only for a NULL node). The records belong to their channel tree and are
// used by one thread at a time.
#pragma once

#include <cstdint>
#include <cstdio>

struct chan_tx;
struct eye_acc;
struct ring;
struct tlmx;
struct tnode;

// --- shared pieces ---

// The primary source's record: slot 0 of the channel state's `tx`; NULL without one.
chan_tx *chan_primary_record(void *node);
// The smallest and largest real value of column col over every row. 1; 0 (outs untouched) for a
// NULL table or a column outside it. Either out may be NULL.
int table_col_range(tlmx *table, int32_t col, double *min_out, double *max_out);

// --- bathtubs (column 0 the position, UI or V; column 1 the log10 BER) ---

// 20 rows over the levels both sides reach: lo = the larger of the two smallest levels, hi = the
// smaller of the two largest; row i at f = lo + i (hi - lo) / 19 holds f and the right side's
// position at f minus the left side's, each interpolated linearly along the level column. NULL
// unless both tables have two columns.
tlmx *bathtub_opening_table(tlmx *left, tlmx *right);
// Prints the two blocks "left" and "right" (red) under the bathtub group (noise: the noise-bathtub
// group), the group header once, the type block before each, into the file of "bathtub_cur"
// ("nbathtub_cur"). When that file does not open: WARNING "Unable to open curve file" and, when
// the entry has a file name, WARNING " unable to open and write curve file '%s'". 1 when written.
int bathtub_curve_file(tnode *node, tlmx *left, tlmx *right, int noise);
// Appends "ber_dj_sig" (noise: "nber_dn_sig") holding "left" and "right", each with "x" and "sig"
// (the line pair of that side's extension, global number format; nothing for a side without one),
// under "snrstat"/"qber" of the root. 1; 0 for a missing argument or exhaustion.
int bathtub_stats(tnode *node, tlmx *left, tlmx *right, int noise);
// When the left side's largest position and the right side's smallest lie within 1e-4 of each
// other (the sides meet), the left side's level at its largest position goes to "snrstat"/
// "berfloor_time" ("berfloor_volt"), precision format. 1 when written.
int bathtub_ber_floor(tnode *node, tlmx *left, tlmx *right, int noise);

// --- writers of the output step ---

// Horizontal and vertical ISI bathtubs and those with jitter and noise: "eyedist_tj",
// "eyedist_vj", "eyedist_tj_jn", "eyedist_vj_jn".
int eye_dist_files(tnode *node);
// Left and right time bathtubs ("bathtub_l", "bathtub_r"); with both, the opening table
// ("ber_vs_ui"), the curve file, the statistics and the BER floor.
int bathtub_files(tnode *node);
// The same for the noise bathtubs ("nbathtub_l", "nbathtub_r", "nber_vs_ampl", "nbathtub_cur"),
// only when the controls hold "print_noise_btub".
int noise_bathtub_files(tnode *node);
// The density of the eye with jitter and noise (flag 0, "eyedensity") or of the ISI eye (flag 1,
// "eyedensity_nojn"), its columns normalised and closed over one period, header "volt".
int eye_density_file(tnode *node, int flag);
// With "print3dbath" in the controls, the BER surface it chooses to "bathtub_3d".
int bathtub_3d_file(tnode *node);
// The waveform capture rings: the channel's output ("waverr") and input ("waverr_in"), the primary
// source's input ("waverr_tx_in", when it keeps input records) and output ("waverr_tx", when it
// has a bit stream); nothing without the channel's output ring.
int waverr_files(tnode *node);
// The crossing-time and centre-voltage records, resampled, with their curve files:
// "time_tj_record", "time_tj_record_cur", "time_vj_record", "time_vj_record_cur".
int time_jitter_files(tnode *node);
// The impulse recorded before ("imp_in": label "ref") or after ("imp_out": "postami") the AMI
// models, when the entry name has a file name; with "imp_in_2_npul_in" every value column times
// the time step (left unscaled for fewer than two rows); then its curve file under name + "_cur",
// one block per source in slot order.
int imp_files(tnode *node, const char *name);
// Clock histograms: relative to the previous clock ("clkpdf_wrt_ref") and to the first clock
// ("clkpdf_wrt_abs_ref").
int clkpdf_files(tnode *node);

// --- pieces of the writers ---

// The ring's records oldest first (`ring_to_mx`); unless abstime is set, the first record's time
// (column 0) subtracted from every time. NULL for a NULL ring or exhaustion.
tlmx *waverr_table(ring *r, int abstime);
// Prints the curve blocks of the table (labels "voltage", no colours, the waveform group header,
// no type block) to file. 1; 0 for a NULL argument, fewer than two columns or a failed write.
int voltage_curve_write(tlmx *table, FILE *file);
// The surface kind "print3dbath" chooses (density_bathtub kinds): "jber" 1 (with a "noxtr" child:
// 3), "nber" 2 (0), "rect" -1 (the cached BER surface), anything else 4 (5); compared ignoring
// case.
int bathtub_3d_kind(tnode *entry);
