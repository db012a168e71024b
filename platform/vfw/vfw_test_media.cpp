/*
 * Makes test input and examines results. ScreenPicture draws the frames that WriteRgbPcmAvi stores
 * uncompressed and CompressScreen sends through the qvx2 codec, while DecodeQvx2Frames turns a
 * stored stream back into pictures. Both codec paths call InstallQvx2 before they open the driver.
 * The helpers for outside tools start a command with popen, read its output to the end and then
 * close the pipe. Pictures and samples are computed from counters alone, so a test can make the
 * same data again to compare.
 */
#include "platform/vfw/vfw_test_media.h"

#include "platform/vfw/avi_reader.h"
#include "platform/vfw/avi_writer.h"
#include "platform/vfw/codec_manager.h"
#include "platform/win32/module.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace VfwTesting {

std::vector<std::uint8_t> ScreenPicture(int width, int height, int bitCount, int frame)
{
    const int bytes = bitCount / 8;
    // Rows are padded, so a row's start is found from stride, not from width * bytes.
    const std::size_t stride = Vfw::DibStride(width, static_cast<unsigned>(bitCount));
    std::vector<std::uint8_t> dib(stride * static_cast<std::size_t>(height), 0);
    // Takes coordinates from the top left and drops those outside the picture, so the shapes below
    // may run over an edge.
    auto put = [&](int x, int y, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
        if (x < 0 || y < 0 || x >= width || y >= height)
            return;
        // The last row of the picture comes first in memory: with height 100, y 0 lands in stored
        // row 99 and y 99 in row 0.
        std::uint8_t* p = dib.data() + static_cast<std::size_t>(height - 1 - y) * stride + static_cast<std::size_t>(x) * bytes;
        p[0] = b;
        p[1] = g;
        p[2] = r;
        if (bytes == 4)
            p[3] = 0xFF;
    };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // For 320 x 240 this is x 41 to 279 and y 31 to 179, with the title bar in rows 31 to
            // 41.
            const bool window = x > width / 8 && x < width * 7 / 8 && y > height / 8 && y < height * 3 / 4;
            if (!window)
                put(x, y, 0x80, 0x50, 0x20);
            else if (y < height / 8 + 12)
                put(x, y, 0xD0, 0x90, 0x40); // title bar
            else if ((y / 6) % 3 != 2 && ((x * 7 + y / 6 * 13) % 23) < 12)
                put(x, y, 0x10, 0x10, 0x10); // text
            else
                put(x, y, 0xF0, 0xF0, 0xF0);
        }
    // A typed line that grows and a pointer that moves.
    const int lineY = height * 3 / 4 + 8;
    // Grows by 4 pixels a frame and starts over after 60: none at frame 0, 236 at frame 59, none
    // again at 60. Since frame is also in the pattern, the pixels already drawn change too.
    for (int x = 8; x < 8 + (frame % 60) * 4 && x < width; ++x)
        for (int y = lineY; y < lineY + 8; ++y)
            if ((x + y + frame) % 5 < 3)
                put(x, y, 0, 0, 0xFF);
    // The pointer is 12 x 16, so these ranges keep it inside the picture. A picture smaller than
    // that would give a zero or negative divisor, hence the 1.
    const int px = (frame * 7) % std::max(1, width - 12), py = (frame * 5) % std::max(1, height - 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x <= y && x < 12; ++x)
            put(px + x, py + y, 0xFF, 0xFF, 0xFF);
    return dib;
}

WAVEFORMATEX PcmFormat(int sampleRate, int channels)
{
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = static_cast<WORD>(channels);
    format.nSamplesPerSec = static_cast<DWORD>(sampleRate);
    format.wBitsPerSample = 16;
    // Bytes for one sample of all channels, on which the byte rate rests: mono at 8000 Hz gives 2
    // and 16000.
    format.nBlockAlign = static_cast<WORD>(2 * channels);
    format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
    return format;
}

// The ASSERT macros leave only this function, so after a failure the caller goes on with an
// unfinished file unless it checks for that.
void WriteRgbPcmAvi(const std::filesystem::path& path, int width, int height, int frames, std::vector<std::int16_t>* pcm)
{
    Vfw::AviWriter writer;
    ASSERT_EQ(writer.Create(path), S_OK);
    ASSERT_EQ(writer.AddVideoStream(RgbFormat(width, height, 24), 0, 15, 1), S_OK);
    ASSERT_EQ(writer.AddAudioStream(PcmFormat(8000, 1)), S_OK);
    int sample = 0;
    for (int i = 0; i < frames; ++i) {
        const std::vector<std::uint8_t> picture = ScreenPicture(width, height, 24, i);
        ASSERT_EQ(writer.WriteVideoFrame(picture.data(), static_cast<DWORD>(picture.size()), true), S_OK);
        // 8000 / 15 is 533 in whole numbers, and halving and doubling makes it 532 samples, or
        // 1064 bytes, per picture.
        std::vector<std::int16_t> block(8000 / 15 / 2 * 2);
        // sample runs on from block to block, so neighbouring blocks differ. Values start at
        // -10000, -9963, -9926 and stay below 10000.
        for (auto& value : block)
            value = static_cast<std::int16_t>((sample++ * 37) % 20000 - 10000);
        ASSERT_EQ(writer.WriteAudio(block.data(), static_cast<DWORD>(block.size() * 2)), S_OK);
        if (pcm)
            pcm->insert(pcm->end(), block.begin(), block.end());
    }
    ASSERT_EQ(writer.Close(), S_OK);
}

std::map<std::string, std::string> Probe(const std::filesystem::path& path)
{
    const std::string command = std::string(VORLANE_FFPROBE) +
                                " -v error -count_packets -show_streams -of flat=s=_ '" + path.string() + "'";
    std::map<std::string, std::string> entries;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return entries;
    char line[4096];
    // streams_stream_0_codec_tag_string="qvx2"
    const std::string prefix = "streams_stream_";
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text(line);
        // The line end has to go first, or the closing quote would not be the last character when
        // the quotes are taken off.
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        if (text.rfind(prefix, 0) != 0)
            continue;
        // The first underscore after the prefix ends the stream number, so the example above is
        // stored as "0.codec_tag_string" with the value qvx2.
        const std::size_t underscore = text.find('_', prefix.size());
        const std::size_t equals = text.find('=');
        // An underscore found only after the equals sign belongs to the value, so the line has no
        // stream number to split off.
        if (underscore == std::string::npos || equals == std::string::npos || equals < underscore)
            continue;
        std::string value = text.substr(equals + 1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        entries[text.substr(prefix.size(), underscore - prefix.size()) + "." +
                text.substr(underscore + 1, equals - underscore - 1)] = value;
    }
    ::pclose(pipe);
    return entries;
}

double LastPacketTime(const std::filesystem::path& path, int stream)
{
    const std::string command = std::string(VORLANE_FFPROBE) + " -v error -select_streams " + std::to_string(stream) +
                                " -show_entries packet=pts_time -of csv=p=0 '" + path.string() + "'";
    double last = -1;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return last;
    char line[256];
    // Each line holds one bare time, and each overwrites the one before, so the last line printed
    // decides the result.
    while (std::fgets(line, sizeof line, pipe))
        last = std::atof(line);
    ::pclose(pipe);
    return last;
}

std::string CommandOutput(const std::string& command)
{
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return "cannot start: " + command;
    std::string said;
    char buffer[512];
    // Read to the end before pclose, which waits for the command; a command still blocked on a
    // full pipe would not finish.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        said.append(buffer, n);
    const int status = ::pclose(pipe);
    if (status != 0)
        said += "(exit status " + std::to_string(status) + ")";
    return said;
}

std::vector<std::uint8_t> FfmpegOutput(const std::filesystem::path& path, const std::string& arguments, bool& ok)
{
    const std::string command =
        std::string(VORLANE_FFMPEG) + " -nostdin -v error -i '" + path.string() + "' " + arguments + " -";
    std::vector<std::uint8_t> bytes;
    FILE* pipe = ::popen(command.c_str(), "r");
    ok = pipe != nullptr;
    if (!pipe)
        return bytes;
    std::uint8_t buffer[65536];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + got);
    // Bytes received do not prove success. The exit status does, and it is known only after
    // pclose.
    ok = ::pclose(pipe) == 0;
    return bytes;
}

bool InstallQvx2()
{
    // A query open succeeds when a driver for this code is already there, which makes repeated
    // calls harmless and avoids a second installation.
    if (HIC hic = ICOpen(ICTYPE_VIDEO, MAKEFOURCC('q', 'v', 'x', '2'), ICMODE_QUERY)) {
        ICClose(hic);
        return true;
    }
    HMODULE module = Win32::LoadProgramFolderLibrary(L"qvx2_codec.dll");
    if (!module)
        return false;
    FARPROC proc = GetProcAddress(module, "DriverProc");
    // Installs the address of a function inside module, so the library has to stay loaded and is
    // not freed here.
    return proc && ICInstall(ICTYPE_VIDEO, MAKEFOURCC('q', 'v', 'x', '2'), reinterpret_cast<LPARAM>(proc), nullptr,
                             ICINSTALL_FUNCTION);
}

std::vector<Qvx2Frame> CompressScreen(int width, int height, int frames, int keyInterval)
{
    std::vector<Qvx2Frame> out;
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(InstallQvx2());
    HIC hic = ICOpen(ICTYPE_VIDEO, MAKEFOURCC('q', 'v', 'x', '2'), ICMODE_COMPRESS);
    EXPECT_NE(hic, nullptr);
    if (!hic)
        return out;
    BITMAPINFOHEADER input = RgbFormat(width, height, 24), output{};
    EXPECT_EQ(ICCompressGetFormat(hic, &input, &output), ICERR_OK);
    EXPECT_EQ(ICCompressBegin(hic, &input, &output), ICERR_OK);
    // Sized once for the largest frame the codec announces and used again for each picture.
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(ICCompressGetSize(hic, &input, &output)));
    for (int i = 0; i < frames; ++i) {
        std::vector<std::uint8_t> picture = ScreenPicture(width, height, 24, i);
        DWORD flags = 0;
        // keyInterval must not be 0. With 3, key frames are asked for at 0, 3 and 6. No previous
        // picture is passed, so frames must go in in order.
        const DWORD result = ICCompress(hic, i % keyInterval == 0 ? ICCOMPRESS_KEYFRAME : 0, &output, buffer.data(),
                                        &input, picture.data(), nullptr, &flags, i, 0, 0, nullptr, nullptr);
        EXPECT_EQ(result, static_cast<DWORD>(ICERR_OK));
        // ICCompress leaves the compressed length in output.biSizeImage; the rest of buffer is
        // stale. The key mark comes from the flags the codec returned, not from what was asked.
        out.push_back(Qvx2Frame{std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + output.biSizeImage),
                                (flags & AVIIF_KEYFRAME) != 0});
    }
    ICCompressEnd(hic);
    ICClose(hic);
    return out;
}

std::vector<std::uint8_t> FileBytes(const std::filesystem::path& path)
{
    // A file that cannot be opened gives an empty vector, the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::vector<std::uint8_t>> DecodeQvx2Frames(const std::filesystem::path& avi,
                                                        const std::vector<std::size_t>& indices, int& width,
                                                        int& height)
{
    Vfw::AviReader reader;
    // back() is taken as the highest index, which is why indices must ascend.
    if (indices.empty() || reader.Open(avi, FILE_SHARE_READ) != S_OK ||
        reader.Stream(0).chunks.size() <= indices.back() || !InstallQvx2())
        return {};
    HIC hic = ICOpen(ICTYPE_VIDEO, MAKEFOURCC('q', 'v', 'x', '2'), ICMODE_DECOMPRESS);
    if (!hic)
        return {};
    BITMAPINFOHEADER compressed{};
    std::memcpy(&compressed, reader.Stream(0).format.data(), sizeof compressed);
    width = compressed.biWidth;
    height = std::abs(compressed.biHeight);
    BITMAPINFOHEADER output = Vfw::RgbFormat(width, height, 24);
    std::vector<std::uint8_t> picture(output.biSizeImage), chunk;
    std::vector<std::vector<std::uint8_t>> frames;
    bool ok = ICDecompressBegin(hic, &compressed, &output) == ICERR_OK;
    // Starts at 0 whatever was asked for: indices 2 and 5 decode frames 0 to 5 and keep copies of
    // picture after 2 and 5. An index given twice still yields one picture.
    for (std::size_t i = 0; ok && i <= indices.back(); ++i) {
        chunk.resize(reader.Stream(0).chunks[i].size);
        ok = reader.ReadChunk(0, i, chunk.data(), chunk.size()) == S_OK;
        compressed.biSizeImage = static_cast<DWORD>(chunk.size());
        // An empty chunk is not decoded, so picture keeps the frame before it and that is what a
        // request for this index gets.
        ok = ok && (chunk.empty() || ICDecompress(hic, 0, &compressed, chunk.data(), &output, picture.data()) ==
                                         static_cast<DWORD>(ICERR_OK));
        if (ok && std::find(indices.begin(), indices.end(), i) != indices.end())
            frames.push_back(picture);
    }
    ICClose(hic);
    // One failure drops the pictures already collected, so a caller gets either a complete result
    // or none.
    return ok ? frames : std::vector<std::vector<std::uint8_t>>{};
}

} // namespace VfwTesting
