#pragma once
// The uploader's settings record, loaded once at start from Portavo.config.

#include "platform/win32/cstring.h"
#include "platform/win32/types.h"

struct UploaderSettings {
    // The values the uploader runs on when the file cannot be read.
    UploaderSettings();

    CString FlexibleAPI;
    CString XMLAPIVersion;
    CString UploaderVersion;
    bool IgnoreSslCertificateErrors;
    CString QueuedPresentations;
    CString ProcessingPresentations;
    LONG DefaultChunkSize;
    CString TeamId;
    LONG LogLevel;
    CString ComputerName;
    CString ClientId;
    CString LoginSettings;            // the VorlaneLogin element as XML text
    DWORD WorkerThreadWakeupInterval; // milliseconds
    DWORD EndPointRefreshInterval;    // milliseconds
    CString DefaultEndpoint;
    bool HasContactedServerBefore;
};
