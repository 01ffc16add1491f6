// Shared libraries loaded by file name and their functions looked up by name: the small layer
// through which the engine binds other AMI model libraries, over the platform's loader (dlopen and
// dlsym here). A library stays loaded until `dll_free`.
#pragma once

// Loads the shared library name. A name beginning with '/' is taken as it is; a relative name is
// resolved against directory (made absolute with `path_join`); without a directory only a bare
// file name (no '/') is accepted, and the loader then looks in the system's library folders,
// never in the current directory. The name's bytes go to the loader unchanged. The third argument
// is ignored. Returns the library's handle, or NULL when it cannot be loaded (or for a relative
// path without directory).
void *dll_load(const char *name, const char *directory, void *unused);
// Address of the function named function in the library, or NULL (also for NULL arguments).
void *dll_symbol(void *handle, const char *function);
// Unloads the library. Returns 1 on success, 0 on failure or for NULL.
int dll_free(void *handle);
