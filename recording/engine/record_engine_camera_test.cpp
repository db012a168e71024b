/*
 * Runs the engine with a simulated camera and checks the outcome through the files it leaves, the
 * saved manifest, the listener calls and the log. EngineCamera chooses and enables the camera in
 * SetUp, so the recordings below start from that state. Its tests move the media clock by hand
 * with Advance, or with AdvanceRecorded where the camera file's length matters.
 * EngineCameraInRealTime switches the manual clock off and compares the file durations with time
 * measured on a steady clock.
 */
#include "recording/engine/engine_test_support.h"

#include "foundation/xml/xml_parser.h"
#include "platform/devices/testing/devices_test_api.h"
#include "platform/outside/qvxrec3/qvxrec3_test_support.h"
#include "platform/ui/test_api.h"
#include "platform/ui/messages.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace EngineTesting;

// Holds the engine's question from its second sentence on; the opening sentence with the product
// name is left out.
const std::wstring kQuestion =
    L"The camera may be in use by another application.\n\nWould you like to continue recording without camera video?";

// The streams ffprobe finds: "video" or "audio" by index.
std::string StreamKind(const std::map<std::string, std::string>& probe, int index)
{
    // Keys have the form "0.codec_type". A stream that is not there gives an empty string, so a
    // test can check for it with empty() instead of running into an exception from at().
    const auto found = probe.find(std::to_string(index) + ".codec_type");
    return found == probe.end() ? std::string() : found->second;
}

class EngineCamera : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        // Both settings must be in place before Prepare, which opens the camera when it is enabled
        // and none is held yet.
        engine->SetCameraDevice(CameraPath());
        engine->SetCameraEnabled(true);
    }
    fs::path CameraFileOf(const fs::path& screen) const
    {
        // Follows the engine's own naming: a screen file REC_7.avi has its camera file
        // REC_7_cam.wmv in the same folder.
        return screen.parent_path() / (screen.stem().string() + "_cam.wmv");
    }
    // The media clock moves on by ms, and after each step the camera's file
    // catches up with it: the camera's reader keeps about a second of
    // samples, which a manual clock would otherwise outrun.
    void AdvanceRecorded(int ms)
    {
        // The file's clock counts from its first sample, up to a frame after
        // the start, to the start of its newest sound block (10 ms long).
        constexpr DWORD kBehindMs = 67 + 10;
        // Goes in steps of at most 500 ms: 1200 ms becomes 500, 500 and 200, then ms falls to -300
        // and the loop ends.
        for (; ms > 0; ms -= 500) {
            const int step = std::min(ms, 500);
            Advance(step);
            // Kept in the fixture rather than in the call, because the writer's elapsed time also
            // runs on over several calls.
            recordedMs += static_cast<DWORD>(step);
            // After the first step of 500 ms the file must hold at least 423 ms, since 423 + 77
            // reaches 500.
            ASSERT_TRUE(PumpUntil([&] { return engine->GetCameraRecordedMs() + kBehindMs >= recordedMs; }))
                << "the camera's file holds " << engine->GetCameraRecordedMs() << " ms of " << recordedMs;
        }
    }
    DWORD recordedMs = 0;
};

TEST_F(EngineCamera, TheCameraAndMicrophoneAreWrittenBesideTheScreen)
{
    StartRecording();
    const fs::path screen = PathOf(engine->GetScreenFile());
    AdvanceRecorded(3000);
    EXPECT_GT(engine->GetCameraFileSize(), 0u);
    // There has been no rollover, so no earlier segment adds to the total.
    EXPECT_EQ(engine->GetTotalRecordingSize(), ULONGLONG{engine->GetCameraFileSize()} + engine->GetRecordingSize());
    engine->StopOnEvent();
    // The file is still on disk; the size reads 0 because the engine holds no camera any more.
    EXPECT_EQ(engine->GetCameraFileSize(), 0u) << "released at the presenter's stop";

    const fs::path camera = CameraFileOf(screen);
    ASSERT_TRUE(fs::exists(camera)) << camera;
    const auto probe = Qvxrec3Testing::ProbeFile(camera);
    // The order of the two streams is left open. If stream 0 is not the picture, stream 1 must be,
    // and 1 - video is then the index of the sound.
    const int video = StreamKind(probe, 0) == "video" ? 0 : 1;
    ASSERT_EQ(StreamKind(probe, video), "video");
    EXPECT_EQ(StreamKind(probe, 1 - video), "audio");
    EXPECT_EQ(probe.at(std::to_string(video) + ".width"), "320");
    EXPECT_EQ(probe.at(std::to_string(video) + ".height"), "240");
    const double cameraSeconds = std::stod(probe.at(std::to_string(video) + ".duration"));
    const int packets = std::stoi(probe.at(std::to_string(video) + ".nb_read_packets"));
    // The frame rate is worked out from the packets: 45 packets in 3 s give 15, and 13.5 to 16.5
    // is accepted.
    EXPECT_NEAR(packets / cameraSeconds, 15.0, 1.5);
    const auto screenProbe = Qvxrec3Testing::ProbeFile(screen);
    // Stop pauses the screen's capture and the camera's writer together before closing either, so
    // the two lengths should agree closely.
    EXPECT_NEAR(cameraSeconds, std::stod(screenProbe.at("0.duration")), 0.2);

    // The manifest is read back from disk, which also proves that the stop saved it.
    CPresentation saved;
    XmlParsing::CXmlParser manifest;
    ASSERT_TRUE(manifest.LoadFileUtf8(presentation.manifestPath));
    saved.ReadPresentationManifest(manifest);
    bool listed = false;
    for (const auto& file : saved.files)
        if (file.type == kFileTypeCamera) {
            listed = true;
            EXPECT_EQ(file.path, camera.string());
            EXPECT_EQ(file.fileWidth, 320);
            EXPECT_EQ(file.fileHeight, 240);
            // The manifest counts in milliseconds and the probe in seconds, hence the factor of
            // 1000.
            EXPECT_NEAR(file.fileDuration, cameraSeconds * 1000, 200);
        }
    EXPECT_TRUE(listed) << "the manifest lists the camera file";
}

TEST_F(EngineCamera, ABusyCameraAsksWhetherToRecordTheScreenAlone)
{
    ASSERT_EQ(Devices::Test::SetBusy("cam", true), S_OK);
    {
        Ui::Test::MessageBoxResponder boxes;
        // With No, Prepare returns before it sets m_prepared, and the camera that failed to open
        // has already been released.
        boxes.Expect(IDNO, kQuestion);
        EXPECT_FALSE(engine->Prepare(kRecordingNormal, false));
        EXPECT_EQ(boxes.Pending(), 0u);
        EXPECT_FALSE(engine->IsPrepared());
        const auto calls = Calls().Lines();
        // Prepare itself asks the listeners to cancel when the answer is No.
        EXPECT_NE(std::find(calls.begin(), calls.end(), "CancelRequested"), calls.end());
        EXPECT_EQ(engine->GetCameraFileSize(), 0u);
    }
    {
        Ui::Test::MessageBoxResponder boxes;
        // With Yes, the engine turns the camera off for the recording, so no camera file is named
        // and none may appear beside the screen.
        boxes.Expect(IDYES, kQuestion);
        ASSERT_TRUE(engine->Prepare(kRecordingNormal, false));
        ASSERT_TRUE(engine->Start(kRecordingNormal));
    }
    const fs::path screen = PathOf(engine->GetScreenFile());
    Advance(2000);
    engine->StopOnEvent();
    EXPECT_FALSE(fs::exists(CameraFileOf(screen)));
    const auto probe = Qvxrec3Testing::ProbeFile(screen);
    // Trying the camera had switched the screen capture's sound off; this stream shows that
    // ApplyMicrophone switched it on again after the Yes.
    EXPECT_EQ(probe.at("1.codec_type"), "audio") << "the microphone went to the screen capture";
    ASSERT_EQ(Devices::Test::SetBusy("cam", false), S_OK);
}

TEST_F(EngineCamera, ARolloverKeepsTheCameraWithAFileForEachSegment)
{
    StartRecording();
    const fs::path first = PathOf(engine->GetScreenFile());
    Advance(1500);
    // A stop for a rollover keeps a working camera whose microphone is unchanged, and Start then
    // gives it the next segment's file.
    engine->Rollover();
    const fs::path second = PathOf(engine->GetScreenFile());
    ASSERT_NE(first, second);
    Advance(1500);
    EXPECT_GT(engine->GetCameraFileSize(), 0u);
    engine->StopOnEvent();
    for (const fs::path& screen : {first, second}) {
        SCOPED_TRACE(screen.string());
        const fs::path camera = CameraFileOf(screen);
        ASSERT_TRUE(fs::exists(camera));
        const auto probe = Qvxrec3Testing::ProbeFile(camera);
        EXPECT_FALSE(StreamKind(probe, 0).empty());
    }
}

TEST_F(EngineCamera, AnUnpluggedCameraLeavesTheScreenRecordingAndIsReleasedAtTheNextStop)
{
    // Made before the recording starts, because the loss and the release are recognised by their
    // log lines.
    LogLines log;
    StartRecording();
    const fs::path screen = PathOf(engine->GetScreenFile());
    Advance(1000);
    ASSERT_EQ(Devices::Test::Unplug("cam"), S_OK);
    // The camera's manager hears of the removal on this thread.
    ASSERT_TRUE(PumpUntil([&] { return log.Contains("OnRecordingSourceChanged(): The camera lost"); }));
    Advance(1000);
    engine->Rollover();
    // The lost camera stays with the engine until StopCamera finds that it has failed, here in the
    // stop inside the rollover.
    EXPECT_TRUE(log.Contains("Stop(): The camera has failed and is released"));
    const fs::path second = PathOf(engine->GetScreenFile());
    Advance(1000);
    EXPECT_EQ(engine->GetCameraFileSize(), 0u) << "the failed camera did not go on into the next segment";
    engine->StopOnEvent();
    for (const fs::path& file : {screen, second}) {
        const auto probe = Qvxrec3Testing::ProbeFile(file);
        EXPECT_EQ(probe.at("0.codec_tag_string"), "qvx2") << file;
    }
}

TEST_F(EngineCamera, ANewMicrophoneWhilePausedStartsAPausedSegmentWithANewCamera)
{
    StartRecording();
    const fs::path first = PathOf(engine->GetScreenFile());
    Advance(1000);
    engine->Pause();
    // The camera was opened with another microphone, so StopCamera releases it and Prepare opens a
    // new one for the new segment.
    engine->SetAudioCaptureDevice(1); // the camera's own microphone
    const fs::path second = PathOf(engine->GetScreenFile());
    ASSERT_NE(first, second);
    EXPECT_TRUE(engine->IsPaused()) << "the new segment starts paused";
    // A segment that starts paused leaves its camera's writer waiting; this Resume sets it going.
    engine->Resume();
    Advance(1500);
    EXPECT_GT(engine->GetCameraFileSize(), 0u);
    engine->StopOnEvent();
    ASSERT_TRUE(fs::exists(CameraFileOf(second)));

    for (const fs::path& screen : {first, second}) {
        SCOPED_TRACE(screen.string());
        // Sound is required in both camera files, as the microphone is recorded there and not with
        // the screen.
        const auto probe = Qvxrec3Testing::ProbeFile(CameraFileOf(screen));
        EXPECT_FALSE(StreamKind(probe, 0).empty());
        EXPECT_FALSE(StreamKind(probe, 1).empty());
    }
}

// --- in real time -------------------------------------------------------------

class EngineCameraInRealTime : public EngineCamera {
protected:
    bool ManualClock() const override { return false; }
    // Dispatches messages until the live capture has recorded ms.
    bool RecordUntil(DWORD ms)
    {
        // Measures by the capture's own media length, so time spent starting up is not counted as
        // recorded.
        return PumpUntil([&] { return CaptureEngine().BrsoGetMediaLength(LastCapture()) >= ms; });
    }
};

// The automation's sequence, about 3 s, a pause of 1 s, about 2 s more: the
// screen, the camera (its picture and its sound) and the system sound.
TEST_F(EngineCameraInRealTime, EveryFileLastsTheRecordedTimeWithoutThePause)
{
    using Clock = std::chrono::steady_clock;
    // Must come before the start, because the system sound file is named only if the setting is on
    // by then.
    engine->SetSystemAudio(true);
    StartRecording();
    const Clock::time_point started = Clock::now();   // just after the started notification
    const fs::path screen = PathOf(engine->GetScreenFile());
    const fs::path system = PathOf(engine->GetSystemAudioFile());
    ASSERT_FALSE(system.empty()) << "the machine has system sound";
    ASSERT_TRUE(RecordUntil(3000));
    // Taken just before Pause, as resumedAt is just before Resume, so the span left out runs from
    // request to request.
    const Clock::time_point pausedAt = Clock::now();
    engine->Pause();
    ASSERT_TRUE(PumpUntil([&] { return Clock::now() - pausedAt >= std::chrono::seconds(1); }));
    const Clock::time_point resumedAt = Clock::now();
    engine->Resume();
    ASSERT_TRUE(RecordUntil(5000));
    const Clock::time_point stoppedAt = Clock::now();
    engine->StopOnEvent();
    // With 3 s recorded, 1 s paused and 2 s recorded, 6 s have passed and 6 - 1 = 5 s are expected
    // in the files.
    const double recorded = std::chrono::duration<double>((stoppedAt - started) - (resumedAt - pausedAt)).count();
    ASSERT_TRUE(fs::exists(CameraFileOf(screen))) << "the camera recorded too";

    // The screen has a single stream because the microphone's sound goes into the camera's file,
    // which therefore has two.
    const struct {
        const char* what;
        fs::path file;
        int streams;
    } files[] = {{"the screen", screen, 1}, {"the camera", CameraFileOf(screen), 2}, {"the system sound", system, 1}};
    for (const auto& file : files) {
        const auto probe = Qvxrec3Testing::ProbeFile(file.file);
        for (int stream = 0; stream < file.streams; ++stream) {
            SCOPED_TRACE(std::string(file.what) + ", stream " + std::to_string(stream));
            const auto duration = probe.find(std::to_string(stream) + ".duration");
            ASSERT_NE(duration, probe.end());
            EXPECT_NEAR(std::stod(duration->second), recorded, 0.5);
        }
    }
}

} // namespace
