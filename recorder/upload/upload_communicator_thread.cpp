/*
 * Keeps a list of actions that one worker takes from the front and passes to the communicator.
 * Queue appends under the lock and sets the wake event; Run sleeps until that event or the stop
 * event is set, and RunQueue works the list off. A node stays listed while its call runs outside
 * the lock, so a cancel or the destructor can withdraw it, and its result is then dropped.
 */
#include "recorder/upload/upload_communicator_thread.h"

#include "recorder/upload/pipe_cancel.h"

#include "platform/win32/errors.h"
#include "platform/win32/handle.h"
#include "platform/win32/sync.h"
#include "platform/win32/thread.h"

#include <log4cxx/logger.h>

#include <atomic>
#include <cstdint>
#include <list>

namespace {

log4cxx::LoggerPtr UploadCommunicatorThreadLog()
{
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("CUploadCommunicatorThread");
    return logger;
}

constexpr DWORD kContactPauseMs = 200;
constexpr DWORD kJoinTimeoutMs = 2000;

} // namespace

// Everything the worker touches; shared with it, so that a worker that does
// not end in time can be left running safely.
struct CUploadCommunicatorThread::State {
    // The id finds a node again after its call, when the list may have changed.
    struct Node {
        std::uint64_t id = 0;
        tagACTION action;
    };

    // The stop event is manual-reset and stays set for everything that tests it. The wake event is
    // auto-reset, so one wait uses it up.
    explicit State(IUploaderCommunicator* c)
        : communicator(c),
          stopEvent(CreateEvent(nullptr, TRUE, FALSE, nullptr)),
          wakeEvent(CreateEvent(nullptr, FALSE, FALSE, nullptr))
    {
    }
    ~State()
    {
        CloseHandle(stopEvent);
        CloseHandle(wakeEvent);
    }

    bool IsStopping() const { return WaitForSingleObject(stopEvent, 0) == WAIT_OBJECT_0; }
    void Run();
    void RunQueue();
    bool RunAction(int action);

    IUploaderCommunicator* communicator;
    CCriticalSection lock;      // recursive: callbacks may queue
    std::list<Node> queue;      // guarded by lock
    std::uint64_t nextId = 1;   // guarded by lock
    HANDLE stopEvent;
    HANDLE wakeEvent;
    // Atomic because the worker writes it while other threads read it without the lock. It counts
    // as valid until a check says otherwise.
    std::atomic<bool> authCodeValid{true};
};

void CUploadCommunicatorThread::State::Run()
{
    // A stop ends the worker's pipe call and its wait for the pipe lock.
    SetUploaderPipeCancelEvent(stopEvent);
    // The stop event comes first because the wait reports the lowest signalled index, so a stop
    // wins over a wake.
    const HANDLE events[2] = {stopEvent, wakeEvent};
    for (;;) {
        RunQueue();
        // An action queued after RunQueue found the list empty leaves the wake event set, so this
        // wait returns at once and nothing is lost. Any result but a wake ends the worker.
        if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0 + 1)
            break;
    }
    SetUploaderPipeCancelEvent(nullptr);
}

void CUploadCommunicatorThread::State::RunQueue()
{
    while (!IsStopping()) {
        Node current;
        {
            CAutoLock guard(lock);
            if (queue.empty())
                return;
            current = queue.front();
        }

        // Runs without the lock, so other threads can queue and cancel during a slow call.
        const bool result = RunAction(current.action.action);

        {
            CAutoLock guard(lock);
            // Only the node that ran, and only while it is still queued: a
            // cancel or the destructor may have removed it meanwhile.
            for (auto it = queue.begin(); it != queue.end(); ++it) {
                if (it->id != current.id)
                    continue;
                queue.erase(it);
                // An unanswered wait goes to the back under a new id. With a wait as 1 and a
                // restart as 2, a false answer leaves 2, then 3, so the restart gets its turn.
                if (current.action.action == kActionWaitForServerContact && !result) {
                    current.id = nextId++;
                    queue.push_back(current);
                } else if (current.action.callback) {
                    // As the lock is held, another thread that cancels either removes the node
                    // first or waits until this callback has returned.
                    current.action.callback(current.action.context, result);
                }
                // The erased iterator must not be advanced, so the loop has to end here.
                break;
            }
        }
    }
}

bool CUploadCommunicatorThread::State::RunAction(int action)
{
    switch (action) {
    case kActionCheckAuthCode:
        // Without a session the flag keeps its last value. The true returned below means that the
        // action ran, not that the code is valid.
        if (communicator->HasSession())
            authCodeValid = communicator->HasValidAuthCode();
        return true;
    case kActionRestartUploads:
        return communicator->RestartUploads();
    case kActionWaitForServerContact: {
        const bool contacted = communicator->HasContactedServerBefore();
        // Pausing on the stop event instead of sleeping lets a shutdown cut the 200 ms short.
        if (!contacted)
            WaitForSingleObject(stopEvent, kContactPauseMs);
        return contacted;
    }
    case kActionGetUserProfiles:
        return communicator->GetUserProfilesRecordSettings();
    case kActionRefreshEndpoints:
        communicator->RefreshEndpoints();
        return true;
    default:
        return false;
    }
}

CUploadCommunicatorThread::CUploadCommunicatorThread(IUploaderCommunicator* communicator)
    : m_state(std::make_shared<State>(communicator))
{
    // The lambda copies this pointer, so the state lives on if the worker outlasts the object.
    std::shared_ptr<State> state = m_state;
    HANDLE thread = Win32::StartThread([state]() -> DWORD {
        state->Run();
        return 0;
    });
    if (!thread) {
        LOG4CXX_ERROR(UploadCommunicatorThreadLog(), "CUploadCommunicatorThread(): the worker could not be started, error "
                                    << GetLastError());
        return;
    }
    m_thread = thread;
}

CUploadCommunicatorThread::~CUploadCommunicatorThread()
{
    if (m_thread) {
        {
            // Emptied before the stop is signalled, so the action now running no longer finds its
            // node and reports nothing.
            CAutoLock guard(m_state->lock);
            m_state->queue.clear();
        }
        SetEvent(m_state->stopEvent);
        if (WaitForSingleObject(m_thread, kJoinTimeoutMs) != WAIT_OBJECT_0)
            LOG4CXX_ERROR(UploadCommunicatorThreadLog(), "~CUploadCommunicatorThread(): the worker did not stop; it is left running");
        CloseHandle(m_thread);
    }
}

void CUploadCommunicatorThread::Queue(int action, UploadActionCallback callback, void* context)
{
    CAutoLock guard(m_state->lock);
    State::Node node;
    node.id = m_state->nextId++;
    node.action.action = action;
    node.action.callback = callback;
    node.action.context = context;
    m_state->queue.push_back(node);
    SetEvent(m_state->wakeEvent);
}

void CUploadCommunicatorThread::QueueCheckAuthCode()
{
    Queue(kActionCheckAuthCode, nullptr, nullptr);
}

bool CUploadCommunicatorThread::IsAuthCodeValid()
{
    return m_state->authCodeValid;
}

void CUploadCommunicatorThread::QueueRefreshEndpoints()
{
    Queue(kActionRefreshEndpoints, nullptr, nullptr);
}

void CUploadCommunicatorThread::QueueHasContactedServerBefore(UploadActionCallback callback, void* context)
{
    Queue(kActionWaitForServerContact, callback, context);
}

void CUploadCommunicatorThread::CancelHasContactedServerBefore()
{
    CAutoLock guard(m_state->lock);
    m_state->queue.remove_if([](const State::Node& node) { return node.action.action == kActionWaitForServerContact; });
}

void CUploadCommunicatorThread::QueueRestartUploads()
{
    Queue(kActionRestartUploads, nullptr, nullptr);
}

// Bypasses the queue: the caller blocks until the communicator returns.
int CUploadCommunicatorThread::SubmitPresentation(const CPresentation& presentation, const CCachedLogin& presenter)
{
    return m_state->communicator->SubmitPresentation(presentation, presenter);
}

void CUploadCommunicatorThread::QueueGetUserProfiles(UploadActionCallback callback, void* context)
{
    Queue(kActionGetUserProfiles, callback, context);
}
