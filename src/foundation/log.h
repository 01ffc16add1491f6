// Message reporting. Every operation that has something to say records a message under a log
// with a category: "INFO" for notices, "WARNING" for problems worked around, "ABORT" for failures
// after which the caller must stop (callers poll `log_has_abort`). The log of a run is the "log"
// entry of its root's file table (files.h); messages are recorded in the tree and, unless the
// entry holds "nofileoutput", written to the log file as one line each, "CATEGORY: text", flushed
// after every line:
//
//   (log (name run.log) (mode w) (error (WARNING "v=3") (ABORT ...)))
//
// Reporting is best effort: a missing log, a failed allocation or a file that does not open lose
// the message (result 0) and the caller goes on. All names below a log are compared exactly.
#pragma once

#include "foundation/tree.h"

// --- reporting ---

// Formats the message with printf rules (numbers in the C locale; the buffer is measured, so any
// length fits) and hands it to `msg_record_and_write`. Returns that result; 0 when L or format is
// NULL or the text cannot be made.
int msg_report(tnode *L, const char *category, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
// Records text with `msg_record`; with "nofileoutput" under L returns 1. Otherwise writes the
// category name and ": " (when the text was recorded), the text and a line feed to L's file
// (`file_fp`, opened on first use) and flushes it. Returns 1; 0 without a file or when neither a
// category nor a text was there to write.
int msg_record_and_write(tnode *L, const char *category, const char *text);
// Texts kept in memory per category of a log: a model that reports on every adaptation step
// would otherwise grow its tree without end over a long run. Later texts of a full category are
// still written to the log file, but not kept.
constexpr int32_t kLogMaxKept = 10000;
// Appends a copy of text to L/error/CATEGORY, CATEGORY being category upper-cased (L/error is
// created when missing), unless that list already holds kLogMaxKept texts. Records nothing and
// returns NULL when L/error holds "TERMN". Returns the category list; NULL for a NULL category or
// when the tree cannot grow.
tnode *msg_record(tnode *L, const char *category, const char *text);
// Adds / removes the child "nofileoutput" of L.
void log_set_nofileoutput(tnode *L);
void log_clear_nofileoutput(tnode *L);

// --- error nodes ---

// L/error, or NULL (never created here).
tnode *error_node(tnode *L);
// L/error/ABORT, L/error/TERMN, L/error/category (category as given, not upper-cased), or NULL;
// each creates L/error when missing.
tnode *error_abort_node(tnode *L);
tnode *error_termn_node(tnode *L);
tnode *error_category_node(tnode *L, const char *category);
// Reports every text of every category list under error (or only the list named category,
// exactly, when category is given) again under target with its category. Returns 1; 0 for a NULL
// target.
int error_copy_to(tnode *target, tnode *error, const char *category);
// `error_copy_to`(target, source/error, NULL) when both are given; else 0.
int error_copy_from(tnode *source, tnode *target);

// --- the root's log ---

// 1 when an ABORT has been recorded in the log of node's root (root/Files/log), else 0.
int log_has_abort(void *node);
// The number of ABORT texts the log of node's root keeps in memory (at most kLogMaxKept); 0 when
// there is none. Creates nothing.
int32_t log_abort_count(void *node);
// Unlinks the ABORT texts from the log of node's root and hands them to the caller (NULL when
// there are none), so that an operation run meanwhile sees only the ABORTs it records itself:
// `log_has_abort` reports just those. Return them with `log_abort_put_back` to the same log.
tnode *log_abort_set_aside(void *node);
// Returns ABORT texts set aside to the log of node's root, in front of those recorded since
// (kLogMaxKept kept in all, the earliest first), and takes the list over in every case (released
// when there is no log). Nothing for NULL aside.
void log_abort_put_back(void *node, tnode *aside);
// The INFO / WARNING list of the root's log, or NULL.
tnode *log_info_node(void *node);
tnode *log_warning_node(void *node);
// New string: every text recorded under category (exactly) in the root's log, each followed by a
// line feed; NULL when there is none.
char *log_messages(void *node, const char *category);
// New string: the WARNING texts as `log_messages` gives them and a line feed, then the INFO texts
// likewise; a block without texts is left out; NULL when both are empty.
char *log_warn_info_text(void *node);
