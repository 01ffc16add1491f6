// Paths, directories and commands: a leading '~' expanded from the environment ("home", then
// "HOME"), paths split into directory, base name and extension, joined into absolute paths, made
// absolute; directory trees created and entered; the current directory; file existence and
// removal; shell commands (also inside a given directory); a command line cut into an argument
// vector.
//
// On this platform the separator is always '/', and a path is absolute exactly when it begins
// with '/' (after '~' expansion): a ':' or a '\' in a path or in the current directory is an
// ordinary character. A Windows build takes '\' as a separator as well, uses '\' when the current
// directory holds a drive or a backslash, and counts a ':' as marking an absolute path.
//
// Every path returned is a new string that the caller frees with `mem_free`; NULL arguments give
// NULL or 0.
#pragma once

// --- text of paths ---

// Copy of path with a leading '~' replaced by the home directory as it stands ("~/x" gives the
// home directory followed by "/x"); unchanged when neither "home" nor "HOME" is set.
char *path_expand_home(const char *path);
// The last component of path (components are cut at separators; empty ones vanish), or NULL when
// there is none. With dir_out, a path of two or more components also gives every component but
// the last, each followed by the separator ("/usr/lib/x" gives "x" and "usr/lib/"); else *dir_out
// is NULL.
char *path_base_name(const char *path, char **dir_out);
// Absolute path of name inside directory: the directory ('~' expanded), a separator unless it
// ends with one, the name; with the current directory in front when that is not absolute. Only
// name or only directory: a copy of it. NULL when both are NULL or the expanded directory is
// empty.
char *path_join(const char *name, const char *directory);
// On a backslash system turns every '/' of path into '\' in place and returns 1; else 0.
int path_to_native(char *path);
// 1 when the current directory is a drive or backslash path (Windows builds only); else 0.
int path_cwd_is_windows();
// New one-character string: the separator used when paths are built.
char *path_separator();
// 1 when path, after '~' expansion, is absolute; else 0.
int path_is_absolute(const char *path);
// path with '~' expanded; joined to the current directory when it is not absolute.
char *path_make_absolute(const char *path);
// The current directory, or NULL when it cannot be read.
char *path_getcwd();
// Splits path scanning from its end: the text after the first '.' of the last component up to
// the next '.' is the extension ("a/b.tar.gz" gives "tar"), the text before the last separator
// the directory (without the separator), and the rest of the last component the base name ("dir/"
// gives the directory "dir" and the base "dir"). Each output is optional and receives a new
// string, or NULL for an empty part. Returns 1, 0 for NULL.
int path_split(const char *path, char **dir_out, char **base_out, char **ext_out);

// --- directories ---

// Creates the directory path ('~' expanded) and every missing parent; the current directory stays
// where it was. Returns 1 when the last component was created by this call, else 0 (also when it
// already existed).
int path_make_dir(const char *path);
// Enters the directory path ('~' expanded) one component at a time, from the file-system root for
// an absolute path. Returns 1 when every step succeeded; 0 at the first that fails, the current
// directory staying where the walk ended.
int path_ensure_dir(const char *path);
// Climbs with ".." until the current directory stops changing. Returns 1.
int path_chdir_root();

// --- files ---

// 1 when the status of the file at path can be read, else 0.
int file_exists(const char *path);
// Removes the file at path. Returns 1 when it was removed, else 0.
int file_remove(const char *path);

// --- commands ---

// Runs command through the shell ("/bin/sh -c"). Running it is the job, so every caller that
// splices outside text (a path, a parameter value) into the command must quote it for the shell
// first. Returns the command's exit status; -1 when it could not be run or did not exit; 0 for
// NULL.
int run_command(const char *command);
// `run_command` inside directory (NULL: where the process is), coming back to the current
// directory afterwards. The command's result, or -1 when the directory cannot be entered.
int run_command_in(const char *command, const char *directory);
// Cuts a copy of text into tokens at blanks, tabs, carriage returns and line feeds, a '"'-quoted
// run staying in its token with its quotes, and calls fn with the token count and an array of
// exactly that many tokens (followed by a NULL). Returns fn's result; -1 for NULL text or fn, or
// when memory runs out.
int cmdline_split_call(const char *text, int (*fn)(int count, char **args));
