// The stimulus compiler: during channel compilation it reads the "stimulus" entry of every child
// of the channel's "sources" list and builds the driver waveform generator of that source's
// record: the symbol source (random, PRBS, bit list, piecewise-linear file or periodic shape),
// edges, levels, delays, line code or scrambler, and the jitter and noise items, including those
// of the source's transmitter AMI model. Channel-wide controls (stim_controls.h) run at the
// points named below. It also hands the engine the per-source rows of bit period, PAM count,
// rise/fall time and delay/polarity (column i the source in slot i).
//
// Stimulus keywords (names without regard to case; numbers with engineering suffixes, integers
// by plain conversion):
//   "rand" (seed, poly)   random bits, or the table PRBS of degree poly
//   "bits" (file)         bit list            "pwl" (file, repeat)   piecewise-linear file
//   "sin", "clk", "saw"   periodic shapes over (bits 0 1 ..)
//   "tr", "tf"            rise and fall time (else the root's)
//   "invert", "delay" (rand), "leadbits", "pam" (constrain lo hi)
//   "bitgen_jit", "bitgen_noise", "bitgen_noise_list"           random jitter and noise
//   "freqoffset", "pjit", "pnoise", "pjlist", "pnlist"            offset and tones
//   "jit_xfer_list", "noise_xfer_list", "pjxfr", "pnxfr", "dcd"   tables, filters, DCD
//   "code" (8b10b, 64b66b, 64b67b, 128b130b), "scrambler"         line code
//
// Every step logs INFO, WARNING or ABORT messages under the run's log; the compiler stops at the
// first ABORT. The channel's source records and time step are reached through the installed
// channel operations (stim_chan.h).
#pragma once

struct tlmx;
struct tnode;

// `stim_move_rx_pj` and `stim_shift_delays`, then `stim_compile` on the "stimulus" of every child
// of the root's "sources", in order. 1; 0 at the first source that fails, and at a source without
// "stimulus" (ABORT " No stimulus specified for tx '%s'").
int stim_compile_all(void *node);
// Builds the generator of the source that holds the stimulus. 1; 0 when an ABORT has been
// recorded in the run's log, among them " No channel state for tx '%s'" when the source has no
// record or the channel no time step.
int stim_compile(tnode *stimulus);

// New 1 x n matrix: the bit period of every source record in slot order. NULL without records.
tlmx *stim_bitp_row(void *node);
// New 1 x n matrix: the "pam" of every source's stimulus, 2 when not positive.
tlmx *stim_pam_row(void *node);
// New 2 x n matrix: row 0 "tr", row 1 "tf" of every source's stimulus, else the root's.
tlmx *stim_trtf_row(void *node);
// New 2 x n matrix: row 0 "delay" of every source's stimulus (else the root's), row 1 1 when the
// stimulus has "invert", else 0.
tlmx *stim_delay_invert_row(void *node);
