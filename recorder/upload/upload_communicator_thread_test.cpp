/*
 * Drives the real worker thread against a fake communicator that logs the calls it receives. Gate
 * holds the worker inside a call so that a test can queue or cancel at a known moment, and Results
 * collects what the callbacks report. Tests wait on condition variables for expected events and
 * use short sleeps only to show that something does not happen. The objects the worker uses are
 * declared before the thread object, so they outlive it.
 */
#include "recorder/upload/upload_communicator_thread.h"

#include "recorder/upload/cached_login.h"
#include "recorder/upload/pipe_cancel.h"

#include "foundation/presentation/presentation.h"
#include "platform/win32/sync.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <dirent.h>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Records the calls the worker makes; each answer can be scripted.
class FakeCommunicator : public IUploaderCommunicator {
public:
    // Runs on the worker for each contact query, so a test sets it before queueing the wait.
    std::function<bool()> contacted = [] { return true; };
    std::function<void()> refresh = [] {};
    bool restartResult = true;
    bool profilesResult = true;
    bool session = false;
    bool validAuthCode = false;
    int submitResult = -1;

    // Returns a copy made under the mutex, since the worker may be adding calls at the same time.
    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    // Waits until count calls were made.
    bool WaitForCalls(std::size_t count, std::chrono::milliseconds timeout = 5000ms)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Returns at once if enough calls were already made, and false if the timeout passes
        // first. More calls than asked for also count.
        return m_changed.wait_for(lock, timeout, [&] { return m_calls.size() >= count; });
    }

    bool SetEndpoint(CString, bool) override { return Record("SetEndpoint"), true; }
    bool SetIgnoreSslErrors(bool) override { return true; }
    // The comma operator logs the call first and then yields the scripted answer.
    bool RestartUploads() override { return Record("RestartUploads"), restartResult; }
    void RefreshEndpoints() override
    {
        Record("RefreshEndpoints");
        refresh();
    }
    bool ShouldIgnoreSslErrors() override { return false; }
    int Authenticate(const CString&, const CString&, CString&, CString&, int&) override { return -1; }
    void SetSession(const CString&, const CString&, const CString&, const CString&) override {}
    int SubmitPresentationAs(const CPresentation&, const CCachedLogin&) override { return submitResult; }
    int SubmitPresentation(const CPresentation&, const CCachedLogin&) override
    {
        return Record("SubmitPresentation"), submitResult;
    }
    bool GetPresentationUrl(CString, CString&, bool&) override { return false; }
    void ClearPresentationUrls() override {}
    CString GetSessionUserName() override { return CString(); }
    bool GetLoginType(bool&, CString&, CString&) override { return false; }
    bool IsManagerAlive() override { return false; }
    bool IsEndpointAvailable() override { return false; }
    bool IsUploaderAlive() override { return false; }
    void ClearSession() override {}
    CString GetLastEndpoint() override { return CString(); }
    CString GetTeamId() override { return CString(); }
    CString GetSessionAuthCode() override { return CString(); }
    bool HasValidAuthCode() override { return Record("HasValidAuthCode"), validAuthCode; }
    CString GetUploaderVersion() override { return CString(); }
    CString GetManagerVersion() override { return CString(); }
    bool HasSession() override { return Record("HasSession"), session; }
    bool IsDefaultEndpointSslCertificateValid() override { return false; }
    bool GetUpdateActionForClient(bool&, CString&) override { return false; }
    CString GetAvailableClientVersion() override { return CString(); }
    bool HasContactedServerBefore() override
    {
        // Logged before the scripted function runs, so WaitForCalls can see a call that is still
        // blocked inside it. Record has released the mutex by then.
        Record("HasContactedServerBefore");
        return contacted();
    }
    bool HasUploadingPresentations() override { return false; }
    void DelUploadingAndProcessingPresentations() override {}
    bool GetUserProfilesRecordSettings() override { return Record("GetUserProfilesRecordSettings"), profilesResult; }
    void GetCachedUserProfilesRecordSettings(CArray<CProfileCacheData>&, CArray<FolderCacheData>&) override {}

private:
    void Record(const char* call)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(call);
        m_changed.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_calls;
};

// Holds a worker inside a call until released.
class Gate {
public:
    // Announces that the worker has arrived, then blocks it until Open. The flags are never reset,
    // so once the gate is open later calls pass straight through.
    void Wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_entered = true;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_open; });
    }
    // On return the worker is inside the gated call and its node is still at the front of the
    // queue.
    void WaitUntilEntered()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_entered; });
    }
    void Open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_entered = false;
    bool m_open = false;
};

// Collects callback results.
struct Results {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<bool> values;

    // Static so that it fits UploadActionCallback; the context pointer carries the Results object.
    // It runs on the worker under the queue lock and does nothing but record.
    static void Callback(void* context, bool result)
    {
        auto* self = static_cast<Results*>(context);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->values.push_back(result);
        self->changed.notify_all();
    }
    bool WaitFor(std::size_t count, std::chrono::milliseconds timeout = 5000ms)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return values.size() >= count; });
    }
    std::vector<bool> Values()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return values;
    }
};

// Counts the entries of /proc/self/task, which has one per thread, and skips names that start with
// a dot. The entries ".", "..", "101" and "102" give 2. If the directory cannot be opened the
// result is 0.
int ThreadCount()
{
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(dir))
            count += entry->d_name[0] != '.';
        ::closedir(dir);
    }
    return count;
}

} // namespace

// Runs the same three actions with a fetch that succeeds and one that fails, to show that the
// callback receives the communicator's own answer.
TEST(UploadCommunicatorThread, RunsActionsInOrderAndReportsTheFetch)
{
    for (const bool fetched : {true, false}) {
        FakeCommunicator communicator;
        communicator.profilesResult = fetched;
        Results results;
        {
            Gate gate;
            // The first action cannot finish before the gate opens, so all three are queued by the
            // time the second one starts.
            communicator.refresh = [&] { gate.Wait(); };
            CUploadCommunicatorThread thread(&communicator);
            thread.QueueRefreshEndpoints();
            thread.QueueRestartUploads();
            thread.QueueGetUserProfiles(&Results::Callback, &results);
            gate.Open();
            // The fetch was queued last, so its callback shows that the two actions before it have
            // run.
            ASSERT_TRUE(results.WaitFor(1));
        }
        EXPECT_EQ(communicator.Calls(),
                  (std::vector<std::string>{"RefreshEndpoints", "RestartUploads", "GetUserProfilesRecordSettings"}));
        EXPECT_EQ(results.Values(), std::vector<bool>{fetched});
    }
}

TEST(UploadCommunicatorThread, AWaitForTheServerLetsLaterActionsRunBetweenItsTurns)
{
    FakeCommunicator communicator;
    // Atomic because the test thread and the worker both use them while the worker is running.
    std::atomic<int> answers{0};
    std::atomic<bool> contacted{false};
    communicator.contacted = [&] {
        ++answers;
        return contacted.load();
    };
    Results results;
    CUploadCommunicatorThread thread(&communicator);
    thread.QueueHasContactedServerBefore(&Results::Callback, &results);
    thread.QueueRestartUploads();
    // The false answer is followed by a 200 ms pause, which leaves time to queue the restart. The
    // wait then goes behind it, giving wait, restart, wait.
    ASSERT_TRUE(communicator.WaitForCalls(3));
    const auto calls = communicator.Calls();
    EXPECT_EQ(calls[0], "HasContactedServerBefore");
    EXPECT_EQ(calls[1], "RestartUploads");
    EXPECT_EQ(calls[2], "HasContactedServerBefore");
    EXPECT_TRUE(results.Values().empty()) << "no callback while the answer is false";

    contacted = true;
    ASSERT_TRUE(results.WaitFor(1));
    EXPECT_EQ(results.Values(), std::vector<bool>{true});
    const int asked = answers;
    // 300 ms is longer than the 200 ms pause between queries, so a wait that was queued again
    // would raise the count.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(answers, asked) << "a completed wait is not queued again";
}

TEST(UploadCommunicatorThread, CancelRemovesQueuedWaitsOnly)
{
    FakeCommunicator communicator;
    Gate gate;
    bool first = true;
    communicator.refresh = [&] {
        // Yields true for the first refresh only; the second one must not stop at the gate.
        if (std::exchange(first, false))
            gate.Wait();
    };
    Results results;
    CUploadCommunicatorThread thread(&communicator);
    thread.QueueRefreshEndpoints();
    // With the worker held in the first refresh, everything queued next stays untouched until the
    // cancel has run.
    gate.WaitUntilEntered();
    thread.QueueHasContactedServerBefore(&Results::Callback, &results);
    thread.QueueHasContactedServerBefore(&Results::Callback, &results);
    thread.QueueRefreshEndpoints();
    thread.CancelHasContactedServerBefore();
    gate.Open();
    // The second refresh was queued behind both waits, so a wait that the cancel missed would show
    // up before it in the log.
    ASSERT_TRUE(communicator.WaitForCalls(2));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(communicator.Calls(), (std::vector<std::string>{"RefreshEndpoints", "RefreshEndpoints"}));
    EXPECT_TRUE(results.Values().empty());
}

// Cancels a wait while its query is in progress. The node is gone when the query returns false, so
// RunQueue finds no matching id and neither queues it again nor calls back.
TEST(UploadCommunicatorThread, ACancelledRunningWaitIsNeitherRequeuedNorReported)
{
    FakeCommunicator communicator;
    Gate gate;
    communicator.contacted = [&] {
        gate.Wait();
        return false;
    };
    // Separate collectors tell a callback of the cancelled wait from that of the fetch.
    Results waits;
    Results fetches;
    CUploadCommunicatorThread thread(&communicator);
    thread.QueueHasContactedServerBefore(&Results::Callback, &waits);
    gate.WaitUntilEntered();
    thread.QueueGetUserProfiles(&Results::Callback, &fetches);
    thread.CancelHasContactedServerBefore();
    gate.Open();
    // The fetch queued behind it is still run and reported, once.
    ASSERT_TRUE(fetches.WaitFor(1));
    // A wait that was queued again would stand behind the fetch and be asked next; this gives it
    // time to appear.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(communicator.Calls(),
              (std::vector<std::string>{"HasContactedServerBefore", "GetUserProfilesRecordSettings"}));
    EXPECT_TRUE(waits.Values().empty());
    EXPECT_EQ(fetches.Values(), std::vector<bool>{true});
}

TEST(UploadCommunicatorThread, CheckAuthCodeNeedsASession)
{
    FakeCommunicator communicator;
    communicator.validAuthCode = false;
    Results done;
    CUploadCommunicatorThread thread(&communicator);
    EXPECT_TRUE(thread.IsAuthCodeValid());

    thread.QueueCheckAuthCode();
    // Serves as a marker: actions run in order, so once the fetch reports, the check before it has
    // finished and the flag is settled.
    thread.QueueGetUserProfiles(&Results::Callback, &done);
    ASSERT_TRUE(done.WaitFor(1));
    EXPECT_TRUE(thread.IsAuthCodeValid());
    // HasValidAuthCode is missing from the log: with no session the code is not checked, and the
    // flag stays at its initial true.
    EXPECT_EQ(communicator.Calls(), (std::vector<std::string>{"HasSession", "GetUserProfilesRecordSettings"}));

    communicator.session = true;
    thread.QueueCheckAuthCode();
    thread.QueueGetUserProfiles(&Results::Callback, &done);
    // Results accumulate, so the second fetch is awaited as a total of two.
    ASSERT_TRUE(done.WaitFor(2));
    EXPECT_FALSE(thread.IsAuthCodeValid());
}

TEST(UploadCommunicatorThread, ACallbackMayQueueMoreWork)
{
    FakeCommunicator communicator;
    Results second;
    struct Context {
        CUploadCommunicatorThread* thread;
        Results* second;
    };
    CUploadCommunicatorThread thread(&communicator);
    Context context{&thread, &second};
    thread.QueueGetUserProfiles(
        [](void* raw, bool) {
            auto* c = static_cast<Context*>(raw);
            // Queues from inside a callback, where the worker already holds the queue lock. This
            // works only because that lock is recursive; otherwise the worker would block on
            // itself.
            c->thread->QueueGetUserProfiles(&Results::Callback, c->second);
        },
        &context);
    // The second result can come only after the first callback has returned, so context is no
    // longer needed when the test ends.
    ASSERT_TRUE(second.WaitFor(1));
}

TEST(UploadCommunicatorThread, SubmissionIsTheCommunicatorsOwnOnTheCallersThread)
{
    FakeCommunicator communicator;
    CUploadCommunicatorThread thread(&communicator);
    for (const int result : {0, -1}) {
        communicator.submitResult = result;
        // The call is synchronous, so there is nothing to wait for and the result is returned
        // unchanged.
        EXPECT_EQ(thread.SubmitPresentation(CPresentation(), CCachedLogin()), result);
    }
}

TEST(UploadCommunicatorThread, DestructionEndsAHungCallAndDropsTheQueue)
{
    // Taken before the worker exists, so a return to this number at the end shows that the worker
    // is gone.
    const int threadsBefore = ThreadCount();
    FakeCommunicator communicator;
    // A call that only the worker's cancel event ends, as a pipe call to a
    // silent uploader does.
    communicator.contacted = [] {
        // Run registers the stop event as the worker's cancel event, so the destructor's SetEvent
        // is what ends this wait.
        WaitForSingleObject(GetUploaderPipeCancelEvent(), INFINITE);
        return false;
    };
    Results results;
    auto started = std::chrono::steady_clock::now();
    {
        CUploadCommunicatorThread thread(&communicator);
        thread.QueueHasContactedServerBefore(&Results::Callback, &results);
        thread.QueueRestartUploads();
        // Makes sure the worker is already in the hanging call when the destructor runs.
        ASSERT_TRUE(communicator.WaitForCalls(1));
        started = std::chrono::steady_clock::now();
    }
    // The limit is below the 2000 ms join timeout, so a destructor that merely gave up waiting
    // would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    // RestartUploads was still queued and must be dropped, not run, on the way out.
    EXPECT_EQ(communicator.Calls(), std::vector<std::string>{"HasContactedServerBefore"});
    EXPECT_TRUE(results.Values().empty());
    // Polls for up to 100 times 10 ms, about a second, as the thread's entry may disappear a
    // little later than the destructor returns.
    for (int i = 0; i < 100 && ThreadCount() > threadsBefore; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(ThreadCount(), threadsBefore);
}
