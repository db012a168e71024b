/*
 * Tests the recovery at three depths. The first tests call RepairTocFile and the progress callback
 * directly; the RecoverySteps tests then run whole sets against a fake engine table that notes its
 * calls, which shows the order of the steps and what is skipped after a failure. The last test has
 * a child process make a real recording, kills it and recovers its files, comparing the result
 * with the frame numbers that the child sent through a pipe. Progress is checked through a window
 * that collects the posted messages.
 */
#include "recording/engine/recording_recovery.h"

#include "platform/devices/testing/devices_test_api.h"
#include "platform/outside/qvxrec3/qvxrec3_test_support.h"
#include "platform/ui/ui.h"
#include "platform/vfw/vfw_test_media.h"
#include "platform/com/apartment.h"
#include "recording/camera/camera.h"
#include "recording/engine/capture_engine.h"
#include "recording/engine/engine_test_support.h"
#include "testing/child_process.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using EngineTesting::MessageWindow;
using EngineTesting::Posted;
using EngineTesting::Wide;

// A missing file reads as an empty string, so a test that must tell the two apart asks fs::exists
// as well.
std::string Read(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary that closes at the end of the statement, so the bytes are in the file
// before the next line runs. Earlier content is replaced.
void Write(const fs::path& file, const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }

CString Path(const fs::path& path) { return CString(Wide(path).c_str()); }

TEST(RepairTocFile, AddsTheClosingTagOnlyWhenItIsMissing)
{
    const fs::path root = Vorlane::Testing::CurrentRoot();
    struct Case {
        const char* name;
        std::string before, after;
    };
    const Case cases[] = {
        {"empty", "", "</TOCEntries>"},
        {"cut after an entry", "<TOCEntries><TOCEntry time=\"1\"/>", "<TOCEntries><TOCEntry time=\"1\"/></TOCEntries>"},
        {"cut inside the tag", "<TOCEntries></TOCEnt", "<TOCEntries></TOCEnt</TOCEntries>"},
        {"complete", "<TOCEntries></TOCEntries>\n", "<TOCEntries></TOCEntries>\n"},
        {"tag in the middle", "x</TOCEntries>y\0z", "x</TOCEntries>y\0z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = root / "toc.xml";
        Write(file, c.before);
        // True covers both outcomes, a tag added and a tag already there; the content check below
        // tells them apart.
        EXPECT_TRUE(RepairTocFile(Path(file)));
        EXPECT_EQ(Read(file), c.after);
    }
    EXPECT_FALSE(RepairTocFile(Path(root / "missing.xml")));
    // Opening for append would create the file, so this shows that the function gives up while
    // reading.
    EXPECT_FALSE(fs::exists(root / "missing.xml"));
    EXPECT_FALSE(RepairTocFile(Path(root)));
}

TEST(RecoveryProgress, PostsTheReportedShareAsPercent)
{
    MessageWindow window(kRecoveryProgressMessage, kRecoveryStatusMessage);
    CRecoveryContext context;
    context.progressWindow = window.window;
    // 0.999 is the telling value: it must give 99, since rounding up would show a full bar too
    // early.
    for (double value : {0.25, 0.999, 0.0, 1.0})
        EXPECT_EQ(RecoveryProgressCallback(value, &context), 1);
    // A null context has no window to post to, yet the callback must still return 1.
    EXPECT_EQ(RecoveryProgressCallback(0.5, nullptr), 1);
    ASSERT_TRUE(window.WaitFor(4));
    const std::vector<Posted> want = {{kRecoveryProgressMessage, 0, 25},
                                      {kRecoveryProgressMessage, 0, 99},
                                      {kRecoveryProgressMessage, 0, 0},
                                      {kRecoveryProgressMessage, 0, 100}};
    // Compares the whole list, so an extra message or a different order fails too.
    EXPECT_EQ(window.posted, want);
}

// The capture engine's rebuild calls, noted; the rest of the static core.
struct RebuildCalls {
    // Static, because the engine table holds plain function pointers and these have no object to
    // write to. They outlive a test, so SetUp clears them.
    static inline std::vector<std::wstring> screen, microphone, output, systemAudio;
    static inline BOOL result = TRUE;

    static BOOL Rebuild(LPCWSTR s, LPCWSTR m, LPCWSTR o, BrsoProgressCallback progress, void* context)
    {
        screen.push_back(s);
        // Keeps a null name apart from an empty one, which the test without a microphone file
        // relies on.
        microphone.push_back(m ? m : L"(null)");
        output.push_back(o);
        // Two reports of one half make two messages of 50, which together fill the set's 100.
        progress(0.5, context);
        progress(0.5, context);
        return result;
    }
    static BOOL SystemAudio(LPCWSTR raw, LPCWSTR out, DWORD, DWORD)
    {
        // Joins both names in one string, so a single comparison checks the source and the output.
        systemAudio.push_back(std::wstring(raw) + L">" + out);
        return TRUE;
    }
};

// Gives each test an empty temporary folder, a contents file without its closing tag and an engine
// table with the two rebuild calls replaced. The context names no camera file, so that step is
// skipped unless a test sets one.
class RecoverySteps : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = Vorlane::Testing::CurrentRoot();
        temp = root / "temp";
        fs::create_directories(temp);
        RebuildCalls::screen.clear();
        RebuildCalls::microphone.clear();
        RebuildCalls::output.clear();
        RebuildCalls::systemAudio.clear();
        RebuildCalls::result = TRUE;
        // Starts from the table for a missing engine, so just the two calls replaced below lead to
        // the fakes.
        calls = CaptureEngineTesting::MissingCaptureEngine();
        calls.BrsoRecoverType2AVI = &RebuildCalls::Rebuild;
        calls.BrsoRecoverSystemAudio = &RebuildCalls::SystemAudio;
        CaptureEngineTesting::UseCaptureEngine(&calls);
        context.progressWindow = window.window;
        context.tempRecordingDirectory = Path(temp);
        context.screenRecordingFile = Path(root / "rec.avi");
        context.tableOfContentsFile = Path(root / "toc.xml");
        context.systemAudioFile = Path(root / "rec_sysaudio.wav");
        // Left open on purpose: whether the tag appears later shows if the repair step was
        // reached.
        Write(root / "toc.xml", "<TOCEntries>");
    }
    // The engine was given the address of a member, so it must let go of it before the fixture is
    // destroyed.
    void TearDown() override { CaptureEngineTesting::UseCaptureEngine(nullptr); }

    fs::path root, temp;
    CaptureEngineCalls calls;
    MessageWindow window{kRecoveryProgressMessage, kRecoveryStatusMessage};
    CRecoveryContext context;
};

TEST_F(RecoverySteps, WithoutCapturedVideoNothingIsTouched)
{
    // The empty string makes a video of zero bytes, the null pointer makes none; both must be
    // refused in the same way.
    for (const char* content : std::initializer_list<const char*>{"", nullptr}) {
        SCOPED_TRACE(content ? "empty AVI" : "no AVI");
        fs::remove(temp / "Ovanta__screen.avi");
        if (content)
            Write(temp / "Ovanta__screen.avi", content);
        // A microphone file on its own is not enough to start a rebuild.
        Write(temp / "Ovanta__micaudio.wav", "RIFF");
        EXPECT_FALSE(RecoverTempRecordingSet(context));
        // The tag is still missing, so the check for a video comes before the repair.
        EXPECT_EQ(Read(root / "toc.xml"), "<TOCEntries>");
        EXPECT_TRUE(RebuildCalls::screen.empty());
    }
    // A folder that does not exist must end like one without video, not in an exception.
    context.tempRecordingDirectory = Path(root / "gone");
    EXPECT_FALSE(RecoverTempRecordingSet(context));
    EXPECT_TRUE(RebuildCalls::screen.empty());
}

TEST_F(RecoverySteps, TheLowestAviIsRebuiltWithAnEmptyMicrophoneNameWhenThereIsNone)
{
    Write(temp / "Ovanta__screen.avi", "avi");
    // Sorts before "Ovanta__screen.avi" because 'A' comes before 'O', and its capital extension
    // shows that case is ignored there.
    Write(temp / "A_other.AVI", "avi");
    // Would be the lowest name of all, but it is a folder and must be passed over.
    fs::create_directories(temp / "0_folder.avi");
    Write(temp / "Ovanta__sysaudioraw.wav", "raw");
    ASSERT_TRUE(RecoverTempRecordingSet(context));
    ASSERT_EQ(RebuildCalls::screen.size(), 1u);
    EXPECT_EQ(RebuildCalls::screen[0], Wide(temp / "A_other.AVI"));
    // Empty and not "(null)": the engine gets a valid pointer even when there is no microphone
    // file.
    EXPECT_EQ(RebuildCalls::microphone[0], L"");
    EXPECT_EQ(RebuildCalls::output[0], Wide(root / "rec.avi"));
    const std::vector<std::wstring> system = {Wide(temp / "Ovanta__sysaudioraw.wav") + L">" +
                                              Wide(root / "rec_sysaudio.wav")};
    EXPECT_EQ(RebuildCalls::systemAudio, system);
    EXPECT_EQ(Read(root / "toc.xml"), "<TOCEntries></TOCEntries>");
    ASSERT_TRUE(window.WaitFor(3));
    // The status message has to come before the first progress, so that the window changes its
    // text before the bar moves.
    const std::vector<Posted> want = {{kRecoveryStatusMessage, 1, 0},
                                      {kRecoveryProgressMessage, 0, 50},
                                      {kRecoveryProgressMessage, 0, 50}};
    EXPECT_EQ(window.posted, want);
}

TEST_F(RecoverySteps, AFailedRebuildLeavesTheSystemSoundAndTheCameraAlone)
{
    Write(temp / "Ovanta__screen.avi", "avi");
    Write(temp / "Ovanta__micaudio.wav", "wav");
    Write(temp / "Ovanta__sysaudioraw.wav", "raw");
    // Content that cannot be reindexed, so the file has to come through both runs below unchanged.
    Write(root / "cam.wmv", "not windows media");
    context.cameraRecordingFile = Path(root / "cam.wmv");
    RebuildCalls::result = FALSE;
    EXPECT_FALSE(RecoverTempRecordingSet(context));
    ASSERT_EQ(RebuildCalls::microphone.size(), 1u);
    EXPECT_EQ(RebuildCalls::microphone[0], Wide(temp / "Ovanta__micaudio.wav"));
    // The raw system sound was there, so an empty list means that the failed rebuild ended the set
    // before that step.
    EXPECT_TRUE(RebuildCalls::systemAudio.empty());
    EXPECT_EQ(Read(root / "toc.xml"), "<TOCEntries></TOCEntries>") << "repaired before the rebuild";
    EXPECT_EQ(Read(root / "cam.wmv"), "not windows media");

    // A camera file that cannot be reindexed does not fail the set.
    RebuildCalls::result = TRUE;
    EXPECT_TRUE(RecoverTempRecordingSet(context));
    EXPECT_EQ(Read(root / "cam.wmv"), "not windows media");
}

// --- A recording killed mid-way -------------------------------------------

// Records the screen with microphone and system sound in real time, writing
// each frame's number to the pipe, until killed.
int RecordUntilKilled(const std::vector<std::string>& args)
{
    // The arguments are the pipe's write end, the temporary folder and the output file, in the
    // order the test passes them. The differing return values tell which part of the set-up
    // failed.
    const int fd = std::stoi(args.at(0));
    const fs::path temp = args.at(1), output = args.at(2);
    if (!EngineTesting::UseMachineWithCamera().empty() || !VfwTesting::InstallQvx2())
        return 3;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    static CCamera camera(EngineTesting::CameraPath());
    camera.SetMicrophone(1);
    // The camera starts before the screen capture, so its file should be at least as long as the
    // time from the first frame to the kill.
    if (!camera.Open() || !camera.StartRecording(Path(output.parent_path() / "rec_cam.wmv"), false))
        return 5;
    HBRSOCAPTURE h = BrsoCreateCaptureW();
    const RECT rect{0, 0, 320, 240};
    BrsoSetInput(h, 2, 0, &rect);
    BrsoSetAviAudioFormat(h, Qvxrec3Testing::ImaFormat());
    BrsoSetSystemAudio(h, 1);
    BrsoSetSystemAudioFileNameW(h, Wide(output.parent_path() / "rec_sysaudio.wav").c_str());
    // The prefix leads to the "Ovanta__" file names that RecoverTempRecordingSet looks for.
    BrsoSetTempFolderW(h, Wide(temp).c_str(), L"Ovanta_");
    BrsoSetFileNameW(h, Wide(output).c_str());
    // The descriptor travels inside the pointer itself, so there is no object that has to stay
    // alive for the callback.
    BrsoSetCompressedVideoCallback(h, Qvxrec3Testing::OnFrameToPipe, reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)));
    if (!BrsoStartCapture(h))
        return 4;
    // The recording goes on in the background while this thread sleeps. pause returns after a
    // handled signal, hence the loop; there is no orderly stop, as the test needs a recording cut
    // off in the middle.
    for (;;)
        ::pause();
}
// The name must match the one given to SpawnChild in the test below.
const Vorlane::Testing::ChildMainRegistration registration("engine-record-until-killed", RecordUntilKilled);

// Frames reported until the pipe has none within ms; the last number + 1.
DWORD ReadFrames(int fd, DWORD until, int ms, DWORD reported)
{
    pollfd wait{fd, POLLIN, 0};
    // The time limit applies to each wait and not to the whole loop, so a steady flow of frames
    // can go on for longer than ms.
    while (reported < until && ::poll(&wait, 1, ms) == 1) {
        DWORD number = 0;
        // Once the write end is closed and the pipe is empty, read returns 0 and the loop ends
        // here.
        if (::read(fd, &number, sizeof number) != sizeof number)
            break;
        // Numbers start at 0, so frame 44 means that 45 frames have been reported.
        reported = number + 1;
    }
    return reported;
}

TEST(RecoveryAfterKill, TheScreenSoundAndContentsOfAKilledRecordingAreRebuilt)
{
    const fs::path root = Vorlane::Testing::CurrentRoot();
    const fs::path temp = root / "temp", out = root / "out";
    fs::create_directories(temp);
    fs::create_directories(out);
    // Ends without the closing tag, as a contents file does when its program is killed.
    const std::string toc = "<?xml version=\"1.0\"?>\n<TOCEntries>\n<TOCEntry time=\"00:00:01\" title=\"One\"/>\n";
    Write(out / "rec_toc.xml", toc);

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    using Clock = std::chrono::steady_clock;
    // Taken before the child exists, so it gives an upper limit for the length of the camera file.
    const Clock::time_point spawned = Clock::now();
    const pid_t child = Vorlane::Testing::SpawnChild(
        "engine-record-until-killed", {std::to_string(fds[1]), temp.string(), (out / "rec.avi").string()});
    ASSERT_GT(child, 0);
    ::close(fds[1]);
    // The camera records from before the screen's first frame until the kill.
    DWORD reported = ReadFrames(fds[0], 1, 20000, 0);
    const Clock::time_point firstFrame = Clock::now();
    // About 3 s at 15 fps.
    reported = ReadFrames(fds[0], 45, 20000, reported);
    ::kill(child, SIGKILL);
    const Clock::time_point killed = Clock::now();
    // The child must be gone before its files are read, or they could still change.
    Vorlane::Testing::WaitChild(child);
    // Collects the numbers still in the pipe. The limit of ~0 is out of reach, so the loop ends
    // when the pipe closes or stays silent for two seconds.
    reported = ReadFrames(fds[0], ~DWORD(0), 2000, reported);
    ::close(fds[0]);
    // The loop above aims at 45 frames; 30, two seconds' worth, is the least that makes the later
    // comparisons meaningful.
    ASSERT_GE(reported, 30u) << "the child recorded";
    ASSERT_TRUE(fs::exists(temp / "Ovanta__screen.avi"));

    // The child set up its simulated machine in its own process, so this one needs its own before
    // the recovery runs.
    ASSERT_EQ(EngineTesting::UseTestMachine(), "");
    MessageWindow window(kRecoveryProgressMessage, kRecoveryStatusMessage);
    CRecoveryContext context;
    context.progressWindow = window.window;
    context.tempRecordingDirectory = Path(temp);
    context.screenRecordingFile = Path(out / "rec.avi");
    context.tableOfContentsFile = Path(out / "rec_toc.xml");
    context.systemAudioFile = Path(out / "rec_sysaudio.wav");
    context.cameraRecordingFile = Path(out / "rec_cam.wmv");
    // Kept in a variable so that the engine table is reset before an assertion can leave the test.
    const bool recovered = RecoverTempRecordingSet(context);
    CaptureEngineTesting::UseCaptureEngine(nullptr);
    ASSERT_TRUE(recovered);

    EXPECT_EQ(Read(out / "rec_toc.xml"), toc + "</TOCEntries>");
    const auto probe = Qvxrec3Testing::ProbeFile(out / "rec.avi");
    ASSERT_EQ(probe.at("0.codec_tag_string"), "qvx2");
    const int frames = std::stoi(probe.at("0.nb_frames"));
    EXPECT_GE(frames, static_cast<int>(reported)) << "every reported frame";
    // Frames may reach the file without their number getting through the pipe; 15 of them are one
    // second at 15 fps.
    EXPECT_LE(frames, static_cast<int>(reported) + 15) << "at most a second more";
    bool ok = false;
    const auto system = Qvxrec3Testing::DecodeSound(out / "rec_sysaudio.wav", 22050, ok);
    ASSERT_TRUE(ok);
    // Both sides are in seconds: 45 frames last 3.0 s, which is 66150 samples at 22050 a second,
    // give or take one second.
    EXPECT_NEAR(system.size() / 22050.0, frames / 15.0, 1.0);

    // The camera file, cut by the kill, reads back up to it.
    const auto camera = Qvxrec3Testing::ProbeFile(out / "rec_cam.wmv");
    // The video may be the first or the second stream of the camera file, so its index is looked
    // up.
    const int video = camera.count("0.codec_type") && camera.at("0.codec_type") == "video" ? 0 : 1;
    ASSERT_TRUE(camera.count(std::to_string(video) + ".duration"));
    const double cameraSeconds = std::stod(camera.at(std::to_string(video) + ".duration"));
    const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    // The second of slack allows for camera data that had not reached the file when the kill came.
    EXPECT_GE(cameraSeconds, seconds(killed - firstFrame) - 1.0) << "read back up to the kill";
    EXPECT_LE(cameraSeconds, seconds(killed - spawned)) << "no longer than the recording program ran";

    // The status text first, then increments that fill the set's 100.
    ASSERT_TRUE(window.WaitFor(2));
    ASSERT_EQ(window.posted.front(), (Posted{kRecoveryStatusMessage, 1, 0}));
    MSG msg;
    // Delivers what is still queued, so that the sum below does not miss late increments.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&msg);
    LPARAM sum = 0;
    // Starts at 1 to skip the status message checked above.
    for (size_t i = 1; i < window.posted.size(); ++i) {
        EXPECT_EQ(window.posted[i].message, kRecoveryProgressMessage);
        sum += window.posted[i].lParam;
    }
    EXPECT_EQ(sum, 100);
}

} // namespace
