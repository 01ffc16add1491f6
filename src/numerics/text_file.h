// Whole texts written to named files, as the table writers of the numerical core do.
#pragma once

// Opens path with mode ("w", "a", ...), writes text and closes the file. 1 when the whole text
// was written and the file closed cleanly; 0 for a NULL argument, a file that does not open or a
// failed write.
int text_file_write(const char *path, const char *mode, const char *text);
