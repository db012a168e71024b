// The transition renderer at 1920 x 1080, p = 0.5, single thread, in one run:
//   1. every routine's frames per second;
//   2. "Glow" (fade and three box passes) beside an in-process libavfilter
//      graph blend=all_mode=normal:all_opacity=0.5,boxblur=lr=7:lp=3:cr=7:cp=3
//      on planar GBR frames (the filters' own format);
//   3. "Fade" beside blend alone;
//   4. the heaviest mesh beside a plain scalar bilinear resample of the frame.
// Format conversions are not timed. Prints the load and each ratio
// (our rate / theirs: above 1.0 we are faster).

#define __STDC_CONSTANT_MACROS
extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include "timeline/transitions/advanced_transition.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

// Both pictures, the filter graph's sources and the resample take their size from here, so the two
// sides of each printed ratio work on equal frames.
constexpr int kW = 1920, kH = 1080;
constexpr int kRounds = 3;

double Seconds(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Frames per second of work, the best of a few rounds of frames each.
double FramesPerSecond(int frames, const std::function<void()>& one)
{
    // Other load on the machine can only add time, so the shortest round is the closest to the
    // true cost, and a mean would mix the disturbance in. If the best round of 8 frames takes
    // 0.040 s, the result is 8 / 0.040 = 200 frames per second.
    double best = 1e30;
    for (int round = 0; round < kRounds; ++round)
        best = std::min(best, Seconds([&] {
                            for (int i = 0; i < frames; ++i)
                                one();
                        }));
    return frames / best;
}

// Builds a deterministic test picture, 4 bytes per pixel in the order blue, green, red, unused.
// The casts to BYTE wrap modulo 256, which gives gradients with sharp jumps: with seed 50 the
// pixel at x = 300, y = 0 has blue 350 - 256 = 94, green 50 and red 450 - 256 = 194. Different
// seeds give the two sides of a transition different contents.
std::vector<BYTE> Picture(int seed)
{
    std::vector<BYTE> bgrx(static_cast<std::size_t>(kW) * kH * 4);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            BYTE* p = &bgrx[(static_cast<std::size_t>(y) * kW + x) * 4];
            p[0] = static_cast<BYTE>(x + seed);
            p[1] = static_cast<BYTE>(y * 2 + seed);
            p[2] = static_cast<BYTE>((x ^ y) + seed * 3);
            p[3] = 0;
        }
    return bgrx;
}

// Copies a packed picture into a new planar frame, which the caller must release with
// av_frame_free.
AVFrame* PlanarFrame(const std::vector<BYTE>& bgrx)
{
    AVFrame* frame = av_frame_alloc();
    frame->width = kW;
    frame->height = kH;
    frame->format = AV_PIX_FMT_GBRP;
    // Width, height and format must be set before this call, because the plane sizes follow from
    // them; alignment 0 lets the library choose one that suits the processor.
    av_frame_get_buffer(frame, 0);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            // GBRP keeps green in plane 0, blue in plane 1 and red in plane 2, hence the swapped
            // indices against the blue, green, red source. Rows are stepped by linesize and not by
            // kW, since alignment may pad them.
            const BYTE* p = &bgrx[(static_cast<std::size_t>(y) * kW + x) * 4];
            frame->data[0][y * frame->linesize[0] + x] = p[1];
            frame->data[1][y * frame->linesize[1] + x] = p[0];
            frame->data[2][y * frame->linesize[2] + x] = p[2];
        }
    return frame;
}

// An in-process graph of two buffer sources into filters and a sink.
class FilterGraph {
public:
    explicit FilterGraph(const char* filters)
    {
        m_graph = avfilter_graph_alloc();
        // Set before the first filter is created, as the library requires; one thread keeps the
        // comparison level with our single-threaded renderer.
        m_graph->nb_threads = 1;
        char args[256];
        // The sources must be told the exact size and pixel format of the frames that PlanarFrame
        // makes, since the graph is configured from these values before any frame arrives.
        std::snprintf(args, sizeof(args), "video_size=%dx%d:pix_fmt=%d:time_base=1/25:pixel_aspect=1/1", kW, kH,
                      AV_PIX_FMT_GBRP);
        const AVFilter* buffer = avfilter_get_by_name("buffer");
        avfilter_graph_create_filter(&m_a, buffer, "a", args, nullptr, m_graph);
        avfilter_graph_create_filter(&m_b, buffer, "b", args, nullptr, m_graph);
        avfilter_graph_create_filter(&m_sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, m_graph);
        // The naming is seen from the existing ends: the two sources are open outputs that feed
        // the labels [a] and [b] of the filter text, and the sink is an open input fed by [out].
        // The names are duplicated with av_strdup because avfilter_inout_free releases them.
        AVFilterInOut* outputs = avfilter_inout_alloc();
        AVFilterInOut* second = avfilter_inout_alloc();
        outputs->name = av_strdup("a");
        outputs->filter_ctx = m_a;
        outputs->next = second;
        second->name = av_strdup("b");
        second->filter_ctx = m_b;
        AVFilterInOut* inputs = avfilter_inout_alloc();
        inputs->name = av_strdup("out");
        inputs->filter_ctx = m_sink;
        const std::string text = std::string("[a][b]") + filters + "[out]";
        // Linking comes before configuring, and a failed parse skips the configuration. The parser
        // takes the lists by pointer and leaves in them whatever it did not link, so they are
        // freed afterwards in either case.
        m_ok = avfilter_graph_parse_ptr(m_graph, text.c_str(), &inputs, &outputs, nullptr) >= 0 &&
               avfilter_graph_config(m_graph, nullptr) >= 0;
        avfilter_inout_free(&inputs);
        avfilter_inout_free(&outputs);
        m_result = av_frame_alloc();
    }
    ~FilterGraph()
    {
        av_frame_free(&m_result);
        // Frees the filter contexts too, so m_a, m_b and m_sink need no release of their own.
        avfilter_graph_free(&m_graph);
    }
    bool Ok() const { return m_ok; }
    // One output frame from a and b (references, untimed copies of nothing).
    bool Run(AVFrame* a, AVFrame* b)
    {
        // Both frames get the same timestamp so that a two-input filter pairs them, and it rises
        // with each run so that the same two pictures count as new frames.
        a->pts = b->pts = m_pts++;
        // KEEP_REF leaves the caller's reference in place; without it the source would take the
        // frame over and the next run would have nothing to feed.
        if (av_buffersrc_add_frame_flags(m_a, a, AV_BUFFERSRC_FLAG_KEEP_REF) < 0 ||
            av_buffersrc_add_frame_flags(m_b, b, AV_BUFFERSRC_FLAG_KEEP_REF) < 0)
            return false;
        const bool got = av_buffersink_get_frame(m_sink, m_result) >= 0;
        // Drops the output buffer at once, so that m_result is empty for the next run.
        av_frame_unref(m_result);
        return got;
    }

private:
    AVFilterGraph* m_graph = nullptr;
    AVFilterContext* m_a = nullptr;
    AVFilterContext* m_b = nullptr;
    AVFilterContext* m_sink = nullptr;
    AVFrame* m_result = nullptr;
    std::int64_t m_pts = 0;
    bool m_ok = false;
};

// A plain bilinear resample of the frame, 8-bit weights, scalar: the work a
// mesh does per pixel, without any geometry.
void BilinearResample(const std::vector<BYTE>& source, std::vector<BYTE>& target, double scale)
{
    const double centreX = kW / 2.0, centreY = kH / 2.0;
    for (int y = 0; y < kH; ++y) {
        // Maps each target row back to its source row around the centre. With scale 1.1, row 0
        // maps to 540 - 594 = -54 and is skipped, while row 640 maps to 540 + 110 = 650. Skipped
        // pixels keep what the target held before.
        const double sy = centreY + (y - centreY) * scale;
        const int y0 = static_cast<int>(std::floor(sy));
        const unsigned fy = static_cast<unsigned>((sy - y0) * 256);
        // The blend reads row y0 + 1 as well, so the last usable y0 is kH - 2; the column test
        // below does the same for x0 + 1.
        if (y0 < 0 || y0 + 1 >= kH)
            continue;
        for (int x = 0; x < kW; ++x) {
            const double sx = centreX + (x - centreX) * scale;
            const int x0 = static_cast<int>(std::floor(sx));
            const unsigned fx = static_cast<unsigned>((sx - x0) * 256);
            if (x0 < 0 || x0 + 1 >= kW)
                continue;
            const BYTE* p00 = &source[(static_cast<std::size_t>(y0) * kW + x0) * 4];
            const BYTE* p10 = p00 + static_cast<std::size_t>(kW) * 4;
            BYTE* out = &target[(static_cast<std::size_t>(y) * kW + x) * 4];
            // The four weights sum to 256 * 256 = 65536, which the shift by 16 divides out again.
            // With fx = 128 and fy = 0 the result is the mean of the left and right pixels. The
            // largest sum, 65536 * 255, fits in 32 bits.
            for (int c = 0; c < 3; ++c)
                out[c] = static_cast<BYTE>(((256 - fx) * (256 - fy) * p00[c] + fx * (256 - fy) * p00[c + 4] +
                                            (256 - fx) * fy * p10[c] + fx * fy * p10[c + 4]) >> 16);
            out[3] = 255;
        }
    }
}

std::string Load()
{
    // If the file cannot be read, the three strings stay empty and the result is just the two
    // spaces.
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

} // namespace

int main()
{
    std::printf("transition_bench: %dx%d, p 0.5, one thread; load %s\n", kW, kH, Load().c_str());
    const std::vector<BYTE> a = Picture(1), b = Picture(50);
    std::vector<BYTE> out(b.size());
    BITMAPINFOHEADER header{};
    header.biSize = sizeof(header);
    header.biWidth = kW;
    header.biHeight = kH;
    header.biPlanes = 1;
    header.biBitCount = 32;

    std::size_t count = 0;
    const AdvancedTransitions::Entry* entries = AdvancedTransitions::Registry(count);
    std::vector<double> ours(count);
    double heaviestMesh = 1e30;
    std::size_t heaviestMeshIndex = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // Widens the name one char at a time, which is right for plain ASCII names.
        const std::wstring name(entries[i].name, entries[i].name + std::strlen(entries[i].name));
        ours[i] = FramesPerSecond(8, [&] {
            std::memcpy(out.data(), b.data(), b.size()); // as the caller does
            RenderAdvancedTransition(a.data(), out.data(), header, name.c_str(), 0.5);
        });
        std::printf("  %-16s %8.1f frames/s\n", entries[i].name, ours[i]);
        // The heaviest mesh is the one with the lowest frame rate, so the search keeps the
        // minimum.
        if (entries[i].kind == AdvancedTransitions::Mesh && ours[i] < heaviestMesh) {
            heaviestMesh = ours[i];
            heaviestMeshIndex = i;
        }
    }
    // Looks up a rate already measured in the loop above instead of timing the routine again; an
    // unknown name gives 0.0, which shows up as a ratio of 0.00.
    auto rate = [&](const char* name) {
        for (std::size_t i = 0; i < count; ++i)
            if (std::strcmp(entries[i].name, name) == 0)
                return ours[i];
        return 0.0;
    };

    AVFrame* planarA = PlanarFrame(a);
    AVFrame* planarB = PlanarFrame(b);
    int failures = 0;
    auto compare = [&](const char* what, double our, const char* filters) {
        FilterGraph graph(filters);
        // This trial run shows that the graph delivers a frame before it is timed, and takes its
        // first-run costs out of the measurement. A graph that fails is counted and makes the
        // program exit with 1; a low ratio does not.
        if (!graph.Ok() || !graph.Run(planarA, planarB)) {
            std::printf("  %s: the libavfilter graph \"%s\" does not run\n", what, filters);
            ++failures;
            return;
        }
        const double theirs = FramesPerSecond(8, [&] { graph.Run(planarA, planarB); });
        std::printf("  %-40s ours %8.1f, libavfilter %8.1f frames/s\n", what, our, theirs);
        std::printf("ratio %.2f ours / libavfilter frames per second, %s (aim 1.00)\n", our / theirs, what);
    };
    compare("Glow vs blend+boxblur", rate("Glow"),
            "blend=all_mode=normal:all_opacity=0.5,boxblur=lr=7:lp=3:cr=7:cp=3");
    compare("Fade vs blend", rate("Fade"), "blend=all_mode=normal:all_opacity=0.5");

    std::vector<BYTE> resampled(b.size());
    const double plain = FramesPerSecond(8, [&] { BilinearResample(a, resampled, 1.1); });
    const std::string meshCase = std::string(entries[heaviestMeshIndex].name) + " vs bilinear resample";
    std::printf("  %-40s ours %8.1f, plain resample %8.1f frames/s\n", meshCase.c_str(), heaviestMesh, plain);
    std::printf("ratio %.2f ours / plain resample frames per second, %s (aim 1.00)\n", heaviestMesh / plain,
                meshCase.c_str());
    av_frame_free(&planarA);
    av_frame_free(&planarB);
    std::printf("transition_bench: load %s\n", Load().c_str());
    return failures == 0 ? 0 : 1;
}
