/*
 * Records through the Brso calls on a clock that the tests move themselves, then checks the
 * reported states, errors and frames and reads the rendered files back. The usual path is to
 * configure a handle, start it, wait for state 2 before moving the clock, stop it and wait for
 * state 8, when rendering is over. State 16 stands for paused and 17 for rendering. The recorder
 * is filled from the engine's thread, so its lists are compared under its mutex once the last
 * expected state is in.
 */
#include "platform/devices/testing/devices_test_api.h"
#include "platform/outside/qvxrec3/qvxrec3_test_support.h"
#include "platform/outside/qvxrec3/qvxrec3_testing.h"
#include "platform/vfw/avifile.h"
#include "platform/vfw/vfw_test_media.h"

#include <cmath>
#include <unistd.h>

namespace Qvxrec3Testing {
namespace {

namespace fs = std::filesystem;

using CaptureStates = EngineTest;

// Walks one capture through its whole life: 2000 ms recorded, 1000 ms paused and 1000 ms recorded
// again give a media length of 3000 ms.
TEST_F(CaptureStates, FollowStartPauseResumeStopOnTheEnginesThreadAndTrackTheMediaLength)
{
    HBRSOCAPTURE h = Configure();
    ASSERT_TRUE(BrsoStartCapture(h));
    ASSERT_TRUE(recorder.WaitFor(2));
    // The temporary files are looked at while the capture runs, since rendering removes them. The
    // mask drops the file type bits, and 0600 leaves reading and writing to the owner alone.
    for (const char* suffix : {"_screen.avi", "_micaudio.wav", "_sysaudioraw.wav"}) {
        struct stat st {};
        ASSERT_EQ(::stat(TempFile(suffix).c_str(), &st), 0) << suffix;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << suffix;
    }
    Advance(2000);
    ASSERT_TRUE(BrsoPauseCapture(h));
    ASSERT_TRUE(recorder.WaitFor(16));
    EXPECT_FALSE(BrsoPauseCapture(h)) << "already paused";
    // Error 1 is what a call leaves behind when the capture's present state does not allow it; the
    // second start at the end gives it too.
    EXPECT_EQ(BrsoGetLastError(h), 1u);
    Advance(1000);
    EXPECT_EQ(BrsoGetMediaLength(h), 2000u) << "a pause adds no length";
    ASSERT_TRUE(BrsoResumeCapture(h));
    // State 2 was already reported at the start, so waiting for just any 2 would not show that the
    // resume took effect. The one meant here is the third state, after 2 and 16.
    ASSERT_TRUE(recorder.WaitForNth(3, 2));
    Advance(1000);
    EXPECT_EQ(BrsoGetMediaLength(h), 3000u);
    // At 15 frames a second 3000 ms make 45 frames, slots 0 to 44. Slot 45 would start at exactly
    // 3000 ms, and the video loop writes a slot only once the active time is past its start.
    EXPECT_EQ(BrsoGetFrameCount(h), 3000u * 15 / 1000);
    EXPECT_GT(BrsoGetVideoFileSize(h), 0u);
    EXPECT_GT(BrsoGetAudioFileSize(h), 0u);
    EXPECT_GT(recorder.audioCalls.load(), 20);
    // The video callback comes only for slots that were grabbed, so 45 calls for 45 frames show
    // that none was written as a repeat of the last picture.
    EXPECT_EQ(recorder.videoCalls.load(), 45);
    ASSERT_TRUE(BrsoStopCapture(h));
    ASSERT_TRUE(recorder.WaitFor(8));
    {
        std::lock_guard<std::mutex> lock(recorder.mutex);
        EXPECT_EQ(recorder.states, (std::vector<DWORD>{2, 16, 2, 17, 8}));
        for (auto id : recorder.stateThreads)
            EXPECT_NE(id, std::this_thread::get_id());
        EXPECT_TRUE(recorder.errors.empty());
        ASSERT_EQ(recorder.frames.size(), 45u);
        for (std::size_t i = 0; i < recorder.frames.size(); ++i)
            EXPECT_EQ(recorder.frames[i].dwFrame, i);
    }
    EXPECT_EQ(BrsoGetCaptureState(h), 8u);
    EXPECT_EQ(BrsoGetRenderingPercentComplete(h), 100u);
    EXPECT_FALSE(BrsoCaptureActionIsRunning(h));
    EXPECT_TRUE(fs::exists(output));
    EXPECT_TRUE(fs::exists(systemOutput));
    // Once rendered, the size reported is that of the output and no longer that of the temporary
    // screen file.
    EXPECT_EQ(BrsoGetVideoFileSize(h), fs::file_size(output));
    for (const char* suffix : {"_screen.avi", "_micaudio.wav", "_sysaudioraw.wav"})
        EXPECT_FALSE(fs::exists(TempFile(suffix))) << suffix << " is removed after rendering";
    EXPECT_FALSE(BrsoStartCapture(h)) << "a capture records once";
    EXPECT_EQ(BrsoGetLastError(h), 1u);
}

// Time that passes before the first resume counts for nothing: the 500 ms add neither length nor
// frames.
TEST_F(CaptureStates, StartPausedReportsPausedAtOnce)
{
    HBRSOCAPTURE h = Configure(false);
    ASSERT_TRUE(BrsoSetStartPaused(h, 1));
    ASSERT_TRUE(BrsoStartCapture(h));
    ASSERT_TRUE(recorder.WaitFor(16));
    Advance(500);
    EXPECT_EQ(BrsoGetMediaLength(h), 0u);
    EXPECT_EQ(BrsoGetFrameCount(h), 0u);
    ASSERT_TRUE(BrsoResumeCapture(h));
    ASSERT_TRUE(recorder.WaitFor(2));
    Advance(400);
    ASSERT_TRUE(BrsoStopCapture(h));
    ASSERT_TRUE(recorder.WaitFor(8));
    // The 400 ms after the resume hold slots 0 to 5, the last starting at about 333 ms. Slot 6
    // would start at exactly 400 ms and is not yet due.
    EXPECT_EQ(BrsoGetFrameCount(h), 6u);
    std::lock_guard<std::mutex> lock(recorder.mutex);
    EXPECT_EQ(recorder.states, (std::vector<DWORD>{16, 2, 17, 8}));
}

// Changes the whole picture halfway through 30 frames. Only the first grab after the change
// differs widely from the one before it; later grabs compare the solid colour with itself, so
// exactly one jump is expected.
TEST_F(CaptureStates, AScreenWideChangeJumpsTheChangeMeasure)
{
    HBRSOCAPTURE h = Configure(false);
    ASSERT_TRUE(BrsoStartCapture(h));
    ASSERT_TRUE(recorder.WaitFor(2));
    Advance(1000);
    Devices::Picture solid;
    solid.type = Devices::Picture::Type::Solid;
    solid.rgb = 0x2060A0;
    Devices::Test::SetPicture("m1", solid);
    Advance(1000);
    ASSERT_TRUE(BrsoStopCapture(h));
    ASSERT_TRUE(recorder.WaitFor(8));
    std::lock_guard<std::mutex> lock(recorder.mutex);
    ASSERT_EQ(recorder.frames.size(), 30u);
    EXPECT_EQ(recorder.frames[0].dwChange, 1000u);
    EXPECT_NE(recorder.frames[0].dwFlags, 0u) << "the first frame is a key frame";
    int jumps = 0;
    for (std::size_t i = 1; i < recorder.frames.size(); ++i) {
        if (recorder.frames[i].dwChange > 500)
            ++jumps;
        else
            EXPECT_LT(recorder.frames[i].dwChange, 50u) << "frame " << i;
    }
    EXPECT_EQ(jumps, 1);
}

// The test never calls stop itself. Reaching state 8 shows that the stop made inside the error
// callback went through without blocking the engine.
TEST_F(CaptureStates, AnErrorAtAMediaTimeArrivesByCallbackAndStopWorksInsideIt)
{
    HBRSOCAPTURE h = Configure(false);
    recorder.stopOnError = true;
    ASSERT_TRUE(Qvxrec3::Testing::InjectErrorAt(h, 2000, 23));
    ASSERT_TRUE(BrsoStartCapture(h));
    ASSERT_TRUE(recorder.WaitFor(2));
    // The error is due at 2000 ms of media time: at 1900 ms nothing may have come, and at 2100 ms
    // it must.
    Advance(1900);
    EXPECT_TRUE(recorder.errors.empty());
    Advance(200);
    ASSERT_TRUE(recorder.WaitForError());
    ASSERT_TRUE(recorder.WaitFor(8));
    std::lock_guard<std::mutex> lock(recorder.mutex);
    EXPECT_EQ(recorder.errors, std::vector<DWORD>{23});
    EXPECT_TRUE(fs::exists(output));
}

TEST_F(CaptureStates, AFailedRenderReportsNineStillEndsStoppedAndKeepsTheTemporaryFiles)
{
    HBRSOCAPTURE h = Configure(false);
    // The directory does not exist, so the capture itself runs normally and only the render fails,
    // with error 9. State 8 still follows, and the temporary files stay so that the recording is
    // not lost.
    ASSERT_TRUE(BrsoSetFileNameW(h, Wide(out / "missing" / "rec.avi").c_str()));
    ASSERT_TRUE(BrsoStartCapture(h));
    ASSERT_TRUE(recorder.WaitFor(2));
    Advance(500);
    ASSERT_TRUE(BrsoStopCapture(h));
    ASSERT_TRUE(recorder.WaitFor(8));
    std::lock_guard<std::mutex> lock(recorder.mutex);
    EXPECT_EQ(recorder.errors, std::vector<DWORD>{9});
    EXPECT_EQ(recorder.states.back(), 8u);
    EXPECT_TRUE(fs::exists(TempFile("_screen.avi")));
    EXPECT_TRUE(fs::exists(TempFile("_micaudio.wav")));
}

TEST_F(CaptureStates, DestroyDuringRenderingFinishesTheFilesWithoutCallbacks)
{
    HBRSOCAPTURE h = Configure(false);
    // The delay keeps the render going long enough for the destroy to fall between states 17 and
    // 8.
    ASSERT_TRUE(Qvxrec3::Testing::SetRenderDelay(h, 300));
    ASSERT_TRUE(BrsoStartCapture(h));
    ASSERT_TRUE(recorder.WaitFor(2));
    Advance(1000);
    ASSERT_TRUE(BrsoStopCapture(h));
    ASSERT_TRUE(recorder.WaitFor(17));
    ASSERT_TRUE(BrsoDestroyCapture(h));
    handles.clear();
    // The number of states is taken right after the destroy and compared again at the end, so a
    // callback that came in between would show.
    const std::size_t heard = [&] {
        std::lock_guard<std::mutex> lock(recorder.mutex);
        return recorder.states.size();
    }();
    EXPECT_EQ(BrsoGetCaptureState(h), 0u);
    EXPECT_EQ(BrsoGetLastError(h), 2u) << "a dead handle";
    EXPECT_FALSE(BrsoStopCapture(h));
    // No callback announces the end any more, so the output is polled for, at most 200 times 25
    // ms, or 5 seconds.
    for (int i = 0; i < 200 && !fs::exists(output); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_TRUE(fs::exists(output));
    // Gives a late state 8 time to arrive before the count is compared.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::lock_guard<std::mutex> lock(recorder.mutex);
    EXPECT_EQ(recorder.states.size(), heard) << "no state after the destroy";
    EXPECT_EQ(ProbeFile(output).at("0.nb_read_packets"), "15");
}

// Destroying a running capture stops and renders it as well, but silently: the output appears, yet
// state 2 remains the only one reported.
TEST_F(CaptureStates, DestroyWhileCapturingFinishesTheRecording)
{
    HBRSOCAPTURE h = Configure(false);
    ASSERT_TRUE(BrsoStartCapture(h));
    ASSERT_TRUE(recorder.WaitFor(2));
    Advance(1000);
    ASSERT_TRUE(BrsoDestroyCapture(h));
    handles.clear();
    for (int i = 0; i < 400 && !fs::exists(output); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_TRUE(fs::exists(output));
    std::lock_guard<std::mutex> lock(recorder.mutex);
    EXPECT_EQ(recorder.states, std::vector<DWORD>{2});
}

// --- what ffmpeg, ffprobe and AVIFile read ----------------------------------

using CaptureFiles = EngineTest;

// Reads one recording with two independent readers. Eight steps of 500 ms make 4 seconds, hence 60
// frames at 15 a second and about 4 seconds of sound in each file.
TEST_F(CaptureFiles, TheRenderedFilesReadBackWithTheirFramesToneAndSystemSound)
{
    HBRSOCAPTURE h = Configure();
    ASSERT_TRUE(BrsoStartCapture(h));
    ASSERT_TRUE(recorder.WaitFor(2));
    for (int i = 0; i < 8; ++i)
        Advance(500);
    ASSERT_TRUE(BrsoStopCapture(h));
    ASSERT_TRUE(recorder.WaitFor(8));
    const DWORD frames = BrsoGetFrameCount(h);
    EXPECT_EQ(frames, 60u);

    const auto probe = ProbeFile(output);
    EXPECT_EQ(probe.at("0.codec_tag_string"), "qvx2");
    EXPECT_EQ(probe.at("0.width"), "320");
    EXPECT_EQ(probe.at("0.nb_frames"), std::to_string(frames));
    EXPECT_EQ(probe.at("0.nb_read_packets"), std::to_string(frames));
    // The duration may be off by one frame, a fifteenth of a second.
    EXPECT_NEAR(std::stod(probe.at("0.duration")), frames / 15.0, 1.0 / 15);
    EXPECT_EQ(probe.at("1.codec_name"), "adpcm_ima_wav");
    EXPECT_EQ(probe.at("1.sample_rate"), "22050");

    bool ok = false;
    const auto mic = DecodeSound(output, 22050, ok);
    ASSERT_TRUE(ok);
    // The sound's length is allowed 0.1 s of play, while the tone and level checks below tell real
    // sound from silence of the right length.
    EXPECT_NEAR(mic.size() / 22050.0, 4.0, 0.1);
    double hz = 0, db = 0;
    Measure(mic, 22050, hz, db);
    EXPECT_NEAR(hz, kMicHz, 1.0) << "the microphone's tone";
    EXPECT_NEAR(db, kMicDb, 1.0) << "the microphone's level";

    const auto system = DecodeSound(systemOutput, 22050, ok);
    ASSERT_TRUE(ok);
    EXPECT_NEAR(system.size() / 22050.0, 4.0, 0.1);
    Measure(system, 22050, hz, db);
    EXPECT_NEAR(hz, kSystemHz, 1.0);
    EXPECT_NEAR(db, kSystemDb, 1.0);

    // AVIFile has to find the same number of frames as ffprobe. The stream is released before its
    // file, and the library is closed last.
    AVIFileInit();
    PAVIFILE file = nullptr;
    ASSERT_EQ(AVIFileOpenW(&file, Wide(output).c_str(), OF_READ, nullptr), AVIERR_OK);
    PAVISTREAM video = nullptr;
    ASSERT_EQ(AVIFileGetStream(file, &video, streamtypeVIDEO, 0), AVIERR_OK);
    EXPECT_EQ(AVIStreamLength(video), static_cast<LONG>(frames));
    AVIStreamRelease(video);
    AVIFileRelease(file);
    AVIFileExit();
}

// Releases the devices' start however the test ends.
struct HeldDeviceStart {
    HeldDeviceStart() { Qvxrec3::Testing::HoldDeviceStart(true); }
    ~HeldDeviceStart() { Release(); }
    // May run twice, once from the test and again from the destructor; the second call only sets
    // the same state again. The hold names no handle, so it must not outlast the test.
    void Release() { Qvxrec3::Testing::HoldDeviceStart(false); }
};

TEST_F(CaptureFiles, EveryFileLastsTheCapturingTimeHoweverLongTheDevicesTookToStart)
{
    HBRSOCAPTURE h = Configure();
    HeldDeviceStart held;
    ASSERT_TRUE(BrsoStartCapture(h));
    // Without this wait the clock could move before the start had reached the hold, and the 1500
    // ms would prove nothing.
    Qvxrec3::Testing::AwaitHeldDeviceStart();
    // The clock runs on while the devices start; none of it is recorded.
    Advance(1500);
    EXPECT_EQ(BrsoGetMediaLength(h), 0u);
    held.Release();
    ASSERT_TRUE(recorder.WaitFor(2));
    EXPECT_EQ(BrsoGetMediaLength(h), 0u) << "the recording starts with the capturing state";
    Advance(2000);
    ASSERT_TRUE(BrsoStopCapture(h));
    ASSERT_TRUE(recorder.WaitFor(8));
    EXPECT_EQ(BrsoGetMediaLength(h), 2000u);
    EXPECT_EQ(BrsoGetFrameCount(h), 30u);
    {
        std::lock_guard<std::mutex> lock(recorder.mutex);
        ASSERT_FALSE(recorder.frames.empty());
        EXPECT_NE(recorder.frames[0].dwFlags & AVIIF_KEYFRAME, 0u) << "the first frame is a key frame";
        // A slot written without a grab has a size of 0 bytes, so a size above 0 shows that the
        // first picture was really taken.
        EXPECT_GT(recorder.frames[0].dwBytes, 0u) << "the first frame was grabbed";
    }

    const auto probe = ProbeFile(output);
    EXPECT_NEAR(std::stod(probe.at("0.duration")), 2.0, 1.0 / 15) << "the screen";
    bool ok = false;
    // The tolerance of 0.05 s is far below the 1.5 s the start was held, so any of that time
    // leaking into a sound file would be noticed.
    EXPECT_NEAR(DecodeSound(output, 22050, ok).size() / 22050.0, 2.0, 0.05) << "the microphone";
    EXPECT_TRUE(ok);
    EXPECT_NEAR(DecodeSound(systemOutput, 22050, ok).size() / 22050.0, 2.0, 0.05) << "the system sound";
    EXPECT_TRUE(ok);
}

TEST_F(CaptureFiles, HalfTheSpeakersVolumeHalvesTheRecordedSystemSound)
{
    HBRSOCAPTURE h = Configure();
    ASSERT_TRUE(BrsoSetSystemAudioVolumeAccordingToSpeakerVolume(h, 1));
    SetSpeakerVolume(0.5);
    ASSERT_TRUE(BrsoStartCapture(h));
    ASSERT_TRUE(recorder.WaitFor(2));
    Advance(2000);
    ASSERT_TRUE(BrsoStopCapture(h));
    ASSERT_TRUE(recorder.WaitFor(8));
    bool ok = false;
    const auto system = DecodeSound(systemOutput, 22050, ok);
    ASSERT_TRUE(ok);
    double hz = 0, db = 0;
    Measure(system, 22050, hz, db);
    // Half the amplitude is 20 times log10 of 0.5, or about -6.02 dB, against the level recorded
    // without scaling.
    EXPECT_NEAR(db, kSystemDb - 6.02, 1.0);
}

} // namespace
} // namespace Qvxrec3Testing
