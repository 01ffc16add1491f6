// The file table of a root and the run files. A run names its files once, as entries of
// root/Files, and opens each only when something is written to it; releasing the root closes
// every file and deletes those marked for deletion. An entry is a list named by the entry's name:
//
//   (log (name top.log) (mode w (remove)) (fp <handle>))
//
// "name" holds the path, "mode" the fopen mode (default "r") and, with a child list "remove", the
// wish to delete the file when its handle is released; "fp" holds the handle record once an open
// was tried. Child names of an entry are compared exactly; `files_entry` finds an entry ignoring
// case, `files_find` exactly.
//
// The run-file set-up also deletes the extra files the previous run listed in its file list
// ("__otherfiles.txt"). That list is outside input, so only relative paths without a ".."
// component that name regular files inside the current (run) directory are deleted; every other
// listed path is skipped and reported as a WARNING in the root's log, its control characters
// written as \n, \r, \t or \xHH (and a backslash as \\) so that no name can forge a log line.
#pragma once

#include <cstdio>

#include "foundation/tree.h"

// Handle record of an entry, owned by its "fp" user-data atom (destructor `file_fp_free`).
struct file_fp_record {
  FILE *file;         // the open file; NULL while closed
  char *delete_path;  // owned; removed at release; NULL unless the entry was marked "remove" when
                      // it was opened
};

// --- entries ---

// node is the table ("Files", exactly) or a list that holds it (its "Files" child is created when
// missing). Gets or adds the entry name and sets it with `file_set`(entry, path, mode or "r",
// remove). Returns the entry; NULL when node, name or path is NULL, name is empty or the table
// cannot grow.
tnode *file_declare(tnode *node, const char *name, const char *path, const char *mode, int remove);
// First declaration (no "name" yet): "name" := path, "mode" := mode. Later ones change only the
// mode (when given); the first path stays. remove != 0 adds "remove" under "mode". Returns 1, 0
// for a NULL entry.
int file_set(tnode *entry, const char *path, const char *mode, int remove);
// The entry name under node when node is the table ("Files" exactly), else under node/Files;
// exact. NULL when there is none.
tnode *files_find(tnode *node, const char *name);
// root/Files/name of node's root, the name compared ignoring case; NULL without table or entry.
tnode *files_entry(void *node, const char *name);
// The path / mode of an entry (first string value of "name" / "mode"), or NULL.
const char *file_name(tnode *entry);
const char *file_mode(tnode *entry);
// The entry's FILE, opened on first use with its mode ("r" is stored when it has none); with
// "remove" set the path is remembered for deletion. NULL when the entry has no path or the open
// fails (a later call tries again).
FILE *file_fp(tnode *entry);
// The entry's FILE when it is open, else NULL; never opens.
FILE *file_fp_if_open(tnode *entry);
// `file_fp_if_open`, else `file_fp`, of `files_entry`(node, name); NULL without such an entry.
FILE *files_fp(void *node, const char *name);
// Writes text as it is (no line feed added) to `file_fp`(entry). Returns 1; 0 for a NULL text, an
// entry whose mode begins with "r", no file or a failed write.
int file_write_text(tnode *entry, const char *text);
// Closes the entry's FILE; the handle record and its delete path stay (the file is not deleted).
void file_entry_close(tnode *entry);
// `file_entry_close` on every entry of a list named "Files" (exactly); nothing for other nodes.
void files_close_all(tnode *table);
// Closes the entry and sets its mode; the next `file_fp` opens it with that mode. Returns 1, 0 for
// a NULL entry.
int file_reopen_mode(tnode *entry, const char *mode);
// Releases the entry's handle (closing the file and deleting it when it was marked "remove") and
// declares the entry afresh with `file_set`: the path defaults to the current one (with derive
// set, path is the text inserted before the current path's extension) and the mode to the
// current one; the old "name", "mode" and "remove" go. Returns 1; 0 for a NULL entry, for path
// and mode both NULL, or when a derived path cannot be built (nothing is changed then).
int file_redeclare(tnode *entry, const char *path, int derive, const char *mode, int remove);
// New string: path's directory and base name, then text, then "." and the extension when there is
// one ("out/eye.txt" with "_2" gives "out/eye_2.txt"). NULL when the path has no base name.
char *path_insert_before_ext(const char *path, const char *text);
// Destructor of a handle record: closes the FILE when open, removes the delete path's file when
// set, frees the record.
void file_fp_free(void *record);

// --- run files ---

// On node's root, in this order: `stats_time`(root, 1); `otherfiles_delete_previous`(root,
// otherfiles_path); `options_ensure`; "otherfiles" and "Files"; the entry "log" declared with
// log_path and mode "w" and opened at once unless in_memory is set; with otherfiles_path the entry
// "__otherfiles" declared with mode "w" and opened (emptying the old list); with in_memory the log
// marked "nofileoutput". Returns 1; 0 when the root is no named list or the tree cannot grow.
int files_setup(void *node, const char *log_path, const char *otherfiles_path, int in_memory);
// `files_setup`(node, log_path, "__otherfiles.txt", 0).
int files_setup_default(void *node, const char *log_path);
// `stats_time`, `options_ensure`, "Files" and the entry "log" (mode "w") opened at once; no
// deletion and no list of other files. Returns 1, 0 as `files_setup`.
int files_setup_log(void *node, const char *log_path);
// Appends path to root/otherfiles, or to root/otherfiles/group when group is given. Returns the
// list it went to; NULL when the root is no named list or path is NULL.
tnode *otherfiles_add(void *node, const char *group, const char *path);
// Unless options/controls holds "donotdelotherfiles" (a value or a list, any case), reads the
// first list of the file at list_path and deletes the files it names as `tree_remove_files` does,
// reporting skipped paths in the root's log. Returns 1 when a list was read and processed, 0 for a
// NULL path, an unreadable file or when deletion is switched off.
int otherfiles_delete_previous(void *root, const char *list_path);
// For every value of tree: a string is the path of a file to delete, a list is processed the same
// way (its name is no path). Only relative paths without ".." that name regular files inside the
// current directory are removed; the others are skipped and reported as WARNING in the log of
// tree's root when it has one. Returns the number of files removed.
int tree_remove_files(tnode *tree);
