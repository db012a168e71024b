#pragma once
// The hand-off of a presentation to the uploader: one upload-job file in the
// uploader's queue folder. The job holds the presenter's authCode.

#include "platform/win32/cstring.h"

#include <ctime>
#include <string>

class CPresentation;
class CCachedLogin;

// 0 once the job is in the queue folder under a new "<n>_<seconds>.xml"
// name; -1 when the presentation lists no files or a missing one, when the
// queue folder is unknown (after an error box) or the file cannot be
// written. The job is written under a name the uploader does not list, owner
// only (with read and write for the uploader's account when that is another),
// flushed, and then moved to its name without replacing any file.
int WritePresentationJob(const CPresentation& presentation, const CCachedLogin& presenter);

// Read and write on the one file (no inheritance) for the uploader service's
// account; nothing, and true, when the uploader runs under the recorder's own
// account or the account is not known here. False when the entry cannot be
// added.
bool GrantUploader(const CString& path);

// The job's date: "%a %b %d %H:%M:%S %Y" of the local time, always in English.
std::string FormatJobDate(time_t time);
