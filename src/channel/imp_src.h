// Per-source impulse compilation: one transmitter source's "impfile" (or "primchan_impfile") list
// of a channel tree, naming the tx and rx response files of the channel from that source to the
// receiver, becomes its response: the rx impulse per unit tx area, sampled at the simulation time
// step and conditioned by the list's options and the run's controls. The response is attached to
// the list as a user-data value (the first among its direct children), beside the reference steps
// ("refstep"), the levels ("ref" with "lo" and "hi") and, when the settling trim applies, the
// first settled row ("relerr_start").
//
// Tables are real matrices of two columns, time (s) and value. Messages go to the "log" entry of
// the tree root's file table and name the source, the list's owner. The area fix and the
// settling window that the conditioning uses are in imp_fix.h.
#pragma once

struct tlmx;
struct tnode;

// Compiles the list into its response: the tx and rx tables of `imp_load_pair`, their window,
// scale and baseline, the reference steps (the rx step's final value goes to the root's
// "snrstat"/"stepresponse"), resampling to the channel state's time step, the rx per unit tx
// area, "swing", the levels, the settling trim ("relerr" of the controls, with at most one
// source in the channel), `imp_corrections`, and a last value of 0. 1 when the response was
// attached; 0 with an ABORT when a table cannot be had, the channel state has no time step, the
// tx response has no area or the window leaves no samples (nothing is attached then); 0 for a
// NULL or unnamed list.
int imp_source_load(tnode *list);

// The tx and rx tables of the list, in *tx and *rx (new, the caller's; NULL when a table cannot
// be had): an rx-only pulse ("rxonly"), else an rx-only characterization of a "type", else the
// files named (tx then rx, or one file of time, tx, rx; time, rx, tx with "rxfirst"). Then
// "padrx" (an end time, s) holds rx's last value up to it and "timestretchf" multiplies both time
// axes. 1; 0 (outputs untouched) when the list or an out pointer is missing or the list names no
// file.
int imp_load_pair(tnode *list, tlmx **tx, tlmx **rx);
// The "rxonly" form: rx from the file at the step "dt" (file step / divisor; 1 when absent) with
// its values divided by the step, and a tx of unit area (a triangle over 5 bit periods, or a
// step with "rxonly"/"step"). 1 when it applied (tables in *tx, *rx), else 0; an unreadable file
// records an ABORT.
int imp_load_rxonly_pulse(tnode *list, tlmx **tx, tlmx **rx);
// The "type" form (step, imp, narpul, ri, mph; any case) of a list naming one file: rx from the
// characterization, windowed by "start" and "stop" (removed from the list afterwards), and a tx
// step over one bit period ("step") or a triangle of unit area over two rx steps. 1 when it
// applied, else 0; its failures record an ABORT.
int imp_load_rxonly_typed(tnode *list, tlmx **tx, tlmx **rx);
// The reference steps: copies of tx and rx when tx is a step, else both divided by the tx area and
// turned into running integrals. 1 with new tables in *tx_step and *rx_step; 0 (outputs
// untouched) for a missing argument or a tx of area 0 (or not finite).
int imp_ref_steps(tlmx *tx, tlmx *rx, tlmx **tx_step, tlmx **rx_step);
// The area corrections of rx, in place: with "fiximp" in the controls and an rx reference step,
// rx is given the area of the step's final value (1); else with "forcestep" F, the area F (2);
// each with squared weights when its node has "pwr". 0 when none applies or for NULL.
int imp_corrections(tnode *list, tlmx *rx);
