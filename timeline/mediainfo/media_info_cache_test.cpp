/*
 * Tests when the media-information cache answers from memory and when it probes a file again. The
 * first two tests write small real MP4 files and use the probe already installed. The fixture
 * tests install FakeProbe instead, whose answers come from a table by file name and which can hold
 * a probe open. Queries go through Ask, and the tests then compare ProbeCount, which runs on for
 * the whole process, with a value taken beforehand. FakeProbe's state is static and outlives a
 * test, so a test that relies on its counters or flags sets them first.
 */
#include "timeline/mediainfo/media_info_cache.h"

#include "platform/mmtypes/dshow_guids.h"
#include "timeline/mediainfo/media_info_test_files.h"
#include "timeline/mediainfo/media_info_test_query.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>

namespace {

using namespace MediaInfoTesting;
namespace fs = std::filesystem;

// A one-track movie whose video width tells the versions of a file apart.
fs::path WriteMovie(const fs::path& path, int width)
{
    TrackLayout video;
    // The width goes into a fixed 32-bit field, so movies of different widths have the same number
    // of bytes. The same-size cases below depend on that.
    video.width = width;
    Bytes bytes = FileType();
    Append(bytes, Movie({video}));
    return WriteFile(path, bytes);
}

int WidthOf(const fs::path& path)
{
    // A query that writes nothing leaves the marker value in width, so it cannot pass for one of
    // the widths expected here.
    Outputs got;
    EXPECT_EQ(Ask(path, got), S_OK);
    return got.width;
}

timespec ModificationTime(const fs::path& path)
{
    // The struct keyword is needed because a function named stat hides the type.
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0);
    return status.st_mtim;
}

void SetModificationTime(const fs::path& path, timespec time)
{
    // The first entry is the access time, the second the modification time; both get the same
    // value.
    const timespec times[2] = {time, time};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The changes run in order on one file, each starting from what the one before left: width 320,
// then 400, then 500, and still 500 after the append. Each must cost exactly one new probe, and
// the repeated query none.
TEST(MediaInfoCache, ProbesAgainWhenTheFileIsAnotherVersion)
{
    const fs::path path = Folder() / "lecture.mp4";
    const struct {
        const char* change;
        std::function<void()> apply;
        int width; // after the change
    } changes[] = {
        {"rewritten in the same second, same size",
         [&] {
             timespec time = ModificationTime(path);
             WriteMovie(path, 400);
             // Moves the time by one nanosecond within the same second; 999999999 wraps to 0
             // instead of carrying into the seconds. A cache that compared whole seconds and sizes
             // would miss this change.
             time.tv_nsec = (time.tv_nsec + 1) % 1000000000;
             SetModificationTime(path, time);
         },
         400},
        {"renamed over with the same size and time",
         [&] {
             const timespec time = ModificationTime(path);
             const fs::path other = WriteMovie(Folder() / "other.mp4", 500);
             // The replacement now has the old file's size and modification time, so only other
             // facts about the file, such as its inode number, tell the two apart.
             SetModificationTime(other, time);
             fs::rename(other, path);
         },
         500},
        {"appended to, time put back",
         [&] {
             const timespec time = ModificationTime(path);
             // The temporary stream is closed at the end of this statement, before the time is put
             // back; a later flush would set a new time. The 16 zero bytes change the size but not
             // the width.
             std::ofstream(path, std::ios::binary | std::ios::app) << std::string(16, '\0');
             SetModificationTime(path, time);
         },
         500},
    };
    WriteMovie(path, 320);
    ASSERT_EQ(WidthOf(path), 320);
    for (const auto& change : changes) {
        SCOPED_TRACE(change.change);
        const ULONGLONG before = MediaInfoCache::ProbeCount();
        change.apply();
        EXPECT_EQ(WidthOf(path), change.width);
        EXPECT_EQ(MediaInfoCache::ProbeCount(), before + 1);
        EXPECT_EQ(WidthOf(path), change.width);
        EXPECT_EQ(MediaInfoCache::ProbeCount(), before + 1) << "the new version is cached";
    }
}

// Needs a file system that tells case apart, or the second write would replace the first file.
// Three queries cost two probes, because the last one finds the record of the lower-case name.
TEST(MediaInfoCache, TellsNamesApartByCase)
{
    const fs::path lower = WriteMovie(Folder() / "clip.mp4", 320);
    const fs::path upper = WriteMovie(Folder() / "Clip.mp4", 640);
    const ULONGLONG before = MediaInfoCache::ProbeCount();
    EXPECT_EQ(WidthOf(lower), 320);
    EXPECT_EQ(WidthOf(upper), 640);
    EXPECT_EQ(WidthOf(lower), 320);
    EXPECT_EQ(MediaInfoCache::ProbeCount(), before + 2);
}

// A probe the test controls: answers from a table of records by file name,
// and can hold a probe open until the test lets it go.
struct FakeProbe {
    // Held by Probe while it uses the members below. The tests write them without it only while no
    // thread of theirs is probing.
    static inline std::mutex lock;
    // Signalled when a probe starts and when a test releases a held one.
    static inline std::condition_variable changed;
    static inline std::map<std::wstring, tagMEDIASTORE> records; // by file name
    // The file name whose probe waits for released; empty holds none.
    static inline std::wstring holdName;
    static inline bool released = false;
    // Counts probes started and never goes down when one ends, so tests set it back to 0 before
    // they wait on it.
    static inline int inFlight = 0;
    // The number of started probes that each probe waits for before it answers; 0 means no
    // waiting.
    static inline int waitForInFlight = 0;

    static HRESULT Probe(tagMEDIASTORE* record, CString path)
    {
        const std::wstring name = fs::path(path.GetString()).filename().wstring();
        // The waits below give up the lock while they sleep, so other probes can enter meanwhile.
        // Their 20-second limit keeps a failed test from hanging.
        std::unique_lock<std::mutex> hold(lock);
        ++inFlight;
        changed.notify_all();
        if (name == holdName)
            changed.wait_for(hold, std::chrono::seconds(20), [] { return released; });
        if (waitForInFlight)
            changed.wait_for(hold, std::chrono::seconds(20), [] { return inFlight >= waitForInFlight; });
        // A name without a record is how a test makes a probe fail.
        const auto found = records.find(name);
        if (found == records.end())
            return E_FAIL;
        *record = found->second;
        record->path = path;
        return S_OK;
    }
};

class MediaInfoCacheSeam : public ::testing::Test {
protected:
    // Starts from an empty cache, so that records of earlier tests cannot answer in place of the
    // fake probe.
    void SetUp() override
    {
        MediaInfoCache::Empty();
        m_previous = MediaInfoCache::SetProbeFunction(&FakeProbe::Probe);
    }
    // Empties the cache after the probe is put back, so no made-up record is left for later tests.
    void TearDown() override
    {
        MediaInfoCache::SetProbeFunction(m_previous);
        MediaInfoCache::Empty();
    }

    // Registers the record that the fake probe will answer with and puts a one-byte file on disk
    // under the same name. The width comes from the table, not from the file. A second call with
    // the same name replaces both.
    static fs::path File(const std::wstring& name, int width)
    {
        tagMEDIASTORE record;
        record.width = width;
        record.streams.Add(MEDIASTREAMLENGTH{MEDIATYPE_Video, 1.0});
        FakeProbe::records[name] = record;
        const fs::path path = Folder() / name;
        WriteFile(path, Text("x"));
        return path;
    }

private:
    MediaInfoCache::ProbeFunction m_previous = nullptr;
};

TEST_F(MediaInfoCacheSeam, EvictsTheOldestOfMoreThanItsCapacity)
{
    std::vector<fs::path> files;
    // The bound is inclusive: with a capacity of 501 this makes 502 files, f0 to f501, with widths
    // 1 to 502.
    for (int i = 0; i <= MediaInfoCache::kCapacity; ++i)
        files.push_back(File(L"f" + std::to_wstring(i) + L".mp4", i + 1));
    const ULONGLONG before = MediaInfoCache::ProbeCount();
    for (const fs::path& file : files)
        ASSERT_EQ(WidthOf(file), static_cast<int>(&file - files.data()) + 1);
    EXPECT_EQ(MediaInfoCache::ProbeCount(), before + files.size());
    // The second and the last file are asked before the first, because probing the first again
    // stores a new record, which pushes out another one.
    EXPECT_EQ(WidthOf(files[1]), 2);
    EXPECT_EQ(WidthOf(files.back()), static_cast<int>(files.size()));
    EXPECT_EQ(MediaInfoCache::ProbeCount(), before + files.size()) << "the second and the last answer from memory";
    EXPECT_EQ(WidthOf(files[0]), 1);
    EXPECT_EQ(MediaInfoCache::ProbeCount(), before + files.size() + 1) << "the first was evicted";
}

TEST_F(MediaInfoCacheSeam, CachesNoFailedProbe)
{
    const fs::path path = File(L"late.mp4", 10);
    // The file stays on disk and only its record goes, so the failure comes from the probe and not
    // from a missing file.
    FakeProbe::records.erase(L"late.mp4");
    const ULONGLONG before = MediaInfoCache::ProbeCount();
    Outputs got;
    EXPECT_EQ(Ask(path, got), E_FAIL);
    EXPECT_TRUE(got.Untouched());
    File(L"late.mp4", 10);
    EXPECT_EQ(WidthOf(path), 10);
    // The failed probe counts too: one for the failure and one for the query after it.
    EXPECT_EQ(MediaInfoCache::ProbeCount(), before + 2);
}

TEST_F(MediaInfoCacheSeam, AnswersOtherFilesWhileAProbeRuns)
{
    const fs::path cached = File(L"cached.mp4", 11);
    const fs::path slow = File(L"slow.mp4", 12);
    // Puts this record in the cache before any probe is held, so the later query needs no probe.
    ASSERT_EQ(WidthOf(cached), 11);
    FakeProbe::holdName = L"slow.mp4";
    FakeProbe::released = false;
    FakeProbe::inFlight = 0;
    int slowWidth = 0;
    std::thread prober([&] { slowWidth = WidthOf(slow); });
    {
        std::unique_lock<std::mutex> hold(FakeProbe::lock);
        // Waits until the other thread is inside the probe of slow.mp4; before that, the next
        // query would prove nothing about a running probe.
        ASSERT_TRUE(FakeProbe::changed.wait_for(hold, std::chrono::seconds(20), [] { return FakeProbe::inFlight == 1; }));
    }
    EXPECT_EQ(WidthOf(cached), 11);
    {
        // Changed under the lock, so the waiting probe cannot check released, miss the change and
        // then sleep through the notification.
        std::lock_guard<std::mutex> hold(FakeProbe::lock);
        FakeProbe::released = true;
        FakeProbe::holdName.clear();
    }
    FakeProbe::changed.notify_all();
    // The join also makes the thread's write to slowWidth visible here.
    prober.join();
    EXPECT_EQ(slowWidth, 12);
}

TEST_F(MediaInfoCacheSeam, TwoThreadsMissingOneFileBothProbeAndAgree)
{
    const fs::path path = File(L"shared.mp4", 13);
    FakeProbe::inFlight = 0;
    // Makes each probe wait until both have started, so the second thread misses the cache while
    // the first is still probing.
    FakeProbe::waitForInFlight = 2;
    const ULONGLONG before = MediaInfoCache::ProbeCount();
    Outputs first, second;
    std::thread a([&] { EXPECT_EQ(Ask(path, first), S_OK); });
    std::thread b([&] { EXPECT_EQ(Ask(path, second), S_OK); });
    a.join();
    b.join();
    // Left at 2, it would make a test that starts inFlight again from 0 wait out the time limit.
    FakeProbe::waitForInFlight = 0;
    EXPECT_EQ(MediaInfoCache::ProbeCount(), before + 2);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first.width, 13);
    EXPECT_EQ(WidthOf(path), 13);
    EXPECT_EQ(MediaInfoCache::ProbeCount(), before + 2);
}

// Lengths are in seconds and the duration in units of 100 ns: 1.23456789 gives 12345678, with the
// rest cut off. 1e13 seconds would be 1e20 units, more than 64 bits hold, so the largest value is
// expected; negative, infinite and not-a-number lengths give 0. A height of -240 is answered as
// 240, and the smallest int, which has no positive counterpart, as the largest int.
TEST_F(MediaInfoCacheSeam, AnswersOutOfRangeFactsWithinTheOutputsRange)
{
    constexpr LONGLONG kLongest = std::numeric_limits<LONGLONG>::max();
    const struct {
        const char* name;
        double length;
        int height;
        LONGLONG duration;
        int answeredHeight;
    } cases[] = {
        {"negative", -3.0, -240, 0, 240},
        {"not a number", NAN, std::numeric_limits<int>::min(), 0, std::numeric_limits<int>::max()},
        {"infinite", INFINITY, 240, 0, 240},
        {"beyond 64 bits", 1e13, 240, kLongest, 240},
        {"truncated", 1.23456789, 240, 12345678, 240},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tagMEDIASTORE record;
        record.height = c.height;
        record.streams.Add(MEDIASTREAMLENGTH{MEDIATYPE_Audio, c.length});
        // Each case has its own file name, so no record cached for an earlier case can answer.
        const std::wstring name = L"odd_" + std::to_wstring(&c - cases) + L".mp4";
        FakeProbe::records[name] = record;
        const fs::path path = WriteFile(Folder() / name, Text("x"));
        Outputs got;
        ASSERT_EQ(Ask(path, got), S_OK);
        EXPECT_EQ(got.duration, c.duration);
        EXPECT_EQ(got.height, c.answeredHeight);
    }
}

} // namespace
