/*
 * Makes and inspects media for the tests by running the ffmpeg and ffprobe programs and exchanging
 * data with them through files placed beside the media. Movies are encoded from a computed grid
 * picture, so a test can rebuild the expected pixels with GridPicture and score decoded ones with
 * Psnr. RunProgram starts each child and waits for it, so its output file is complete when the
 * call returns. Failures come back as false, -1 or an empty container, not as a test failure, so
 * callers have to check.
 */
#include "platform/mf/file/media_test_support.h"

#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program; it is passed on so that the child gets the same
// environment.
extern char** environ;

namespace MediaTesting {

// Returns 0x00RRGGBB: white lines two pixels wide every 16 pixels, and one flat colour per cell.
// Channels of a cell stay within 30 to 229, apart from white. For x = 20, y = 40 the cell is (1,
// 2), so r = 23 + 30 = 53, g = 74 + 30 = 104, b = 57 + 30 = 87.
std::uint32_t GridPixel(int x, int y)
{
    if (x % 16 < 2 || y % 16 < 2)
        return 0x00FFFFFFu;
    const std::uint32_t r = static_cast<std::uint32_t>((x / 16) * 23 % 200 + 30);
    const std::uint32_t g = static_cast<std::uint32_t>((y / 16) * 37 % 200 + 30);
    const std::uint32_t b = static_cast<std::uint32_t>(((x / 16) + (y / 16)) * 19 % 200 + 30);
    return (r << 16) | (g << 8) | b;
}

std::vector<std::uint8_t> GridPicture(int width, int height)
{
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::uint32_t pixel = GridPixel(x, y);
            std::uint8_t* at = &bytes[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                       static_cast<std::size_t>(x)) *
                                      4];
            // Bytes go out as B, G, R and an unused zero, the bgr0 layout named to ffmpeg.
            // Shifting them out one by one gives the same order on any host.
            at[0] = static_cast<std::uint8_t>(pixel);
            at[1] = static_cast<std::uint8_t>(pixel >> 8);
            at[2] = static_cast<std::uint8_t>(pixel >> 16);
            at[3] = 0;
        }
    return bytes;
}

// Gives the exit code, or -1 if the child could not be started or was ended by a signal. The first
// argument must be the program's path, because posix_spawn does not search PATH. An empty log
// drops the standard output.
int RunProgram(const std::vector<std::string>& arguments, const std::filesystem::path& log)
{
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    // The argument list must end with a null pointer, as it is passed without a count.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string target = log.empty() ? std::string("/dev/null") : log.string();
    posix_spawn_file_actions_addopen(&actions, 1, target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // With an empty standard input the child cannot wait for keys or take input meant for the test
    // process.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        return -1;
    int status = 0;
    // The wait is tried again when a signal interrupts it, since status is not filled in until the
    // call succeeds.
    while (::waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Writes the same picture frames times to a raw file and has it encoded. Both sides should be
// even, as 4:2:0 video shares colour between pairs of pixels.
bool WriteGridMp4(const std::filesystem::path& path, int width, int height, int sarNum, int sarDen, int frames)
{
    const std::filesystem::path raw = path.string() + ".raw";
    {
        const std::vector<std::uint8_t> picture = GridPicture(width, height);
        // The stream closes with this scope, so the raw file is complete before the encoder reads
        // it.
        std::ofstream file(raw, std::ios::binary);
        for (int i = 0; i < frames; ++i)
            file.write(reinterpret_cast<const char*>(picture.data()), static_cast<std::streamsize>(picture.size()));
    }
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    // Raw video has no header, so the pixel format, size and rate are given before the input. The
    // faststart flag moves the index ahead of the media, which the damaged-movie test relies on.
    const int code = RunProgram({VORLANE_FFMPEG, "-y", "-v", "error", "-f", "rawvideo", "-pix_fmt", "bgr0", "-s", size,
                                 "-r", "25", "-i", raw.string(), "-vf",
                                 "setsar=" + std::to_string(sarNum) + "/" + std::to_string(sarDen), "-c:v", "libx264",
                                 "-preset", "veryfast", "-crf", "12", "-pix_fmt", "yuv420p", "-movflags", "+faststart",
                                 path.string()});
    std::filesystem::remove(raw);
    return code == 0;
}

// Turns ffprobe's flat output into a map: the line streams.stream.0.codec_type="video" becomes
// that key with the value video. A failed probe gives an empty map.
std::map<std::string, std::string> Probe(const std::filesystem::path& path)
{
    const std::filesystem::path out = path.string() + ".probe";
    std::map<std::string, std::string> entries;
    if (RunProgram({VORLANE_FFPROBE, "-v", "error", "-show_format", "-show_streams", "-of", "flat", path.string()},
                   out) != 0)
        return entries;
    std::ifstream file(out);
    std::string line;
    while (std::getline(file, line)) {
        // Splitting at the first equals sign keeps any later ones in the value.
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        std::string value = line.substr(equals + 1);
        // The length check keeps a lone quote from counting as both the opening and the closing
        // one.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        entries[line.substr(0, equals)] = value;
    }
    std::filesystem::remove(out);
    return entries;
}

int ProbedStream(const std::map<std::string, std::string>& probe, const std::string& codecType)
{
    // Streams are numbered from 0 without gaps, so the first index that is not found ends the
    // search.
    for (int i = 0;; ++i) {
        const auto found = probe.find("streams.stream." + std::to_string(i) + ".codec_type");
        if (found == probe.end())
            return -1;
        if (found->second == codecType)
            return i;
    }
}

// Gives the times in seconds in the order the packets are stored, which for video with reordered
// frames need not be rising.
std::vector<double> PacketTimes(const std::filesystem::path& path, int stream)
{
    const std::filesystem::path out = path.string() + ".packets";
    std::vector<double> times;
    if (RunProgram({VORLANE_FFPROBE, "-v", "error", "-select_streams", std::to_string(stream), "-show_entries",
                    "packet=pts_time", "-of", "csv=p=0", path.string()},
                   out) != 0)
        return times;
    std::ifstream file(out);
    std::string line;
    while (std::getline(file, line))
        if (!line.empty() && line != "N/A")
            times.push_back(std::stod(line));
    std::filesystem::remove(out);
    return times;
}

std::vector<std::vector<std::uint8_t>> DecodeFrames(const std::filesystem::path& path, int width, int height)
{
    const std::filesystem::path raw = path.string() + ".frames";
    std::vector<std::vector<std::uint8_t>> frames;
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    // Passthrough keeps ffmpeg from repeating or dropping frames to even out the rate, so the
    // count matches what was decoded. Frames are scaled to the size asked for.
    if (RunProgram({VORLANE_FFMPEG, "-y", "-v", "error", "-i", path.string(), "-map", "0:v:0", "-vsync", "passthrough",
                    "-s", size, "-f", "rawvideo", "-pix_fmt", "bgr0", raw.string()}) != 0)
        return frames;
    const std::vector<std::uint8_t> bytes = ReadBytes(raw);
    std::filesystem::remove(raw);
    const std::size_t frameBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    // Cuts the stream into whole pictures; a shorter remainder at the end is left out.
    for (std::size_t at = 0; at + frameBytes <= bytes.size(); at += frameBytes)
        frames.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                            bytes.begin() + static_cast<std::ptrdiff_t>(at + frameBytes));
    return frames;
}

// Likeness in decibels, higher being closer. An error of 5 in each colour byte gives a mean square
// of 25 and 10 * log10(65025 / 25), about 34.2 dB. Pictures of different sizes, or empty ones,
// score 0.
double Psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b)
{
    if (a.size() != b.size() || a.empty())
        return 0.0;
    double sum = 0.0;
    std::size_t count = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The fourth byte of a pixel carries no colour, so decoders may fill it differently;
        // counting it would distort the score.
        if (i % 4 == 3)
            continue;
        const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
        sum += d * d;
        ++count;
    }
    const double mse = sum / static_cast<double>(count);
    // Equal pictures would divide by zero, so they get the fixed score 99.
    return mse == 0.0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

} // namespace MediaTesting
