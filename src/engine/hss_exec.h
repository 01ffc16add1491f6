// Deck processing and command execution of the deck front end. A deck's parameters ("hfg" under
// its deck node) are evaluated, give the scripts to run ("hsscmd"), extra known words
// ("commandsplus") and extra command lines ("xtracmds"), and the scripts run. A script is a text
// file of commands, each a word optionally followed by bracketed, comma-separated arguments:
//
//   baud[6.25]
//   rxcte[1,
//         2]        # a bracket group runs over line ends; "#" comments to the end of the line
//   sub/run[a.s4p]  # a word that is no command names a script: sub/run.hss, run inside sub
//
// A known word stores its evaluated arguments as a list named by the word in the "params" of the
// outermost script node (a child of the deck's "hsscmd" list), replacing an earlier one; the
// conversion reads them back with `hss_cmd_value`. Any other word is read as the script file
// "<word>.hss" (never run as a program), nested under the script that names it, with the current
// directory changed into its directory while it runs; a script that runs itself again is
// refused. Every failure is an ABORT in the configuration's log and stops the processing.
//
// Thread rule: scripts change the process's current directory while they run and every command
// brings it back; run one deck processing at a time per process.
#pragma once

#include <cstdint>

struct stream;
struct tnode;

// Deepest nesting of scripts run from one another.
constexpr int32_t kHssMaxScriptDepth = 64;

// `hss_process_deck` on the configuration root, then on every value of its "sources" list,
// stopping as soon as the log holds an ABORT. 1, or 0 when an ABORT stopped it (or for NULL).
int hss_process_all(tnode *config);
// Processes one deck node: its parameters evaluated, the script list made, extra known words and
// extra command lines added, the script list run (twice with the control "twopass_eval"). The
// result of the last run; 0 when nothing ran or an ABORT was recorded.
int hss_process_deck(tnode *deck);
// Every string value anywhere in the deck parameters (named lists included) replaced by the
// one-line text of its value (`hss_eval_arg`, the parameters being the scope). 1; 0 with ABORT
// "Unable to substitute for hfg command '%s' error '%s'" at the first value that fails.
int hss_eval_params(tnode *params);
// Runs every string value of an "hsscmd" list with `hss_exec`, after clearing the "visited" marks
// below it; scripts get the nearest "xtracmds" lines appended. 1 when every command succeeded.
int hss_run_cmds(tnode *hsscmd);
// Executes one command text in context (a script node or the "hsscmd" list); extra (may be NULL)
// is appended to a script read here. 1, or 0 after an ABORT. The current directory is the same
// afterwards; when it cannot be restored, ABORT " unable to change directory '%s'" and 0.
int hss_exec(tnode *context, const char *text, const char *extra);
// The stored form of one evaluated argument of word (value stays the caller's): with "valpath"
// holding a directory for the word (the argument a string and not absolute), that directory, "/"
// and the argument; a word the deck parameters name keeps the value; a number keeps it; a text
// without a line feed whose last component has an extension becomes directory, "/" and the text
// unless it is absolute. A new node owned by the caller; NULL for NULL.
tnode *hss_arg_value(tnode *context, const char *word, tnode *value, const char *directory);
// The next command text of a script as a new string (freed with `mem_free`), or NULL at the end.
// Blanks, tabs and line ends separate; "#" skips to the end of its line; a "[" group runs to its
// matching "]" over line ends and nested brackets.
char *hss_next_token(stream *s);
// The stored command word (name ignoring case) of the deck's first script run, else of the
// configuration root's; NULL when absent.
tnode *hss_cmd_value(tnode *deck, const char *word);
// Adds the deck's extra known words to the root's "commandsplus": the words of the file named by
// "hssxtracmds" and the names of the parameters' named lists. 1; 0 with ABORT " Unable to open
// file  '%s'" when that file cannot be read.
int hss_commandsplus(tnode *deck);
// Adds the deck's extra command lines to its "xtracmds" (baud, txpow, vtt, vtr, one per named
// parameter list). 1; 0 with an ABORT when the "hssxtracmds" file cannot be read.
int hss_deck_xtracmds(tnode *deck);
