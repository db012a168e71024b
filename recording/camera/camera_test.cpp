/*
 * Tests CCamera on the simulated devices that cameras.xml describes: the choice of the capture
 * size, the check for a busy or absent camera, the release of the group, the written file, the
 * frame times and the loss of the device. Each test uses a manager of its own to turn a friendly
 * name into a device path, while the camera works through the manager it owns. Where media time
 * matters, a manual clock is set before the camera opens and Play moves it on; results that arrive
 * later are waited for up to ten seconds.
 */
#include "recording/camera/camera.h"

#include "media/manager/media_source_manager_test_support.h"
#include "platform/devices/testing/devices_test_api.h"
#include "platform/mf/mfapi.h"
#include "platform/ui/ui.h"
#include "platform/win32/text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>
#include <thread>

namespace {

class CameraTest : public ManagerTest::ManagerFixture {
protected:
    // The camera names that the tests ask for must be in this file, or PathOf reports a failure.
    std::string MachineText() const override
    {
        return Devices::Test::ReadFileText(std::string(VORLANE_CAMERA_TESTDATA) + "/cameras.xml");
    }
    static CString PathOf(CMediaSourceManager& manager, const wchar_t* name)
    {
        DunveyDsUtils::DeviceArray videos;
        manager.GetVideoDeviceLists(videos, kDeviceListUsable);
        for (INT_PTR i = 0; i < videos.GetSize(); ++i)
            if (videos[i].m_strFriendlyName == name)
                return videos[i].m_strDevicePath;
        // A non-fatal failure, since the fatal ASSERT forms cannot be used in a function that
        // returns a value; the test goes on with an empty path.
        ADD_FAILURE() << "no " << Win32::ToUtf8(name);
        return {};
    }
};

TEST_F(CameraTest, TheLargestOfferedSizeWithinTheMaximumByAreaOrForTheC920ByWidth)
{
    struct Case {
        const wchar_t* camera;
        HRESULT result;
        LONG width, height;
    };
    // The result 1 is no error code: FAILED is false for it, so only a comparison tells it from
    // S_OK.
    const Case cases[] = {
        {L"Desk Camera", S_OK, 320, 240},
        {L"C920 Wide Camera", S_OK, 320, 176}, // width rule
        {L"Square C920", S_OK, 240, 240},      // the prefix only counts at the start
        {L"c920 Lower Camera", S_OK, 240, 240}, // and in its own case
        {L"Big Camera", 1, 320, 240},           // nothing fits: the maximum
    };
    CMediaSourceManager manager;
    for (const Case& c : cases) {
        SCOPED_TRACE(Win32::ToUtf8(c.camera));
        DunveyDsUtils::CSystemDevice device;
        // No expected size is 7 x 7, so the value left behind shows whether the call wrote one.
        SIZE size{7, 7};
        EXPECT_EQ(CCamera::ChooseCaptureResolution(manager, PathOf(manager, c.camera), device, SIZE{320, 240}, size),
                  c.result);
        EXPECT_EQ(size.cx, c.width);
        EXPECT_EQ(size.cy, c.height);
        EXPECT_EQ(device.m_strFriendlyName, c.camera);
    }
    // A device without a moniker keeps the size as it was.
    DunveyDsUtils::CSystemDevice device;
    SIZE size{7, 7};
    EXPECT_EQ(CCamera::ChooseCaptureResolution(manager, L"\\\\?\\usb#vid_0000&pid_0000#none", device, SIZE{320, 240},
                                               size),
              1);
    EXPECT_EQ(size.cx, 7);
    EXPECT_EQ(size.cy, 7);

    // The camera itself chooses within 320 x 240.
    CCamera camera(PathOf(manager, L"Desk Camera"));
    EXPECT_EQ(camera.GetCaptureSize().cx, 320);
    EXPECT_EQ(camera.GetCaptureSize().cy, 240);
}

TEST_F(CameraTest, AConfiguredCameraIsUnavailableWhenBusyOrAbsent)
{
    CString path;
    {
        CMediaSourceManager manager;
        path = PathOf(manager, L"Desk Camera");
    }
    EXPECT_FALSE(CCamera::IsConfiguredCameraUnavailable(path));
    ASSERT_EQ(Devices::Test::SetBusy("cam", true), S_OK);
    EXPECT_TRUE(CCamera::IsConfiguredCameraUnavailable(path));
    ASSERT_EQ(Devices::Test::SetBusy("cam", false), S_OK);
    EXPECT_FALSE(CCamera::IsConfiguredCameraUnavailable(path)) << "the busy check left nothing open";
    EXPECT_TRUE(CCamera::IsConfiguredCameraUnavailable(L"\\\\?\\usb#vid_0000&pid_0000#none"));
}

TEST_F(CameraTest, AnOpenedCameraWithoutMicrophoneSamplesAndReleasesItsGroup)
{
    CMediaSourceManager lister;
    CCamera camera(PathOf(lister, L"Desk Camera"));
    EXPECT_EQ(camera.GetMicrophone(), -1);
    ASSERT_TRUE(camera.Open());
    // Kept because Release sets the camera's own key to zero, and the manager is asked about the
    // old group afterwards.
    const int key = camera.GetGroupKey();
    ASSERT_NE(key, 0);
    EXPECT_EQ(camera.GetState(), CCamera::kSampling);
    camera.Release();
    EXPECT_EQ(camera.GetGroupKey(), 0);
    EXPECT_FALSE(camera.Manager().IsMediaGroupStarted(key));
    EXPECT_FALSE(camera.Manager().DestroyMediaGroup(key)) << "the group is gone";
    EXPECT_EQ(camera.GetState(), CCamera::kIdle);
    EXPECT_FALSE(camera.StartRecording(L"/nowhere.wmv", false)) << "no group";
}

// With its microphone the file holds the camera and the sound; without one
// (-1) the camera alone.
TEST_F(CameraTest, ACameraWritesAWindowsMediaFileThatFfprobeReadsWithOrWithoutAMicrophone)
{
    // Set before the camera opens, so that media time moves only as far as Play takes it.
    Devices::Test::UseManualClock();
    CMediaSourceManager lister;
    DunveyDsUtils::DeviceArray audios;
    lister.GetAudioDeviceLists(audios, kDeviceListUsable);
    const DunveyDsUtils::CSystemDevice microphone = Listed(audios, L"USB Microphone");
    struct Case {
        const char* name;
        int microphone;
        bool sound;
    };
    const Case cases[] = {{"with its microphone", microphone.m_nWaveInId, true}, {"without a microphone", -1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path file =
            Vorlane::Testing::CurrentRoot() / (std::string("REC_") + (c.sound ? "1" : "2") + "_cam.wmv");
        CCamera camera(PathOf(lister, L"Desk Camera"));
        camera.SetMicrophone(c.microphone);
        ASSERT_TRUE(camera.Open());
        ASSERT_TRUE(camera.StartRecording(ManagerTest::Wide(file), false));
        EXPECT_EQ(camera.GetOutputFile(), ManagerTest::Wide(file));
        ManagerTest::Play(3.0);
        // The writer may lag behind Play, so the test waits until 2800 of the 3000 ms played have
        // reached it before stopping it. The deadline ends a stuck wait, and the check after the
        // loop then reports it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (camera.Manager().GetGroupWriterElapsedMs(camera.GetGroupKey()) < 2800 &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        EXPECT_GE(camera.Manager().GetGroupWriterElapsedMs(camera.GetGroupKey()), 2800);
        ASSERT_TRUE(camera.StopWriter());
        camera.Release();

        const ManagerTest::Probed probed = ManagerTest::ProbeRecording(file);
        EXPECT_EQ(probed.format, "asf");
        EXPECT_EQ(probed.width, 320);
        EXPECT_EQ(probed.height, 240);
        EXPECT_EQ(probed.audio.empty(), !c.sound);
        EXPECT_NEAR(probed.videoDuration, 3.0, 0.2);
        // 15 frames a second.
        const auto probe = MediaTesting::Probe(file);
        EXPECT_EQ(probe.count("streams.stream.1.codec_type"), c.sound ? 1u : 0u);
        // The order of the streams is not presumed: when stream 0 is not video, stream 1 is taken.
        const int video = probe.at("streams.stream.0.codec_type") == "video" ? 0 : 1;
        const std::vector<double> frames = MediaTesting::PacketTimes(file, video);
        // 3 s at 15 frames a second are 45 frames; the tolerance of 3 frames equals the 0.2 s
        // allowed for the duration.
        EXPECT_NEAR(double(frames.size()), 45.0, 3.0);
    }
}

// Records the times of the video frames the camera's group samples.
class FrameTimesCamera : public CCamera {
public:
    using CCamera::CCamera;
    HRESULT OnMediaSampleData(const BYTE*, DWORD, LONGLONG time, LONGLONG, IMFMediaType* type, DWORD,
                              INT_PTR) override
    {
        // Without a type the major type stays GUID_NULL, so the sample is not counted as video.
        GUID major = GUID_NULL;
        if (type)
            type->GetGUID(MF_MT_MAJOR_TYPE, &major);
        if (IsEqualGUID(major, MFMediaType_Video)) {
            // Samples may come on another thread than the one in WaitForFrames, so the list is
            // changed under the mutex.
            std::lock_guard lock(m_mutex);
            m_times.push_back(time);
            m_arrived.notify_all();
        }
        return 0;
    }
    std::vector<LONGLONG> WaitForFrames(size_t count)
    {
        std::unique_lock lock(m_mutex);
        // The wait ends after ten seconds whether or not the frames came, so the caller must check
        // the length of the copy it gets.
        m_arrived.wait_for(lock, std::chrono::seconds(10), [&] { return m_times.size() >= count; });
        return m_times;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<LONGLONG> m_times;
};

TEST_F(CameraTest, FrameTimesAreKeptAsTheCameraDeliversThemNotSnappedToTheRateGrid)
{
    Devices::Test::UseManualClock();
    CMediaSourceManager lister;
    FrameTimesCamera camera(PathOf(lister, L"Desk Camera"));
    ASSERT_TRUE(camera.Open());
    ManagerTest::Play(2.0);
    // 2 s at 15 frames a second give about 30 frames, so asking for 20 leaves room for some still
    // on their way.
    const std::vector<LONGLONG> times = camera.WaitForFrames(20);
    camera.Release();
    ASSERT_GE(times.size(), 20u);
    // The camera's 15 fps frames come one frame time apart; a grid of
    // 10^7 / 15 would make the steps alternate between 666666 and 666667.
    const LONGLONG step = times[1] - times[0];
    for (size_t k = 1; k < times.size(); ++k)
        EXPECT_EQ(times[k] - times[k - 1], step) << "frame " << k << " at " << times[k];
}

TEST_F(CameraTest, TheRecordingSourceLostMarksTheCameraFailed)
{
    CMediaSourceManager lister;
    CCamera camera(PathOf(lister, L"Desk Camera"));
    ASSERT_TRUE(camera.Open());
    ASSERT_TRUE(camera.StartRecording(ManagerTest::Wide(Vorlane::Testing::CurrentRoot() / "lost.wmv"), false));
    ASSERT_EQ(Devices::Test::Unplug("cam"), S_OK);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Messages are dispatched while waiting, so that a notice delivered through this thread's
    // queue gets through. The flag may also be set without a message, so each wait ends after at
    // most 100 ms.
    while (!camera.HasFailed() && std::chrono::steady_clock::now() < deadline) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
        if (!camera.HasFailed())
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    }
    EXPECT_TRUE(camera.HasFailed());
    camera.Release();
    // GetState shows the failure only now that no group is left to report a state.
    EXPECT_EQ(camera.GetState(), CCamera::kFailed);
}

} // namespace
