// The root tree of a model instance, receiver sub-model or engine run: an ordinary named list
// under which the run's settings, log and file table, extra output files and time statistics hang
// by fixed names, and which every object of the run finds by climbing owner links.
//
//   (top (statistics (ctime ...) (timestats (start <time>) (lasttime <time>)))
//        (options (controls ...) (precision 16 %.16lg (old ...)))
//        (otherfiles ...)
//        (Files (log (name top.log) (mode w) (nofileoutput)) ...))
//
// "options" and "controls" are found ignoring case and created with these exact names. The
// precision digits may come from a command file: they are read as a decimal digit count only and
// the conversion is always built from that integer, so no text of the file ever becomes a printf
// format.
#pragma once

#include <cstdint>

#include "foundation/tree.h"

// Significant digits with which numbers are written into trees when nothing else is set.
constexpr int32_t kDefaultPrecision = 16;
// Largest digit count the precision setting accepts; other values fall back to the default.
constexpr int32_t kMaxPrecision = 99;

// --- roots ---

// New root named name (NULL: "top") that has been through the run-file set-up (files.h) with the
// log path name + ".log", no list of other files, and its log kept in memory only: statistics,
// options/controls, "otherfiles" and "Files" with a "log" entry of mode "w" marked
// "nofileoutput"; no file is created. NULL for an empty name or on exhaustion. Release with
// obj_release.
tnode *tree_new_top(const char *name);
// The topmost owner of node, reached through owner links (node itself when it has none), when
// that is a parameter-tree list; NULL otherwise and for NULL.
tnode *tree_root(void *node);
// options of node's root (found ignoring case), or NULL.
tnode *tree_options(void *node);
// options/controls of node's root (both found ignoring case), or NULL.
tnode *options_controls(void *node);
// Makes sure the root of root has "options" and that it has "controls" (each found ignoring case,
// else created with that name). Returns the options list; NULL when the root is no named list or
// on exhaustion.
tnode *options_ensure(void *root);

// --- precision ---

// The printf conversion for one double with which numbers are written into the trees of node's
// root: "%.<n>lg" for the digit count n held as the first value of root/options/precision (both
// lists found ignoring case, created when missing, "16" appended when precision has no value). A
// first value that is not a decimal count from 1 to kMaxPrecision gives 16 digits. The conversion
// is kept as precision's second value and the result points at it; when the root is no named list
// or the tree cannot grow, the result is a built-in "%.16lg". NULL only for NULL.
const char *precision_format(void *node);
// digits <= 0: `precision_format`. Otherwise the first value of root/options/precision becomes
// digits, the value it replaces moves to precision's child list "old", the cached conversion is
// dropped, and the new conversion is returned. NULL for NULL.
const char *precision_push(void *node, long digits);
// Looks up options/precision directly under node (not its root): when its list "old" holds a
// value, pushes the integer of the FIRST value of "old" (the digits in force before the first
// push; the digits it replaces join "old" like any push); otherwise `precision_format`(node).
const char *precision_pop(void *node);

// --- time statistics ---

// Appends the current date and time text (as ctime writes it, with its line feed) to
// root/statistics/ctime. The first call stores the current time as statistics/timestats/start
// and returns 0; later calls return the seconds since start (since_start != 0) or since the
// previous call (since start when there was none), and store the current time as lasttime.
// 0 for a node without a named root or when the time block cannot be allocated.
double stats_time(void *node, int since_start);
// The first text under root/statistics/ctime (the first `stats_time` call), or NULL.
const char *stats_ctime(void *node);
