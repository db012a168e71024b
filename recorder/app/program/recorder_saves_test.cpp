// The real VorlaneRecorder on a slow disk: an automation call whose save
// takes seconds answers with the save done, and its frame answers messages
// and other automation calls while the save is under way.

#include "recorder/app/program/recorder_process_test_support.h"

#include "recorder/app/automation/ovanta_recorder_automation.h"

#include "platform/com/activation.h"
#include "platform/com/apartment.h"
#include "platform/com/comptr.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/window.h"
#include "testing/powerpoint_host_fixture.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

using namespace RecorderProcessTest;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Used as the delay written for each save and as the yardstick afterwards: the call must take at
// least 3000 ms, and no answer may take half of that, 1500 ms.
constexpr int kSlowSaveMs = 3000;

// A save of file is under way: its temporary file stands beside it.
bool Saving(const fs::path& file)
{
    // For Config.xml the prefix is ".Config.xml.", so ".Config.xml.7.tmp" counts as a save under
    // way and Config.xml itself does not.
    const std::string prefix = "." + file.filename().string() + ".";
    std::error_code error;
    // With an error code passed in, a folder that cannot be opened gives no entries instead of
    // throwing, and the answer is then false.
    for (const fs::directory_entry& entry : fs::directory_iterator(file.parent_path(), error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0 && name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0)
            return true;
    }
    return false;
}

// Each test talks to a recorder that was registered by a run of the program and then activated as
// a local server, so its calls cross a process boundary.
class RecorderSaves : public testing::Test {
protected:
    void SetUp() override
    {
        // The variable is set before the recorder is run or activated; the file it names is
        // written only by the test, just before the call that is to be slow.
        slowSaves = Vorlane::Testing::CurrentRoot() / "slow-saves";
        ::setenv("VORLANE_SLOW_SAVES", slowSaves.c_str(), 1);
        ASSERT_EQ(RunRecorder({"/Regserver"}), 0);
        // The test thread and the calling thread both join the multithreaded apartment, which is
        // why one interface pointer can be used from both without marshalling.
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_OvantaRecorder, nullptr, CLSCTX_LOCAL_SERVER, IID_IOvantaRecorder,
                                   reinterpret_cast<void**>(&recorder)),
                  S_OK);
    }
    void TearDown() override
    {
        // The reference goes before the wait for the server processes, because a recorder that a
        // client still holds has no reason to close.
        recorder.Release();
        // Signal 0 only asks whether the process still exists; one that outlasts the 20 seconds is
        // killed, so that it cannot reach into the next test.
        for (pid_t pid : Vorlane::Testing::ComServerProcesses(Vorlane::Testing::CurrentRoot()))
            if (::kill(pid, 0) == 0 && !Vorlane::Testing::ProcessEndsWithin(pid, 20000))
                ::kill(pid, SIGKILL);
        CoUninitialize();
        ::unsetenv("VORLANE_SLOW_SAVES");
    }

    fs::path slowSaves;
    CComPtr<IOvantaRecorder> recorder;
};

TEST_F(RecorderSaves, TheFrameAnswersWhileAnAutomationCallsSaveIsSlow)
{
    HWND frame = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (frame = FindFrame()) != nullptr; }));
    const fs::path config = RecorderFilesFolder() / "Config.xml";
    struct Case {
        const char* name;
        std::function<HRESULT(IOvantaRecorder*)> call;
        const char* saved;   // in Config.xml after the call
    };
    // The hotkey arguments 1, 1, 0 and 20 come back in the saved text as ctrl true, shift true,
    // alt false and charIndex 20.
    const Case cases[] = {
        {"SetSystemAudioEnabled", [](IOvantaRecorder* r) { return r->SetSystemAudioEnabled(0); },
         "<systemAudio enabled=\"false\""},
        {"RegisterHotkey", [](IOvantaRecorder* r) { return r->RegisterHotkey(hkStop, 1, 1, 0, 20); },
         "<StopHotkey ctrl=\"true\" shift=\"true\" alt=\"false\" charIndex=\"20\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The text must be missing beforehand, or finding it afterwards would prove nothing about
        // this call.
        ASSERT_EQ(Vorlane::Testing::ReadFile(config).find(c.saved), std::string::npos);
        Vorlane::Testing::WriteFile(slowSaves, std::to_string(kSlowSaveMs));

        // A first answer, before the call.
        DWORD_PTR ignored = 0;
        ASSERT_NE(SendMessageTimeout(frame, WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, 10000, &ignored), 0);
        std::atomic<bool> returned{false};
        HRESULT result = E_UNEXPECTED;
        const auto start = Clock::now();
        // The call blocks until its save is done, so it runs on a thread of its own while this one
        // measures the answers.
        std::thread call([&] {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            result = c.call(recorder);
            returned = true;
            CoUninitialize();
        });
        std::vector<Clock::duration> answers;
        while (!returned) {
            // Sampled before the message is sent: an answer that begins during the save still
            // counts when the save ends meanwhile.
            const bool saving = Saving(config);
            const auto sent = Clock::now();
            DWORD_PTR length = 0;
            // The 10 second limit is well above the save's 3 seconds, so a frame that waits for
            // the save shows up as a slow answer and not as a missing one.
            const LRESULT ok = SendMessageTimeout(frame, WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, 10000, &length);
            const auto took = Clock::now() - sent;
            // Failures leave the loop and not the function, since destroying a thread that was not
            // joined ends the whole process.
            if (ok == 0 || length == 0) {
                ADD_FAILURE() << "the frame did not answer with its title's length";
                break;
            }
            // An automation client's call meanwhile.
            const auto asked = Clock::now();
            OvantaRecorderState state{};
            const HRESULT stateResult = recorder->GetRecorderState(&state);
            const auto stateTook = Clock::now() - asked;
            if (stateResult != S_OK) {
                ADD_FAILURE() << "GetRecorderState during the save: " << stateResult;
                break;
            }
            // Counted when sent while the save was under way.
            if (!saving)
                continue;
            answers.push_back(took);
            answers.push_back(stateTook);
        }
        call.join();
        const auto callTook = Clock::now() - start;
        fs::remove(slowSaves);

        EXPECT_EQ(result, S_OK);
        EXPECT_GE(callTook, milliseconds(kSlowSaveMs)) << "the call answered once its save was done";
        // The frame answers as it does without a save: nineteen in twenty
        // within 100 ms (a loaded machine stalls the odd one with no save
        // at all), and none waits for the save.
        ASSERT_GT(answers.size(), 0u) << "answers while the save was under way";
        std::sort(answers.begin(), answers.end());
        // With 40 answers the index is 38, the 39th smallest; with a single one it is 0, so it
        // stays inside the vector.
        const Clock::duration typical = answers[answers.size() * 19 / 20];
        EXPECT_LT(typical, milliseconds(100)) << "the 95th percentile of " << answers.size() << " answers";
        EXPECT_LT(answers.back(), milliseconds(kSlowSaveMs / 2)) << "the slowest answer during the save";
        EXPECT_NE(Vorlane::Testing::ReadFile(config).find(c.saved), std::string::npos)
            << Vorlane::Testing::ReadFile(config);
    }
}

} // namespace
