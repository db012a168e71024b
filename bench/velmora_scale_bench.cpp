// The smooth scale filter's Transform beside sws_scale (bicubic with the same
// kernel, B = 0 and C = 0.5, full chroma, accurate rounding), both on one
// thread. Each case reports milliseconds per frame and the PSNR of each side
// against a double-precision resample with the same kernel, widening and
// edges. Inputs are generated: gradients, sharp edges and text.
//   velmora_scale_bench [frames]   (default 40)

#include "filters/letterbox_color.h"
#include "filters/smooth_scale_filter.h"
#include "platform/dshow/samples.h"
#include "platform/gdi/gdiplus/gdiplus.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Picture {
    int width = 0, height = 0, bytes = 4, stride = 0;
    std::vector<std::uint8_t> data;   // top row first
    // Rows are padded to a multiple of four bytes, as Windows bitmaps require: 5 pixels of 3 bytes
    // take 16, not 15. Members initialise in declaration order, so data must stay declared after
    // stride.
    Picture(int w, int h, int b) : width(w), height(h), bytes(b), stride((w * b + 3) & ~3), data(static_cast<std::size_t>(stride) * h) {}
    std::uint8_t* Row(int y) { return data.data() + static_cast<std::size_t>(y) * stride; }
};

// Gradients, a grid of hard-edged blocks and lines of text.
Picture Generate(int w, int h, int bytes)
{
    // Drawn with four bytes per pixel whatever was asked for, because the GDI+ canvas below wraps
    // this memory as 32-bit; the 24-bit form is derived at the end.
    Picture p(w, h, 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* px = p.Row(y) + x * 4;
            px[0] = static_cast<std::uint8_t>(255 * x / w);
            px[1] = static_cast<std::uint8_t>(255 * y / h);
            // The sine term stays between 1 and 255, so the cast cannot wrap.
            px[2] = static_cast<std::uint8_t>(128 + 127 * std::sin((x + 2 * y) * 0.01));
            px[3] = 0;
            // Blocks are 48 pixels wide and marked along diagonals: in the top row, column 0
            // becomes dark (10) and column 5 bright (250).
            if ((x / 48 + y / 48) % 5 == 0)
                px[0] = px[1] = px[2] = ((x / 48) % 2) ? 250 : 10;
        }
    {
        // The canvas draws straight into p's own buffer. The enclosing braces end the GDI+ objects
        // before that buffer is copied or returned.
        Gdiplus::Bitmap canvas(w, h, p.stride, Gdiplus::PixelFormat32bppRGB, p.data.data());
        Gdiplus::Graphics g(&canvas);
        g.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAlias);
        Gdiplus::FontFamily family(L"DejaVu Sans");
        Gdiplus::Font font(&family, static_cast<Gdiplus::REAL>(h / 40), Gdiplus::FontStyleRegular, Gdiplus::UnitPixel);
        Gdiplus::SolidBrush ink(Gdiplus::Color(255, 0, 0, 0));
        for (int line = 0; line < 8; ++line)
            g.DrawString(L"Lecture 7: sampling, aliasing and the cubic kernel", -1, &font,
                         Gdiplus::PointF(static_cast<Gdiplus::REAL>(w / 20), static_cast<Gdiplus::REAL>(h / 10 + line * h / 12)),
                         &ink);
    }
    if (bytes == 4)
        return p;
    Picture q(w, h, 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            std::memcpy(q.Row(y) + x * 3, p.Row(y) + x * 4, 3);
    return q;
}

// The cubic kernel with a = -0.5, the same as B = 0 and C = 0.5. It is 1 at 0 and 0 at 1 and 2,
// with a negative lobe between: Cubic(0.5) is 0.5625 and Cubic(1.5) is -0.0625.
double Cubic(double x)
{
    constexpr double a = -0.5;
    x = std::fabs(x);
    if (x < 1)
        return ((a + 2) * x - (a + 3)) * x * x + 1;
    if (x < 2)
        return ((a * x - 5 * a) * x + 8 * a) * x - 4 * a;
    return 0;
}

// Weights of each output pixel over every input pixel, in double.
std::vector<std::vector<std::pair<int, double>>> Weights(int in, int out)
{
    // Shrinking stretches the kernel so that it covers all the source pixels involved: 1920 to
    // 1280 gives 1.5, reaching 3 pixels to each side. Enlarging keeps the width at 1.
    const double scale = static_cast<double>(in) / out, widen = std::max(1.0, scale);
    std::vector<std::vector<std::pair<int, double>>> all(static_cast<std::size_t>(out));
    for (int i = 0; i < out; ++i) {
        // Maps pixel centres rather than corners: at scale 1.5, output pixel 0 is centred on input
        // position 0.25.
        const double centre = (i + 0.5) * scale - 0.5;
        double sum = 0;
        std::vector<double> w(static_cast<std::size_t>(in), 0.0);
        for (int j = static_cast<int>(std::floor(centre - 2 * widen)); j <= static_cast<int>(std::ceil(centre + 2 * widen)); ++j) {
            const double v = Cubic((j - centre) / widen);
            // Positions outside the picture give their weight to the edge pixel, which acts as if
            // the edge were repeated outwards. At centre 0.25 with widen 1.5, positions -3 to -1
            // all count towards pixel 0.
            w[static_cast<std::size_t>(std::clamp(j, 0, in - 1))] += v;
            sum += v;
        }
        // Dividing by the sum makes the weights total 1, so a flat area keeps its value.
        for (int j = 0; j < in; ++j)
            if (w[static_cast<std::size_t>(j)] != 0)
                all[static_cast<std::size_t>(i)].emplace_back(j, w[static_cast<std::size_t>(j)] / sum);
    }
    return all;
}

// The reference: B, G, R of out x out pixels in double.
std::vector<double> Reference(Picture& in, int w, int h)
{
    const auto across = Weights(in.width, w), down = Weights(in.height, h);
    // The kernel is separable: rows are resampled into mid (input height, output width), then
    // columns into out. Values in mid are not clamped, since overshoot from the first pass still
    // belongs in the second.
    std::vector<double> mid(static_cast<std::size_t>(in.height) * w * 3), out(static_cast<std::size_t>(h) * w * 3);
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < w; ++x)
            for (const auto& [j, weight] : across[static_cast<std::size_t>(x)])
                for (int c = 0; c < 3; ++c)
                    mid[(static_cast<std::size_t>(y) * w + x) * 3 + c] += weight * in.Row(y)[j * in.bytes + c];
    for (int y = 0; y < h; ++y)
        for (const auto& [j, weight] : down[static_cast<std::size_t>(y)])
            for (int x = 0; x < w * 3; ++x)
                out[static_cast<std::size_t>(y) * w * 3 + x] += weight * mid[static_cast<std::size_t>(j) * w * 3 + x];
    for (double& v : out)
        v = std::clamp(v, 0.0, 255.0);
    return out;
}

// The reference covers just the w by h picture, while x0 and y0 locate it in the frame, so the
// bars never enter the score. The frame must have four bytes per pixel.
double Psnr(Picture& frame, int x0, int y0, int w, int h, const std::vector<double>& reference)
{
    double error = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                const double d = frame.Row(y0 + y)[(x0 + x) * 4 + c] - reference[(static_cast<std::size_t>(y) * w + x) * 3 + c];
                error += d * d;
            }
    const double mse = error / (3.0 * w * h);
    // Identical pictures would divide by zero, so they score a fixed 99. A mean squared error of 1
    // gives about 48.1 dB.
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

BITMAPINFOHEADER Header(int w, int h, int bits)
{
    BITMAPINFOHEADER header{};
    header.biSize = sizeof header;
    header.biWidth = w;
    header.biHeight = -h;   // top-down, as swscale reads
    header.biPlanes = 1;
    header.biBitCount = static_cast<WORD>(bits);
    // Uses the positive height, as biHeight is negative here. The row rounding agrees with
    // Picture's stride: 1024 pixels of 24 bits make 3072 bytes either way.
    header.biSizeImage = static_cast<DWORD>(((w * bits + 31) / 32) * 4 * h);
    return header;
}

CMediaType TypeOf(const BITMAPINFOHEADER& header)
{
    CMediaType type;
    type.InitMediaType();
    auto* info = reinterpret_cast<VIDEOINFOHEADER*>(type.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    // The format block is not cleared when allocated, and only the bitmap header is filled in
    // below.
    std::memset(info, 0, sizeof(VIDEOINFOHEADER));
    info->bmiHeader = header;
    type.SetType(&MEDIATYPE_Video);
    type.SetSubtype(header.biBitCount == 24 ? &MEDIASUBTYPE_RGB24 : &MEDIASUBTYPE_RGB32);
    type.SetFormatType(&FORMAT_VideoInfo);
    type.SetSampleSize(header.biSizeImage);
    return type;
}

double Milliseconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// bytes is the input's pixel size, 3 or 4; the output has 32 bits in every case.
struct Case {
    const char* name;
    int inW, inH, bytes, outW, outH;
    bool letterbox;
};

} // namespace

int main(int argc, char** argv)
{
    // At least one frame, because the times are divided by this count.
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
    Gdiplus::GdiplusStartupInput startup;
    ULONG_PTR token = 0;
    if (Gdiplus::GdiplusStartup(&token, &startup, nullptr) != Gdiplus::Ok)
        return 1;
    // The same grey that swsFrame writes as 0x20 per channel, so both sides paint the same bars.
    Velmora::LetterboxColor().store(0x00202020);
    double load[3] = {};
    if (getloadavg(load, 3) < 0)
        load[0] = -1;
    std::printf("load average %.2f; %d frames a case; ratio = swscale time / ours\n", load[0], frames);

    const Case cases[] = {
        {"1920x1080 -> 1280x720 stretched", 1920, 1080, 4, 1280, 720, false},
        {"1920x1080 -> 640x480 letterboxed", 1920, 1080, 4, 640, 480, true},
        {"1024x768 RGB24 -> 1280x720 letterboxed", 1024, 768, 3, 1280, 720, true},
        {"320x240 -> 1280x720", 320, 240, 4, 1280, 720, false},
    };
    int failures = 0;
    for (const Case& c : cases) {
        Picture input = Generate(c.inW, c.inH, c.bytes);
        // The drawn rectangle: the letterbox fit, else the whole frame.
        int dw = c.outW, dh = c.outH;
        // Cross-multiplying compares the aspect ratios without rounding. 1920x1080 into 640x480 is
        // limited by width and gets 640x360 with dy = 60; 1024x768 into 1280x720 is limited by
        // height and gets 960x720 with dx = 160.
        if (c.letterbox) {
            if (static_cast<long long>(c.inW) * c.outH >= static_cast<long long>(c.inH) * c.outW)
                dh = static_cast<int>(static_cast<long long>(c.inH) * c.outW / c.inW);
            else
                dw = static_cast<int>(static_cast<long long>(c.inW) * c.outH / c.inH);
        }
        const int dx = (c.outW - dw) / 2, dy = (c.outH - dh) / 2;
        const std::vector<double> reference = Reference(input, dw, dh);

        // Ours, through Transform.
        HRESULT hr = S_OK;
        CUnknown* made = Velmora::CSmoothScaleFilter::CreateInstance(nullptr, &hr);
        made->NonDelegatingAddRef();
        auto* filter = static_cast<Velmora::CSmoothScaleFilter*>(made);
        const CMediaType inType = TypeOf(Header(c.inW, c.inH, c.bytes * 8));
        const CMediaType outType = TypeOf(Header(c.outW, c.outH, 32));
        filter->put_MediaType(&outType);
        // The height comes before the width in this call.
        filter->put_Size(c.outH, c.outW, c.letterbox ? 1 : 0);
        // Needed for more than its answer: no other call here gives the filter the input type, so
        // it has to precede Transform.
        filter->CheckInputType(&inType);
        Picture ours(c.outW, c.outH, 4);
        // Both samples wrap the pictures' own memory, so Transform writes directly into ours,
        // which Psnr reads later.
        CMediaSample in(L"in", nullptr, &hr, input.data.data(), static_cast<LONG>(input.data.size()));
        CMediaSample out(L"out", nullptr, &hr, ours.data.data(), static_cast<LONG>(ours.data.size()));
        in.SetActualDataLength(static_cast<LONG>(input.data.size()));
        filter->Transform(&in, &out);   // warm
        auto start = std::chrono::steady_clock::now();
        for (int n = 0; n < frames; ++n)
            filter->Transform(&in, &out);
        const double oursMs = Milliseconds(start) / frames;
        made->NonDelegatingRelease();

        // swscale into the same rectangle, then the same fill around it.
        Picture theirs(c.outW, c.outH, 4);
        SwsContext* sws = sws_getContext(c.inW, c.inH, c.bytes == 4 ? AV_PIX_FMT_BGRA : AV_PIX_FMT_BGR24, dw, dh,
                                         AV_PIX_FMT_BGRA,
                                         SWS_BICUBIC | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP | SWS_ACCURATE_RND,
                                         nullptr, nullptr, std::array<double, 2>{0.0, 0.5}.data());
        if (!sws) {
            std::fprintf(stderr, "sws_getContext failed\n");
            return 1;
        }
        const std::uint8_t* srcPlanes[1] = {input.data.data()};
        const int srcStrides[1] = {input.stride};
        // Starts at the rectangle's top left corner but keeps the full frame's stride, so each
        // scaled row lands in the right frame row.
        std::uint8_t* dstPlanes[1] = {theirs.Row(dy) + dx * 4};
        const int dstStrides[1] = {theirs.stride};
        // The bars are part of the timed work, because Transform fills a whole letterboxed frame
        // as well.
        auto swsFrame = [&] {
            sws_scale(sws, srcPlanes, srcStrides, 0, c.inH, dstPlanes, dstStrides);
            if (c.letterbox)
                for (int y = 0; y < c.outH; ++y) {
                    std::uint8_t* row = theirs.Row(y);
                    const bool inside = y >= dy && y < dy + dh;
                    for (int x = 0; x < c.outW; ++x) {
                        if (inside && x == dx) {
                            // Jumps over the picture: with dx = 160 and dw = 960, x becomes 1119
                            // and the loop's increment moves it to 1120, the first pixel of the
                            // right bar.
                            x = dx + dw - 1;
                            continue;
                        }
                        row[x * 4] = row[x * 4 + 1] = row[x * 4 + 2] = 0x20;
                        row[x * 4 + 3] = 0xFF;
                    }
                }
        };
        swsFrame();
        start = std::chrono::steady_clock::now();
        for (int n = 0; n < frames; ++n)
            swsFrame();
        const double swsMs = Milliseconds(start) / frames;
        sws_freeContext(sws);

        const double oursPsnr = Psnr(ours, dx, dy, dw, dh, reference);
        const double swsPsnr = Psnr(theirs, dx, dy, dw, dh, reference);
        // If swscale reaches 40.0 dB, ours passes from 39.5 dB upwards.
        const bool quality = oursPsnr >= swsPsnr - 0.5;
        failures += quality ? 0 : 1;
        std::printf("%-40s ours %7.2f ms %6.2f dB | swscale %7.2f ms %6.2f dB%s\n", c.name, oursMs, oursPsnr, swsMs,
                    swsPsnr, quality ? "" : "  (quality below swscale's)");
        std::printf("ratio %.2f swscale time / ours, %s (aim 1.00)\n", swsMs / oursMs, c.name);
    }
    Gdiplus::GdiplusShutdown(token);
    return failures ? 1 : 0;
}
