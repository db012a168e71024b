// Recording files through samplers and the file writer manager as a group
// feeds them, read back by ffprobe and FFmpeg: Windows Media with the camera
// profile and others, MP4, a lost camera, and files cut short by a killed
// recorder or a full disk, re-indexed afterwards.

#include "media/writers/wmv_fixer.h"
#include "media/writers/writers_test_support.h"

#include "platform/mf/file/media_test_support.h"
#include "platform/win32/debug_output.h"
#include "platform/win32/text.h"
#include "testing/child_process.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>
#include <log4cxx/fileappender.h>
#include <log4cxx/logger.h>
#include <log4cxx/patternlayout.h>

#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace WritersTest;
using Vorlane::Testing::CurrentRoot;

// The camera profile runs at 15 frames a second, so one frame is about 66.7 ms; the time checks
// below allow one or two of these.
constexpr double kFrame15 = 1.0 / 15;
// A WMA frame of 2048 samples at 44.1 kHz.
constexpr double kSoundFrame = 2048.0 / 44100;

// Looks for the profile beside the running test binary, which /proc/self/exe links to, so the
// tests don't depend on the working directory. read_symlink throws if the link can't be read.
std::filesystem::path CameraProfile()
{
    return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "Ovanta_Camera_Video_and_Audio_CBR.prx";
}

CString Wide(const std::filesystem::path& path) { return CString(Win32::WideFromUtf8(path.string()).c_str()); }

// Media seconds in kSecond units, rounded to the nearest one, so that a fraction such as 0.6 with
// no exact binary form isn't cut to the unit below.
LONGLONG Seconds(double s) { return std::llround(s * kSecond); }

// One recording as a group drives it: the sources run through a pause, the
// camera may be unplugged on the way, and the stop is taken by the next
// sample.
struct Take {
    int type = kWmvWriterType;
    CString profile;
    Sources::Options sources;
    // Paused time doesn't count here: with seconds 5.0 and pauseLength 2.0 the sources run for 7.0
    // seconds.
    double seconds = 5.0; // of media in the file
    // Source time, like cameraLostAt; a negative value means that the event doesn't happen.
    // pauseLength counts only when pauseAt is set.
    double pauseAt = -1, pauseLength = 0;
    double cameraLostAt = -1;
};

// started is the manager's answer to Start alone. It is true even for a profile that can't be
// loaded, so a test must also look at the file itself.
struct Taken {
    bool started = false;
    LONGLONG elapsedMs = -1;
};

// Runs the take on the calling thread; the sources advance only inside DeliverUntil. A failed
// Start doesn't end it early: the samples are still delivered, and the caller has to check
// started.
Taken Record(const Take& take, const std::filesystem::path& file)
{
    FakeStatus status;
    // The status has to match the sources before Start, as the manager is given this object to
    // learn about the group: 2 sources with camera and microphone, 1 when either is left out.
    status.video = take.sources.withVideo;
    status.audio = take.sources.withAudio;
    status.sources = (status.video ? 1 : 0) + (status.audio ? 1 : 0);
    CFileWriterManager manager(&status);
    Sources sources(manager, take.sources);
    manager.SetProfile(take.profile);
    Taken taken;
    taken.started = manager.Start(Wide(file), take.type, false);
    const double end = take.seconds + (take.pauseAt >= 0 ? take.pauseLength : 0.0);
    // The sources go on delivering through the pause, so the manager meets samples it must leave
    // out. With a pause at 2.5 for 2.0 seconds, those between 2.5 and 4.5 are dropped and the
    // recording goes on to 7.0.
    if (take.pauseAt >= 0) {
        sources.DeliverUntil(Seconds(take.pauseAt));
        manager.Pause();
        manager.OnSourcesPaused();
        sources.DeliverUntil(Seconds(take.pauseAt + take.pauseLength));
        // The resume mirrors the pause: the sources are reported as running before the manager
        // itself resumes.
        manager.OnSourcesResumed();
        manager.Resume();
    }
    // Comes after the pause block, so in a take with both, the loss has to lie after the end of
    // the pause. The camera stops and the status changes before OnSourceRemoved, so the manager
    // finds the new state when told. The fixed count of 1 presumes a take with sound.
    if (take.cameraLostAt >= 0) {
        sources.DeliverUntil(Seconds(take.cameraLostAt));
        sources.StopVideo();
        status.video = false;
        status.sources = 1;
        manager.OnSourceRemoved();
    }
    sources.DeliverUntil(Seconds(end));
    // Read before the stop, so the extra sample that completes the stop can't add to the elapsed
    // time.
    taken.elapsedMs = manager.GetElapsedMs();
    StopWithOneMoreSample(manager, [&] { sources.DeliverOneMoreSample(); });
    return taken;
}

// ffprobe's answer as flat keys such as "streams.stream.0.codec_name". V and A put in the index of
// the video or audio stream; for a stream that wasn't found the index is -1, no key matches and
// the result is an empty string.
struct Streams {
    std::map<std::string, std::string> probe;
    int video = -1, audio = -1;
    std::string V(const std::string& key) const { return Get("streams.stream." + std::to_string(video) + "." + key); }
    std::string A(const std::string& key) const { return Get("streams.stream." + std::to_string(audio) + "." + key); }
    // A missing key gives an empty string instead of an error, so a comparison with an expected
    // value fails with a readable message.
    std::string Get(const std::string& key) const
    {
        const auto found = probe.find(key);
        return found == probe.end() ? std::string() : found->second;
    }
};

Streams ProbeStreams(const std::filesystem::path& file)
{
    Streams s;
    s.probe = MediaTesting::Probe(file);
    // The order of the streams in the file is left open: the first two are told apart by
    // codec_type. A third would go unnoticed here, which is why the test without a microphone also
    // checks nb_streams.
    for (int i = 0; i < 2; ++i) {
        const std::string type = s.Get("streams.stream." + std::to_string(i) + ".codec_type");
        if (type == "video")
            s.video = i;
        else if (type == "audio")
            s.audio = i;
    }
    return s;
}

// Turns an absent or "N/A" value into -1.0, which lies outside the ranges expected below, so the
// check fails instead of std::stod throwing.
double Number(const std::string& text) { return text.empty() || text == "N/A" ? -1.0 : std::stod(text); }

class WritersFileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(MFStartup(MF_VERSION), S_OK); }
    void TearDown() override { MFShutdown(); }

    // The usual take of the Windows Media tests: the camera profile with video and sound. Tests
    // change single fields of the returned copy.
    static Take Camera(double seconds = 5.0)
    {
        Take take;
        take.profile = Wide(CameraProfile());
        take.seconds = seconds;
        // Sound comes in pieces of 20 ms, shorter than the 46 ms of a WMA frame, so the encoder
        // has to gather several pieces for each frame and the pieces don't line up with the
        // packets.
        take.sources.audioChunk = kSecond / 50;
        return take;
    }
};

TEST_F(WritersFileTest, TheCameraProfileRecordsWmv2AndWmaWithoutThePausedTime)
{
    const std::filesystem::path file = CurrentRoot() / "camera.wmv";
    Take take = Camera();
    take.pauseAt = 2.5;
    take.pauseLength = 2.0;
    const Taken taken = Record(take, file);
    ASSERT_TRUE(taken.started);
    // 67 ms is one camera frame at 15 frames a second. If the pause were counted, the value would
    // be near 7000.
    EXPECT_NEAR(static_cast<double>(taken.elapsedMs), 5000.0, 67.0);

    const Streams s = ProbeStreams(file);
    EXPECT_EQ(s.Get("format.format_name"), "asf");
    ASSERT_GE(s.video, 0);
    ASSERT_GE(s.audio, 0);
    EXPECT_EQ(s.V("codec_name"), "wmv2");
    EXPECT_EQ(s.V("width"), "320") << "the profile's 0 x 0 takes the camera's size";
    EXPECT_EQ(s.V("height"), "240");
    EXPECT_EQ(s.A("codec_name"), "wmav2");
    EXPECT_EQ(s.A("sample_rate"), "44100");
    EXPECT_EQ(s.A("channels"), "2");
    // The discontinuity at the resume pads one sound frame.
    EXPECT_NEAR(Number(s.Get("format.duration")), 5.0, kFrame15 + kSoundFrame);

    // The sound runs on without the paused time.
    const std::vector<double> times = MediaTesting::PacketTimes(file, s.audio);
    // Five seconds at 46.4 ms a frame make about 107 packets. The check also makes sure that
    // times.back() below has an element to return.
    ASSERT_GT(times.size(), 100u);
    for (std::size_t i = 1; i < times.size(); ++i)
        EXPECT_NEAR(times[i] - times[i - 1], kSoundFrame, 0.002) << "at " << times[i];
    // Allows the last packet to start between about 4.93 and 5.02 seconds, from one and a half
    // sound frames before the end to half a frame after it.
    EXPECT_NEAR(times.back(), 5.0 - kSoundFrame / 2, kSoundFrame);

    const std::vector<std::vector<std::uint8_t>> frames = MediaTesting::DecodeFrames(file, 320, 240);
    // 5 seconds at 15 frames a second; the 2 paused seconds would add 30 frames.
    EXPECT_NEAR(static_cast<double>(frames.size()), 75.0, 1.0);
    const std::vector<std::uint8_t> grid = MediaTesting::GridPicture(320, 240);
    // Every tenth frame is compared with the grid picture, to keep the test short. The limit is a
    // PSNR and not equality, because the codec is lossy.
    for (std::size_t i = 0; i < frames.size(); i += 10)
        EXPECT_GE(MediaTesting::Psnr(frames[i], grid), 30.0) << "frame " << i;
}

// The profile runs at 15 frames a second: a camera faster than that keeps
// its times, one frame of each profile frame slot written; a slower one
// keeps every frame.
TEST_F(WritersFileTest, ACameraFasterOrSlowerThanTheProfileKeepsTheRecordedTime)
{
    struct Case {
        UINT32 fps;
        double frames;
    };
    // In 3 seconds the profile has 45 frame slots. At 30 frames a second 90 frames arrive, two to
    // a slot, and 45 are written; at 25 it is 75 frames for the same 45 slots. At 10 the 30 frames
    // each have a slot of their own and all stay.
    const Case cases[] = {{30, 45.0}, {25, 45.0}, {10, 30.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.fps) + " fps");
        const std::filesystem::path file = CurrentRoot() / ("camera " + std::to_string(c.fps) + ".wmv");
        Take take = Camera(3.0);
        take.sources.fps = c.fps;
        ASSERT_TRUE(Record(take, file).started);

        const Streams s = ProbeStreams(file);
        ASSERT_GE(s.video, 0);
        // Checks the stream's duration as well as the container's: extra frames pushed into later
        // slots would stretch the video track, up to 6 seconds for the camera with 30 frames a
        // second.
        EXPECT_NEAR(Number(s.V("duration")), 3.0, 2 * kFrame15);
        EXPECT_NEAR(Number(s.Get("format.duration")), 3.0, 2 * kFrame15);
        const std::vector<std::vector<std::uint8_t>> frames = MediaTesting::DecodeFrames(file, 320, 240);
        EXPECT_NEAR(static_cast<double>(frames.size()), c.frames, 1.0);
    }
}

// The profile as UTF-8, so that the tests can edit it with plain string literals; WriteProfile
// turns it back into the UTF-16LE that LoadProfile expects.
std::string ProfileText(const std::filesystem::path& path)
{
    const std::vector<std::uint8_t> bytes = MediaTesting::ReadBytes(path);
    return Win32::ToUtf8(Win32::FromUtf16LeBytes(bytes.data(), bytes.size()));
}

void WriteProfile(const std::filesystem::path& path, const std::string& text)
{
    Vorlane::Testing::WriteFile(path, Win32::ToUtf16LeBytes(Win32::FromUtf8(text)));
}

// Replaces each occurrence and goes on behind the inserted text, so a replacement that contains
// the searched text isn't replaced again. from must not be empty, or the search would match at
// every position. Without a match the text comes back unchanged.
std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

TEST_F(WritersFileTest, ProfileFilesAndSystemProfilesByName)
{
    const std::filesystem::path root = CurrentRoot();
    std::string vga = ProfileText(CameraProfile());
    // The searched text has to match the profile's attributes to the letter. If it didn't, the
    // size would stay 0 x 0, the file would take the camera's 320 x 240 and the first case would
    // fail.
    vga = Replace(vga, "biwidth=\"0\" biheight=\"0\"", "biwidth=\"640\" biheight=\"480\"");
    vga = Replace(vga, "right=\"0\" bottom=\"0\"", "right=\"640\" bottom=\"480\"");
    WriteProfile(root / "vga.prx", vga);
    std::filesystem::copy_file(CameraProfile(), root / "Camera.PRX");

    struct Case {
        const char* name;
        CString profile;
        // Null marks a profile that can't be loaded: the case then expects no output file instead
        // of a size.
        const char* width;
        const char* height;
    };
    const Case cases[] = {
        {"a profile of 640 x 480 keeps its size", Wide(root / "vga.prx"), "640", "480"},
        {"the extension in capitals", Wide(root / "Camera.PRX"), "320", "240"},
        {"a system profile by name", L"video for broadband (WMV2 640 x 480, 768 Kbps)", "640", "480"},
        {"an unknown name", L"No such profile", nullptr, nullptr},
        {"a missing file", Wide(root / "missing.prx"), nullptr, nullptr},
    };
    const std::filesystem::path log = root / "profiles.log";
    // Level, then message: the searches at the end rely on this form when they look for "ERROR "
    // right before the text.
    auto layout = std::make_shared<log4cxx::PatternLayout>(LOG4CXX_STR("%p %m%n"));
    auto appender = std::make_shared<log4cxx::FileAppender>(layout, log.string(), false);
    log4cxx::Logger::getRootLogger()->addAppender(appender);
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The number follows the order of the cases, and the log check below names profile3.wmv
        // for the unknown profile name. A case put in before that one shifts the number.
        const std::filesystem::path file = root / ("profile" + std::to_string(index++) + ".wmv");
        Take take = Camera(1.0);
        take.profile = c.profile;
        // Start succeeds for the unknown name and the missing file too; their failure shows only
        // in the absent file and in the log.
        ASSERT_TRUE(Record(take, file).started);
        if (!c.width) {
            EXPECT_FALSE(std::filesystem::exists(file));
            continue;
        }
        const Streams s = ProbeStreams(file);
        EXPECT_EQ(s.V("codec_name"), "wmv2");
        EXPECT_EQ(s.V("width"), c.width);
        EXPECT_EQ(s.V("height"), c.height);
        EXPECT_EQ(s.A("codec_name"), "wmav2");
    }
    // The root logger is shared by the whole process, so without this step later tests would go on
    // writing to this log.
    log4cxx::Logger::getRootLogger()->removeAppender(appender);
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("ERROR LoadProfile(): no system profile is named \"No such profile\""), std::string::npos);
    EXPECT_NE(text.find("ERROR CheckEvents(): cannot open " + (root / "profile3.wmv").string() +
                        " with the Windows Media writer (type 1)"),
              std::string::npos)
        << text;
}

// Without a microphone the profile's sound stream is left out: the file
// holds the camera alone, and a pause loses exactly the paused time.
TEST_F(WritersFileTest, AGroupWithoutMicrophoneGetsTheCameraAloneWithoutThePausedTime)
{
    const std::filesystem::path file = CurrentRoot() / "silent.wmv";
    Take take = Camera(3.0);
    take.sources.withAudio = false;
    take.pauseAt = 1.5;
    take.pauseLength = 1.0;
    const Taken taken = Record(take, file);
    ASSERT_TRUE(taken.started);
    EXPECT_NEAR(static_cast<double>(taken.elapsedMs), 3000.0, 67.0);

    const Streams s = ProbeStreams(file);
    EXPECT_EQ(s.Get("format.format_name"), "asf");
    ASSERT_GE(s.video, 0);
    EXPECT_LT(s.audio, 0) << "no sound stream";
    // Rules out streams of other kinds as well, which ProbeStreams doesn't report.
    EXPECT_EQ(s.Get("format.nb_streams"), "1");
    EXPECT_EQ(s.V("codec_name"), "wmv2");
    EXPECT_EQ(s.V("width"), "320");
    EXPECT_EQ(s.V("height"), "240");
    EXPECT_NEAR(Number(s.Get("format.duration")), 3.0, 2 * kFrame15);

    const std::vector<std::vector<std::uint8_t>> frames = MediaTesting::DecodeFrames(file, 320, 240);
    // 3 seconds at 15 frames a second; the paused second would make it 60.
    EXPECT_NEAR(static_cast<double>(frames.size()), 45.0, 1.0);
    const std::vector<std::uint8_t> grid = MediaTesting::GridPicture(320, 240);
    for (std::size_t i = 0; i < frames.size(); i += 10)
        EXPECT_GE(MediaTesting::Psnr(frames[i], grid), 30.0) << "frame " << i;
}

TEST_F(WritersFileTest, Mp4HoldsMainProfileH264AndAacOfTheCaptureTypes)
{
    const std::filesystem::path file = CurrentRoot() / "camera.mp4";
    Take take;
    take.type = kMp4WriterType;
    take.seconds = 3.0;
    take.sources.videoSubtype = MFVideoFormat_NV12;
    take.sources.width = 1280;
    take.sources.height = 720;
    take.sources.fps = 30;
    take.sources.rate = 48000;
    take.sources.audioChunk = kSecond / 50;
    take.sources.audioAsData = false;
    // Has to exist before the recording starts, as the type dumps checked below are written while
    // it runs.
    Win32::DebugOutputCapture debugger;
    ASSERT_TRUE(Record(take, file).started);

    const Streams s = ProbeStreams(file);
    ASSERT_GE(s.video, 0);
    ASSERT_GE(s.audio, 0);
    EXPECT_EQ(s.V("codec_name"), "h264");
    EXPECT_EQ(s.V("profile"), "Main");
    EXPECT_EQ(s.V("width"), "1280");
    EXPECT_EQ(s.V("height"), "720");
    EXPECT_EQ(s.V("r_frame_rate"), "30/1");
    EXPECT_EQ(s.A("codec_name"), "aac");
    EXPECT_EQ(s.A("sample_rate"), "48000");
    EXPECT_EQ(s.A("channels"), "2");
    EXPECT_NEAR(Number(s.A("bit_rate")), 96000.0, 16000.0);
    EXPECT_NEAR(Number(s.Get("format.duration")), 3.0, 0.1);

    // Each search starts just behind the previous heading, so the four headings must come in this
    // order: video input and output, then audio input and output. The attribute dump has to begin
    // within 200 characters of its heading.
    const std::wstring text = debugger.Text();
    std::size_t at = 0;
    for (const wchar_t* heading : {L"Input Video type for Scrivan\r\n", L"Output Video type for Scrivan\r\n",
                                   L"Input Audio type for Scrivan\r\n", L"Output Audio type for Scrivan\r\n"}) {
        const std::size_t found = text.find(heading, at);
        ASSERT_NE(found, std::wstring::npos) << Win32::ToUtf8(heading);
        at = found + 1;
        const std::wstring after = text.substr(found + std::wcslen(heading), 200);
        EXPECT_NE(after.find(L"MF_MT_"), std::wstring::npos) << "a dump follows " << Win32::ToUtf8(heading);
    }
}

TEST_F(WritersFileTest, ALostCameraLeavesAVideoTrackAsLongAsTheSound)
{
    const std::filesystem::path file = CurrentRoot() / "lost.wmv";
    Take take = Camera();
    take.cameraLostAt = 3.0;
    ASSERT_TRUE(Record(take, file).started);
    const Streams s = ProbeStreams(file);
    ASSERT_GE(s.video, 0);
    ASSERT_GE(s.audio, 0);
    const std::vector<double> video = MediaTesting::PacketTimes(file, s.video);
    const std::vector<double> audio = MediaTesting::PacketTimes(file, s.audio);
    ASSERT_FALSE(video.empty());
    ASSERT_FALSE(audio.empty());
    // A packet time is the start of a frame, so the end of the track lies one frame later.
    const double videoEnd = video.back() + kFrame15;
    EXPECT_NEAR(videoEnd, 5.0, kFrame15 + 0.001) << "blank frames carry the video to the sound's end";
    // 45 camera frames up to the loss at 3.0 seconds and 30 blank ones for the remaining 2
    // seconds.
    EXPECT_NEAR(static_cast<double>(video.size()), 75.0, 1.0);
}

// ---- Files cut short, re-indexed ----

// A recording in a child process: args file, fifo (written once the take
// reached its point), seconds, file size limit (0: none).
int RecordingChild(const std::vector<std::string>& args)
{
    if (args.size() < 4 || MFStartup(MF_VERSION) != S_OK)
        return 2;
    const std::filesystem::path file = args[0];
    const double seconds = std::stod(args[2]);
    const long limit = std::stol(args[3]);
    if (limit > 0) {
        // By default the signal for an exceeded file size ends the process. Ignored, it lets the
        // write fail with an error, much as on a full disk. This and the limit come before the
        // manager opens the file.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit size{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
        if (setrlimit(RLIMIT_FSIZE, &size) != 0)
            return 3;
    }
    FakeStatus status;
    CFileWriterManager manager(&status);
    Sources::Options options;
    options.audioChunk = kSecond / 50;
    Sources sources(manager, options);
    manager.SetProfile(CString(Win32::WideFromUtf8(CameraProfile().string()).c_str()));
    if (!manager.Start(CString(Win32::WideFromUtf8(file.string()).c_str()), kWmvWriterType, false))
        return 4;
    sources.DeliverUntil(Seconds(seconds));
    // Only the limited recording is stopped in the normal way, to show that a stop still works
    // after failed writes. The other stays open, so that the kill hits an unfinished file.
    if (limit > 0)
        StopWithOneMoreSample(manager, [&] { sources.DeliverOneMoreSample(); });
    // Blocks until the parent has opened the reading end, so the byte can't be lost if the child
    // gets here first.
    const int fifo = ::open(args[1].c_str(), O_WRONLY | O_CLOEXEC);
    if (fifo < 0 || ::write(fifo, "!", 1) != 1)
        return 5;
    ::close(fifo);
    if (limit > 0)
        return 0;
    // pause returns after a handled signal, hence the loop.
    for (;;)
        ::pause(); // killed here
}
// Constructed before main runs, so that the test binary started again as a child finds the
// function by this name; StartRecordingChild must use the same name.
const Vorlane::Testing::ChildMainRegistration recordingChild("wmv-recording", RecordingChild);

// Starts the child and waits until it reached its point; its pid.
pid_t StartRecordingChild(const std::filesystem::path& file, double seconds, long limit)
{
    // The fifo has to exist before the child starts, as the child opens it without creating it. A
    // name already taken makes mkfifo fail and the function return -1.
    const std::filesystem::path fifo = file.string() + ".fifo";
    if (::mkfifo(fifo.c_str(), 0600) != 0)
        return -1;
    const pid_t pid = Vorlane::Testing::SpawnChild(
        "wmv-recording", {file.string(), fifo.string(), std::to_string(seconds), std::to_string(limit)});
    if (pid < 0)
        return -1;
    // O_NONBLOCK makes this open return at once even if the child hasn't opened its end yet; the
    // waiting is left to poll, which gives up after 240 seconds.
    const int in = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    pollfd wait{in, POLLIN, 0};
    char byte = 0;
    // The child writes once; a child that dies first closes its end unread.
    const bool reached = in >= 0 && ::poll(&wait, 1, 240000) == 1 && ::read(in, &byte, 1) == 1;
    if (in >= 0)
        ::close(in);
    // Kills and reaps the child, so a failed start leaves no process behind; the caller gets -1
    // and has nothing to wait for.
    if (!reached) {
        ::kill(pid, SIGKILL);
        Vorlane::Testing::WaitChild(pid);
        return -1;
    }
    // The caller has to wait for this child, and with a limit of 0 also to kill it first.
    return pid;
}

TEST_F(WritersFileTest, AKilledRecordingIsReindexedAndReadsUpToTheKill)
{
    const std::filesystem::path file = CurrentRoot() / "killed.wmv";
    const pid_t child = StartRecordingChild(file, 3.2, 0);
    ASSERT_GT(child, 0);
    ::kill(child, SIGKILL);
    // -1 stands for an end by signal, in contrast to the codes that RecordingChild returns itself.
    EXPECT_EQ(Vorlane::Testing::WaitChild(child), -1);

    CWMVFixer fixer;
    int progress = 0;
    EXPECT_TRUE(fixer.RebuildIndex(Wide(file), &progress));
    EXPECT_EQ(progress, 100);
    const Streams s = ProbeStreams(file);
    ASSERT_GE(s.video, 0);
    ASSERT_GE(s.audio, 0);
    const std::vector<double> video = MediaTesting::PacketTimes(file, s.video);
    const std::vector<double> audio = MediaTesting::PacketTimes(file, s.audio);
    ASSERT_FALSE(video.empty());
    ASSERT_FALSE(audio.empty());
    // The child had delivered 3.2 seconds. Up to 0.7 seconds may be missing, as data not yet
    // written to the file is lost with the process.
    EXPECT_GE(video.back(), 2.5);
    EXPECT_GE(audio.back(), 2.5);
}

TEST_F(WritersFileTest, AFullDiskEndsTheWritesButNotTheRecording)
{
    const std::filesystem::path file = CurrentRoot() / "full.wmv";
    // 98304 bytes hold about 2.2 seconds at 364 kbit/s, while the 8 seconds delivered need some
    // 364000, so the limit is reached well before the stop.
    constexpr long kLimit = 96 * 1024;
    const pid_t child = StartRecordingChild(file, 8.0, kLimit);
    ASSERT_GT(child, 0);
    EXPECT_EQ(Vorlane::Testing::WaitChild(child), 0) << "the recorder went on to its stop";
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_LE(std::filesystem::file_size(file), static_cast<std::uintmax_t>(kLimit));

    CWMVFixer fixer;
    int progress = 0;
    EXPECT_TRUE(fixer.RebuildIndex(Wide(file), &progress));
    EXPECT_EQ(progress, 100);
    const Streams s = ProbeStreams(file);
    ASSERT_GE(s.video, 0);
    ASSERT_GE(s.audio, 0);
    // What fits in the limit at the profile's 364 kbit/s, give or take the
    // header and the packet cut by the limit.
    const double fits = kLimit * 8.0 / 364000.0;
    const std::vector<double> audio = MediaTesting::PacketTimes(file, s.audio);
    ASSERT_FALSE(audio.empty());
    // At least half of what fits, about 1.1 seconds, must be readable, and less than the full 8
    // seconds, which shows that the limit did cut the file.
    EXPECT_GT(audio.back(), fits * 0.5);
    EXPECT_LT(audio.back(), 8.0);
}

TEST_F(WritersFileTest, ReindexingRefusesAFileThatIsNotWindowsMedia)
{
    const std::filesystem::path file = CurrentRoot() / "not.wmv";
    Vorlane::Testing::WriteFile(file, std::string(4096, 'x'));
    CWMVFixer fixer;
    int progress = 0;
    EXPECT_FALSE(fixer.RebuildIndex(Wide(file), &progress));
    // progress started at 0, so the -1 was set by RebuildIndex as its sign of failure.
    EXPECT_EQ(progress, -1);
    EXPECT_EQ(Vorlane::Testing::ReadFile(file), std::string(4096, 'x')) << "left as it was";
    EXPECT_FALSE(fixer.RebuildIndex(Wide(CurrentRoot() / "missing.wmv"), &progress));
    EXPECT_EQ(progress, -1);
}

TEST_F(WritersFileTest, TwoReindexingsAtOnceEachEndAtTheirOwnEnd)
{
    const std::filesystem::path root = CurrentRoot();
    std::vector<std::filesystem::path> files;
    // Very different lengths, so that a run which took over the other's end or progress would
    // show.
    for (const double seconds : {8.0, 0.6}) {
        const std::filesystem::path whole = root / ("whole" + std::to_string(files.size()) + ".wmv");
        ASSERT_TRUE(Record(Camera(seconds), whole).started);
        const std::filesystem::path cut = root / ("cut" + std::to_string(files.size()) + ".wmv");
        std::vector<std::uint8_t> bytes = MediaTesting::ReadBytes(whole);
        // Drops the last tenth and with it the end of the file, while the header at the front
        // stays. Multiplying first keeps the integer division exact to the byte: 1005 bytes become
        // 904.
        bytes.resize(bytes.size() * 9 / 10);
        Vorlane::Testing::WriteFile(cut, std::string(bytes.begin(), bytes.end()));
        files.push_back(cut);
    }
    // Each run has its own fixer and progress, so the two threads share only what the class itself
    // shares between objects.
    auto reindex = [](const std::filesystem::path& file) {
        CWMVFixer fixer;
        int progress = 0;
        const bool done = fixer.RebuildIndex(Wide(file), &progress);
        return std::make_pair(done, progress);
    };
    // The first round works on the cut files, the later ones on what the round before left, so
    // re-indexing an already indexed file is covered too.
    for (int round = 0; round < 3; ++round) {
        // std::launch::async forces a thread of its own; the default policy could put the call off
        // until get and run the two one after the other.
        auto first = std::async(std::launch::async, reindex, files[0]);
        auto second = std::async(std::launch::async, reindex, files[1]);
        const auto a = first.get(), b = second.get();
        EXPECT_TRUE(a.first);
        EXPECT_EQ(a.second, 100) << "round " << round;
        EXPECT_TRUE(b.first);
        EXPECT_EQ(b.second, 100) << "round " << round;
    }
    const Streams s = ProbeStreams(files[0]);
    // Nine tenths of 8 seconds are about 7.2; the bound leaves room for uneven packets, yet is far
    // above the 0.6 seconds of the other file.
    EXPECT_GT(Number(s.Get("format.duration")), 6.0);
}

} // namespace
