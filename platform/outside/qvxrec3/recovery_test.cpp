/*
 * Checks that the temporary files of a recording that never finished can be turned into playable
 * output. One test lets a child process record, kills it, and compares the rebuilt files with the
 * frame numbers the child sent through a pipe. The other keeps the files of a recording whose
 * render fails, damages copies of them in several ways and expects either a usable AVI or error
 * 10.
 */
#include "platform/devices/testing/devices_test_api.h"
#include "platform/outside/qvxrec3/qvxrec3_test_support.h"
#include "platform/vfw/vfw_test_media.h"
#include "testing/child_process.h"
#include <cstring>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace Qvxrec3Testing {
namespace {

namespace fs = std::filesystem;

// A recording in real time that reports each written frame, until killed.
int RecordUntilKilled(const std::vector<std::string>& args)
{
    // The arguments are the pipe's write end, the temporary folder and the output file, in the
    // order SpawnChild gets them below.
    const int fd = std::stoi(args.at(0));
    const fs::path temp = args.at(1), output = args.at(2);
    Devices::Test::UseMachine(MachineXml());
    if (!VfwTesting::InstallQvx2())
        return 3;
    HBRSOCAPTURE h = BrsoCreateCaptureW();
    const RECT rect{0, 0, 320, 240};
    BrsoSetInput(h, 2, 0, &rect);
    BrsoSetAviAudioFormat(h, ImaFormat());
    BrsoSetSystemAudio(h, 1);
    BrsoSetSystemAudioFileNameW(h, Wide(output.parent_path() / "rec_sysaudio.wav").c_str());
    BrsoSetTempFolderW(h, Wide(temp).c_str(), L"Ovanta_");
    BrsoSetFileNameW(h, Wide(output).c_str());
    BrsoSetCompressedVideoCallback(h, OnFrameToPipe, reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)));
    if (!BrsoStartCapture(h))
        return 4;
    // pause returns after a handled signal, so the loop keeps the process recording until it is
    // killed.
    for (;;)
        ::pause();
}
// The name must equal the one given to SpawnChild. As a global object, this registers before main
// runs.
const Vorlane::Testing::ChildMainRegistration registration("qvxrec3-record-until-killed", RecordUntilKilled);

class Recovery : public EngineTest {};

TEST_F(Recovery, AKilledRecordingIsRebuiltWithEveryReportedFrameAndItsSound)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = Vorlane::Testing::SpawnChild(
        "qvxrec3-record-until-killed", {std::to_string(fds[1]), temp.string(), output.string()});
    ASSERT_GT(child, 0);
    ::close(fds[1]);
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    DWORD reported = 0, count = 0;
    const auto start = std::chrono::steady_clock::now();
    // The pipe does not block here, so the time limit holds even if the child sends nothing. 45
    // frames are three seconds at the 15 a second the checks below assume.
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(20) && reported < 45) {
        DWORD number = 0;
        if (::read(fds[0], &number, sizeof number) == sizeof number) {
            // Frame numbers start at 0, so the last number plus one is how many frames were
            // reported.
            reported = number + 1;
            ++count;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ::kill(child, SIGKILL);
    // Once the child is gone its files no longer change and its end of the pipe is closed, so the
    // blocking reads below end instead of hanging.
    Vorlane::Testing::WaitChild(child);
    DWORD number = 0;
    ::fcntl(fds[0], F_SETFL, 0);
    // Frames reported between the last read and the kill still count, so the pipe is emptied
    // first.
    while (::read(fds[0], &number, sizeof number) == sizeof number)
        reported = number + 1;
    ::close(fds[0]);
    ASSERT_GE(reported, 30u) << "the child recorded";

    int percent = 0;
    // An increment of 0.015, as ProgressSplitter sends for one percent, becomes 1.5 and is cut to
    // 1, so the sum can reach exactly 100.
    const auto progress = [](double increment, void* context) {
        *static_cast<int*>(context) += static_cast<int>(increment * 100);
        return 1;
    };
    ASSERT_TRUE(BrsoRecoverType2AVI(Wide(TempFile("_screen.avi")).c_str(), Wide(TempFile("_micaudio.wav")).c_str(),
                                    Wide(output).c_str(), progress, &percent));
    EXPECT_EQ(percent, 100);
    const auto probe = ProbeFile(output);
    ASSERT_EQ(probe.at("0.codec_tag_string"), "qvx2");
    // Slots missed under load are empty chunks, which ffprobe does not count as packets.
    const int frames = std::stoi(probe.at("0.nb_frames"));
    EXPECT_LE(std::stoi(probe.at("0.nb_read_packets")), frames);
    EXPECT_GE(frames, static_cast<int>(reported)) << "every reported frame";
    EXPECT_LE(frames, static_cast<int>(reported) + 15) << "at most a second more";
    bool ok = false;
    const auto sound = DecodeSound(output, 22050, ok);
    ASSERT_TRUE(ok);
    EXPECT_NEAR(sound.size() / 22050.0, frames / 15.0, 1.0);

    ASSERT_TRUE(BrsoRecoverSystemAudio(Wide(TempFile("_sysaudioraw.wav")).c_str(), Wide(systemOutput).c_str(), 0, 0));
    const auto system = DecodeSound(systemOutput, 22050, ok);
    ASSERT_TRUE(ok);
    EXPECT_NEAR(system.size() / 22050.0, frames / 15.0, 1.0);
}

// Damaged temporary files, made by cutting a finished recording's files.
TEST_F(Recovery, DamagedFilesGiveWhatTheyStillHoldOrErrorTen)
{
    // A recording whose render fails (no output folder) keeps its temporary files.
    HBRSOCAPTURE h = Configure(false);
    ASSERT_TRUE(BrsoSetFileNameW(h, Wide(out / "missing" / "rec.avi").c_str()));
    ASSERT_TRUE(BrsoStartCapture(h));
    ASSERT_TRUE(recorder.WaitFor(2));
    // The manual clock moves only through Advance, so state 2 is awaited first. 2000 ms at 15
    // frames a second are 30 frames, the minimum asked of the intact files below.
    Advance(2000);
    ASSERT_TRUE(BrsoStopCapture(h));
    ASSERT_TRUE(recorder.WaitFor(8));
    const std::string avi = [&] {
        std::ifstream in(TempFile("_screen.avi"), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    const std::string wav = [&] {
        std::ifstream in(TempFile("_micaudio.wav"), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    ASSERT_GT(avi.size(), 8192u);
    const std::size_t movi = avi.find("movi");
    ASSERT_NE(movi, std::string::npos);
    // The index follows the frames, so the search runs from the end: frame data might contain the
    // same four bytes.
    const std::size_t idx1 = avi.rfind("idx1");
    struct Case {
        const char* what;
        std::string screen, microphone;
        bool rebuilt;
        int minFrames;
    };
    // The index is removed here as well, so the damaged frames have to be found without it. The
    // overwritten stretch starts 4096 bytes after the tag and stops early if the file is shorter.
    std::string garbage = avi.substr(0, idx1);
    for (std::size_t i = movi + 4096; i < movi + 4096 + 512 && i < garbage.size(); ++i)
        garbage[i] = static_cast<char>(0xA5);
    std::string placeholders = avi.substr(0, idx1);
    // Clears the size of the outer RIFF chunk at byte 4 and that of the movi list, which stands
    // directly before its tag.
    std::memset(placeholders.data() + 4, 0, 4);
    std::memset(placeholders.data() + movi - 4, 0, 4);
    const Case cases[] = {
        {"the whole files", avi, wav, true, 30},
        {"no index, placeholder sizes", placeholders, wav, true, 30},
        {"a torn last chunk", avi.substr(0, idx1 - 100), wav, true, 20},
        {"garbage in movi", garbage, wav, true, 1},
        {"a WAV cut inside its header", avi, wav.substr(0, 30), true, 30},
        {"no microphone file", avi, "", true, 30},
        {"headers only", avi.substr(0, movi + 4), wav, false, 0},
        {"an empty file", "", wav, false, 0},
        {"no AVI at all", std::string(20000, 'x'), wav, false, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path screen = temp / ("case" + std::to_string(n) + ".avi");
        const fs::path mic = temp / ("case" + std::to_string(n) + ".wav");
        // The number goes up only in this last name, so the three paths of a case share it.
        const fs::path rebuilt = out / ("case" + std::to_string(n++) + ".avi");
        std::ofstream(screen, std::ios::binary) << c.screen;
        // For an empty string no file is written and an empty path is passed below, which stands
        // for a recording without a microphone file.
        if (!c.microphone.empty())
            std::ofstream(mic, std::ios::binary) << c.microphone;
        const BOOL result = BrsoRecoverType2AVI(Wide(screen).c_str(), c.microphone.empty() ? L"" : Wide(mic).c_str(),
                                                Wide(rebuilt).c_str(), nullptr, nullptr);
        ASSERT_EQ(result != 0, c.rebuilt);
        if (!c.rebuilt) {
            EXPECT_EQ(BrsoGetLastError(nullptr), 10u);
            EXPECT_FALSE(fs::exists(rebuilt));
            continue;
        }
        const auto probe = ProbeFile(rebuilt);
        EXPECT_GE(std::stoi(probe.at("0.nb_read_packets")), c.minFrames);
        // Sound is expected even without a usable microphone file: RenderAvi takes the format from
        // the screen file's header and fills in silence.
        EXPECT_EQ(probe.at("1.codec_name"), "adpcm_ima_wav");
    }
    // case4.wav was written by the loop for the fifth case, the one cut to 30 bytes. Reordering
    // the cases means changing this name.
    EXPECT_FALSE(BrsoRecoverSystemAudio(Wide(temp / "case4.wav").c_str(), Wide(out / "sys.wav").c_str(), 0, 0))
        << "a WAV without its format";
}

} // namespace
} // namespace Qvxrec3Testing
