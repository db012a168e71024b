#pragma once
// New upload-job file names in a queue folder, shared by every program that
// hands jobs to the uploader: "<folder>/<counter>_<seconds since 1970>.xml".
// The counter is one per process, starts at 0 and grows by one per name.

#include "platform/win32/cstring.h"
#include "platform/win32/types.h"

namespace QVXUtl {

// The next job file name in folder; empty when it would not fit in MAX_PATH.
CString MakeNewJobFilePath(const CString& folder);

// Moves a finished file to a new job name in folder without ever replacing a
// file: a name taken meanwhile is skipped for the next counter value. 0 with
// the new path in jobPath, else the error (ERROR_FILENAME_EXCED_RANGE when the
// name would not fit); the file then stays where it was.
DWORD MoveToNewJobFile(const CString& tempPath, const CString& folder, CString& jobPath);

} // namespace QVXUtl
