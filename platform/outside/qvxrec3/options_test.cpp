/*
 * Drives the engine through its exported calls to check refusals and faults. The first tests hand
 * bad values to the setters, then call them after a start and on a destroyed handle; StartRefusals
 * spoils one condition at a time and expects its code and nothing left behind. RecordingFaults
 * unplugs the microphone during a recording and fills the disk in a child process. The tests use
 * simulated devices and move the clock with Advance, so sound and frame counts can be worked out
 * beforehand.
 */
#include "platform/devices/testing/devices_test_api.h"
#include "platform/outside/qvxrec3/qvxrec3_test_support.h"
#include "platform/outside/qvxrec3/qvxrec3_testing.h"
#include "platform/vfw/vfw_test_media.h"
#include "testing/child_process.h"

#include <fstream>
#include <functional>
#include <sys/resource.h>
#include <csignal>
#include <unistd.h>

namespace Qvxrec3Testing {
namespace {

namespace fs = std::filesystem;

using Options = EngineTest;

TEST_F(Options, BadValuesAreRefusedWithTheirCode)
{
    HBRSOCAPTURE h = Configure();
    const RECT good{0, 0, 320, 240}, empty{10, 10, 10, 50}, huge{0, 0, 40000, 100};
    // 511 characters and the closing null make 512, the longest name taken.
    const std::wstring longest(511, L'n'), tooLong(512, L'n');
    // A copy of the test's IMA record with only the sample count changed: 100 fits no block size,
    // since a block holds 1 + 8 * n samples per channel.
    IMAADPCMWAVEFORMAT badIma = *reinterpret_cast<const IMAADPCMWAVEFORMAT*>(ImaFormat());
    badIma.wSamplesPerBlock = 100;
    WAVEFORMATEX mp3 = *ImaFormat();
    mp3.wFormatTag = WAVE_FORMAT_MPEGLAYER3;
    const std::wstring folder = Wide(temp);
    fs::create_directories(temp.parent_path() / "real");
    fs::create_symlink(temp.parent_path() / "real", temp.parent_path() / "link");
    std::ofstream(temp.parent_path() / "plain") << "x";
    // The calls are kept as lambdas and run in table order by the loop below, which matters for
    // the stored values checked at the end.
    struct Case {
        const char* what;
        std::function<BOOL()> call;
        DWORD code;   // 0: accepted
    };
    // Rates are number, denominator and unit: 3600 / (1 * 60) = 60 frames a second is still
    // accepted, 61 is not.
    const Case cases[] = {
        {"15 fps", [&] { return BrsoSetCaptureFrameRate(h, 15, 1, 1); }, 0},
        {"60 fps in minutes", [&] { return BrsoSetCaptureFrameRate(h, 3600, 1, 60); }, 0},
        {"rate 0", [&] { return BrsoSetCaptureFrameRate(h, 0, 1, 1); }, 2},
        {"61 fps", [&] { return BrsoSetCaptureFrameRate(h, 61, 1, 1); }, 2},
        {"no denominator", [&] { return BrsoSetCaptureFrameRate(h, 15, 0, 1); }, 2},
        {"unit 2", [&] { return BrsoSetCaptureFrameRate(h, 15, 1, 2); }, 2},
        {"key frames 0", [&] { return BrsoSetAviKeyframeRate(h, 0); }, 2},
        {"input kind 1", [&] { return BrsoSetInput(h, 1, 0, &good); }, 5},
        {"no rectangle", [&] { return BrsoSetInput(h, 2, 0, nullptr); }, 2},
        {"an empty rectangle", [&] { return BrsoSetInput(h, 2, 0, &empty); }, 2},
        {"a rectangle over 32767", [&] { return BrsoSetInput(h, 2, 0, &huge); }, 2},
        {"output mode 2", [&] { return BrsoSetOutput(h, 2); }, 2},
        {"an inconsistent IMA ADPCM record", [&] { return BrsoSetAviAudioFormat(h, &badIma.wfx); }, 13},
        {"MP3", [&] { return BrsoSetAviAudioFormat(h, &mp3); }, 14},
        {"MP3 for the system sound", [&] { return BrsoSetSystemAudioFormat(h, &mp3); }, 14},
        {"buffers of 0 ms", [&] { return BrsoSetAudioBufferSize(h, 0); }, 2},
        {"audio source 2", [&] { return BrsoSetAudioSource(h, 2); }, 2},
        {"a name of 511", [&] { return BrsoSetFileNameW(h, longest.c_str()); }, 0},
        {"a name of 512", [&] { return BrsoSetFileNameW(h, tooLong.c_str()); }, 2},
        {"a system-sound name of 512", [&] { return BrsoSetSystemAudioFileNameW(h, tooLong.c_str()); }, 2},
        {"no name", [&] { return BrsoSetFileNameW(h, nullptr); }, 2},
        {"a prefix with /", [&] { return BrsoSetTempFolderW(h, folder.c_str(), L"a/b"); }, 2},
        {"a prefix with \\", [&] { return BrsoSetTempFolderW(h, folder.c_str(), L"a\\b"); }, 2},
        {"a prefix with ..", [&] { return BrsoSetTempFolderW(h, folder.c_str(), L"..x"); }, 2},
        {"a missing folder", [&] { return BrsoSetTempFolderW(h, Wide(temp / "none").c_str(), L"P"); }, 3},
        {"a linked folder", [&] { return BrsoSetTempFolderW(h, Wide(temp.parent_path() / "link").c_str(), L"P"); }, 3},
        {"a file as folder", [&] { return BrsoSetTempFolderW(h, Wide(temp.parent_path() / "plain").c_str(), L"P"); }, 3},
        {"the folder, Windows style", [&] { return BrsoSetTempFolderW(h, (folder + L"\\").c_str(), L"Ovanta_"); }, 0},
    };
    for (const Case& c : cases) {
        const BOOL ok = c.call();
        EXPECT_EQ(ok != 0, c.code == 0) << c.what;
        if (c.code) {
            EXPECT_EQ(BrsoGetLastError(h), c.code) << c.what;
        }
    }
    Qvxrec3::Options stored;
    ASSERT_TRUE(Qvxrec3::Testing::StoredOptions(h, stored));
    // The 3600 / 60 row was the last one accepted; the four refused rate calls after it must not
    // have touched it.
    EXPECT_EQ(stored.rateNum, 3600u) << "refusals leave the last good value";
    EXPECT_EQ(stored.rateUnit, 60u);
    EXPECT_EQ(stored.fileName, longest);
    EXPECT_EQ(stored.microphoneFormat.Rate(), 22050u);
    EXPECT_TRUE(stored.microphoneFormat.IsIma());
}

TEST_F(Options, AreRefusedAfterTheStartAndOnADeadHandle)
{
    HBRSOCAPTURE h = Configure(false);
    ASSERT_TRUE(BrsoStartCapture(h));
    ASSERT_TRUE(recorder.WaitFor(2));
    EXPECT_FALSE(BrsoSetCaptureFrameRate(h, 10, 1, 1));
    EXPECT_EQ(BrsoGetLastError(h), 1u);
    EXPECT_FALSE(BrsoResumeCapture(h)) << "not paused";
    EXPECT_EQ(BrsoGetLastError(h), 1u);
    DWORD num = 0, den = 0, unit = 0;
    ASSERT_TRUE(BrsoGetCaptureFrameRate(h, &num, &den, &unit));
    // In thousandths of a frame per second: 15 / (1 * 1) and 900 / (1 * 60) both give 15000, so
    // the check does not depend on the terms chosen.
    EXPECT_EQ(num * 1000 / (den * unit), 15000u);
    wchar_t name[512] = {};
    ASSERT_TRUE(BrsoGetFileNameW(h, name, 512));
    EXPECT_EQ(std::wstring(name), Wide(output));
    EXPECT_FALSE(BrsoGetFileNameW(h, name, 3)) << "a buffer too small";
    ASSERT_TRUE(BrsoStopCapture(h));
    EXPECT_FALSE(BrsoStopCapture(h)) << "stopping already";
    ASSERT_TRUE(recorder.WaitFor(8));
    ASSERT_TRUE(BrsoDestroyCapture(h));
    // The test itself has destroyed h, so the fixture's list must not hold it any longer.
    handles.clear();
    EXPECT_FALSE(BrsoSetOutput(h, 1));
    EXPECT_EQ(BrsoGetLastError(h), 2u);
    EXPECT_FALSE(BrsoDestroyCapture(h));
}

TEST_F(Options, APlantedFailureHitsTheNextCallOfItsNameOnly)
{
    HBRSOCAPTURE h = Configure(false);
    Qvxrec3::Testing::FailNextCall("BrsoSetOutput", 19);
    EXPECT_FALSE(BrsoSetOutput(h, 1));
    EXPECT_EQ(BrsoGetLastError(h), 19u);
    // The same call now passes, so the planted failure was used up by the first.
    EXPECT_TRUE(BrsoSetOutput(h, 1));
}

// --- what a start refuses ---------------------------------------------------

class StartRefusals : public EngineTest {};

TEST_F(StartRefusals, GiveTheirCodeAtOnceAndLeaveNoFiles)
{
    // arrange spoils the configured capture or its surroundings just before the start; code is the
    // error that must follow.
    struct Case {
        const char* what;
        std::function<void(HBRSOCAPTURE)> arrange;
        DWORD code;
    };
    // Files planted under the temporary names must make the start fail: 10 for the screen file,
    // also when it is a link to nothing, and 17 for the microphone's.
    const Case cases[] = {
        {"a temporary folder removed since", [&](HBRSOCAPTURE) { fs::remove_all(temp); }, 3},
        {"no output name", [&](HBRSOCAPTURE) {}, 4},
        {"a codec not installed", [&](HBRSOCAPTURE h) { BrsoSetAviVideoCodec(h, 0x64636261); }, 20},
        {"no such microphone", [&](HBRSOCAPTURE h) { BrsoSetAudioCaptureDevice(h, 7); }, 7},
        {"a busy microphone", [&](HBRSOCAPTURE) { Devices::Test::SetBusy("mic", true); }, 15},
        {"system sound without a file name", [&](HBRSOCAPTURE h) { BrsoSetSystemAudioFileNameW(h, L""); }, 26},
        {"system sound gone", [&](HBRSOCAPTURE) { Devices::Test::Unplug("sys"); }, 25},
        {"a temporary screen file there already",
         [&](HBRSOCAPTURE) { std::ofstream(TempFile("_screen.avi")) << "x"; }, 10},
        {"a link in place of the screen file",
         [&](HBRSOCAPTURE) { fs::create_symlink(out / "target", TempFile("_screen.avi")); }, 10},
        {"a microphone file there already",
         [&](HBRSOCAPTURE) { std::ofstream(TempFile("_micaudio.wav")) << "x"; }, 17},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::create_directories(temp);
        HBRSOCAPTURE h = Configure();
        // This row needs a capture that never had a name: a null one is refused, so a name once
        // set cannot be taken back that way.
        if (c.code == 4) {
            // A fresh capture without a file name.
            BrsoDestroyCapture(h);
            handles.pop_back();
            h = BrsoCreateCaptureW();
            handles.push_back(h);
            const RECT rect{0, 0, 320, 240};
            BrsoSetInput(h, 2, 0, &rect);
            BrsoSetTempFolderW(h, Wide(temp).c_str(), L"Ovanta_");
        }
        c.arrange(h);
        // Counted after arrange, so a planted file is in both counts and only files left by the
        // start make a difference.
        const auto before = fs::exists(temp) ? std::distance(fs::directory_iterator(temp), {}) : 0;
        EXPECT_FALSE(BrsoStartCapture(h));
        EXPECT_EQ(BrsoGetLastError(h), c.code);
        EXPECT_EQ(BrsoGetCaptureState(h), 8u);
        if (fs::exists(temp)) {
            EXPECT_EQ(std::distance(fs::directory_iterator(temp), {}), before) << "nothing left behind";
        }
        // Undone for each row, needed or not, so that no fault leaks into the next one.
        Devices::Test::SetBusy("mic", false);
        Devices::Test::Plug("sys");
        fs::remove_all(temp);
        fs::remove(out / "target");
        ++n;
    }
    EXPECT_EQ(n, static_cast<int>(std::size(cases)));
}

// --- devices and disks failing while recording ------------------------------

using RecordingFaults = EngineTest;

TEST_F(RecordingFaults, AnUnpluggedMicrophoneRecordsSilenceWithoutAnError)
{
    HBRSOCAPTURE h = Configure(false);
    ASSERT_TRUE(BrsoStartCapture(h));
    ASSERT_TRUE(recorder.WaitFor(2));
    // 1 s with the microphone, then 2 s without: 3 s at 15 frames a second are the 45 frames
    // expected below.
    for (int i = 0; i < 4; ++i)
        Advance(250);
    ASSERT_EQ(Devices::Test::Unplug("mic"), S_OK);
    for (int i = 0; i < 8; ++i)
        Advance(250);
    ASSERT_TRUE(BrsoStopCapture(h));
    ASSERT_TRUE(recorder.WaitFor(8));
    {
        std::lock_guard<std::mutex> lock(recorder.mutex);
        EXPECT_TRUE(recorder.errors.empty());
    }
    EXPECT_EQ(BrsoGetFrameCount(h), 45u);
    bool ok = false;
    const auto sound = DecodeSound(output, 22050, ok);
    ASSERT_TRUE(ok);
    EXPECT_NEAR(sound.size() / 22050.0, 3.0, 0.1) << "the sound keeps up with the picture";
    // Two windows of a quarter second, from 0.5 s and from 2 s, lie on either side of the
    // unplugging at 1 s.
    const std::size_t mid = 22050 / 2, late = 22050 * 2;
    int loudEarly = 0, loudLate = 0;
    for (std::size_t i = 0; i < 22050 / 4; ++i) {
        loudEarly = std::max(loudEarly, std::abs(int{sound[mid + i]}));
        loudLate = std::max(loudLate, std::abs(int{sound[late + i]}));
    }
    EXPECT_GT(loudEarly, 8000);
    EXPECT_LT(loudLate, 100) << "silence after the unplug";
}

// Runs in a child process, since the signal setting and the file size limit hold for the whole
// process. The exit code is the first error reported, or 90 to 93 for the step that failed:
// setting up, starting, waiting for an error, stopping.
int RecordIntoAFullDisk(const std::vector<std::string>& args)
{
    // By default the signal raised at the limit ends the process; ignored, it lets the write fail
    // with EFBIG, which the engine can report.
    std::signal(SIGXFSZ, SIG_IGN);
    const fs::path temp = args.at(0), output = args.at(1);
    Devices::Test::UseMachine(MachineXml());
    Devices::Test::UseManualClock();
    if (!VfwTesting::InstallQvx2())
        return 90;
    Recorder recorder;
    HBRSOCAPTURE h = BrsoCreateCaptureW();
    recorder.Register(h);
    const RECT rect{0, 0, 320, 240};
    BrsoSetInput(h, 2, 0, &rect);
    BrsoSetAviAudioFormat(h, ImaFormat());
    BrsoSetTempFolderW(h, Wide(temp).c_str(), L"Ovanta_");
    BrsoSetFileNameW(h, Wide(output).c_str());
    // 256 KiB for any single file; a write past it plays the part of a full disk.
    const rlimit limit{256 * 1024, 256 * 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    if (!BrsoStartCapture(h) || !recorder.WaitFor(2))
        return 91;
    for (int i = 0; i < 40 && recorder.errors.empty(); ++i)
        Devices::Test::Advance(std::chrono::milliseconds(250));
    if (!recorder.WaitForError(5000))
        return 92;
    BrsoStopCapture(h);
    const bool stopped = recorder.WaitFor(8);
    BrsoDestroyCapture(h);   // returns once no callback runs
    return stopped ? static_cast<int>(recorder.errors.front()) : 93;
}
// An object at namespace scope, so the name is registered during static initialisation; it must
// match the one given to RunSpawnedChild.
const Vorlane::Testing::ChildMainRegistration fullDisk("qvxrec3-full-disk", RecordIntoAFullDisk);

TEST_F(RecordingFaults, AFullDiskIsReportedAsTwentyFour)
{
    EXPECT_EQ(Vorlane::Testing::RunSpawnedChild("qvxrec3-full-disk", {temp.string(), output.string()}), 24);
    EXPECT_TRUE(fs::exists(TempFile("_screen.avi"))) << "what was recorded stays for recovery";
}

} // namespace
} // namespace Qvxrec3Testing
