#pragma once
// The call records of the controller's call thread and the messages that
// carry them to the plug-in's dialogs.

#include "plugin/upload_submission.h"

#include "platform/win32/cstring.h"
#include "platform/win32/types.h"

#include <map>
#include <memory>

// The call thread to the current dialog, with SendMessageW: wParam the
// finished IBaseCalls record, lParam 0. A receiver that returns nonzero owns
// the record and deletes it; when the send returns 0 (no such window, or the
// dialog did not take it) the call thread deletes it.
inline constexpr UINT WM_PLUGIN_CALL_DONE = 0x8015;
// The preparing dialog to itself once the login type is known; 0, 0.
inline constexpr UINT WM_PLUGIN_CLOSE_PREPARING = 0x8016;
// The profile dialog to itself with the user name text; 0.
inline constexpr UINT WM_PLUGIN_SHOW_ACCOUNT = 0x8018;

enum PluginCallType : int {
    CallIsManagerAlive = 1,
    CallAuthenticate = 2,
    CallUseSavedLogin = 3,
    CallGetUserProfiles = 4,
    CallUpload = 6,
    CallGetUserName = 7,
    CallSignOut = 8,
    CallGetLastEndpoint = 10,
    CallGetAvailableClientVersion = 13,
    CallGetLoginType = 14,
    CallRestartUploads = 15,
    CallClearPresentationUrls = 16,
    CallGetPresentationUrl = 17,
};

// Calls that are still carried out once the call thread is asked to stop:
// the hand-off, the sign-out, and the restart of the uploads and the
// clearing of the links that the results dialog queues as it closes.
bool KeepsCallThreadAlive(PluginCallType kind);

// One call record: its result and kind, then the kind's own fields.
struct IBaseCalls {
    explicit IBaseCalls(PluginCallType callKind) : kind(callKind) {}
    virtual ~IBaseCalls() = default;
    IBaseCalls(const IBaseCalls&) = delete;
    IBaseCalls& operator=(const IBaseCalls&) = delete;

    int result = 0;
    PluginCallType kind;
};

// Kinds 1, 10 and 17 may wait for a due tick.
struct DelayedCall : IBaseCalls {
    using IBaseCalls::IBaseCalls;
    BOOL delayed = FALSE;
    DWORD dueTick = 0;
};

template <PluginCallType Kind>
struct PlainCall : IBaseCalls {
    PlainCall() : IBaseCalls(Kind) {}
};

// result: 1 when the uploader answered "Alive", else 0.
struct CallIsManagerAliveRecord : DelayedCall {
    CallIsManagerAliveRecord() : DelayedCall(CallIsManagerAlive) {}
};

// result: 0 signed in, else the uploader's error code or -1.
struct CallAuthenticateRecord : IBaseCalls {
    CallAuthenticateRecord() : IBaseCalls(CallAuthenticate) {}
    CString userName, password, email;
    CString authCode, displayName, replyEmail;
};

struct CallUseSavedLoginRecord : IBaseCalls {
    CallUseSavedLoginRecord() : IBaseCalls(CallUseSavedLogin) {}
    CString userName, email, authCode, displayName;
};

// Fills the controller's map, which outlives the record.
struct CallGetUserProfilesRecord : IBaseCalls {
    explicit CallGetUserProfilesRecord(std::map<CString, CString>* map) : IBaseCalls(CallGetUserProfiles), profiles(map)
    {
    }
    std::map<CString, CString>* profiles;
};

// result: what the uploader made of the job (0 taken, -1 not).
struct CallUploadRecord : IBaseCalls {
    CallUploadRecord() : IBaseCalls(CallUpload) {}
    CString profileId;
    CRecordFileArray files;
    RecordMetaData metadata;
    CString diagnostics;
};

// The token's user name; the record owns it until a receiver takes it.
struct CallGetUserNameRecord : IBaseCalls {
    CallGetUserNameRecord() : IBaseCalls(CallGetUserName) {}
    std::unique_ptr<CString> userName;
};

using CallSignOutRecord = PlainCall<CallSignOut>;
using CallRestartUploadsRecord = PlainCall<CallRestartUploads>;
using CallClearPresentationUrlsRecord = PlainCall<CallClearPresentationUrls>;

struct CallGetLastEndpointRecord : DelayedCall {
    CallGetLastEndpointRecord() : DelayedCall(CallGetLastEndpoint) {}
    CString endpoint;
};

struct CallGetAvailableClientVersionRecord : IBaseCalls {
    CallGetAvailableClientVersionRecord() : IBaseCalls(CallGetAvailableClientVersion) {}
    CString version;
};

// formSignIn: 1 when the browser sign-in is not enabled.
struct CallGetLoginTypeRecord : IBaseCalls {
    CallGetLoginTypeRecord() : IBaseCalls(CallGetLoginType) {}
    int formSignIn = 0;
    CString loginPage, landingPage;
};

struct CallGetPresentationUrlRecord : DelayedCall {
    CallGetPresentationUrlRecord() : DelayedCall(CallGetPresentationUrl) {}
    CString key; // the metadata's creation date
    CString url;
    BYTE fromCloud = 0;
    int errorCode = 0;
};
