// Pole/zero files of a receiver's continuous-time equaliser, as the deck front end gets them, and
// their conversion into the pole/residue parameter file (".ace") that the AMI receiver model
// reads. The file holds stages to its end, each a DC gain line, a pole count with a real and an
// imaginary line per pole, and a zero count with the same per zero; lines that are empty, begin
// with '#' or hold only blanks are skipped. Every stage becomes its partial fractions:
//
//   (cte (nfilter 1) (prfilter (0 (npole 2) (pole (0 (r -2) (i 0)) ...) (residue ...) (nk 1)
//                                 (k (0 (r 0) (i 0))))))
//
// The columns grow with the lines actually read: a count in the file only says how many value
// lines a stage claims and never sizes an allocation. Numbers are written "%lg" in the C locale.
// Everything works on the caller's trees and files only, so separate configurations may convert
// from separate threads at once.
#pragma once

struct tnode;

// Converter of the AMI parameter generation for the map entry "rxcte": reads the pole/zero file at
// path, writes its pole/residue tree to "<config>_<base>.ace", <config> being the name of the
// configuration root above map_entry and <base> the last component of path (cut at '/' or '\',
// extension kept), in the first value of "hss2amiconvpath" of the root's "hfg" (else the current
// directory), made absolute. Returns that path as a new string (mem_free). NULL, the value then
// staying unconverted, for a NULL path or map entry, a file that cannot be read or holds no
// stage, a value or result that is not finite (WARNING " Unable to convert '%s'" with the input
// path), or a file that cannot be written (WARNING " Unable to write '%s'" with the output path),
// each in the configuration's log.
char *hss2ami_rxcte(const char *path, tnode *map_entry);

// The stages of the pole/zero file at path as the list "cte" with one child per stage, named "0",
// "1", ..., each holding "dcg" (the gain line's text), "poles" and "zeros" (the texts of the
// value lines in file order, real and imaginary parts alternating). A stage whose lines run out
// keeps what was read. NULL for a NULL path, a file that cannot be read (or is larger than
// kStreamMaxFileBytes) or one without any stage. Release with obj_release.
tnode *hss_read_cte(const char *path);

// The pole/residue tree of an intermediate "cte" tree: "cte"/"nfilter" and one "prfilter" entry
// per stage with "npole", "pole", "residue", "nk" and "k". The residues and direct terms are
// those of the rational function whose numerator has the stage's zeros and whose denominator has
// its poles as roots (an empty product being 1); a single 0 + 0i stands in when there are none.
// Pole j is the root that residue j belongs to. A missing imaginary line counts as 0. NULL for a
// NULL tree, a tree without stages, a value that is not finite or a result that is not finite
// (repeated poles), or exhaustion. Release with obj_release.
tnode *hss_cte_to_poleres(tnode *cte);
