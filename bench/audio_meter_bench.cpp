// The level meter's cost per level: ProcessLevel and the repaint of a
// 200 x 12 meter (WM_PAINT through its memory DC, as the window gets it),
// beside a raw Cairo fill and outline of the same 28 segments into an image
// surface; and the wave-in thread's peak scan of a tenth of a second beside a
// plain loop over the same samples. Prints microseconds per operation, the
// share of a core ten meters at ten levels a second take, and the ratio of
// the anchor's time to ours (higher is better).

#include "platform/gdi/gdiplus/gdiplus.h"
#include "platform/win32/root.h"
#include "recording/audio/ovanta_audio_monitor.h"
#include "recording/audio/wave_in_level.h"
#include "testing/scratch_folder.h"

#include <cairo.h>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double MicrosPer(const std::function<void(int)>& body, int count)
{
    for (int i = 0; i < count / 10; ++i)
        body(i);   // warm up
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i)
        body(i);
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / count;
}

void Report(const char* what, const char* anchor, double ours, double theirs, const char* aim)
{
    std::printf("%-40s ours %9.3f us   %-12s %9.3f us\n", what, ours, anchor, theirs);
    std::printf("ratio %.2f %s time / our time, %s (aim %s)\n", theirs / ours, anchor, what, aim);
}

void Rectangle(cairo_t* cr, double x, double y, double w, double h, std::uint32_t argb)
{
    cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0,
                          (argb >> 24) / 255.0);
    cairo_rectangle(cr, x, y, w, h);
}

// The same picture as the meter: background, then each segment filled and outlined.
void CairoMeter(cairo_surface_t* surface, int lit)
{
    cairo_t* cr = cairo_create(surface);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    Rectangle(cr, 0, 0, 200, 12, 0xFFF0F0F0);
    cairo_fill(cr);
    cairo_set_line_width(cr, 1.0);
    for (int i = 0; i < 28; ++i) {
        const double x = 2 + 7 * i;
        Rectangle(cr, x, 1, 4, 9, i < lit ? (i < 22.4 ? 0xFF68C57C : 0xFFD8636C) : 0xFFBDC9D3);
        cairo_fill(cr);
        Rectangle(cr, x + 0.5, 1.5, 4, 9, 0xFF7C8EA0);
        cairo_stroke(cr);
    }
    cairo_destroy(cr);
    cairo_surface_flush(surface);
}

int PlainPeak(const std::int16_t* samples, std::size_t count)
{
    int peak = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const int v = samples[i] < 0 ? -samples[i] : samples[i];
        if (v > peak)
            peak = v;
    }
    return peak;
}

} // namespace

int main()
{
    const Vorlane::Testing::ScratchFolder scratch("audio_meter_bench");
    if (scratch.Path().empty())
        return 2;
    ::setenv("VORLANE_ROOT", scratch.Path().c_str(), 1);
    const int count = std::getenv("VORLANE_BENCH_QUICK") ? 200 : 5000;

    Gdiplus::GdiplusStartupInput input;
    ULONG_PTR token = 0;
    if (Gdiplus::GdiplusStartup(&token, &input, nullptr) != Gdiplus::Ok)
        return 2;
    int result = 0;
    {
        CWnd page;
        COvantaAudioMonitor meter;
        if (!page.CreateEx(0, nullptr, L"Meters", WS_POPUP | WS_VISIBLE, CRect(0, 0, 220, 40), nullptr, 0) ||
            !meter.Create(CRect(10, 10, 210, 22), &page, 1)) {
            std::fprintf(stderr, "audio_meter_bench: no window\n");
            return 2;
        }
        meter.backgroundColor = RGB(240, 240, 240);
        const double ours = MicrosPer(
            [&](int i) {
                meter.ProcessLevel((i * 37) % 101);
                meter.UpdateWindow();
            },
            count);
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 200, 12);
        const double cairo = MicrosPer([&](int i) { CairoMeter(surface, ((i * 37) % 101) * 28 / 100); }, count);
        cairo_surface_destroy(surface);
        Report("a meter's level and paint (200 x 12)", "raw Cairo", ours, cairo, "0.33");
        std::printf("ten meters at ten levels a second: %.3f %% of a core (aim below 1 %%)\n", ours * 100 / 1e6 * 100);

        // A tenth of a second of 22050 Hz mono 16-bit, as the wave-in thread measures it.
        std::vector<std::int16_t> samples(2205);
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<std::int16_t>((static_cast<int>(i) * 7919) % 65536 - 32768);
        WAVEHDR header{};
        header.lpData = reinterpret_cast<LPSTR>(samples.data());
        header.dwBufferLength = header.dwBytesRecorded = static_cast<DWORD>(samples.size() * 2);
        int peak = 0, fullScale = 0, plain = 0;
        const double scan = MicrosPer(
            [&](int) { RecorderUI::CAudioLevelMonitor::MeasureBuffer(header, 16, peak, fullScale); }, count * 10);
        const double loop = MicrosPer([&](int) { plain = PlainPeak(samples.data(), samples.size()); }, count * 10);
        if (peak != plain) {
            std::fprintf(stderr, "audio_meter_bench: peaks differ (%d, %d)\n", peak, plain);
            result = 1;
        }
        Report("the peak scan of 2205 samples", "plain loop", scan, loop, "1.00");
        meter.DestroyWindow();
        page.DestroyWindow();
    }
    Gdiplus::GdiplusShutdown(token);
    return result;
}
