// Media-file facts from GetMediaFileInfo beside libavformat, in one run.
//
// 1000 distinct small files (250 copies each of an H.264 + AAC MP4, an AAC
// M4A, an MJPEG + PCM AVI and a PCM WAV) are each asked once with every
// output set: every answer is a probe, since 1000 files overflow the cache.
// Beside that, libavformat opens each file in this process
// (avformat_open_input + avformat_find_stream_info), the work a probe does.
// A small case also runs `ffprobe -v error -show_streams -show_format -of
// json` on a few files per kind, its output parsed for the same 12 facts.
// Last, warm answers (the cache's newest 501 files) per second.

#include "platform/av/ffmpeg.h"
#include "platform/mmtypes/dshow_guids.h"
#include "timeline/mediainfo/media_file_info.h"

#include <stdlib.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// With four kinds this makes 1000 paths. The warm pass at the end keeps the last 501 of them, so
// the total must not fall below 501: 126 copies per kind is the least that works.
constexpr int kCopies = 250;
constexpr int kFactsPerFile = 12;
constexpr int kFfprobeFiles = 5; // per kind

// The name is both the map key and the start of each copy's file name, so it must be unique. The
// arguments go between ffmpeg's global options and the quoted output path, so they must end in
// output options.
struct Kind {
    const char* name;
    const char* extension;
    const char* arguments;
};

// The order matters: files are asked in this order, and the warm pass takes its files from the end
// of it.
constexpr Kind kKinds[] = {
    {"mp4", ".mp4",
     "-f lavfi -i testsrc=size=320x240:rate=25:duration=2 -f lavfi -i sine=sample_rate=44100:duration=2 "
     "-c:v libx264 -pix_fmt yuv420p -c:a aac -ac 2 -shortest -f mp4"},
    {"m4a", ".m4a", "-f lavfi -i sine=sample_rate=48000:duration=1.5 -c:a aac -ac 1 -f ipod"},
    {"avi", ".avi",
     "-f lavfi -i testsrc=size=160x120:rate=30000/1001:duration=2 -f lavfi -i sine=sample_rate=48000:duration=2 "
     "-c:v mjpeg -c:a pcm_s16le -ac 2 -shortest -f avi"},
    {"wav", ".wav", "-f lavfi -i sine=sample_rate=44100:duration=1.5 -c:a pcm_s16le -ac 1 -f wav"},
};

// Wall time on the steady clock, not CPU time, so waiting for a child process such as ffprobe
// counts too.
double Seconds(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The facts a query asks for, every output set.
struct Facts {
    // Everything starts at zero, so a fact the file does not have, such as the width of a WAV,
    // reads as zero unless the query writes it.
    BOOL video = FALSE, audio = FALSE;
    LONGLONG duration = 0;
    int width = 0, height = 0, bitDepth = 0, rate = 0, streams = 0, bits = 0, channels = 0, samples = 0;
    double frameRate = 0;
    DWORD codec = 0;
    int matrix[9] = {};
};

bool Ask(const fs::path& path, Facts& f)
{
    // The initialisers are positional and many are plain int pointers, so two swapped ones would
    // still compile. Keep them in the order of MediaFileQuery's members.
    MediaFileQuery query{&f.video, &f.audio, &f.duration, GUID_NULL, &f.width,    &f.height,
                         &f.frameRate, &f.bitDepth, &f.codec, &f.rate, &f.streams, &f.bits,
                         &f.channels, &f.samples, f.matrix};
    return SUCCEEDED(GetMediaFileInfo(&query, CString(path.wstring().c_str())));
}

// The value after "key": in ffprobe's JSON, from position on; empty when absent.
std::string JsonValue(const std::string& json, const std::string& key, std::size_t from = 0)
{
    // The opening quote is part of the search, so "width" does not match inside "coded_width", nor
    // "duration" the key "duration_ts".
    const std::size_t at = json.find("\"" + key + "\":", from);
    if (at == std::string::npos)
        return {};
    // Skips the key, its two quotes and the colon. For "width": 320 that is 5 + 3 = 8, the blank
    // before the number.
    std::size_t start = at + key.size() + 3;
    while (start < json.size() && json[start] == ' ')
        ++start;
    if (start < json.size() && json[start] == '"') {
        const std::size_t end = json.find('"', start + 1);
        return json.substr(start + 1, end - start - 1);
    }
    // A bare number runs to the next comma, brace or line end. Without one, find_first_of gives
    // npos and substr takes the rest.
    const std::size_t end = json.find_first_of(",}\n", start);
    return json.substr(start, end - start);
}

// ffprobe's facts of the file: the same twelve, parsed from its JSON.
bool FfprobeFacts(const fs::path& path, Facts& f)
{
    const std::string command = std::string(VORLANE_FFPROBE) + " -v error -show_streams -show_format -of json '" +
                                path.string() + "'";
    // The deleter closes the pipe should an exception leave the function early, for instance while
    // the text grows.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe)
        return false;
    std::string json;
    char buffer[8192];
    std::size_t read = 0;
    // Reads to the end before closing, so ffprobe is not cut off while it still has output to
    // write.
    while ((read = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0)
        json.append(buffer, read);
    // release() takes the pipe from the unique_ptr, so it is closed just once, here, where the
    // exit status can be checked.
    if (pclose(pipe.release()) != 0)
        return false;
    // Each codec_type marks one stream. The lookups start there and run forward without stopping
    // at the stream's end, so they rely on ffprobe printing the wanted keys after codec_type in
    // the same stream.
    for (std::size_t at = json.find("\"codec_type\""); at != std::string::npos;
         at = json.find("\"codec_type\"", at + 1)) {
        const std::string type = JsonValue(json, "codec_type", at);
        if (type == "video") {
            f.video = TRUE;
            f.width = std::atoi(JsonValue(json, "width", at).c_str());
            f.height = std::atoi(JsonValue(json, "height", at).c_str());
            const std::string tag = JsonValue(json, "codec_tag_string", at);
            // Packs the four characters with the first in the lowest byte: MJPG becomes
            // 0x47504A4D. A tag of another length, such as ffprobe's [0][0][0][0] for none, gives
            // 0.
            f.codec = tag.size() == 4 ? DWORD(tag[0]) | DWORD(tag[1]) << 8 | DWORD(tag[2]) << 16 | DWORD(tag[3]) << 24 : 0;
            const std::string rate = JsonValue(json, "r_frame_rate", at);
            const std::size_t slash = rate.find('/');
            // The rate is a fraction: for 30000/1001 the first atof stops at the slash, and the
            // division gives about 29.97.
            f.frameRate = slash == std::string::npos ? 0 : std::atof(rate.c_str()) / std::atof(rate.c_str() + slash + 1);
        } else if (type == "audio") {
            f.audio = TRUE;
            f.samples = std::atoi(JsonValue(json, "sample_rate", at).c_str());
            f.channels = std::atoi(JsonValue(json, "channels", at).c_str());
            f.bits = std::atoi(JsonValue(json, "bits_per_sample", at).c_str());
        }
    }
    // ffprobe prints the format section after the streams. Searching from here finds the
    // container's duration and bit rate, not those of the first stream.
    const std::size_t format = json.find("\"format\"");
    f.streams = std::atoi(JsonValue(json, "nb_streams", format).c_str());
    // Seconds to 100 ns units: 2.000000 becomes 20000000.
    f.duration = static_cast<LONGLONG>(std::atof(JsonValue(json, "duration", format).c_str()) * 1e7);
    f.rate = std::atoi(JsonValue(json, "bit_rate", format).c_str());
    return true;
}

bool OpenWithLibavformat(const fs::path& path)
{
    AVFormatContext* context = nullptr;
    // On failure avformat_open_input frees the context itself, so there is nothing to close on
    // this path.
    if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) < 0)
        return false;
    // The result is kept so that the context is closed whether or not the streams could be read.
    const bool found = avformat_find_stream_info(context, nullptr) >= 0;
    avformat_close_input(&context);
    return found;
}

} // namespace

int main()
{
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/media_info_bench.XXXXXX";
    if (!mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path folder = pattern;
    setenv("VORLANE_ROOT", pattern, 1);
    av_log_set_level(AV_LOG_ERROR);

    std::map<std::string, std::vector<fs::path>> files, probeFiles; // by kind
    for (const Kind& kind : kKinds) {
        const fs::path source = folder / (std::string("source") + kind.extension);
        const std::string command = std::string(VORLANE_FFMPEG) + " -nostdin -loglevel error -y " + kind.arguments +
                                    " '" + source.string() + "'";
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "cannot make %s\n", source.c_str());
            return 1;
        }
        for (int i = 0; i < kCopies; ++i) {
            const fs::path copy = folder / (std::string(kind.name) + "_" + std::to_string(i) + kind.extension);
            fs::copy_file(source, copy);
            files[kind.name].push_back(copy);
        }
        // These copies have paths of their own that the first pass does not ask about, so that
        // pass leaves no cached answers for them.
        for (int i = 0; i < kFfprobeFiles; ++i) {
            const fs::path copy = folder / (std::string("probe_") + kind.name + "_" + std::to_string(i) + kind.extension);
            fs::copy_file(source, copy);
            probeFiles[kind.name].push_back(copy);
        }
    }

    // Counts failed queries over all passes. A failure does not stop the timing; it shows in the
    // message and the exit code at the end.
    int failures = 0;
    double oursTotal = 0, libavTotal = 0;
    std::printf("%-5s %14s %14s\n", "kind", "ours files/s", "libav files/s");
    for (const Kind& kind : kKinds) {
        const auto& paths = files[kind.name];
        const double ours = Seconds([&] {
            for (const fs::path& path : paths) {
                Facts facts;
                failures += !Ask(path, facts);
            }
        });
        const double libav = Seconds([&] {
            for (const fs::path& path : paths)
                failures += !OpenWithLibavformat(path);
        });
        oursTotal += ours;
        libavTotal += libav;
        std::printf("%-5s %14.0f %14.0f\n", kind.name, paths.size() / ours, paths.size() / libav);
        std::printf("ratio %.2f libavformat open time / GetMediaFileInfo time, %s (aim 1.00)\n", libav / ours, kind.name);
    }
    // Divides the summed times instead of averaging the four ratios, so the kinds that take longer
    // weigh more.
    std::printf("ratio %.2f libavformat open time / GetMediaFileInfo time, all %d files (aim 1.00)\n",
                libavTotal / oursTotal, 4 * kCopies);

    // A few other files per kind through the ffprobe program, beside ours on them.
    double oursSmall = 0, ffprobeSmall = 0;
    for (const Kind& kind : kKinds) {
        const std::vector<fs::path>& paths = probeFiles[kind.name];
        oursSmall += Seconds([&] {
            for (const fs::path& path : paths) {
                Facts facts;
                failures += !Ask(path, facts);
            }
        });
        // This time includes the shell, the start of the ffprobe process and the parsing of its
        // JSON, once per file.
        ffprobeSmall += Seconds([&] {
            for (const fs::path& path : paths) {
                Facts facts;
                failures += !FfprobeFacts(path, facts);
            }
        });
    }
    std::printf("ratio %.1f ffprobe time / GetMediaFileInfo time, %d files (aim 1.0)\n", ffprobeSmall / oursSmall,
                4 * kFfprobeFiles);

    // Warm: the newest 501 files are cached.
    std::vector<fs::path> recent;
    // Walks kKinds and not the map, whose keys are sorted by name, so the list has the order in
    // which the files were asked.
    for (const Kind& kind : kKinds)
        for (const fs::path& path : files[kind.name])
            recent.push_back(path);
    // Drops the first 499 of 1000, which leaves the last M4A, all 250 AVI files and all 250 WAV
    // files.
    recent.erase(recent.begin(), recent.end() - 501);
    int warm = 0;
    const double warmTime = Seconds([&] {
        // 20 rounds over 501 files make 10020 answers.
        for (int round = 0; round < 20; ++round)
            for (const fs::path& path : recent) {
                Facts facts;
                failures += !Ask(path, facts);
                ++warm;
            }
    });
    std::printf("warm answers/s: %.0f\n", warm / warmTime);

    fs::remove_all(folder);
    if (failures)
        std::fprintf(stderr, "%d queries failed\n", failures);
    return failures ? 1 : 0;
}
