// The deck front end's configuration: the tree in which command decks are processed, the built-in
// configuration, the placement of a deck into it, the front end's entry points and argument
// list, and its log and output files.
//
// A configuration is a parameter tree whose root holds the default deck variables ("params", the
// outermost "$" scope), the known command words ("commands"), the AMI parameter map
// ("ami2hssmap"), the transmitter decks ("sources"), "Options" ("precision", "controls"), and,
// once processed, the script lists, stored commands and conversion results. A deck node is the
// root (a receiver deck) or a child of "sources" (a transmitter deck); its parameters hang under
// it as "hfg".
//
// Files (root/Files, all mode "w"): "hsstarvik" hsstarvik.lsp, "hssout" hsscfgout.lsp (the whole
// configuration after processing), "hssui" hssui.lsp, "hssami" hssami.lsp, and the log: the base
// name of the first argument with ".log", else "hss.log" kept in memory only.
//
// Thread rule: processing changes the process's current directory while scripts run (see
// hss_exec.h); run one front end at a time per process. The built-in configuration is a constant.
#pragma once

struct tnode;

// --- configurations ---

// The configuration of a deck: a copy of deck with override (may be NULL) merged in, loaded into
// the configuration that its "cmdcfg" names (else the built-in one), placed as "hfg" under the
// root (receiver; the root takes name when given) or under sources/<name> (transmitter set),
// processed (`hss_process`); a noted configuration error is reported afterwards as ABORT
// "\nhss: aborting error \n         '%s'\n". The caller releases the tree; NULL for a NULL deck.
tnode *hss_config_build(tnode *deck, tnode *override, const char *name, int transmitter);
// The configuration file's tree; when path is NULL or the file cannot be read, the built-in
// configuration, and for a path " gethss: Unable to load comand cofiguration from file '%s' using
// build in configuration" appended to *error (a text freed with `mem_free`, or NULL; error may be
// NULL). NULL only on exhaustion.
tnode *gethss(const char *path, char **error);
// The built-in configuration as a new tree.
tnode *hss_builtin_config();
// Merges source into target: a named list into target's child of that name (ignoring case),
// recursively, else appended as a copy; a string appended unless target already holds it among
// its values (ignoring case); any other value appended as a copy. Nothing for NULL.
void hss_merge(tnode *target, tnode *source);
// `hss_config_build` on decks given as text (override text may be NULL): the one-line text of the
// resulting "ui" tree when no ABORT was recorded (NULL when there is none), else NULL with the
// one-line text of the ABORT list in *error (may be NULL). NULL also when a text does not parse.
char *hss_config_from_text(const char *deck_text, const char *override_text, const char *name,
                           int transmitter, char **error);
// `hss_config_build` for the deck read from file, named by the deck's own name; NULL when the file
// cannot be read.
tnode *hss_config_from_file(const char *path, int transmitter);

// --- runs ---

// The configuration of a front-end run from its arguments: with exactly two the second is the
// deck file; otherwise "-c", "-txhfg", "-rxhfg" take the following argument as the deck file (the
// last wins) and "-i" the following as a script to run; other arguments are skipped. "-txhfg" /
// "-rxhfg" build the configuration of a transmitter / receiver deck; else the file is read as the
// whole configuration. The log is set up with the arguments. NULL with fewer than two arguments,
// for an option without its argument, or when the file cannot be read.
tnode *hss_args_to_config(int argc, const char *const *argv);
// `hss_args_to_config`, `hss_process_all`, `hss_write_outputs`: the configuration, or NULL as
// `hss_args_to_config`. The caller releases it and tests its log for an ABORT.
tnode *hss_main(int argc, const char *const *argv);
// The same without writing the output files.
tnode *hss_run(int argc, const char *const *argv);
// Log set-up in memory, `hss_process_all`, `hss_write_outputs`. 1 (0 for NULL).
int hss_process(tnode *config);
// The log and front-end files of the configuration: the arguments appended to "ArgcArgv", the log
// named after "argcargv" (kept in memory without it or with in_memory set), the front-end files
// declared, "version" defaulted to "0.1", the log header written. 1 unless an ABORT is recorded.
int hss_log_setup(tnode *config, int argc, const char *const *argv, int in_memory);
// Converts the results (`hss_convert`) and writes the configuration to "hssout" and the "ui",
// "amiins" and "tarvik" trees (those that exist) to their files. 1 (0 for NULL).
int hss_write_outputs(tnode *config);
// New list "cktsmod" of the template-circuit files marked "modified" in the "ckts" lists of node's
// deck and of its sources; NULL when there are none.
tnode *hss_changed_circuits(tnode *node);

// --- deck nodes ---

// The deck node of node: the first node climbing from node whose owner is named "sources"
// (exactly), or the topmost one. NULL for NULL.
tnode *hss_deck_node(tnode *node);
// The deck node's parameters: its child "hfg" (exactly), or NULL.
tnode *hss_deck_params(tnode *node);
