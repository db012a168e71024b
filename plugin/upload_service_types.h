#pragma once
// The file list and metadata of an upload job, and the builder of its text.

#if __has_include("plugin/upload_submission.h")
#include "plugin/upload_submission.h"
#define VORLANE_PLUGIN_HAS_JOB_BUILDER 1
#else
// Until the submission is part of the plug-in: the same types, no builder.
#include "platform/win32/collections.h"
#include "platform/win32/cstring.h"

// The six texts, in this order.
struct RecordMetaData {
    CString userName, displayName, email, title, description, creationDate;
};

struct CRecordFileArrayItem {
    CString path;
    int type = 0; // 0 media, 1 XML, 12 XMP
    short order = 0;
    int duration = 0; // milliseconds
    int width = 0;
    int height = 0;
};
using CRecordFileArray = CArray<CRecordFileArrayItem>;
#define VORLANE_PLUGIN_HAS_JOB_BUILDER 0
#endif
