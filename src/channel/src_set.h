// Source set compilation: the responses of all transmitter sources of a channel tree (the named
// lists under root/"sources"), with the file substitutions of the run's controls, the common
// settling start, the primary source, crosstalk drivers dropped on request, the
// signal-to-interference ratios in the log, and the sources' ids ("0" for the primary, then 1,
// 2, ... in list order) by which the simulation packs the responses into its impulse matrix.
//
// A source's response is the first user-data value among the direct children of its "impfile"
// list (imp_src.h). Children are found without regard to case, so "primary" and "Primary" both
// mark a source. Messages go to the "log" entry of the root's file table. Any node of the
// channel's tree may be given; NULL gives 0 or NULL.
#pragma once

struct tnode;

// Compiles every source in order: its "impfile" substituted (`imp_substitute`) and loaded, then
// its "primchan_impfile" loaded; then `imp_trim_start`, `src_mark_primary` (copying main
// channels), "xtalk_ignore", `src_sir_report` and, with more than one source, the ids. 1; 0 after
// an ABORT (a source without "impfile", a substitution error or a failed load; later sources are
// not compiled). A primary that cannot be identified leaves its ABORT in the log and still gives 1.
int imp_sources_compile(tnode *node);
// Applies the substitution list controls/"impfile"/<source name> to the source's impfile list:
// a total replacement of its values ("totalreplace", or "type" with one file), else its file
// names replaced in place. A mismatched file count records an ABORT.
void imp_substitute(tnode *list);
// With controls/"relerr"/"trimimpstart": every response is cut at its settling start (the
// "relerr_start" of its list, or, when "trimimpstart" has a value, the smallest one among all
// lists), re-based in time, its first value kept; every list with a response loses its
// "relerr_start". 1 when "trimimpstart" is present, else 0.
int imp_trim_start(tnode *node);
// Makes sure of a primary source: a lone source gets "Primary"; else the last marked source is
// the primary, or, when none is marked, `src_find_primary` (marked "Primary", with a WARNING).
// Every other source without "primchan_impfile" is reported and, with copy set, given a copy of
// the primary's "impfile" under that name (sharing its response). 1; 0 with an ABORT when no
// primary can be found.
int src_mark_primary(tnode *node, int copy);
// The primary source: a lone source, else the first marked one, else the source whose response
// has the largest absolute area (a later one winning only with a strictly larger area, an area of
// 0 never); NULL when none qualifies.
tnode *src_find_primary(tnode *node);
// Logs the primary's signal to interference ratio over one-UI windows of its pulse and, when
// other sources have responses, the ratios including their crosstalk energy. 1 when logged; 0
// when the primary, its response or a positive bit period ("bitp" of the source, else of the
// root) is missing.
int src_sir_report(tnode *node);
