#pragma once
// The plug-in's controller for one production: the upload service, the call
// thread that runs every call to the uploader one at a time and hands each
// finished record to the open dialog, the sign-in and the saved sign-in.

#include "plugin/call_thread.h"
#include "plugin/upload_service.h"

#include "platform/mfc/win_thread.h"
#include "platform/ui/ui_types.h"
#include "platform/win32/cstring.h"
#include "platform/win32/time.h"
#include "platform/win32/types.h"

#include <atomic>
#include <climits>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

class CCachedLogin;
class CStringArray;
class CWinApp;
class CWnd;

// Set by the client-version call: 1 when the uploader is 4.3.7 or later.
extern std::atomic<int> AllowAnyTitleCharacters;

// "2026-03-02 09:05:03 +0100": the time and the local zone's offset
// ("-0000" in UTC).
CString FormatLocalTimeWithZone(const SYSTEMTIME& time);

// Due ticks compare across the 32-bit wrap of the tick count.
inline bool IsTickDue(DWORD now, DWORD due) { return static_cast<int32_t>(now - due) >= 0; }

class Controller {
public:
    // The application whose profile keeps the saved sign-in: the current
    // one (AfxGetApp) at construction.
    Controller();
    virtual ~Controller();
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;

    // Nonzero when the user is signed in and the plug-in may go on.
    int LoginAndPrepare(CWnd* parent);
    // The profile dialog's result; IDOK when the user pressed Submit.
    int SelectProfile();
    // Builds the file list, the diagnostics and the creation date and queues
    // the upload.
    void SubmitUpload(const CStringArray& files);
    // True when the file could be probed for its picture size and length.
    static bool ProbeMediaFile(const CString& path, int& width, int& height, double& seconds)
    {
        return ::ProbeMediaFile(path, width, height, seconds);
    }

    void StartCallThread();
    // Sets the stop flag and waits for the call thread, which first runs an
    // upload or sign-out already queued.
    void StopCallThread();

    void QueueIsManagerAlive();
    void QueueGetLastEndpoint();
    // A dialog's answer to a poll's result: the next IsManagerAlive, or the
    // next GetLastEndpoint while no endpoint is known; other kinds nothing.
    void QueueNextPoll(const IBaseCalls& result);
    void QueueGetPresentationUrl(int delayed);
    void QueueClearPresentationUrls();
    void QueueAuthenticate(const CString& userName, const CString& password, const CString& email,
                           const CString& authCode, const CString& displayName, const CString& replyEmail);
    void QueueUseSavedLogin(const CString& userName, const CString& email, const CString& authCode,
                            const CString& displayName);
    void QueueUpload(const CString& profileId, const CRecordFileArray& files, const RecordMetaData& metadata,
                     const CString& diagnostics);
    // What the dialogs queue themselves (kinds 4, 7, 8, 13, 14, 15); a
    // sign-out keeps the thread alive until it has run.
    void QueueCall(std::unique_ptr<IBaseCalls> record);

    void SaveLogin(const CCachedLogin& login);
    // True when a saved sign-in of at most 14 days has an auth code; an older
    // one empties the four texts.
    bool LoadSavedLogin(CCachedLogin& login);

    // The e-mail address of the signed-in user; empty before a sign-in.
    CString GetEmail() const;
    HWND GetCurrentDialog() const { return m_currentDialog.load(); }
    void SetCurrentDialog(HWND dialog) { m_currentDialog.store(dialog); }
    BOOL IsBrowserSignIn() const { return m_browserSignIn.load(); }
    // No call that outlasts the stop (KeepsCallThreadAlive) is outstanding.
    bool IsIdle() const;
    bool IsCallThreadStarted() const { return m_threadStarted.load() != 0; }
    // The result of the last upload the call thread ran (0: the uploader took
    // the job); kNoUploadResult before one.
    static constexpr int kNoUploadResult = INT_MIN;
    int LastUploadResult() const { return m_lastUploadResult.load(); }

    std::map<CString, CString>& Profiles() { return m_profiles; }
    RecordMetaData& MetaData() { return *m_metadata; }
    CString& ProfileId() { return m_profileId; }
    CString& LoginUrl() { return m_loginUrl; }
    YarbekUploaderCommunicator::PluginUploadService& Service() { return m_uploadService; }

    // Re-entrant: a dialog may hold it while result handlers on its thread queue.
    std::recursive_mutex& QueueLock() const { return m_queueLock; }

    // The records waiting, first to last (for tests and diagnostics).
    std::deque<PluginCallType> QueuedKinds() const;

private:
    void Append(std::unique_ptr<IBaseCalls> record);
    void AppendDelayed(std::unique_ptr<DelayedCall> record, DWORD delay);
    // With the queue lock held.
    void DropDuplicateAlivePolls();
    void CallThreadProc();
    static UINT CallThreadEntry(LPVOID controller);
    // Runs the record's call; false for a kind the thread does not know.
    bool RunCall(IBaseCalls& record);
    void Deliver(std::unique_ptr<IBaseCalls> record);

    CString m_loginUrl;
    YarbekUploaderCommunicator::PluginUploadService m_uploadService;
    CWinApp* m_app;
    std::deque<std::unique_ptr<IBaseCalls>> m_queue;
    mutable std::recursive_mutex m_queueLock;
    // Wakes the call thread: a record was queued or a stop was asked.
    HANDLE m_wake;
    std::atomic<HWND> m_currentDialog{nullptr};
    std::atomic<int> m_threadStarted{0};
    std::atomic<int> m_stop{0};
    // Calls that outlast the stop (KeepsCallThreadAlive) queued and not yet
    // run (idle at 0); guarded by m_queueLock. A count, so that a second one queued keeps the thread on.
    int m_outstanding = 0;
    std::mutex m_threadLock; // guards m_thread
    std::unique_ptr<CWinThread> m_thread;
    std::map<CString, CString> m_profiles;
    std::unique_ptr<RecordMetaData> m_metadata;
    CString m_profileId;
    std::atomic<BOOL> m_browserSignIn{FALSE};
    std::atomic<int> m_lastUploadResult{kNoUploadResult};
    CString m_email; // guarded by m_queueLock
};
