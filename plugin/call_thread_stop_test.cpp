// What the call thread still carries out once it is asked to stop.
#include "plugin/controller.h"

#include "platform/mfc/win_app.h"
#include "recorder/upload/upload_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <vector>

namespace {

using RecorderUploadTest::FakeUploaderPipe;
using RecorderUploadTest::ReceivedRequest;
using namespace std::chrono_literals;

// Each case holds the first call at the uploader while more records are queued and the stop is
// asked, then lets it go and compares the requests that still arrived with the expected ones.
TEST(PluginCallThreadStop, TheUploadersBookkeepingQueuedBeforeTheStopIsCarriedOutAndPollsAreDropped)
{
    CWinApp app{L"OvantaPlugin"};
    const struct {
        const char* what;
        std::function<void(Controller&)> queue; // after the held first call
        std::vector<CString> sent;              // after the held first call
    } cases[] = {
        {"restart and clearing of the links",
         [](Controller& c) {
             c.QueueCall(std::make_unique<CallRestartUploadsRecord>());
             c.QueueClearPresentationUrls();
         },
         {L"RestartUploads", L"ClearPresentationUrls"}},
        {"a link request behind the restart",
         [](Controller& c) {
             c.QueueCall(std::make_unique<CallRestartUploadsRecord>());
             // Due at once, but behind the restart: once that has run nothing keeps the thread on,
             // so the link request is not sent.
             c.QueueGetPresentationUrl(FALSE);
         },
         {L"RestartUploads"}},
        {"a poll not yet due before the clearing",
         [](Controller& c) {
             // Due in 500 ms, so the clearing overtakes it and the thread ends without waiting for
             // it.
             c.QueueIsManagerAlive();
             c.QueueClearPresentationUrls();
         },
         {L"ClearPresentationUrls"}},
        {"polls alone", [](Controller& c) { c.QueueGetPresentationUrl(TRUE); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The uploader holds the first call until the stop has been asked.
        std::promise<void> stopAsked;
        // The handler holds a copy of this, which a plain std::future would not allow.
        std::shared_future<void> released = stopAsked.get_future().share();
        FakeUploaderPipe pipe([released](const ReceivedRequest& request) {
            if (request.taskName == L"GetAvailableClientVersion")
                released.wait();
            return FakeUploaderPipe::Reply(L"");
        });
        Controller controller;
        controller.QueueCall(std::make_unique<CallGetAvailableClientVersionRecord>());
        c.queue(controller);
        // StopCallThread() waits for the thread that the uploader is holding, so calling it here
        // would block before stopAsked is set.
        std::thread stopper([&] { controller.StopCallThread(); });
        // Gives the stopper time to set the stop flag; released earlier, the thread could run the
        // queued polls before it sees the stop.
        std::this_thread::sleep_for(20ms);
        stopAsked.set_value();
        stopper.join();
        std::vector<CString> sent;
        for (const ReceivedRequest& request : pipe.Requests())
            if (request.taskName != L"GetAvailableClientVersion")
                sent.push_back(request.taskName);
        EXPECT_EQ(sent, c.sent);
        EXPECT_TRUE(controller.IsIdle());
        EXPECT_FALSE(controller.IsCallThreadStarted());
    }
}

} // namespace
