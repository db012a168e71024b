// The media detector's open and stream walk beside FFmpeg's bare
// avformat_open_input + avformat_find_stream_info on the same files, in one
// run. Prints each time and the ratio (bare / detector: 1 means as fast).

#include "platform/av/demuxer.h"
#include "platform/av/ffmpeg.h"
#include "platform/com/activation.h"
#include "platform/com/apartment.h"
#include "platform/com/bstr.h"
#include "platform/com/comptr.h"
#include "platform/des/des.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>

namespace {

namespace fs = std::filesystem;

// Returns the seconds one call of run takes. Each of three rounds times a batch of calls, and the
// shortest round is divided by the batch size, so a round slowed by other work on the machine does
// not count. With 20 calls and rounds of 40, 30 and 36 ms the result is 30 / 20 = 1.5 ms.
double BestSeconds(const std::function<void()>& run, int times = 20)
{
    // Far longer than a real round, so the first round replaces it.
    double best = 1e9;
    for (int round = 0; round < 3; ++round) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < times; ++i)
            run();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best / times;
}

TEST(MediaDetBench, OpensAndWalksBesideBareFfmpeg)
{
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    const fs::path folder = fs::path(std::getenv("VORLANE_ROOT")) / "bench";
    fs::create_directories(folder);
    const std::string video = "-f lavfi -i testsrc=size=320x240:rate=25:duration=5 ";
    const std::string audio = "-f lavfi -i sine=sample_rate=44100:duration=5 ";
    const struct {
        const char* name;
        std::string arguments;
    } files[] = {
        {"clip.avi", video + audio + "-c:v mjpeg -c:a pcm_s16le -shortest"},
        {"clip.mp4", video + audio + "-c:v libx264 -pix_fmt yuv420p -c:a aac -shortest"},
        {"clip.wmv", video + audio + "-c:v wmv2 -c:a wmav2 -shortest"},
        {"talk.wav", audio},
    };
    for (const auto& file : files) {
        const fs::path path = folder / file.name;
        // -y replaces a file left by an earlier run, -nostdin keeps the program off the terminal,
        // and the quotes hold a path with spaces together.
        const std::string command = std::string(VORLANE_FFMPEG_PROGRAM) + " -nostdin -loglevel error -y " +
                                    file.arguments + " '" + path.string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;

        CComBSTR name(path.wstring().c_str());
        // One detector opens the file again and again (creating it is COM's cost, not the probe's).
        CComPtr<IMediaDet> detector;
        ASSERT_EQ(detector.CoCreateInstance(CLSID_MediaDet), S_OK);
        // Reopening on the same detector is part of the timed work: put_Filename drops the
        // previous streams first. The walk then selects each stream before asking for its type and
        // length, because the getters answer for the current stream only.
        const double ours = BestSeconds([&] {
            if (FAILED(detector->put_Filename(name)))
                ADD_FAILURE() << file.name;
            long count = 0;
            detector->get_OutputStreams(&count);
            for (long i = 0; i < count; ++i) {
                detector->put_CurrentStream(i);
                AM_MEDIA_TYPE type{};
                if (SUCCEEDED(detector->get_StreamMediaType(&type)))
                    FreeMediaType(type);
                double length = 0;
                detector->get_StreamLength(&length);
            }
        });
        // The close is timed too, so no context piles up over the rounds. When avformat_open_input
        // fails it leaves the context null, and the early return has nothing to close.
        const double bare = BestSeconds([&] {
            AVFormatContext* context = nullptr;
            if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) < 0) {
                ADD_FAILURE() << file.name;
                return;
            }
            avformat_find_stream_info(context, nullptr);
            avformat_close_input(&context);
        });
        // The kit's demuxer alone, to tell the detector's own cost from the kit's.
        const double kit = BestSeconds([&] {
            // Local to the call, so closing the file is timed here as it is in the bare run.
            std::unique_ptr<Av::Demuxer> demuxer;
            if (FAILED(Av::Demuxer::OpenFile(path, demuxer)))
                ADD_FAILURE() << file.name;
        });
        // The times are seconds per call, and 1e3 turns them into milliseconds. A bare time of 2
        // ms against 2.5 ms for the detector prints a ratio of 0.80.
        std::printf("%-10s detector %8.3f ms  kit demuxer %8.3f ms  bare %8.3f ms  ratio %.2f\n", file.name,
                    ours * 1e3, kit * 1e3, bare * 1e3, bare / ours);
    }
    CoUninitialize();
}

} // namespace
