// toCreateDirector: makes a directory path level by level (mode 0755),
// accepting levels that exist already. Used by the live players for their
// cache directories. Any thread; touches only the file system.
#pragma once

// 0 when the whole path exists afterwards; -1 otherwise, with "mkdir failed"
// and the system's error text on standard error. The levels made before a
// failure stay. The whole path is used, whatever its length.
int toCreateDirector(const char* path);
