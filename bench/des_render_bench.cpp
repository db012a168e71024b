// The render engine beside ffmpeg, in one run, each side in a child process
// of its own (CPU seconds and peak RSS from wait4, threads sampled from
// /proc while it runs):
//  1. overlay: a two-lane 1920 x 1080 RGB32 group, 30 fps, 10 s: a generated
//     1080p H.264 clip below, a 720p one on top from 2 to 8 s, stretched by
//     the built-in resizer, single-threaded decoders; against ffmpeg -threads 1
//     scale + overlay (enabled 2-8 s) to bgra into the null muxer.
//  2. cuts: 50 clips of 0.4 s from five 640 x 360 files over two lanes into a
//     1280 x 720 group, and their 50 sound clips into a 48 kHz stereo group;
//     against ffmpeg trim + scale + concat of the same cuts.
// Prints frames per CPU second and the ratio ours / ffmpeg's; for the cuts
// also the build time (ConnectFrontEnd), peak RSS and threads.

#include "platform/com/activation.h"
#include "platform/com/apartment.h"
#include "platform/com/bstr.h"
#include "platform/com/comptr.h"
#include "platform/com/memory.h"
#include "platform/des/des.h"
#include "platform/des/render/render_engine.h"
#include "platform/des/render/testing/media_types.h"
#include "platform/dshow/graph/graph_interfaces.h"
#include "platform/dshow/playback/playback.h"
#include "platform/dshow/testing/dshow_testing.h"

#include "bench/child_cpu.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Seconds = std::chrono::duration<double>;

using BenchChild::Outcome;
using BenchChild::RunProgram;

// Supplies the name that BenchChild::RunChild puts before the step number on stderr. A non-zero
// result from work becomes the child's exit status and leaves ok false in the Outcome.
Outcome RunChild(const std::function<int()>& work) { return BenchChild::RunChild("des_render_bench", work); }

// Runs ffmpeg to its end with the given input, codec and output arguments. True only when it exits
// with 0.
bool Generate(const std::vector<std::string>& arguments)
{
    // RunProgram hands the first element to execv, which does not search PATH, so VORLANE_FFMPEG
    // has to be a path to the program. With -y an existing output is overwritten instead of ffmpeg
    // asking about it.
    std::vector<std::string> all = {VORLANE_FFMPEG, "-nostdin", "-v", "error", "-y"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return RunProgram(all).ok;
}

// Queries object for interface I. The result is null when object is null or lacks the interface,
// and otherwise owns the reference that QueryInterface added.
template <class I>
CComPtr<I> As(IUnknown* object)
{
    CComPtr<I> result;
    if (object)
        object->QueryInterface(Com::IidOf<I>(), reinterpret_cast<void**>(&result));
    return result;
}

// Takes whichever pin the filter enumerates first, without looking at its direction, so it suits
// sinks whose first pin is their input. Null when there is no pin.
CComPtr<IPin> FirstPin(IBaseFilter* filter)
{
    CComPtr<IEnumPins> pins;
    CComPtr<IPin> pin;
    if (SUCCEEDED(filter->EnumPins(&pins)))
        pins->Next(1, &pin, nullptr);
    return pin;
}

// --- timelines -----------------------------------------------------------------

// The audio group's type: 16-bit stereo PCM at 48 kHz in fixed-size samples.
AM_MEDIA_TYPE AudioGroupType()
{
    AM_MEDIA_TYPE type = RenderTesting::AudioType(2, 48000, 16);
    type.bFixedSizeSamples = TRUE;
    // One sample frame is 2 channels of 16 bits: 2 * 2 = 4 bytes.
    type.lSampleSize = 4;
    return type;
}

// Builds a timeline from the top down: Group first, then Track on that group, then Clip on that
// track. COM must be initialised on the thread before one is constructed, as the constructor
// creates the timeline object.
class TimelineBuilder {
public:
    TimelineBuilder() { CoCreateInstance(CLSID_AMTimeline, nullptr, CLSCTX_INPROC_SERVER, IID_IAMTimeline,
                                         reinterpret_cast<void**>(&timeline)); }

    // The type arrives by value, but its format block is still the one the caller's copy points
    // to, and it is freed here. Pass a freshly made type and do not use it afterwards. An fps of 0
    // leaves the group's rate as it is.
    CComPtr<IAMTimelineComp> Group(AM_MEDIA_TYPE type, double fps)
    {
        CComPtr<IAMTimelineObj> node = Node(TIMELINE_MAJOR_TYPE_GROUP);
        CComPtr<IAMTimelineGroup> group = As<IAMTimelineGroup>(node);
        group->SetMediaType(&type);
        FreeMediaType(type);
        if (fps > 0)
            group->SetOutputFPS(fps);
        // RenderTimeline takes group 0 for the video, so the video group has to be added before a
        // sound group.
        timeline->AddGroup(node);
        return As<IAMTimelineComp>(node);
    }

    // A new track on top of the others.
    CComPtr<IAMTimelineTrack> Track(IAMTimelineComp* group)
    {
        CComPtr<IAMTimelineObj> node = Node(TIMELINE_MAJOR_TYPE_TRACK);
        group->VTrackInsBefore(node, -1);
        return As<IAMTimelineTrack>(node);
    }

    // Places a stretch of file on the track, with times in seconds. The media span is as long as
    // the timeline span, so the clip plays at normal speed: start 2, stop 8, mediaStart 0 gives
    // timeline units 20,000,000 to 80,000,000 and media units 0 to 60,000,000. The first step that
    // does not return S_OK ends the chain with false.
    bool Clip(IAMTimelineTrack* track, const fs::path& file, double start, double stop, double mediaStart)
    {
        CComPtr<IAMTimelineObj> node = Node(TIMELINE_MAJOR_TYPE_SOURCE);
        CComPtr<IAMTimelineSrc> source = As<IAMTimelineSrc>(node);
        // Adding 0.5 rounds to the nearest 100 ns unit. Plain truncation would lose a unit
        // whenever the floating-point product lands just below a whole number.
        const auto units = [](double seconds) { return static_cast<REFERENCE_TIME>(seconds * UNITS + 0.5); };
        return node->SetStartStop(units(start), units(stop)) == S_OK &&
               source->SetMediaTimes(units(mediaStart), units(mediaStart + stop - start)) == S_OK &&
               source->SetMediaName(CComBSTR(file.wstring().c_str())) == S_OK &&
               source->SetStretchMode(RESIZEF_STRETCH) == S_OK && track->SrcAdd(node) == S_OK;
    }

    CComPtr<IAMTimeline> timeline;

private:
    // The new node belongs to nothing until AddGroup, VTrackInsBefore or SrcAdd puts it in its
    // place.
    CComPtr<IAMTimelineObj> Node(TIMELINE_MAJOR_TYPE type)
    {
        CComPtr<IAMTimelineObj> node;
        timeline->CreateEmptyNode(&node, type);
        return node;
    }
};

// Builds the engine's graph for the timeline, renders every group into a
// sink without a clock and runs it to the end. 0 when every video group
// delivered frames frames.
int RenderTimeline(IAMTimeline* timeline, long groups, size_t frames, double* buildSeconds)
{
    // The codes 2 to 7 tell the stages apart. Callers return them from the child's work, so they
    // show up as the step number on stderr; the callers themselves use 1 for a clip that could not
    // be placed.
    CComPtr<IRenderEngine> engine;
    if (FAILED(CoCreateInstance(CLSID_RenderEngine, nullptr, CLSCTX_INPROC_SERVER, IID_IRenderEngine,
                                reinterpret_cast<void**>(&engine))) ||
        engine->SetTimelineObject(timeline) != S_OK)
        return 2;
    // Only ConnectFrontEnd is timed; creating the engine and connecting the sinks stay outside the
    // build time.
    const auto started = std::chrono::steady_clock::now();
    HRESULT hr = engine->ConnectFrontEnd();
    if (buildSeconds)
        *buildSeconds = Seconds(std::chrono::steady_clock::now() - started).count();
    // Success codes other than S_OK are let through here, unlike in the stricter checks around it.
    if (FAILED(hr)) {
        std::fprintf(stderr, "des_render_bench: ConnectFrontEnd: 0x%08x\n", static_cast<unsigned>(hr));
        return 3;
    }
    CComPtr<IGraphBuilder> graph;
    engine->GetFilterGraph(&graph);
    DShow::Testing::Held<DShow::Testing::CountingRenderer> video(false);
    for (long group = 0; group < groups; ++group) {
        CComPtr<IPin> out;
        if (engine->GetGroupOutputPin(group, &out) != S_OK)
            return 4;
        CComPtr<IBaseFilter> sink;
        // Only group 0 is counted. Further groups end in a null renderer, so their data is still
        // produced and its CPU time still counts.
        if (group == 0) {
            sink = video.Filter();
        } else {
            CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(&sink));
        }
        if (!sink)
            return 5;
        // The sink must be in the graph before Connect, which joins only pins of filters that the
        // graph holds.
        graph->AddFilter(sink, group == 0 ? L"Video Sink" : L"Audio Sink");
        if (FAILED(graph->Connect(out, FirstPin(sink))))
            return 5;
    }
    // Without a clock no sample waits for its presentation time, so the run goes as fast as the
    // CPU allows. This has to happen while the graph is still stopped.
    As<IMediaFilter>(graph)->SetSyncSource(nullptr);
    if (FAILED(As<IMediaControl>(graph)->Run()))
        return 6;
    LONG code = 0;
    // Waits 600,000 ms (10 minutes) at most. A time-out gives an hr other than S_OK, and an
    // aborted run a code other than EC_COMPLETE; both end in 7 below.
    hr = As<IMediaEvent>(graph)->WaitForCompletion(600000, &code);
    As<IMediaControl>(graph)->Stop();
    // Read after Stop, when no more frames arrive, so the count is final.
    const size_t delivered = video->Count();
    engine->ScrapIt();
    if (hr != S_OK || code != EC_COMPLETE || delivered != frames) {
        std::fprintf(stderr, "des_render_bench: 0x%08x, event %ld, %zu of %zu frames\n", static_cast<unsigned>(hr),
                     static_cast<long>(code), delivered, frames);
        return 7;
    }
    return 0;
}

// The frame count cancels out of the ratio, which is ffmpeg's CPU time over the engine's: 300
// frames in 1.5 and 2.0 CPU seconds are 200 and 150 frames/CPU-s, ratio 1.33. Above 1 the engine
// is cheaper. The CPU time covers the whole child, start-up included.
void Report(const char* name, size_t frames, const Outcome& ours, const Outcome& theirs, double aim)
{
    const double oursRate = frames / ours.cpu, theirsRate = frames / theirs.cpu;
    std::printf("%-8s engine %7.1f frames/CPU-s (%.2f CPU-s, %ld MB, %d threads)  ffmpeg %7.1f frames/CPU-s "
                "(%.2f CPU-s, %ld MB, %d threads)\n",
                name, oursRate, ours.cpu, ours.peakRssKb / 1024, ours.peakThreads, theirsRate, theirs.cpu,
                theirs.peakRssKb / 1024, theirs.peakThreads);
    // The aim is only printed; missing it does not change the exit status.
    std::printf("ratio %.2f engine / ffmpeg frames per CPU-second, %s (aim %.2f)\n", oursRate / theirsRate, name, aim);
}

// --- 1. overlay ------------------------------------------------------------------

bool Overlay(const fs::path& folder)
{
    const fs::path big = folder / "big.mp4", small = folder / "small.mp4";
    if (!Generate({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=10", "-c:v", "libx264", "-preset",
                   "veryfast", "-pix_fmt", "yuv420p", big.string()}) ||
        !Generate({"-f", "lavfi", "-i", "testsrc=size=1280x720:rate=30:duration=6", "-c:v", "libx264", "-preset",
                   "veryfast", "-pix_fmt", "yuv420p", small.string()})) {
        std::fprintf(stderr, "des_render_bench: ffmpeg could not make the overlay clips\n");
        return false;
    }
    // 10 s at 30 fps. The top clip lies within the lower one's time and adds no frames.
    constexpr size_t kFrames = 300;
    const Outcome ours = RunChild([&] {
        // COM is initialised in the child and not in the parent, which therefore forks before any
        // of this set-up has run.
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        DShow::RegisterPlaybackFilters();
        Des::RegisterRenderClasses();
        // Matches the -threads 1 that ffmpeg's decoders get below.
        DShow::Testing::SetVideoDecoderThreads(1);
        TimelineBuilder builder;
        CComPtr<IAMTimelineComp> group = builder.Group(RenderTesting::VideoType(1920, 1080), 30);
        // The order matters: || evaluates from left to right, so big gets the lower track and
        // small the one above it. Swapped, the full-length big clip would cover small.
        if (!builder.Clip(builder.Track(group), big, 0, 10, 0) || !builder.Clip(builder.Track(group), small, 2, 8, 0))
            return 1;
        const int result = RenderTimeline(builder.timeline, 1, kFrames, nullptr);
        builder.timeline.Release();
        return result;
    });
    // setpts moves the small clip's first frame to 2 s, where the overlay is enabled, and
    // eof_action=pass lets the lower picture through once that clip has ended. The bgra output
    // corresponds to the engine's RGB32 group.
    const Outcome theirs = RunProgram(
        {VORLANE_FFMPEG, "-nostdin", "-v", "error", "-threads", "1", "-i", big.string(), "-threads", "1", "-i",
         small.string(), "-filter_complex",
         "[1:v]scale=1920:1080,setpts=PTS+2/TB[top];[0:v][top]overlay=enable='between(t,2,8)':eof_action=pass,"
         "format=bgra",
         "-f", "null", "-"});
    if (!ours.ok || !theirs.ok) {
        std::fprintf(stderr, "des_render_bench: overlay: a side failed\n");
        return false;
    }
    Report("overlay", kFrames, ours, theirs, 1.0);
    return true;
}

// --- 2. cuts --------------------------------------------------------------------

bool Cuts(const fs::path& folder)
{
    // Each file is used 50 / 5 = 10 times. The last use starts at 9 * 0.8 = 7.2 s and ends at 7.6
    // s, inside the 10 s generated for each file.
    constexpr int kFiles = 5, kClips = 50;
    constexpr double kLength = 0.4;
    std::vector<fs::path> files;
    for (int f = 0; f < kFiles; ++f) {
        files.push_back(folder / ("cut" + std::to_string(f) + ".mp4"));
        if (!Generate({"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30:duration=10", "-f", "lavfi", "-i",
                       "sine=frequency=" + std::to_string(300 + 100 * f) + ":sample_rate=48000:duration=10", "-c:v",
                       "libx264", "-preset", "veryfast", "-g", "30", "-pix_fmt", "yuv420p", "-c:a", "aac", "-ac", "2",
                       "-shortest", files.back().string()})) {
            std::fprintf(stderr, "des_render_bench: ffmpeg could not make the cut sources\n");
            return false;
        }
    }
    // Clip i: file i % 5 from media time (i / 5) * 0.8 s, at i * 0.4 s on lane i % 2.
    auto mediaStart = [](int i) { return (i / kFiles) * 0.8; };
    // 50 * 0.4 * 30 = 600 frames; the 0.5 keeps a product just below 600 from being cut to 599.
    const size_t frames = static_cast<size_t>(kClips * kLength * 30 + 0.5);
    double build = 0;
    // The child has its own copy of build, so its time comes back through a pipe made before the
    // fork. The parent reads only after the child was reaped, which works because one double fits
    // in the pipe's buffer. It closes its write end first, so a child that wrote nothing gives end
    // of file, not a hang, and build stays 0.
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return false;
    const Outcome ours = RunChild([&] {
        ::close(pipeFds[0]);
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        DShow::RegisterPlaybackFilters();
        Des::RegisterRenderClasses();
        DShow::Testing::SetVideoDecoderThreads(1);
        TimelineBuilder builder;
        CComPtr<IAMTimelineComp> video = builder.Group(RenderTesting::VideoType(1280, 720), 30);
        CComPtr<IAMTimelineComp> sound = builder.Group(AudioGroupType(), 30);
        CComPtr<IAMTimelineTrack> lanes[] = {builder.Track(video), builder.Track(video)};
        CComPtr<IAMTimelineTrack> soundLanes[] = {builder.Track(sound), builder.Track(sound)};
        // Clip 7, for example, is file 2 on lane 1, at 2.8 to 3.2 s, from media time 0.8 to 1.2 s.
        // Neighbouring clips lie on different lanes and meet without overlapping.
        for (int i = 0; i < kClips; ++i) {
            const fs::path& file = files[static_cast<size_t>(i % kFiles)];
            if (!builder.Clip(lanes[i % 2], file, i * kLength, (i + 1) * kLength, mediaStart(i)) ||
                !builder.Clip(soundLanes[i % 2], file, i * kLength, (i + 1) * kLength, mediaStart(i)))
                return 1;
        }
        double seconds = 0;
        const int result = RenderTimeline(builder.timeline, 2, frames, &seconds);
        builder.timeline.Release();
        (void)!::write(pipeFds[1], &seconds, sizeof seconds);
        return result;
    });
    ::close(pipeFds[1]);
    (void)!::read(pipeFds[0], &build, sizeof build);
    ::close(pipeFds[0]);
    std::vector<std::string> arguments = {VORLANE_FFMPEG, "-nostdin", "-v", "error", "-threads", "1"};
    for (const fs::path& file : files) {
        arguments.insert(arguments.end(), {"-threads", "1", "-i", file.string()});
    }
    // A filter output can be consumed only once, so each input stream is split into one labelled
    // copy per use: v2_1 is the picture of file 2 for its second use.
    std::string graph;
    for (int f = 0; f < kFiles; ++f) {
        const int uses = kClips / kFiles;
        graph += "[" + std::to_string(f) + ":v]split=" + std::to_string(uses);
        for (int u = 0; u < uses; ++u)
            graph += "[v" + std::to_string(f) + "_" + std::to_string(u) + "]";
        graph += ";[" + std::to_string(f) + ":a]asplit=" + std::to_string(uses);
        for (int u = 0; u < uses; ++u)
            graph += "[a" + std::to_string(f) + "_" + std::to_string(u) + "]";
        graph += ";";
    }
    std::string concat;
    char cut[256];
    for (int i = 0; i < kClips; ++i) {
        // Picks the copy made by the split above: clip 7 gives "2_1", cut from 0.8 s as on the
        // engine's side.
        const std::string from = std::to_string(i % kFiles) + "_" + std::to_string(i / kFiles);
        std::snprintf(cut, sizeof cut,
                      "[v%s]trim=start=%.3f:duration=%.3f,setpts=PTS-STARTPTS,scale=1280:720[cv%d];"
                      "[a%s]atrim=start=%.3f:duration=%.3f,asetpts=PTS-STARTPTS[ca%d];",
                      from.c_str(), mediaStart(i), kLength, i, from.c_str(), mediaStart(i), kLength, i);
        graph += cut;
        // concat expects its inputs segment by segment, picture before sound: [cv0][ca0][cv1][ca1]
        // and so on.
        concat += "[cv" + std::to_string(i) + "][ca" + std::to_string(i) + "]";
    }
    graph += concat + "concat=n=" + std::to_string(kClips) + ":v=1:a=1[cv][ca];[cv]format=bgra[v];"
             "[ca]aformat=sample_fmts=s16:sample_rates=48000:channel_layouts=stereo[a]";
    arguments.insert(arguments.end(), {"-filter_complex", graph, "-map", "[v]", "-map", "[a]", "-f", "null", "-"});
    const Outcome theirs = RunProgram(arguments);
    if (!ours.ok || !theirs.ok) {
        std::fprintf(stderr, "des_render_bench: cuts: a side failed\n");
        return false;
    }
    std::printf("cuts     build %.3f s (aim < 2 s)\n", build);
    // Here the engine's figure is on top, so lower is better, the reverse of the ratio that Report
    // prints.
    std::printf("ratio %.2f engine / ffmpeg peak RSS, cuts (aim 2.00 at most)\n",
                theirs.peakRssKb > 0 ? static_cast<double>(ours.peakRssKb) / static_cast<double>(theirs.peakRssKb) : 0);
    Report("cuts", frames, ours, theirs, 0.8);
    return true;
}

} // namespace

int main()
{
    char folder[] = "/tmp/des-render-bench-XXXXXX";
    if (!::mkdtemp(folder))
        return 1;
    // Set before any child starts, so that all inherit it. A root the caller has chosen is kept,
    // and is not removed at the end.
    if (!std::getenv("VORLANE_ROOT"))
        ::setenv("VORLANE_ROOT", folder, 1);
    const bool overlay = Overlay(folder);
    // Runs even when the overlay part failed, so one run reports on both; either failure still
    // gives exit status 1.
    const bool cuts = Cuts(folder);
    std::filesystem::remove_all(folder);
    return overlay && cuts ? 0 : 1;
}
