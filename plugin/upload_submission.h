#pragma once
// The upload job of a production: the produced files as job items (each media
// file probed) and the job text the uploader stores in its queue.

#include "plugin/probe_media_file.h"

#include "platform/win32/collections.h"
#include "platform/win32/cstring.h"

#include <ctime>
#include <functional>

struct IPluginHost;

// The recording's metadata for the job, in this order.
struct RecordMetaData {
    CString userName;    // as entered in the sign-in dialog
    CString displayName; // the presenter
    CString email;
    CString title;       // entity-escaped already
    CString description; // entity-escaped already
    CString creationDate;

    // After a sign-in: the answer's display name and e-mail, then the
    // editor's "Title" (as it is), "Description" (invalid name characters
    // removed) and "Record Time" (the creation date, when it reads as a date).
    // A null host leaves title, description and creation date alone.
    void ReadHostMetadata(IPluginHost* host, const CString& displayName, const CString& email);
};

// File types of a job item.
enum : int {
    kRecordFileMedia = 0,
    kRecordFileXml = 1,
    kRecordFileXmp = 12,
};

struct CRecordFileArrayItem {
    CString path;
    int type = kRecordFileMedia;
    short order = 0;
    int duration = 0; // milliseconds, media files only
    int width = 0;
    int height = 0;
};
using CRecordFileArray = CArray<CRecordFileArrayItem>;

using MediaProbe = std::function<bool(const CString& path, int& width, int& height, double& seconds)>;

// One item per produced file, last file first: ".xml" files type 1, ".xmp"
// type 12 (any case), others type 0 and probed; a media file's duration is
// its whole seconds times 1000, 0 with its sizes when the probe fails.
CRecordFileArray BuildRecordFileArray(const CStringArray& files, const MediaProbe& probe = ProbeMediaFile);

// The job text (before its UTF-8 conversion). authCode and tokenUserName are
// the sign-in token's; an empty tokenUserName falls back to the display name.
// The media values (duration, resolution, every file's attributes) come from
// the first type-0 item, 0 without one. Title, description and diagnostics
// go in as they are (escaped by their makers); every other text is escaped.
CString BuildUploadJobText(const CString& authCode, const CString& tokenUserName, const CString& profileId,
                           const CRecordFileArray& files, const RecordMetaData& metadata,
                           const CString& diagnostics, const CString& jobDate);

// The job's date attribute: local time as "%a %b %d %H:%M:%S %Y" in English;
// empty when it cannot be formatted.
CString FormatJobDate(std::time_t when);
inline CString CurrentJobDate() { return FormatJobDate(std::time(nullptr)); }
