#pragma once
// The string table entries of the uploader's utility functions.

#define IDS_SIZE_BYTES 10306
#define IDS_SIZE_KB 10307
#define IDS_SIZE_MB 10308
#define IDS_SIZE_GB 10309
#define IDS_SIZE_EXACT_BYTES 10312
#define IDS_INVALID_PATH_CHARS 10327
#define IDS_INVALID_FILE_NAME_CHARS 10328

namespace QVXUtl {
// Adds the entries to the program's string table; later calls do nothing.
void RegisterUtilityStrings();
} // namespace QVXUtl
