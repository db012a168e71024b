// The timeline engine beside ffmpeg, in one run, each side in a child
// process of its own (CPU seconds from wait4). Input: 20 s of a 1920 x 1080
// screen at 15 fps with a microphone track (qvx2 AVI for us; the same
// pictures and sound as a zmbv AVI for ffmpeg, which cannot read qvx2), a
// 320 x 240 camera MP4 and a WAV file, in the recorder's production with its
// camera box. Ours builds the production and renders it (a) to null
// renderers and (b) through the muxing sink into an MP4 (H.264 veryfast
// CRF 23 without B-frames, a key frame every 2 s, AAC at 128 kb/s); ffmpeg
// scales the camera into the box, overlays it at opacity 0.85 and mixes the
// sound, (a) into the null muxer and (b) with libx264 and AAC at the same
// settings.
// Prints frames per CPU second for each side and the ratios ours / ffmpeg.
// For profiling one side: "--inputs <folder>" only makes the inputs there,
// "--ours <folder> [<mp4>]" only renders ours from them.

#include "timeline/engine/timeline_test_support.h"

#include "platform/des/render/testing/muxing_sink.h"

#include "foundation/presentation/presentation.h"
#include "foundation/presentation/production_xml.h"
#include "platform/vfw/avi_writer.h"
#include "platform/vfw/codec_manager.h"
#include "platform/vfw/vfw_test_media.h"
#include "platform/win32/text.h"
#include "testing/scratch_folder.h"

#include "bench/child_cpu.h"

#include <cmath>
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

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFps = 15;
constexpr int kSeconds = 20;
constexpr int kFrames = kFps * kSeconds;
constexpr int kMicRate = 22050;

using BenchChild::Outcome;
using BenchChild::RunProgram;

std::vector<std::string> Ffmpeg(std::vector<std::string> arguments)
{
    std::vector<std::string> all = {VORLANE_FFMPEG, "-nostdin", "-v", "error", "-y"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return all;
}

// The microphone's sound of frame f: a 1 kHz tone, 16-bit mono.
std::vector<std::int16_t> MicBlock(int f)
{
    const int first = f * kMicRate / kFps, end = (f + 1) * kMicRate / kFps;
    std::vector<std::int16_t> block;
    for (int i = first; i < end; ++i)
        block.push_back(static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 1000.0 * i / kMicRate)));
    return block;
}

// The screen as a qvx2 AVI (ours) and, from the same pictures and sound, a
// zmbv AVI made by ffmpeg (its side).
bool WriteScreens(const fs::path& qvx2, const fs::path& zmbv, const fs::path& folder)
{
    if (!VfwTesting::InstallQvx2())
        return false;
    HIC codec = ICOpen(ICTYPE_VIDEO, MAKEFOURCC('q', 'v', 'x', '2'), ICMODE_COMPRESS);
    BITMAPINFOHEADER input = Vfw::RgbFormat(kWidth, kHeight, 24), format{};
    if (!codec || ICCompressGetFormat(codec, &input, &format) != ICERR_OK ||
        ICCompressBegin(codec, &input, &format) != ICERR_OK)
        return false;
    Vfw::AviWriter writer;
    if (FAILED(writer.Create(qvx2)) || FAILED(writer.AddVideoStream(format, MAKEFOURCC('q', 'v', 'x', '2'), kFps, 1)) ||
        FAILED(writer.AddAudioStream(VfwTesting::PcmFormat(kMicRate, 1))))
        return false;
    const fs::path raw = folder / "screen.bgr", sound = folder / "mic.raw";
    std::vector<std::uint8_t> packed(static_cast<std::size_t>(ICCompressGetSize(codec, &input, &format)));
    {
        // Top row first for ffmpeg's raw input.
        std::ofstream pictures(raw, std::ios::binary), samples(sound, std::ios::binary);
        const std::size_t stride = Vfw::DibStride(kWidth, 24);
        for (int f = 0; f < kFrames; ++f) {
            std::vector<std::uint8_t> picture = VfwTesting::ScreenPicture(kWidth, kHeight, 24, f);
            DWORD flags = 0;
            BITMAPINFOHEADER out = format;
            if (ICCompress(codec, f % 150 == 0 ? ICCOMPRESS_KEYFRAME : 0, &out, packed.data(), &input, picture.data(),
                           nullptr, &flags, f, 0, 0, nullptr, nullptr) != ICERR_OK ||
                FAILED(writer.WriteVideoFrame(packed.data(), out.biSizeImage, (flags & AVIIF_KEYFRAME) != 0)))
                return false;
            const std::vector<std::int16_t> block = MicBlock(f);
            if (FAILED(writer.WriteAudio(block.data(), static_cast<DWORD>(block.size() * 2))))
                return false;
            for (int y = kHeight - 1; y >= 0; --y)
                pictures.write(reinterpret_cast<const char*>(&picture[static_cast<std::size_t>(y) * stride]),
                               kWidth * 3);
            samples.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 2));
        }
    }
    ICCompressEnd(codec);
    ICClose(codec);
    if (FAILED(writer.Close()))
        return false;
    const bool made = RunProgram(Ffmpeg({"-f", "rawvideo", "-pix_fmt", "bgr24", "-s", "1920x1080", "-r", "15", "-i",
                                         raw.string(), "-f", "s16le", "-ar", std::to_string(kMicRate), "-ac", "1",
                                         "-i", sound.string(), "-c:v", "zmbv", "-c:a", "pcm_s16le", zmbv.string()}))
                          .ok;
    fs::remove(raw);
    fs::remove(sound);
    return made;
}

// Ours: the production built by a timeline and rendered to its end.
int RenderOurs(const std::string& production, const fs::path& output)
{
    if (!EngineTesting::SetUpProgram({true, false, true}).empty())
        return 1;
    EngineTesting::TestTimeline timeline(output.empty() ? EngineTesting::Renderers::Null
                                                        : EngineTesting::Renderers::Muxing);
    timeline.muxPath = output;
    timeline.SetTimelineXml(Win32::FromUtf8(production), FALSE);
    if (!timeline.WaitOutcomes(1) || timeline.Outcomes()[0] != "applied 1")
        return 2;
    if (!EngineTesting::RunToCompletion(timeline.Graph()))
        return 3;
    if (timeline.mux && (!timeline.mux->Finished() || FAILED(timeline.mux->Result())))
        return 4;
    return 0;
}

double Load()
{
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

struct Inputs {
    fs::path screen, zmbv, camera, sound;
    std::string production;

    explicit Inputs(const fs::path& folder)
        : screen(folder / "rec.avi"), zmbv(folder / "rec_zmbv.avi"), camera(folder / "rec_cam.mp4"),
          sound(folder / "rec_sysaudio.wav")
    {
        // The environment of a recorder's program: its own root beside the inputs.
        ::setenv("VORLANE_ROOT", (folder / "root").c_str(), 1);
        fs::create_directories(folder / "root");
    }
    bool Make(const fs::path& folder);
    bool Produce()
    {
        RecordingFiles files;
        files.screenPath = screen.string();
        files.cameraPath = camera.string();
        files.audioPath = sound.string();
        CPresentation presentation;
        presentation.AddRecordingFiles(files);
        production = BuildProductionXml(presentation);
        return !production.empty();
    }
};

bool Inputs::Make(const fs::path& folder)
{
    return WriteScreens(screen, zmbv, folder) &&
           RunProgram(Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=15:duration=20", "-c:v", "libx264",
                              "-preset", "veryfast", "-pix_fmt", "yuv420p", camera.string()}))
               .ok &&
           RunProgram(Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=500:sample_rate=22050:duration=20", "-ac", "1",
                              sound.string()}))
               .ok &&
           Produce();
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 2 && args[0] == "--inputs") {
        fs::create_directories(args[1]);
        return Inputs(args[1]).Make(args[1]) ? 0 : 1;
    }
    if (args.size() >= 2 && args[0] == "--ours") {
        Inputs inputs(args[1]);
        return inputs.Produce() ? RenderOurs(inputs.production, args.size() > 2 ? fs::path(args[2]) : fs::path()) : 1;
    }
    Vorlane::Testing::ScratchFolder scratch("timeline_render_bench");
    if (scratch.Path().empty())
        return 1;
    const fs::path folder = scratch.Path();
    Inputs made(folder);
    if (!made.Make(folder)) {
        std::fprintf(stderr, "timeline_render_bench: the inputs could not be made\n");
        return 1;
    }
    const std::string& production = made.production;
    const fs::path &zmbv = made.zmbv, &camera = made.camera, &sound = made.sound;

    // The camera's box at 68/65/98/95 percent, the camera's aspect kept.
    const int boxLeft = kWidth * 68 / 100, boxTop = kHeight * 65 / 100;
    const int boxWidth = kWidth * 30 / 100, boxHeight = kHeight * 30 / 100;
    const int cameraWidth = boxHeight * 4 / 3, cameraX = boxLeft + (boxWidth - cameraWidth) / 2;
    const std::string graph = "[0:v]format=bgra[s];[1:v]scale=" + std::to_string(cameraWidth) + ":" +
                              std::to_string(boxHeight) + ",format=bgra,colorchannelmixer=aa=0.85[c];"
                              "[s][c]overlay=" + std::to_string(cameraX) + ":" + std::to_string(boxTop) +
                              ":format=rgb[v];[0:a][2:a]amix=inputs=2:duration=longest[a]";
    const std::vector<std::string> inputs = {"-i", zmbv.string(), "-i", camera.string(), "-i", sound.string(),
                                             "-filter_complex", graph, "-map", "[v]", "-map", "[a]"};

    struct Side {
        const char* name;
        double aim;
        Outcome ours, theirs;
    } sides[2] = {{"to null renderers", 0.7, {}, {}}, {"to an H.264 and AAC MP4", 0.9, {}, {}}};
    sides[0].ours = BenchChild::RunChild("timeline_render_bench", [&] { return RenderOurs(production, {}); });
    std::vector<std::string> null = Ffmpeg(inputs);
    null.insert(null.end(), {"-f", "null", "-"});
    sides[0].theirs = RunProgram(null);
    const fs::path ours = folder / "ours.mp4", theirs = folder / "theirs.mp4";
    sides[1].ours = BenchChild::RunChild("timeline_render_bench", [&] { return RenderOurs(production, ours); });
    std::vector<std::string> encode = Ffmpeg(inputs);
    // The sink's encoder settings: a key frame every two seconds, AAC at 128 kb/s.
    encode.insert(encode.end(), {"-c:v", "libx264", "-preset", "veryfast", "-crf", "23", "-profile:v", "main", "-bf",
                                 "0", "-g", std::to_string(2 * kFps), "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a",
                                 "128k", theirs.string()});
    sides[1].theirs = RunProgram(encode);

    bool ok = true;
    for (const Side& side : sides) {
        if (!side.ours.ok || !side.theirs.ok || side.ours.cpu <= 0 || side.theirs.cpu <= 0) {
            std::fprintf(stderr, "timeline_render_bench: %s: a side failed\n", side.name);
            ok = false;
            continue;
        }
        const double oursRate = kFrames / side.ours.cpu, theirsRate = kFrames / side.theirs.cpu;
        std::printf("%-24s engine %6.1f frames/CPU-s (%.1f CPU-s)  ffmpeg %6.1f frames/CPU-s (%.1f CPU-s)\n",
                    side.name, oursRate, side.ours.cpu, theirsRate, side.theirs.cpu);
        std::printf("ratio %.2f engine / ffmpeg frames per CPU-second, %s (aim %.2f), load %.1f\n",
                    oursRate / theirsRate, side.name, side.aim, Load());
    }
    return ok ? 0 : 1;
}
