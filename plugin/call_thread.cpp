// The controller's call thread: one call to the uploader at a time, each
// finished record handed to the current dialog.

#include "plugin/controller.h"

#include "plugin/plugin_strings.h"
#include "plugin/qvx_version.h"

#include "platform/ui/message_queue.h"
#include "platform/win32/sync.h"
#include "platform/win32/text.h"

#include <log4cxx/logger.h>

#include <algorithm>

namespace {

log4cxx::LoggerPtr CallThreadLog()
{
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("Controller.CallThread");
    return logger;
}

// The longest the thread waits before it looks at the queue again.
constexpr DWORD kIdleWaitMs = 50;

// A delayed poll or link request that is not due yet; earliest becomes the
// nearest due tick seen.
bool IsWaiting(const IBaseCalls& record, DWORD now, DWORD& wait)
{
    if (record.kind != CallIsManagerAlive && record.kind != CallGetLastEndpoint &&
        record.kind != CallGetPresentationUrl)
        return false;
    // The cast is valid only after the test above: those three kinds are the ones whose records
    // derive from DelayedCall.
    const auto& delayed = static_cast<const DelayedCall&>(record);
    if (!delayed.delayed || IsTickDue(now, delayed.dueTick))
        return false;
    // wait is a number of milliseconds, not a tick. Unsigned subtraction holds across the wrap:
    // now 0xFFFFFFF0 and dueTick 0x10 give 32. A poll 500 ms ahead leaves the caller's 50 in
    // place.
    wait = std::min(wait, delayed.dueTick - now);
    return true;
}

bool IsKnownKind(PluginCallType kind)
{
    // The enum can hold numbers it does not list, such as 5; these reach the false below. A new
    // kind needs a case here and in RunCall, or its record is dropped.
    switch (kind) {
    case CallIsManagerAlive:
    case CallAuthenticate:
    case CallUseSavedLogin:
    case CallGetUserProfiles:
    case CallUpload:
    case CallGetUserName:
    case CallSignOut:
    case CallGetLastEndpoint:
    case CallGetAvailableClientVersion:
    case CallGetLoginType:
    case CallRestartUploads:
    case CallClearPresentationUrls:
    case CallGetPresentationUrl:
        return true;
    }
    return false;
}

} // namespace

// Append counts a record up and CallThreadProc counts it down by this same test, so the answer for
// a kind must not change in between.
bool KeepsCallThreadAlive(PluginCallType kind)
{
    return kind == CallUpload || kind == CallSignOut || kind == CallRestartUploads || kind == CallClearPresentationUrls;
}

UINT Controller::CallThreadEntry(LPVOID controller)
{
    static_cast<Controller*>(controller)->CallThreadProc();
    return 0;
}

void Controller::StartCallThread()
{
    std::lock_guard threadLock(m_threadLock);
    if (m_threadStarted.load())
        return;
    if (m_thread) { // one that has ended
        // The old thread clears m_threadStarted shortly before it returns, so it may still be
        // running here; its object is kept until it has ended.
        WaitForSingleObject(*m_thread, INFINITE);
        m_thread.reset();
    }
    // Set before the thread can run, because the thread clears the flag itself when it ends.
    m_threadStarted = 1;
    // A framework worker: it runs under this thread's module state, so a
    // module's calls find the module's own texts. Kept, not auto-deleted, to be
    // waited for.
    CWinThread* thread = AfxBeginThread(&Controller::CallThreadEntry, this, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
    if (!thread) {
        LOG4CXX_ERROR(CallThreadLog(), "StartCallThread(): the call thread could not be started.");
        m_threadStarted = 0;
        return;
    }
    // The thread is still suspended, so this is cleared and the pointer stored before it could end
    // and delete its own object.
    thread->m_bAutoDelete = FALSE;
    m_thread.reset(thread);
    thread->ResumeThread();
}

// The thread object is moved out under m_threadLock but waited for without it: a result handler on
// a dialog's thread may queue a record meanwhile, and StartCallThread needs that lock. A second
// call finds no object and returns, so the destructor may follow an explicit stop.
void Controller::StopCallThread()
{
    m_stop = 1;
    SetEvent(m_wake);
    std::unique_ptr<CWinThread> thread;
    {
        std::lock_guard threadLock(m_threadLock);
        thread = std::move(m_thread);
    }
    if (thread)
        WaitForSingleObject(*thread, INFINITE);
}

void Controller::CallThreadProc()
{
    for (;;) {
        std::unique_ptr<IBaseCalls> record;
        DWORD wait = kIdleWaitMs;
        {
            std::lock_guard lock(m_queueLock);
            // Checked under the lock that Append counts under. With a restart, a clearing and a
            // link request queued in that order, m_outstanding goes 2, 1, 0 and the thread ends
            // with the link request unsent.
            if (m_stop.load() && m_outstanding == 0) {
                std::erase_if(m_queue, [](const auto& r) { return r->kind == CallIsManagerAlive; });
                // Cleared while the queue is locked, so that a record appended after this finds
                // the flag at 0 and starts a new thread.
                m_threadStarted = 0;
                return;
            }
            // Records not yet due go to the tail; the first due one runs.
            const DWORD now = GetTickCount();
            // The number of rounds is fixed at the start, so a queue of waiting records is gone
            // through once and keeps its order. With a poll not yet due before a clearing, the
            // poll moves to the tail and the clearing is taken.
            for (std::size_t i = m_queue.size(); i > 0 && !record; --i) {
                std::unique_ptr<IBaseCalls> head = std::move(m_queue.front());
                m_queue.pop_front();
                if (IsWaiting(*head, now, wait))
                    m_queue.push_back(std::move(head));
                else
                    record = std::move(head);
            }
        }
        // A SetEvent made between the unlock and the wait is not lost, since the event stays set
        // until a wait takes it.
        if (!record) {
            // Nothing due: until the earliest due tick, at most 50 ms, or a new record.
            WaitForSingleObject(m_wake, std::max<DWORD>(wait, 1));
            continue;
        }
        const PluginCallType kind = record->kind;
        const bool ran = RunCall(*record);
        // Counted down after the call and not when the record leaves the queue, so IsIdle() stays
        // false while the call runs. This comes before the delivery, and a dropped record is
        // counted down too.
        if (KeepsCallThreadAlive(kind)) {
            std::lock_guard lock(m_queueLock);
            --m_outstanding;
        }
        if (!ran) {
            LOG4CXX_WARN(CallThreadLog(), "CallThreadProc(): dropped a record of unknown kind " << static_cast<int>(kind));
            continue;
        }
        Deliver(std::move(record));
    }
}

// Runs without the queue lock held, so others can queue during a slow call. The casts go by kind
// alone, so a record must be of the struct that belongs to its kind.
bool Controller::RunCall(IBaseCalls& record)
{
    if (!IsKnownKind(record.kind))
        return false;
    switch (record.kind) {
    case CallIsManagerAlive:
        record.result = m_uploadService.IsManagerAlive() ? 1 : 0;
        break;
    case CallAuthenticate: {
        auto& call = static_cast<CallAuthenticateRecord&>(record);
        call.result = m_uploadService.Authenticate(call.userName, call.password, call.email, call.authCode,
                                                   call.displayName, call.replyEmail);
        if (call.result == 0) {
            // A form sign-in sends no e-mail: the uploader's answer gives it.
            std::lock_guard lock(m_queueLock);
            m_email = call.email.IsEmpty() ? call.replyEmail : call.email;
        }
        break;
    }
    case CallUseSavedLogin: {
        auto& call = static_cast<CallUseSavedLoginRecord&>(record);
        call.result = m_uploadService.SetAuthenticationToken(call.userName, call.email, call.authCode);
        std::lock_guard lock(m_queueLock);
        m_email = call.email;
        break;
    }
    case CallGetUserProfiles: {
        auto& call = static_cast<CallGetUserProfilesRecord&>(record);
        if (!call.profiles)
            return false;
        m_uploadService.GetUserProfilesRecordSettings(*call.profiles);
        // One profile leaves nothing to choose. With none, or with two or more, an entry with the
        // id -1 is added, so two profiles give a map of three.
        if (call.profiles->size() != 1)
            (*call.profiles)[PluginString(IDS_UPLOAD_AND_DECIDE_LATER)] = L"-1";
        break;
    }
    case CallUpload: {
        auto& call = static_cast<CallUploadRecord&>(record);
        call.result = m_uploadService.Upload(call.profileId, call.files, call.metadata, call.diagnostics);
        // Stored before m_outstanding goes down and before the delivery, so a result handler can
        // already read it.
        m_lastUploadResult = call.result;
        break;
    }
    case CallGetUserName:
        static_cast<CallGetUserNameRecord&>(record).userName =
            std::make_unique<CString>(m_uploadService.GetUserName());
        break;
    case CallSignOut:
        m_uploadService.ClearAuthenticationToken();
        break;
    case CallGetLastEndpoint:
        static_cast<CallGetLastEndpointRecord&>(record).endpoint = m_uploadService.GetLastEndpoint();
        break;
    case CallGetAvailableClientVersion: {
        auto& call = static_cast<CallGetAvailableClientVersionRecord&>(record);
        call.version = m_uploadService.GetAvailableClientVersion();
        QVXUtl::QVXVersion version;
        version.FromText(Win32::ToUtf8(call.version).c_str());
        AllowAnyTitleCharacters = version.IsGreaterOrEqual(QVXUtl::QVXVersion(4, 3, 7)) ? 1 : 0;
        break;
    }
    case CallGetLoginType: {
        auto& call = static_cast<CallGetLoginTypeRecord&>(record);
        bool browser = false;
        m_uploadService.GetLoginType(browser, call.loginPage, call.landingPage);
        call.formSignIn = browser ? 0 : 1;
        m_browserSignIn = browser ? TRUE : FALSE;
        break;
    }
    case CallRestartUploads:
        m_uploadService.RestartUploads();
        break;
    case CallClearPresentationUrls:
        m_uploadService.ClearPresentationUrls();
        break;
    case CallGetPresentationUrl: {
        auto& call = static_cast<CallGetPresentationUrlRecord&>(record);
        BOOL fromCloud = FALSE;
        m_uploadService.GetPresentationUrl(call.key, call.url, fromCloud, call.errorCode);
        call.fromCloud = fromCloud ? 1 : 0;
        break;
    }
    }
    return true;
}

void Controller::Deliver(std::unique_ptr<IBaseCalls> record)
{
    // Read once, so the test and the send use the same handle. SendMessageW returns after the
    // dialog has handled the record, so the next call does not start until then.
    const HWND dialog = m_currentDialog.load();
    if (dialog && SendMessageW(dialog, WM_PLUGIN_CALL_DONE, reinterpret_cast<WPARAM>(record.get()), 0) != 0) {
        record.release(); // the dialog owns it now
        return;
    }
    LOG4CXX_DEBUG(CallThreadLog(), "Deliver(): no dialog took the result of kind " << static_cast<int>(record->kind));
}
