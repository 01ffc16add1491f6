// The output-file table of a run: every file a channel may write, registered as an entry of the
// "Files" list of its tree root under a fixed key with its default file name and mode "w", and
// created empty at registration, so that every channel directory holds the whole table whether or
// not the run writes to it. Writers find a file by its key and skip it when it has no file.
//
// A command tree may name a file itself: an entry of its root's "Files" list that already has a
// "name" keeps it, and registration only sets the mode. Such a file is the user's: it is never
// deleted when it cannot be opened. Per-run extra files are noted in the root's "otherfiles",
// which the next run deletes.
#pragma once

struct tnode;

// Registers the table under tree's root (the channel's directory being the current one): the run
// files with the log log_name (`files_setup_default`: the previous run's extra files deleted, the
// log and "__otherfiles.txt" opened); with "no_outputs" in the controls or quiet set the log keeps
// its messages in memory only; with "no_outputs" INFO " 'no_outputs' directive found; will not
// output files" and nothing else is registered; otherwise the first group, then (unless the log
// holds an ABORT by then) the run files, the transmitted-bit files and the second group, all
// opened. Ends with the log banner (`run_version`, `run_banner`, `run_precision`) unless the first
// group found an ABORT. 1; 0 when the run files cannot be set up.
int run_register_files(tnode *tree, const char *log_name, int quiet);
// "rxclks" ("_rx_clks.txt"); with "debug": "wave" ("chan.txt"), unless it holds "nosrc" one
// "__src_<source>" per source ("__src_<source>.txt"), and "imp" ("__imp.txt"); each opened, the
// debug files noted as extra files. 1; 0 for NULL.
int run_register_run_files(tnode *tree);
// With "output_txbits": one "__srcbit_<source>" per source ("__srcbit_<source>.txt"), opened and
// noted. 1; 0 for NULL.
int run_register_txbits(tnode *tree);
// Appends file_name to the root's "otherfiles". 1; 0 for NULL.
int otherfiles_note(tnode *tree, const char *file_name);
// Opens every entry of the root's "Files" except "log" (mode "w" creates or empties it). For each
// that cannot be opened: WARNING " unable to open output file '%s'" in the root's log, and the
// file is deleted when the table itself named it (its default name), so that no stale result of
// an earlier run stays behind; a name the command tree gave is never deleted, nor a directory.
// Returns the number of entries that could not be opened.
int files_open_all(tnode *tree);
