// Decoding an MP4 through the playback filters beside ffmpeg, in one run:
// a generated 1280 x 720, 30 fps, 20 s H.264 Main file through File Source
// (Async), the media splitter and the video decoder into a Null Renderer
// without a clock, against `ffmpeg -nostdin -threads N -i file -map 0:v -f
// null -`, N = 1 and automatic. Counts decoded frames per CPU second
// (getrusage of each side) and prints the ratio ours / ffmpeg's, the median
// of three rounds in which the sides take turns. Start-up is left out on both
// sides: ours is timed from Run, once the graph is built; ffmpeg's cost is
// the difference between a whole run and a run of one frame.

#include "platform/com/activation.h"
#include "platform/com/apartment.h"
#include "platform/com/comptr.h"
#include "platform/dshow/graph/graph_interfaces.h"
#include "platform/dshow/playback/playback.h"

#include "bench/child_cpu.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kFrames = 600;
constexpr int kRounds = 3;

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The CPU seconds of a child running the command line through no shell; -1 on failure.
double ChildCpuSeconds(const std::vector<std::string>& arguments)
{
    const BenchChild::Outcome outcome = BenchChild::RunProgram(arguments);
    return outcome.ok ? outcome.cpu : -1;
}

template <class I>
CComPtr<I> Create(REFCLSID clsid)
{
    CComPtr<I> object;
    CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, Com::IidOf<I>(), reinterpret_cast<void**>(&object));
    return object;
}

template <class I>
CComPtr<I> As(IUnknown* object)
{
    CComPtr<I> result;
    object->QueryInterface(Com::IidOf<I>(), reinterpret_cast<void**>(&result));
    return result;
}

CComPtr<IPin> Pin(IBaseFilter* filter, PIN_DIRECTION wanted)
{
    CComPtr<IEnumPins> pins;
    filter->EnumPins(&pins);
    for (CComPtr<IPin> pin; pins->Next(1, &pin, nullptr) == S_OK; pin.Release()) {
        PIN_DIRECTION direction;
        pin->QueryDirection(&direction);
        if (direction == wanted)
            return pin;
    }
    return {};
}

// Our CPU seconds for the file through the filters; -1 when it does not play to the end.
double OursCpuSeconds(const std::filesystem::path& file)
{
    CComPtr<IGraphBuilder> graph = Create<IGraphBuilder>(CLSID_FilterGraph);
    CComPtr<IBaseFilter> source = Create<IBaseFilter>(CLSID_AsyncReader);
    CComPtr<IBaseFilter> splitter = Create<IBaseFilter>(CLSID_VorlaneMediaSplitter);
    CComPtr<IBaseFilter> decoder = Create<IBaseFilter>(CLSID_VorlaneVideoDecoder);
    CComPtr<IBaseFilter> sink = Create<IBaseFilter>(CLSID_NullRenderer);
    if (!graph || !source || !splitter || !decoder || !sink)
        return -1;
    graph->AddFilter(source, L"Source");
    graph->AddFilter(splitter, L"Splitter");
    graph->AddFilter(decoder, L"Decoder");
    graph->AddFilter(sink, L"Sink");
    CComPtr<IPin> video;
    if (As<IFileSourceFilter>(source)->Load(file.wstring().c_str(), nullptr) != S_OK ||
        graph->ConnectDirect(Pin(source, PINDIR_OUTPUT), Pin(splitter, PINDIR_INPUT), nullptr) != S_OK ||
        splitter->FindPin(L"Video", &video) != S_OK ||
        graph->ConnectDirect(video, Pin(decoder, PINDIR_INPUT), nullptr) != S_OK ||
        graph->ConnectDirect(Pin(decoder, PINDIR_OUTPUT), Pin(sink, PINDIR_INPUT), nullptr) != S_OK)
        return -1;
    As<IMediaFilter>(graph)->SetSyncSource(nullptr);
    rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    if (FAILED(As<IMediaControl>(graph)->Run()))
        return -1;
    LONG code = 0;
    const HRESULT hr = As<IMediaEvent>(graph)->WaitForCompletion(600000, &code);
    ::getrusage(RUSAGE_SELF, &after);
    As<IMediaControl>(graph)->Stop();
    return hr == S_OK && code == EC_COMPLETE ? BenchChild::CpuSeconds(after) - BenchChild::CpuSeconds(before) : -1;
}

double Load()
{
    double load[1] = {0};
    return ::getloadavg(load, 1) == 1 ? load[0] : -1;
}

} // namespace

int main()
{
    char folder[] = "/tmp/dshow-playback-bench-XXXXXX";
    if (!::mkdtemp(folder))
        return 1;
    if (!std::getenv("VORLANE_ROOT"))
        ::setenv("VORLANE_ROOT", folder, 1);
    const std::filesystem::path file = std::filesystem::path(folder) / "lecture.mp4";
    if (ChildCpuSeconds({VORLANE_FFMPEG, "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                         "testsrc2=size=1280x720:rate=30:duration=20", "-c:v", "libx264", "-profile:v", "main",
                         "-pix_fmt", "yuv420p", "-preset", "veryfast", file.string()}) < 0) {
        std::fprintf(stderr, "dshow_playback_bench: ffmpeg could not make the file\n");
        std::filesystem::remove_all(folder);
        return 1;
    }
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    DShow::RegisterPlaybackFilters();
    int failures = 0;
    for (int threads : {1, 0}) {
        DShow::Testing::SetVideoDecoderThreads(threads);
        const char* name = threads ? "1" : "auto";
        auto ffmpeg = [&](int frames) {
            std::vector<std::string> command = {VORLANE_FFMPEG, "-nostdin", "-v", "error", "-threads",
                                                std::to_string(threads), "-i", file.string(), "-map", "0:v"};
            if (frames > 0)
                command.insert(command.end(), {"-frames:v", std::to_string(frames)});
            command.insert(command.end(), {"-f", "null", "-"});
            return ChildCpuSeconds(command);
        };
        std::vector<double> ratios;
        for (int round = 1; round <= kRounds; ++round) {
            const double ours = OursCpuSeconds(file);
            const double whole = ffmpeg(0);
            const double one = ffmpeg(1);
            const double theirs = whole - one;
            if (ours <= 0 || whole <= 0 || one <= 0 || theirs <= 0) {
                std::fprintf(stderr, "dshow_playback_bench: threads %s: a side failed\n", name);
                ++failures;
                break;
            }
            const double oursRate = kFrames / ours, theirsRate = (kFrames - 1) / theirs;
            std::printf("threads %-4s round %d: filters %8.1f frames/CPU-s  ffmpeg %8.1f frames/CPU-s (%.2f CPU-s, "
                        "%.2f of them for one frame)\n",
                        name, round, oursRate, theirsRate, whole, one);
            ratios.push_back(oursRate / theirsRate);
        }
        if (ratios.size() == kRounds)
            std::printf("ratio %.2f filters / ffmpeg frames per CPU-second, threads %s, median of %d (aim 1.00), "
                        "load %.1f\n",
                        Median(ratios), name, kRounds, Load());
    }
    CoUninitialize();
    std::filesystem::remove_all(folder);
    return failures ? 1 : 0;
}
