#pragma once
// What a media file holds (streams and their lengths, picture size, frame
// rate, codec, audio format, display matrix), probed once per file version
// and kept in a process-wide cache. A program installs GetMediaFileInfo as
// the provider of the foundation's media-file queries at start.

#include "foundation/presentation/media_file_info.h"
#include "platform/win32/collections.h"
#include "platform/win32/cstring.h"
#include "platform/win32/guid.h"
#include "platform/win32/types.h"

// One stream found in a file: its major type and length in seconds.
struct MEDIASTREAMLENGTH {
    GUID majorType{};
    double length = 0;
};

// One probe result.
struct tagMEDIASTORE {
    CArray<MEDIASTREAMLENGTH> streams;
    CString path;
    int width = 0;
    int height = 0;
    double frameRate = 0;
    int bitsPerPixel = 0;
    DWORD codec = 0;        // a FourCC
    int rate = 0;           // a bit rate, or the AVI video rate numerator
    int streamCount = 0;
    int channels = 0;
    int bitsPerSample = 0;
    int samplesPerSecond = 0;
    LONGLONG modificationTime = 0; // nanoseconds since 1970, when probed
    int matrix[9] = {};     // the MP4 track matrix; zero for other files
};
using MEDIASTORE = tagMEDIASTORE;

// S_OK with the query's set outputs written; E_FAIL, outputs untouched, when
// path is not a regular file or its probe fails. E_POINTER for no query.
HRESULT GetMediaFileInfo(MediaFileQuery* query, CString path);

// Fills record from the file, choosing the probe by the extension: the box
// reader for ".mov", ".mp4" and ".m4a", AVIFile for ".avi", else the media
// detector. E_FAIL when the file is not a regular file or cannot be read.
HRESULT ProbeMediaFile(tagMEDIASTORE* record, CString path);
