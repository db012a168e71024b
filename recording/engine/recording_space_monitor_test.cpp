/*
 * Checks the space monitor in three ways. A table of cases calls MeasureSpace directly with fake
 * disk figures and fake recording sizes. The fixture tests run the real worker thread under a
 * manual tick count and compare the messages that reach a test window. The last test uses the real
 * folder utility and compares its figures with statvfs, within a margin.
 */
#include "recording/engine/recording_space_monitor.h"

#include "foundation/settings/ovanta_folder_utl.h"
#include "foundation/util/file_utils.h"
#include "platform/ui/ui.h"
#include "platform/win32/sync.h"
#include "platform/win32/text.h"
#include "platform/win32/time.h"
#include "recording/engine/engine_test_support.h"
#include "recording/engine/record_engine_types.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sys/statvfs.h>
#include <vector>

namespace {

constexpr ULONGLONG kMiB = 1ull << 20;
constexpr ULONGLONG kGiB = 1ull << 30;

// Figures by path: the recordings' file system and the temporary folder's.
class FakeFolderUtl : public IOvantaFolderUtl {
public:
    // Plain integers, so a test sets them before Start and leaves them alone while the worker
    // runs.
    ULONGLONG used = 0, free = 0, tempFree = 0;
    // Atomic because the worker counts up while the test thread reads. One measurement makes three
    // queries: used, free here and free in the temporary folder.
    std::atomic<int> queries{0};

    ULONGLONG GetDiskSpace(LPCWSTR path, bool reportUsed, bool reportAvailable) override
    {
        ++queries;
        const bool temp = CString(path) == QVXUtl::GetTempFolder();
        if (reportUsed)
            return temp ? 0 : used;
        // A query must ask for one of the two figures; one that asks for neither fails the test.
        EXPECT_TRUE(reportAvailable);
        return temp ? tempFree : free;
    }
    ULONGLONG GetFolderSize(LPCWSTR, bool) override { return 0; }
    bool IsFolderEmpty(LPCWSTR) override { return true; }
    bool PathContains(LPCWSTR, LPCWSTR) override { return false; }
    int CopyFolder(LPCWSTR, LPCWSTR, bool, QVXUtl::CopyProgressCallback, DWORD_PTR, QVXUtl::PathFilterCallback) override
    {
        return 0;
    }
    ULONGLONG GetFolderSizeFiltered(LPCWSTR, bool, QVXUtl::PathFilterCallback, DWORD_PTR) override { return 0; }
};

// Only the sizes matter to the monitor.
class FakeEngine : public IRecordEngine {
public:
    // Atomic so that a test can change the size of the recording while the worker is measuring.
    std::atomic<DWORD> screen{0}, camera{0};

    DWORD GetRecordingSize() override { return screen; }
    DWORD GetCameraFileSize() override { return camera; }
    // The same sum as the two sizes above, so the expected figures hold whether the monitor takes
    // its portable branch or the other one. The cast comes first to keep the addition in 64 bits.
    ULONGLONG GetTotalRecordingSize() override { return ULONGLONG(screen) + camera; }

    void Init(bool) override {}
    void StopPowerPointThread() override {}
    void AddListener(IEngineListener*) override {}
    void RemoveListener(IEngineListener*) override {}
    bool Prepare(RecordingType, bool) override { return false; }
    bool Start(RecordingType) override { return false; }
    void Stop(StopReason) override {}
    void Pause() override {}
    void Resume() override {}
    bool IsCapturing() override { return false; }
    bool IsCapturingOrPaused() override { return false; }
    bool IsPaused() override { return false; }
    bool IsStopped() override { return true; }
    bool AllSegmentsStopped() override { return true; }
    DWORD GetCaptureState() override { return 0; }
    bool IsPrepared() override { return false; }
    bool* GetPreparedFlag() override { return &m_prepared; }
    void DeleteRecordingFiles() override {}
    void SetCaptureMonitor(int) override {}
    void SetCameraDevice(const CString&) override {}
    void SetAudioCaptureDevice(int) override {}
    void SetProfileId(int) override {}
    void SetPresentationInfo(const RecordingPresentationInfo&) override {}
    RecordingPresentationInfo GetPresentationInfo() override { return {}; }
    DWORD GetRenderingPercent() override { return 0; }
    CString GetThumbnailPath() override { return {}; }
    void SetLevelWindow(HWND) override {}
    bool IsSystemAudioAvailable() override { return false; }
    void SetSystemAudio(bool) override {}
    void NotifyEngineError(DWORD) override {}
    void AddRecoveredRecording(const CString&, const CString&, const CString&, const CString&) override {}
    void Rollover() override {}
    HANDLE GetStopEvent() override { return nullptr; }
    void StopOnEvent() override {}
    HWND GetPptActivePresentationHwnd() override { return nullptr; }
    CString GetPresenterName() override { return {}; }
    void SetCameraEnabled(bool) override {}
    void RolloverIfRecording() override {}

private:
    bool m_prepared = false;
};

TEST(RecordingSpaceMonitor, MeasuresFreeSpaceLessTheRecording)
{
    struct Case {
        const char* name;
        ULONGLONG used, free, tempFree, screen, camera;
        ULONGLONG wantUsed, wantFree;
        int wantStatus;
    };
    // Each threshold is tried at its exact value and one byte below, because the comparisons are
    // strict: 600 MiB is still low and 2 GiB already sufficient. In the 4 GiB case the two sizes
    // add up to 7.5 GiB, which leaves 2.5 GiB of 10; a sum wrapped to 32 bits would be 3.5 GiB and
    // leave 6.5.
    const Case cases[] = {
        {"half of 3 GiB taken by the recording", 5 * kGiB, 3 * kGiB, 3 * kGiB, kGiB, kGiB / 2, 6 * kGiB + kGiB / 2,
         kGiB + kGiB / 2, CRecordingSpaceMonitor::kLow},
        {"recording larger than the free space", kGiB, kGiB, kGiB, 3000000000u, 0, kGiB + 3000000000u, 0,
         CRecordingSpaceMonitor::kCritical},
        {"screen and camera together above 4 GiB", kGiB, 10 * kGiB, 10 * kGiB, 0xF0000000u, 0xF0000000u,
         kGiB + 2 * 0xF0000000ull, 10 * kGiB - 2 * 0xF0000000ull, CRecordingSpaceMonitor::kSufficient},
        {"exactly 600 MiB is low", kGiB, 600 * kMiB, 5 * kGiB, 0, 0, kGiB, 600 * kMiB, CRecordingSpaceMonitor::kLow},
        {"one byte under 600 MiB is critical", kGiB, 600 * kMiB - 1, 5 * kGiB, 0, 0, kGiB, 600 * kMiB - 1,
         CRecordingSpaceMonitor::kCritical},
        {"exactly 2 GiB is sufficient", kGiB, 2 * kGiB, 5 * kGiB, 0, 0, kGiB, 2 * kGiB,
         CRecordingSpaceMonitor::kSufficient},
        {"one byte under 2 GiB is low", kGiB, 2 * kGiB - 1, 5 * kGiB, 0, 0, kGiB, 2 * kGiB - 1,
         CRecordingSpaceMonitor::kLow},
        {"the smaller temporary free space wins", kGiB, 8 * kGiB, kGiB, 0, 0, kGiB, kGiB, CRecordingSpaceMonitor::kLow},
        {"unreadable temporary folder", kGiB, 8 * kGiB, 0, 0, 0, kGiB, 0, CRecordingSpaceMonitor::kCritical},
        {"nothing readable: the recording is not counted", 0, 0, 0, 100 * kMiB, 0, 0, 0,
         CRecordingSpaceMonitor::kNoFigures},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFolderUtl folders;
        folders.used = c.used;
        folders.free = c.free;
        folders.tempFree = c.tempFree;
        FakeEngine engine;
        engine.screen = DWORD(c.screen);
        engine.camera = DWORD(c.camera);
        CRecordingSpaceMonitor monitor(nullptr, &folders, &engine);
        // Values that no case expects, so a figure or status that MeasureSpace failed to write
        // would show, even where zeros are wanted.
        ULONGLONG used = 1, free = 1;
        int status = -1;
        monitor.MeasureSpace(L"/recordings/", used, free, status);
        EXPECT_EQ(used, c.wantUsed);
        EXPECT_EQ(free, c.wantFree);
        EXPECT_EQ(status, c.wantStatus);
    }
}

class SpaceMonitorThread : public ::testing::Test {
protected:
    // With manual ticks the five-second interval passes only when a test advances it, so the tests
    // neither sleep nor depend on the speed of the machine.
    void SetUp() override { Win32::SetManualTicks(true); }
    void TearDown() override { Win32::ResetClock(); }

    // The fakes and the window belong to the fixture, while each monitor is a local of the test
    // body. The monitor's destructor therefore joins the worker before these are destroyed.
    FakeFolderUtl folders;
    FakeEngine engine;
    // The lowest and the highest of the monitor's five message numbers.
    EngineTesting::MessageWindow target{kSpaceFiguresMessage, kSpaceSufficientMessage};
};

TEST_F(SpaceMonitorThread, PostsStatusThenFiguresEveryFiveSeconds)
{
    folders.used = 5 * kGiB;
    folders.free = 3 * kGiB;
    folders.tempFree = 3 * kGiB;
    // 1.5 GiB recorded: used becomes 5 + 1.5 = 6.5 GiB, or 6656 MiB, and free 3 - 1.5 = 1.5 GiB,
    // or 1536 MiB, which is below 2 GiB and so low.
    engine.screen = DWORD(kGiB + kGiB / 2);
    CRecordingSpaceMonitor monitor(target.window, &folders, &engine);
    monitor.Start();
    monitor.Start(); // one thread only
    ASSERT_TRUE(target.WaitFor(2));
    const std::vector<EngineTesting::Posted> first = {{kSpaceLowMessage, 0, 0}, {kSpaceFiguresMessage, 6656, 1536}};
    EXPECT_EQ(target.posted, first);

    // Not before the interval is over.
    Win32::AdvanceTicks(std::chrono::milliseconds(4999));
    // Still the three queries of the first measurement, one millisecond before the second is due.
    EXPECT_EQ(folders.queries.load(), 3);
    // The largest DWORD, set before the last millisecond passes because that tick releases the
    // worker. With 3 GiB free the result is clamped to 0, hence critical.
    engine.screen = DWORD(4 * kGiB - 1); // larger than the free space
    Win32::AdvanceTicks(std::chrono::milliseconds(1));
    ASSERT_TRUE(target.WaitFor(4));
    EXPECT_EQ(target.posted[2], (EngineTesting::Posted{kSpaceCriticalMessage, 0, 0}));
    EXPECT_EQ(target.posted[3].message, kSpaceFiguresMessage);
    EXPECT_EQ(target.posted[3].lParam, 0);
    // Two measurements of three queries each; a second thread from the repeated Start would have
    // added its own.
    EXPECT_EQ(folders.queries.load(), 6); // one thread measured

    // Stop wakes the worker at once, whatever the tick count says.
    monitor.Stop();
    // The first call has cleared both handles and the running flag, so this one returns at once.
    monitor.Stop();
    const int queries = folders.queries;
    // Two whole intervals, enough for a worker still alive to query again.
    Win32::AdvanceTicks(std::chrono::milliseconds(10000));
    EXPECT_EQ(folders.queries.load(), queries);
    EXPECT_EQ(target.posted.size(), 4u);
}

TEST_F(SpaceMonitorThread, NothingReadablePostsNoFiguresAndZeros)
{
    // A size other than zero shows that the recording is left out when no disk figure can be read:
    // used stays 0 and not 500 bytes.
    engine.screen = 500;
    CRecordingSpaceMonitor monitor(target.window, &folders, &engine);
    monitor.Start();
    ASSERT_TRUE(target.WaitFor(2));
    monitor.Stop();
    const std::vector<EngineTesting::Posted> want = {{kSpaceUnreadableMessage, 0, 0}, {kSpaceFiguresMessage, 0, 0}};
    EXPECT_EQ(target.posted, want);
}

TEST(RecordingSpaceMonitor, RealFiguresAreThoseOfTheRecordingsFileSystem)
{
    const CString folder = CRecordingSpaceMonitor::RecordingsFolder();
    ASSERT_FALSE(folder.IsEmpty());
    // The file system is read before and after the measurement to bracket a figure that other
    // programs keep changing.
    struct statvfs before {};
    ASSERT_EQ(statvfs(Win32::ToUtf8(folder).c_str(), &before), 0);
    COvantaFolderUtl folders;
    FakeEngine engine;
    CRecordingSpaceMonitor monitor(nullptr, &folders, &engine);
    ULONGLONG used = 0, free = 0;
    int status = -1;
    monitor.MeasureSpace(folder, used, free, status);
    struct statvfs after {};
    ASSERT_EQ(statvfs(Win32::ToUtf8(folder).c_str(), &after), 0);

    // Other programs write meanwhile: the figure lies between the two readings.
    const ULONGLONG availBefore = ULONGLONG(before.f_bavail) * before.f_frsize;
    const ULONGLONG availAfter = ULONGLONG(after.f_bavail) * after.f_frsize;
    const ULONGLONG slack = 64 * kMiB;
    // Only an upper limit, because free may be the temporary folder's smaller figure.
    EXPECT_LE(free, std::max(availBefore, availAfter) + slack);
    ASSERT_NE(status, CRecordingSpaceMonitor::kNoFigures);
    const ULONGLONG tempFree = folders.GetDiskSpace(QVXUtl::GetTempFolder(), false, true);
    // The lower limit takes the temporary folder into account, as MeasureSpace reports the smaller
    // of the two.
    EXPECT_GE(free + slack, std::min(std::min(availBefore, availAfter), tempFree));
    // Counted from f_bfree and not f_bavail, so blocks reserved for privileged users are not taken
    // as used.
    const ULONGLONG usedBefore = ULONGLONG(before.f_blocks - before.f_bfree) * before.f_frsize;
    EXPECT_NEAR(double(used), double(usedBefore), double(slack));

    // A recording under way takes its size off the free figure.
    engine.screen = DWORD(300 * kMiB);
    engine.camera = DWORD(20 * kMiB);
    ULONGLONG usedDuring = 0, freeDuring = 0;
    monitor.MeasureSpace(folder, usedDuring, freeDuring, status);
    // With less room than this the free figure could be clamped at 0, and the difference would
    // then fall short of 300 + 20 = 320 MiB. The used figure has no such limit and is checked on
    // every disk.
    if (free > 320 * kMiB + slack) {
        EXPECT_NEAR(double(free - freeDuring), double(320 * kMiB), double(slack));
    }
    EXPECT_NEAR(double(usedDuring - used), double(320 * kMiB), double(slack));
}

} // namespace
