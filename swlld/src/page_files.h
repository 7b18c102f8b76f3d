// The driver's page files in its temporary folder: unique names, creation and reopening without links.
#pragma once

#include <cstdio>
#include <string>

// "<folder><stem>_<YYYYMMDDhhmmss><random 0-998, three digits>-<counter, three digits><tail>"
// from the local time; folder ends with its slash.
std::string timeStampedFileName(const std::string& folder, const char* stem, int counter, const char* tail);

// Creates the file at path for this process alone (no existing name is
// opened and no link followed; mode 0600), open for reading and writing.
// Null on failure; errno is EEXIST when the name is taken.
FILE* createNewFile(const std::string& path);

// Creates a new page file at name or, while the name is taken, at a fresh
// time-stamped name of the same parts (20 tries at most); name is left at
// the name used. Null when no file could be made.
FILE* createPageFile(std::string& name, const std::string& folder, const char* stem, int counter, const char* tail);

// Opens an existing file for reading without following a link; null on failure.
FILE* openNoFollow(const std::string& path);
