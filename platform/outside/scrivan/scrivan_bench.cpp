// 1080p YUY2 frames encoded per CPU-second: the encoder-writer beside the
// ffmpeg program on the same frames and settings (H.264 Main, no B-frames,
// veryfast, CRF 23, automatic threads, the same scaler flags). Both run as
// child processes and are timed by the CPU time they used.

#include "platform/mmtypes/mf_guids.h"
#include "platform/outside/scrivan/scrivan.h"
#include "platform/outside/scrivan/scrivan_test_support.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// The ffmpeg command in main spells out this size, the 30 fps rate and the pixel format as text,
// so a change here or in Encode has to be made there as well or the two sides encode different
// pictures.
constexpr UINT32 kWidth = 1920, kHeight = 1080;
// YUY2 stores two pixels in four bytes, so a frame takes 1920 * 1080 * 2 = 4,147,200 bytes; the 90
// frames of the raw file come to about 373 MB under /tmp.
constexpr DWORD kFrameBytes = kWidth * kHeight * 2;
constexpr int kFrames = 90;

// The child's side of the measurement. The return value becomes the process exit status, so 2
// (setup), 3 (a write) and 4 (Finish) all reach CpuSeconds as a failed run.
int Encode(const std::string& raw, const std::string& output)
{
    std::ifstream in(raw, std::ios::binary);
    Vorlane::Scrivan::EncoderWriterFactory factory;
    std::unique_ptr<Vorlane::Scrivan::IEncoderWriter> writer(factory.CreateEncoderWriter(true, nullptr));
    int stream = -1;
    const std::wstring path = std::filesystem::path(output).wstring();
    if (!writer->SetOutputFile(path.c_str(), 0) ||
        !writer->AddVideoStream(&stream, ScrivanTest::RawVideoType(MFVideoFormat_YUY2, kWidth, kHeight, 30, 1),
                                ScrivanTest::H264Type(kWidth, kHeight, 30, 1), 75) ||
        writer->Prepare() != S_OK || writer->StartWriting() != S_OK)
        return 2;
    std::vector<BYTE> frame(kFrameBytes);
    // A read that comes up short sets the stream's fail state and ends the loop, so an incomplete
    // last frame is not written.
    for (int i = 0; in.read(reinterpret_cast<char*>(frame.data()), kFrameBytes); ++i) {
        HRESULT hr;
        // E_PENDING leaves the frame with the caller, so the same data and time are offered again.
        // Sleeping between tries uses almost no CPU time and so hardly touches the measured
        // figure. Times are in 100 ns units: frame 3 is at 999,999.
        while ((hr = writer->WriteVideoData(stream, frame.data(), kFrameBytes, i * 333'333LL)) == E_PENDING)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (FAILED(hr))
            return 3;
    }
    return writer->Finish() == S_OK ? 0 : 4;
}

// Runs argv as a child; its CPU seconds (user + system), or < 0 on failure.
double CpuSeconds(const std::vector<std::string>& args)
{
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        // execv finds the end of the arguments by this null pointer. The other pointers refer to
        // the strings in args, which live until the new program replaces the process.
        argv.push_back(nullptr);
        // execv returns only on failure. _exit then ends the child without running the parent's
        // exit handlers or flushing its copied stdio buffers a second time.
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    // wait4 reports the usage of this one child, whereas getrusage(RUSAGE_CHILDREN) would add up
    // the earlier rounds too.
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed (status %d)\n", args[0].c_str(), status);
        return -1;
    }
    // CPU time is summed over the child's threads, so running in parallel earns no advantage: 2.5
    // s user and 0.25 s system give 2.75.
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    // main starts this same program again with these arguments to encode in a process of its own.
    if (argc == 4 && std::string(argv[1]) == "encode")
        return Encode(argv[2], argv[3]);

    char folder[] = "/tmp/scrivan_bench_XXXXXX";
    if (!mkdtemp(folder))
        return 1;
    const std::string raw = std::string(folder) + "/frames.yuy2";
    {
        // A moving gradient with some noise, like a camera picture.
        std::ofstream out(raw, std::ios::binary);
        // The fixed seed makes the frames the same from run to run.
        std::mt19937 noise(1);
        std::vector<BYTE> frame(kFrameBytes);
        for (int i = 0; i < kFrames; ++i) {
            for (UINT32 y = 0; y < kHeight; ++y)
                for (UINT32 x = 0; x < kWidth; ++x) {
                    BYTE* p = &frame[(y * kWidth + x) * 2];
                    // Luma drifts by four pixels a frame: x = 16, y = 8, i = 2 gives (24 / 8 + 1)
                    // * 3 = 12, plus noise of 0 to 7. Larger sums wrap at 256 through the cast.
                    p[0] = static_cast<BYTE>(((x + 4 * i) / 8 + y / 8) * 3 + (noise() & 7));
                    // Even pixels carry U and odd ones V; the largest values are 187 and 201, so
                    // neither wraps.
                    p[1] = static_cast<BYTE>(x % 2 ? 128 + (y + i) / 16 : 128 + x / 32);
                }
            out.write(reinterpret_cast<const char*>(frame.data()), kFrameBytes);
        }
    }
    const std::string ours = std::string(folder) + "/scrivan.mp4", theirs = std::string(folder) + "/ffmpeg.mp4";
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::vector<std::string> ffmpeg = {
        VORLANE_FFMPEG_PROGRAM, "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "yuyv422", "-s", "1920x1080", "-r",
        "30", "-i", raw, "-sws_flags", "bicubic+bitexact+accurate_rnd+full_chroma_int", "-pix_fmt", "yuv420p", "-c:v",
        "libx264", "-profile:v", "main", "-preset", "veryfast", "-bf", "0", "-crf", "23", "-g", "60", "-f", "mp4",
        theirs};
    // Rounds in alternating order, the median of their ratios beside the
    // totals: a loaded machine makes single runs noisy.
    const char* roundsSetting = std::getenv("SCRIVAN_BENCH_ROUNDS");
    // Text that is not a number reads as 0 and is raised to 2 rounds.
    const int rounds = std::clamp(roundsSetting ? std::atoi(roundsSetting) : 6, 2, 50);
    double ourCpu = 0, theirCpu = 0;
    std::vector<double> ratios;
    int result = 0;
    for (int round = 0; round < rounds && result == 0; ++round) {
        const bool oursFirst = round % 2 == 0;
        const double first = oursFirst ? CpuSeconds({self, "encode", raw, ours}) : CpuSeconds(ffmpeg);
        const double second = oursFirst ? CpuSeconds(ffmpeg) : CpuSeconds({self, "encode", raw, ours});
        // Besides the -1 of a failed run, this keeps a zero time out of the divisions below.
        if (first <= 0 || second <= 0) {
            result = 1;
            break;
        }
        const double our = oursFirst ? first : second, their = oursFirst ? second : first;
        ourCpu += our;
        theirCpu += their;
        // Above 1 means the encoder-writer used less CPU: 4 s for ffmpeg against 5 s here gives
        // 0.8.
        ratios.push_back(their / our);
    }
    if (result == 0) {
        const double ourRate = rounds * kFrames / ourCpu, theirRate = rounds * kFrames / theirCpu;
        // Speed bought by spending more bits would show up in this ratio.
        const double sizeRatio = static_cast<double>(std::filesystem::file_size(ours)) /
                                 static_cast<double>(std::filesystem::file_size(theirs));
        std::sort(ratios.begin(), ratios.end());
        // An odd count picks the same element twice (5 ratios: index 2 and 2), an even one the
        // middle pair (6 ratios: 2 and 3).
        const double median = (ratios[(ratios.size() - 1) / 2] + ratios[ratios.size() / 2]) / 2;
        double load[3] = {};
        getloadavg(load, 3);
        std::printf("1080p YUY2 -> H.264, %d frames x %d rounds (alternating order), load %.1f\n", kFrames, rounds,
                    load[0]);
        std::printf("  encoder-writer: %.1f frames per CPU-second (%.2f s)\n", ourRate, ourCpu);
        std::printf("  ffmpeg:         %.1f frames per CPU-second (%.2f s)\n", theirRate, theirCpu);
        std::printf("  ratio %.2f overall, median of rounds %.2f (%.2f .. %.2f; aim >= 0.9), size ratio %.3f (aim "
                    "within 10 %%)\n",
                    ourRate / theirRate, median, ratios.front(), ratios.back(), sizeRatio);
    }
    if (!std::getenv("SCRIVAN_BENCH_KEEP"))
        std::filesystem::remove_all(folder);
    else
        std::printf("  kept %s\n", folder);
    return result;
}
