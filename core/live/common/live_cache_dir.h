// The cache directory of one live player. Several facades (and the players
// they replace) may be given the same directory, so each player works in a
// subdirectory of its own under it: it empties and removes only that one,
// never the directory it was given. Any thread; touches only the file system.
#pragma once

#include <string>

// Makes the given directory path (toCreateDirector) and a fresh, private
// subdirectory in it; returns that subdirectory with a trailing '/', or an
// empty text when either cannot be made (or the given text is empty).
std::string CreateLiveCacheDir(const std::string& strBaseDir);

// Removes a directory made by CreateLiveCacheDir with everything in it
// (links are removed, never followed). "" and "/" are refused.
int RemoveLiveCacheDir(const std::string& strDir);
