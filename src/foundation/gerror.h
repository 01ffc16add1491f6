// The process-wide message table, for code that has no root tree to report to (the matrix layer
// when an allocation fails inside a decomposition or a conversion). Messages are filed by level,
// by the name of the reporting function and by the second in which they were reported:
//
//   (gerror (ABORT (_tlmx_lufac (1718000000 " Unable to allocate memory" ...)))
//           (process_table (<object> name (log <FILE>)) ...))
//
// The table is made on first use and lives until `gerror_release` finds no registration left, or
// until the process ends; its messages accumulate across model instances. Names are compared
// exactly.
//
// Hosts drive separate instances from separate threads, and all of them report here: every
// operation below takes one process-wide lock while it makes, changes or searches the table, so
// reports, registrations and releases may run from any number of threads at once. The nodes that
// the readers return point into the table and are read without the lock: read them while no
// other thread reports, registers or releases.
#pragma once

#include <cstdio>

#include "foundation/tree.h"

// The address of the process-wide table pointer, after making the table when there is none (the
// pointer stays NULL when it cannot be made). Reading through it is a read without the lock.
tnode **gerror_table();
// The table itself (made when there is none), or NULL on exhaustion.
tnode *gerror_get();
// Appends the formatted message (printf rules, C-locale numbers, measured buffer) to
// gerror/level/source/<current second>. Returns 1; 0 when source or level is NULL or empty, or
// the table, a list or the text cannot be made; 1 without recording for a NULL format.
int gerror_add(const char *source, const char *level, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
// gerror/level, or NULL (also when there is no table; none is made).
tnode *gerror_level(const char *level);
// gerror/ABORT, or NULL.
tnode *gerror_abort();
// Appends a registration to gerror/process_table: the object (not owned), the name when given,
// and a list "log" holding the file (not owned) when given. Returns 1; 0 for a NULL object or
// when the table cannot be made.
int gerror_register(void *object, const char *name, FILE *file);
// With an object, removes its registration first. Then, when no registration is left, releases
// the whole table (the next use makes a new one). Registered objects and files are not released.
void gerror_release(void *object);

// The negation-mark test of the expression compiler: accepts no text, so it always answers 0.
int is_negation_mark(const char *text);
// Visits every list of tree and wraps the values that `is_negation_mark` accepts; since it accepts
// none, every tree stays as it is. Returns tree.
tnode *tree_wrap_negations(tnode *tree);
