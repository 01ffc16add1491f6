// The channel simulation engine's entry and run driver. The entry takes an argument vector whose
// last element names the command file, reads it as the top channel's tree, merges the global
// controls, runs the channel tree once (or, for a statistical run with "stat" "hybrid", as the
// three passes of run_hybrid.h), closes its output files and releases the tree. Every run and
// sub-run starts with the run set-up: it enters the channel's directory, records the arguments,
// names the log, registers the output files and writes the log banner.
//
// The engine runs on the caller's thread and starts none. The current directory is process-wide:
// the engine changes it for each channel and brings it back before any of these returns. A
// "precision" above 6 raises the process-wide number format for the rest of the process.
#pragma once

struct tnode;

// The engine entry: args[count - 1] names the command file (read relative to the current
// directory; its absolute directory becomes the root's "__CmdFileDir"); every argument goes under
// "ArgcArgv". Returns the result of `run_hybrid`, 0 with fewer than two arguments and for a command
// file that cannot be read (without a log).
int chan_run_main(int count, const char *const *args);
// Merges the parameter file named by the controls' "global_controls_file" into the controls: each
// top-level entry of the file is added when no control of its name exists, and replaces the
// existing one when the "global_controls_file" entry or the file's entry holds "override" (which
// the control does not take over). A new tree, a copy of the "global_controls_file" entry followed
// by a copy of every entry merged, the caller's; NULL when there is no such entry or the file
// cannot be read.
tnode *chan_global_controls(tnode *tree);
// One pass over the channel tree: `run_setup`, the loading of the sub-channels (quiet as given),
// INFO heading in the tree's log when a heading is given, then, when loading succeeded, the
// simulation steps with write_outputs. Their result; 0 when loading failed or for NULL.
int run_channel(tnode *tree, int count, const char *const *args, int quiet, int write_outputs,
                const char *heading);
// The run set-up of one channel: with a "FilePath" control that directory is created (with its
// missing parents) and entered for the set-up; the arguments are appended to "ArgcArgv"; the log
// is named after the first argument (its file name up to the first '.', then ".log"), or
// "test.log" for a quiet run without arguments; the output files are registered. The current
// directory is back where it was. 1 unless the log holds an ABORT; a "FilePath" that cannot be
// made or entered leaves no file elsewhere: the log is opened where the set-up started, with ABORT
// " channel '%s': unable to change directory '%s'", and the result is 0. 0 for NULL.
int run_setup(tnode *tree, int count, const char *const *args, int quiet);
// `run_setup`, then the simulation steps with write_outputs when it succeeded; their result, else
// 0.
int chan_setup(tnode *tree, int count, const char *const *args, int quiet, int write_outputs);
// The root's "version" (created when missing) gets the engine's version when it has no value.
void run_version(tnode *tree);
// The log banner: the first argument and INFO "Command = '%s'\n" with every argument, the local
// time, INFO "**** version = %s *****\n".
void run_banner(tnode *tree);
// A root precision above 6 raises the process-wide number format to that many digits and the
// root's precision to it (the previous values kept under "old"), with INFO "****Setting precision
// to '%ld' digits****"; otherwise nothing changes.
void run_precision(tnode *tree);
