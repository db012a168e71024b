/*
 * Drives the indexer through its COM interface on files that were cut, damaged, left by a killed
 * process or already indexed, and judges the results by bytes and through ffprobe. One short
 * recording is made on first use and kept in memory; tests write prefixes or altered copies of it
 * to files under the test root. A run happens on the indexer's own thread, so a status log on the
 * test's stack collects the reports and is waited on before anything is checked. The later tests
 * cover argument checks, cancelling, random damage, a false time stamp and the lifetime of the
 * callback.
 */
#include "platform/com/comptr.h"
#include "platform/mf/file/media_test_support.h"
#include "platform/win32/text.h"
#include "platform/wmf/asf_scanner.h"
#include "platform/wmf/wmv_test_support.h"
#include "testing/child_process.h"
#include "testing/temp_root.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <csignal>
#include <fstream>
#include <future>
#include <mutex>
#include <random>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

#include <gtest/gtest.h>

namespace {

using Vorlane::Testing::CurrentRoot;

// A status callback that lives wherever its owner puts it, as the recorder's
// does: no reference counting of its own.
class StatusLog : public IWMStatusCallback {
public:
    // Hands out the object without counting, in keeping with AddRef and Release below: whoever
    // owns the log decides how long it lives.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (!object)
            return E_INVALIDARG;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, Com::IidOf<IWMStatusCallback>())) {
            *object = static_cast<IWMStatusCallback*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // The counts are constants because the log usually sits on a test's stack, so Release must not
    // free it.
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 0; }

    HRESULT STDMETHODCALLTYPE OnStatus(WMT_STATUS status, HRESULT result, WMT_ATTR_DATATYPE type, BYTE* value,
                                       void* context) override
    {
        // Reindex passes the log as both callback and context, so every status must bring back
        // that same pointer.
        EXPECT_EQ(context, this);
        if (status == WMT_INDEX_PROGRESS) {
            EXPECT_EQ(type, WMT_TYPE_DWORD);
            const DWORD percent = *reinterpret_cast<DWORD*>(value);
            // Blocks the run inside its first progress report when a test has set a gate. The wait
            // comes before the lock is taken, so a held run does not keep the lock from other
            // threads.
            if (hold && progress.empty())
                hold->wait();
            std::lock_guard lock(m_lock);
            progress.push_back(percent);
            return S_OK;
        }
        std::lock_guard lock(m_lock);
        // Statuses are collected in a list rather than a flag, so a second terminal status
        // recorded before the check breaks the comparison with a one-element list.
        terminal.push_back(status);
        this->result = result;
        // Notified with the lock still held: the waiter needs the lock to leave Wait(), so it
        // cannot destroy the condition variable while this call is using it.
        m_done.notify_all();
        return S_OK;
    }

    void Wait()
    {
        // The predicate looks at the recorded statuses, so a run that ended before the wait began
        // is not missed. On a timeout the assertion leaves only this function, and the tests check
        // terminal for themselves.
        std::unique_lock lock(m_lock);
        ASSERT_TRUE(m_done.wait_for(lock, std::chrono::seconds(60), [&] { return !terminal.empty(); }));
    }

    // Filled on the run's thread. The tests read these fields after Wait(), which has taken the
    // same lock and seen the terminal status.
    std::vector<DWORD> progress;
    std::vector<WMT_STATUS> terminal;
    HRESULT result = S_OK;
    // Null for a run that is not held back. Otherwise it points to a future owned by the test and
    // must be set before StartIndexing, because the new thread reads it at once.
    std::shared_future<void>* hold = nullptr;

private:
    std::mutex m_lock;
    std::condition_variable m_done;
};

// The recorder's use: a callback on the caller's stack, waited on.
void Reindex(const std::filesystem::path& file, StatusLog& log)
{
    CComPtr<IWMIndexer> indexer;
    EXPECT_EQ(WMCreateIndexer(&indexer), S_OK);
    CComPtr<IWMIndexer2> indexer2;
    // Configure belongs to the second interface, and it has to come before the start: a running
    // indexer answers E_UNEXPECTED.
    EXPECT_EQ(indexer.QueryInterface(&indexer2), S_OK);
    EXPECT_EQ(indexer2->Configure(0, WMT_IT_FRAME_NUMBERS, nullptr, nullptr), S_OK);
    // The wide string is a temporary that dies with this statement; StartIndexing turns it into a
    // path of its own before it returns.
    EXPECT_EQ(indexer->StartIndexing(Win32::WideFromUtf8(file.string()).c_str(), &log, &log), S_OK);
    // The indexer holds no reference to the log, so returning before the terminal status would let
    // the caller destroy a callback still in use.
    log.Wait();
}

// The reports must start at 0, end at 100 and never repeat a value, which also means at least two
// of them.
void ExpectRisingTo100(const std::vector<DWORD>& progress)
{
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), 0u);
    EXPECT_EQ(progress.back(), 100u);
    for (std::size_t i = 1; i < progress.size(); ++i)
        EXPECT_GT(progress[i], progress[i - 1]);
}

// Records three seconds once per process and hands out the same bytes afterwards; a test that
// wants to alter them takes a copy.
const std::vector<std::uint8_t>& CompleteRecording()
{
    static const std::vector<std::uint8_t> bytes = [] {
        // The process id keeps test processes running side by side from writing the same temporary
        // file.
        const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                           ("vorlane-indexer-" + std::to_string(::getpid()) + ".wmv");
        WmvTesting::Recording recording;
        recording.seconds = 3.0;
        EXPECT_EQ(WmvTesting::WriteCameraFile(file, recording), S_OK);
        std::vector<std::uint8_t> read = MediaTesting::ReadBytes(file);
        std::filesystem::remove(file);
        return read;
    }();
    return bytes;
}

// An ASF object starts with a 16-byte GUID followed by its 64-bit size, so at least 24 bytes must
// be present. The copy avoids a misaligned read.
std::uint64_t HeaderSize(const std::vector<std::uint8_t>& bytes)
{
    std::uint64_t size = 0;
    std::memcpy(&size, bytes.data() + 16, sizeof size);
    return size;
}

// Writes only the first size bytes, which is how a cut file is made; size must not exceed the
// vector. Truncating matters because the tests reuse one file name for several cases.
void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes, std::size_t size)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(size));
}

// Gives the container's duration in seconds, or 0 when ffprobe reports none. The stream count is
// of kinds, not streams: two video streams without audio still count as 1.
double Duration(const std::filesystem::path& file, int* streams)
{
    std::map<std::string, std::string> probe = MediaTesting::Probe(file);
    *streams = 0;
    bool video = false, audio = false;
    for (int i = 0; i < 4; ++i) {
        // An index the file does not have reads as an empty string, which matches neither kind.
        const std::string type = probe["streams.stream." + std::to_string(i) + ".codec_type"];
        video = video || type == "video";
        audio = audio || type == "audio";
    }
    *streams = (video ? 1 : 0) + (audio ? 1 : 0);
    const auto found = probe.find("format.duration");
    // ffprobe writes N/A for an unknown duration, and std::stod would throw on it.
    return found == probe.end() || found->second == "N/A" ? 0.0 : std::stod(found->second);
}

// The latest time ffprobe finds in the packets of a file that end before offset.
double LastTimeBefore(const std::filesystem::path& file, std::uint64_t offset)
{
    const std::filesystem::path out = file.string() + ".times";
    EXPECT_EQ(MediaTesting::RunProgram({VORLANE_FFPROBE, "-v", "error", "-show_entries", "packet=pts_time,pos,size",
                                        "-of", "csv=p=0", file.string()},
                                       out),
              0);
    std::ifstream lines(out);
    std::string line;
    double last = 0.0;
    while (std::getline(lines, line)) {
        double time = 0.0;
        unsigned long long size = 0, pos = 0;
        // ffprobe prints fields in its own order, not the requested one, so size comes before pos.
        // A line without a usable time or position fails to parse and is skipped. With an offset
        // of 10000, a packet at 8000 of size 3000 ends at 11000 and does not count.
        if (std::sscanf(line.c_str(), "%lf,%llu,%llu", &time, &size, &pos) == 3 && pos + size <= offset)
            last = std::max(last, time);
    }
    return last;
}

TEST(Indexer, RepairsFilesCutAnywhereAfterTheHeader)
{
    const std::vector<std::uint8_t>& complete = CompleteRecording();
    ASSERT_FALSE(complete.empty());
    const std::uint64_t header = HeaderSize(complete);
    // The packets begin after the 50-byte header of the data object, so a cut at this offset keeps
    // both headers and no packet.
    const std::uint64_t data = header + 50;
    const std::uint64_t packet = 3200;
    // A fixed seed gives the same cuts on each run of the test, so a failure can be repeated.
    std::mt19937 random(20261215);
    struct Case {
        std::string name;
        std::size_t cut;
    };
    // The second cut lies 20 * 3200 + 1600 = 65600 bytes into the packets: twenty whole ones and
    // half of the next, which the repair has to drop.
    std::vector<Case> cases = {
        {"after the data header", static_cast<std::size_t>(data)},
        {"in the middle of a packet", static_cast<std::size_t>(data + packet * 20 + packet / 2)},
        {"a whole file", complete.size()},
    };
    for (int i = 0; i < 3; ++i) {
        // The remainder keeps the cut between the start of the packets and the last byte of the
        // file, so the headers always survive.
        const std::size_t cut = data + random() % (complete.size() - data);
        cases.push_back({"at offset " + std::to_string(cut), cut});
    }
    const std::filesystem::path original = CurrentRoot() / "complete.wmv";
    // The uncut file stays beside the cut one as the reference for which packets ended before each
    // cut.
    WriteBytes(original, complete, complete.size());
    double full = 0.0;
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        const std::filesystem::path file = CurrentRoot() / "cut.wmv";
        WriteBytes(file, complete, entry.cut);
        StatusLog log;
        Reindex(file, log);
        ASSERT_EQ(log.terminal, std::vector<WMT_STATUS>{WMT_CLOSED});
        ExpectRisingTo100(log.progress);
        int streams = 0;
        const double duration = Duration(file, &streams);
        EXPECT_EQ(streams, 2) << "both streams are still described";
        // What the whole packets before the cut hold, within a second.
        EXPECT_NEAR(duration, LastTimeBefore(original, entry.cut), 1.0);
        // Kept for the check after the loop, which ties the repaired whole file to the three
        // seconds recorded; the check above only compares it with the original's own packets.
        if (entry.cut == complete.size())
            full = duration;
        // Frames are expected only when more than ten packets' worth of data is left, since an
        // earlier cut may not hold one complete frame.
        if (entry.cut > data + packet * 10) {
            const auto frames = MediaTesting::DecodeFrames(file, WmvTesting::kWidth, WmvTesting::kHeight);
            EXPECT_GT(frames.size(), 0u) << "FFmpeg decodes the repaired file";
        }
    }
    EXPECT_NEAR(full, 3.0, 0.15);
}

// What FFmpeg says on its error output while it reads every packet of a file.
std::string FfprobeComplaints(const std::filesystem::path& file)
{
    // Returns an empty string only when ffprobe exits with 0 and wrote nothing at warning level or
    // above, so callers can compare with "".
    const std::filesystem::path err = file.string() + ".stderr";
    const std::string target = err.string();
    std::vector<std::string> arguments = {VORLANE_FFPROBE, "-v", "warning", "-show_streams", "-show_packets",
                                          "-of", "compact", file.string()};
    // These pointers lead into the strings of arguments, which must stay alive and unchanged until
    // the spawn.
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // Only the error output is kept; the packet listing goes to /dev/null, as it is asked for just
    // to make ffprobe read the whole file.
    posix_spawn_file_actions_addopen(&actions, 2, target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        return "ffprobe did not start";
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    std::ifstream in(err);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A process that crashed or failed silently must not pass for one without complaints.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        text += "ffprobe failed";
    return text;
}

// Where the file properties object lies in a header (0 when not found).
std::size_t FilePropertiesAt(const std::vector<std::uint8_t>& bytes)
{
    const GUID properties = Win32::MakeGuid("{8CABDCA1-A947-11CF-8EE4-00C00C205365}");
    const std::uint64_t header = HeaderSize(bytes);
    // The header object's own fields take 30 bytes, and the objects inside it follow one after
    // another. The walk jumps by each object's size and needs 24 readable bytes for the GUID and
    // the size.
    for (std::size_t at = 30; at + 24 <= header && at + 24 <= bytes.size();) {
        std::uint64_t size = 0;
        std::memcpy(&size, bytes.data() + at + 16, sizeof size);
        if (std::memcmp(bytes.data() + at, &properties, sizeof properties) == 0)
            return at;
        // No object is smaller than its own GUID and size; a size of 0 would keep the walk on the
        // spot for ever.
        if (size < 24)
            break;
        at += static_cast<std::size_t>(size);
    }
    // Cannot be mistaken for a position, because the walk starts at 30.
    return 0;
}

TEST(Indexer, AFileWithoutAWholePacketBecomesAnEmptyFileWithoutIndex)
{
    const std::vector<std::uint8_t>& complete = CompleteRecording();
    const std::uint64_t data = HeaderSize(complete) + 50;
    // The index object for a scan that found nothing, carrying the recording's own file id, which
    // follows the 24-byte start of the file properties object.
    const std::vector<std::uint8_t> emptyIndex = [&] {
        Wmf::Asf::Scan scan;
        std::memcpy(&scan.fileId, complete.data() + FilePropertiesAt(complete) + 24, sizeof scan.fileId);
        return Wmf::Asf::SimpleIndexObject(scan);
    }();
    struct Case {
        const char* name;
        std::size_t cut;
        // Appends the empty index after the cut, as if an earlier run had left one behind.
        bool oldIndex;
    };
    // With packets of 3200 bytes, 1600 and 3199 both stop short of the first whole one, so each
    // case must end in the same empty file.
    const Case cases[] = {
        {"cut after the data header", static_cast<std::size_t>(data), false},
        {"cut inside the first packet", static_cast<std::size_t>(data + 1600), false},
        {"one byte short of a packet", static_cast<std::size_t>(data + 3199), false},
        {"indexed before with nothing to index", static_cast<std::size_t>(data), true},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        const std::filesystem::path file = CurrentRoot() / "nothing.wmv";
        std::vector<std::uint8_t> bytes(complete.begin(), complete.begin() + static_cast<std::ptrdiff_t>(entry.cut));
        if (entry.oldIndex)
            bytes.insert(bytes.end(), emptyIndex.begin(), emptyIndex.end());
        WriteBytes(file, bytes, bytes.size());
        StatusLog log;
        Reindex(file, log);
        ASSERT_EQ(log.terminal, std::vector<WMT_STATUS>{WMT_CLOSED});
        // S_FALSE is a success code, which is why the terminal status is still WMT_CLOSED.
        EXPECT_EQ(log.result, S_FALSE) << "nothing was indexed";
        ExpectRisingTo100(log.progress);
        const std::vector<std::uint8_t> repaired = MediaTesting::ReadBytes(file);
        ASSERT_EQ(repaired.size(), data) << "the header and an empty data object, no index";
        std::uint64_t fileSize = 0, packets = 0, dataSize = 0;
        // Skips the object's GUID and size. The file id then takes 16 bytes, the file size 8 and
        // the creation time 8, which puts the packet count at 32.
        const std::size_t properties = FilePropertiesAt(repaired) + 24;
        // When the object is not found the position is 0 + 24, so this stops the test before it
        // reads unrelated bytes.
        ASSERT_GT(properties, 24u);
        std::memcpy(&fileSize, repaired.data() + properties + 16, sizeof fileSize);
        std::memcpy(&packets, repaired.data() + properties + 32, sizeof packets);
        std::memcpy(&dataSize, repaired.data() + data - 50 + 16, sizeof dataSize);
        EXPECT_EQ(fileSize, data);
        EXPECT_EQ(packets, 0u);
        EXPECT_EQ(dataSize, 50u);
        EXPECT_EQ(FfprobeComplaints(file), "");
        int streams = 0;
        Duration(file, &streams);
        EXPECT_EQ(streams, 2) << "both streams are still described";

        // A fresh log, since a used one still holds the first run's statuses and Wait() would
        // return at once.
        StatusLog again;
        Reindex(file, again);
        EXPECT_EQ(again.terminal, std::vector<WMT_STATUS>{WMT_CLOSED});
        EXPECT_EQ(MediaTesting::ReadBytes(file), repaired) << "a rerun gives the same bytes";
    }
}

TEST(Indexer, RefusesFilesCutInTheirHeaderWithoutTouchingThem)
{
    const std::vector<std::uint8_t>& complete = CompleteRecording();
    const std::uint64_t header = HeaderSize(complete);
    // The cuts leave an empty file, less than an object's 24-byte start, half of the header, and a
    // whole header with 30 of the data object's 50 bytes.
    for (const std::size_t cut : {std::size_t{0}, std::size_t{20}, static_cast<std::size_t>(header / 2),
                                  static_cast<std::size_t>(header + 30)}) {
        SCOPED_TRACE(cut);
        const std::filesystem::path file = CurrentRoot() / "header.wmv";
        WriteBytes(file, complete, cut);
        StatusLog log;
        Reindex(file, log);
        EXPECT_EQ(log.terminal, std::vector<WMT_STATUS>{WMT_ERROR});
        EXPECT_TRUE(FAILED(log.result));
        EXPECT_EQ(MediaTesting::ReadBytes(file), std::vector<std::uint8_t>(complete.begin(), complete.begin() + cut));
    }
    StatusLog missing;
    // Starting on a missing file still succeeds, as Reindex expects; the failure arrives through
    // the terminal status.
    Reindex(CurrentRoot() / "missing.wmv", missing);
    EXPECT_EQ(missing.terminal, std::vector<WMT_STATUS>{WMT_ERROR});
    EXPECT_EQ(missing.result, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

TEST(Indexer, RepairingTwiceGivesTheSameBytes)
{
    const std::vector<std::uint8_t>& complete = CompleteRecording();
    // The second run meets a file that already has an index, so appending another one or changing
    // any field would show in the bytes.
    for (const std::size_t cut : {complete.size(), complete.size() * 2 / 3}) {
        const std::filesystem::path file = CurrentRoot() / "twice.wmv";
        WriteBytes(file, complete, cut);
        StatusLog first, second;
        Reindex(file, first);
        ASSERT_EQ(first.terminal, std::vector<WMT_STATUS>{WMT_CLOSED});
        const std::vector<std::uint8_t> once = MediaTesting::ReadBytes(file);
        Reindex(file, second);
        ASSERT_EQ(second.terminal, std::vector<WMT_STATUS>{WMT_CLOSED});
        EXPECT_EQ(MediaTesting::ReadBytes(file), once);
    }
}

// Runs in a child process: once two seconds of media are written it creates the marker file and
// stalls, giving the parent time to kill it in mid-recording. The 20 seconds asked for keep the
// recording from being complete by then.
int KilledWriterMain(const std::vector<std::string>& args)
{
    const std::filesystem::path file = args.at(0), ready = args.at(1);
    WmvTesting::Recording recording;
    recording.seconds = 20.0;
    recording.progress = [&](double written) {
        if (written >= 2.0 && !std::filesystem::exists(ready)) {
            std::ofstream(ready) << "ready";
            std::this_thread::sleep_for(std::chrono::seconds(30)); // until killed
        }
        return true;
    };
    return WmvTesting::WriteCameraFile(file, recording) == S_OK ? 0 : 1;
}
// Ties the function to the name that SpawnChild is given below.
const Vorlane::Testing::ChildMainRegistration killedWriter("killed-wmv-writer", KilledWriterMain);

TEST(Indexer, RepairsTheFileOfAWriterKilledMidRecording)
{
    const std::filesystem::path file = CurrentRoot() / "killed.wmv", ready = CurrentRoot() / "ready";
    const pid_t child = Vorlane::Testing::SpawnChild("killed-wmv-writer", {file.string(), ready.string()});
    ASSERT_GT(child, 0);
    // Polls for up to 600 * 50 ms = 30 seconds, and the assertion after it reports a child that
    // never got that far.
    for (int i = 0; i < 600 && !std::filesystem::exists(ready); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(std::filesystem::exists(ready));
    ::kill(child, SIGKILL);
    // The child's own results are 0 and 1, so -1 shows that it was ended by the signal and did not
    // close the file itself.
    EXPECT_EQ(Vorlane::Testing::WaitChild(child), -1);

    StatusLog log;
    Reindex(file, log);
    ASSERT_EQ(log.terminal, std::vector<WMT_STATUS>{WMT_CLOSED});
    ExpectRisingTo100(log.progress);
    int streams = 0;
    // The writer had passed two seconds and its sink lets media wait no longer than 500 ms of
    // media time, so a tolerance of one second is enough.
    EXPECT_NEAR(Duration(file, &streams), 2.0, 1.0);
    EXPECT_EQ(streams, 2);
}

TEST(Indexer, ChecksItsArgumentsAndRunsOneFileAtATime)
{
    const std::filesystem::path file = CurrentRoot() / "busy.wmv";
    const std::vector<std::uint8_t>& complete = CompleteRecording();
    // Cutting the end off gives the run something to repair, so unchanged bytes at the end mean
    // that nothing was written.
    WriteBytes(file, complete, complete.size() - 1000);
    const std::vector<std::uint8_t> before = MediaTesting::ReadBytes(file);

    CComPtr<IWMIndexer> indexer;
    ASSERT_EQ(WMCreateIndexer(&indexer), S_OK);
    StatusLog log;
    // Refused before a thread is started, so the log stays empty and can serve the real run below.
    EXPECT_EQ(indexer->StartIndexing(nullptr, &log, &log), E_INVALIDARG);
    EXPECT_EQ(indexer->StartIndexing(L"", &log, &log), E_INVALIDARG);
    EXPECT_EQ(indexer->StartIndexing(Win32::WideFromUtf8(file.string()).c_str(), nullptr, &log), E_INVALIDARG);

    std::promise<void> release;
    std::shared_future<void> hold = release.get_future().share();
    // Set before the start, so the run stops in its first report and is certain to be unfinished
    // during the next two calls.
    log.hold = &hold;
    ASSERT_EQ(indexer->StartIndexing(Win32::WideFromUtf8(file.string()).c_str(), &log, &log), S_OK);
    EXPECT_EQ(indexer->StartIndexing(Win32::WideFromUtf8(file.string()).c_str(), &log, &log), E_UNEXPECTED);
    // Cancelling must come before the release: the run then finds the stop flag set when it goes
    // on.
    EXPECT_EQ(indexer->Cancel(), S_OK);
    release.set_value();
    log.Wait();
    // A cancelled run has no status of its own; it ends as an error with E_ABORT.
    EXPECT_EQ(log.terminal, std::vector<WMT_STATUS>{WMT_ERROR});
    EXPECT_EQ(log.result, E_ABORT);
    EXPECT_EQ(MediaTesting::ReadBytes(file), before) << "a cancelled run writes nothing";
}

TEST(Indexer, DamagedFilesNeverCrashTheScanner)
{
    // Bytes changed at random in the header and in the packets: every run
    // ends with one terminal status, and a failed one leaves the file as it was.
    const std::vector<std::uint8_t>& complete = CompleteRecording();
    const std::uint64_t header = HeaderSize(complete);
    std::mt19937 random(7);
    for (int run = 0; run < 60; ++run) {
        std::vector<std::uint8_t> bytes(complete.begin(), complete.begin() + static_cast<std::ptrdiff_t>(complete.size() / 4));
        // Even runs damage only the header and the start of the data object, odd runs any byte
        // that was kept. This relies on a quarter of the recording being longer than those
        // headers.
        const std::size_t region = run % 2 == 0 ? static_cast<std::size_t>(header + 50) : bytes.size();
        // One to eight changes, depending on the run; two may hit the same byte or leave its value
        // as it was.
        for (int change = 0; change < 1 + run % 8; ++change)
            bytes[random() % region] = static_cast<std::uint8_t>(random());
        const std::filesystem::path file = CurrentRoot() / "damaged.wmv";
        WriteBytes(file, bytes, bytes.size());
        StatusLog log;
        Reindex(file, log);
        ASSERT_EQ(log.terminal.size(), 1u);
        // Damage may go unnoticed or be repaired, so both endings are allowed; only an error
        // promises an untouched file.
        if (log.terminal.front() == WMT_ERROR) {
            EXPECT_EQ(MediaTesting::ReadBytes(file), bytes) << "run " << run;
        }
    }
}

TEST(Indexer, AClaimedTimeFarBeyondTheDataGivesAnIndexNoLargerThanTheFile)
{
    // A copy, because a packet is patched below. The reader captures it by reference, so the
    // second scan sees the patch.
    std::vector<std::uint8_t> bytes = CompleteRecording();
    const auto read = [&](std::uint64_t offset, std::uint8_t* buffer, std::size_t size) {
        if (offset + size > bytes.size())
            return false;
        std::memcpy(buffer, bytes.data() + offset, size);
        return true;
    };
    Wmf::Asf::Scan honest;
    ASSERT_EQ(Wmf::Asf::ScanFile(read, bytes.size(), nullptr, nullptr, honest), S_OK);
    ASSERT_GT(honest.packets, 1u);
    // Times are in milliseconds: a last time of 2960 gives 2960 / 1000 + 1 = 3 entries, for
    // seconds 0, 1 and 2.
    ASSERT_EQ(honest.index.size(), honest.lastTime / 1000 + 1) << "one entry a second";

    // The last packet's first timed payload claims 49 days.
    constexpr std::uint32_t kClaimed = 0xFFFF0000u;
    std::uint8_t* last = bytes.data() + honest.DataEnd() - honest.packetSize;
    Wmf::Asf::Packet packet;
    ASSERT_TRUE(Wmf::Asf::ParsePacket(last, honest.packetSize, packet));
    // A time of 0 is passed over because its four zero bytes could match almost anywhere in the
    // packet during the search below.
    const auto timed = std::find_if(packet.payloads.begin(), packet.payloads.end(),
                                    [](const Wmf::Asf::Payload& p) { return p.hasTime && p.time > 0; });
    ASSERT_NE(timed, packet.payloads.end());
    std::uint8_t* at = std::search(last, last + honest.packetSize, reinterpret_cast<const std::uint8_t*>(&timed->time),
                                   reinterpret_cast<const std::uint8_t*>(&timed->time) + 4);
    ASSERT_NE(at, last + honest.packetSize);
    std::memcpy(at, &kClaimed, 4);
    // The search found the field only by its bytes, so parsing again confirms that the patch hit a
    // payload's time and left the packet readable.
    ASSERT_TRUE(Wmf::Asf::ParsePacket(last, honest.packetSize, packet));
    ASSERT_TRUE(std::any_of(packet.payloads.begin(), packet.payloads.end(),
                            [&](const Wmf::Asf::Payload& p) { return p.time == kClaimed; }));

    Wmf::Asf::Scan claimed;
    ASSERT_EQ(Wmf::Asf::ScanFile(read, bytes.size(), nullptr, nullptr, claimed), S_OK);
    EXPECT_EQ(claimed.lastTime, kClaimed);
    EXPECT_GE(claimed.index.size(), honest.index.size());
    // An entry takes 6 bytes. One entry a second up to the claimed time would be 4294902 entries,
    // about 25 MB, so the index has to be bounded by the data present and not by the time stamp.
    EXPECT_LE(claimed.index.size() * 6, claimed.packets * claimed.packetSize);
}

// A callback that frees itself on the terminal status, with its context.
class SelfDeleting final : public StatusLog {
public:
    // Does not call the base version, which expects the context to be the log itself; here it is
    // the test's promise.
    HRESULT STDMETHODCALLTYPE OnStatus(WMT_STATUS status, HRESULT result, WMT_ATTR_DATATYPE type, BYTE* value,
                                       void* context) override
    {
        if (status == WMT_INDEX_PROGRESS)
            return S_OK;
        auto* done = static_cast<std::promise<WMT_STATUS>*>(context);
        (void)result;
        (void)type;
        (void)value;
        // After this only the parameters and the local pointer may be used. The promise is set
        // last, so the callback is already gone when the test wakes. The class is final, so
        // deleting through this needs no virtual destructor.
        delete this;
        done->set_value(status);
        return S_OK;
    }
};

TEST(Indexer, NeverTouchesACallbackAfterItsTerminalStatus)
{
    const std::filesystem::path file = CurrentRoot() / "free.wmv";
    const std::vector<std::uint8_t>& complete = CompleteRecording();
    WriteBytes(file, complete, complete.size());
    // The first run writes the index, and the later ones repeat the check on a file that already
    // has it.
    for (int run = 0; run < 3; ++run) {
        std::promise<WMT_STATUS> done;
        std::future<WMT_STATUS> status = done.get_future();
        {
            // The block drops the caller's only reference straight after the start, so from there
            // the indexer lives on the reference its run holds.
            CComPtr<IWMIndexer> indexer;
            ASSERT_EQ(WMCreateIndexer(&indexer), S_OK);
            ASSERT_EQ(indexer->StartIndexing(Win32::WideFromUtf8(file.string()).c_str(), new SelfDeleting, &done),
                      S_OK);
        } // the caller's reference goes before the run ends
        ASSERT_EQ(status.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_EQ(status.get(), WMT_CLOSED);
    }
}

} // namespace
