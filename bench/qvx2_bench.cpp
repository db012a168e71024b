// The qvx2 codec through the codec manager against a plain loop doing the
// same work (key or XOR delta, zlib level 1, the same buffers), in one run:
// 300 frames of 1920 x 1080 24-bit screen-like content, a key frame every
// 100, through ICCompress and then ICDecompress. Rounds alternate between the
// two sides; the best round of each counts. Prints frames/s and the ratio
// plain time / codec time (1.0: the codec manager and the codec's checks cost nothing),
// and checks that both sides give the same bytes.

#include "platform/vfw/codec_manager.h"
#include "platform/win32/module.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace {

// The 300 frames cycle through 12 prebuilt screens, so drawing stays out of the timed loops.
// Frames 0, 100 and 200 are keys and show screens 0, 4 and 8.
constexpr int kWidth = 1920, kHeight = 1080, kFrames = 300, kKeyEvery = 100, kDistinct = 12, kRounds = 3;
// A row is 1920 * 3 = 5,760 bytes, already a multiple of 4, so the DIB rows need no padding and
// the picture can be handled as one flat run of bytes.
constexpr std::size_t kDibSize = std::size_t{kWidth} * 3 * kHeight;
constexpr FOURCC kQvx2 = MAKEFOURCC('q', 'v', 'x', '2');

// Measures wall time on a clock that never steps back, so other load on the machine lowers the
// result.
double Seconds(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A desktop with a window of text; each frame moves the pointer and types on.
std::vector<std::vector<std::uint8_t>> Screens()
{
    std::vector<std::uint8_t> base(kDibSize);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            std::uint8_t* p = &base[(static_cast<std::size_t>(y) * kWidth + x) * 3];
            const bool window = x > 200 && x < 1700 && y > 150 && y < 900;
            // Fake glyphs: every other 14-row band holds 7-pixel cells, 5 inked and 2 blank, and
            // the sum modulo 11 leaves some cells empty like spaces. At x 210, y 168: band 12 is
            // even, (30 * 13 + 12 * 7) % 11 = 1, below 7, and 210 % 7 = 0, so the pixel is dark.
            const bool text = window && (y / 14) % 2 == 0 && ((x / 7) * 13 + y / 14 * 7) % 11 < 7 && (x % 7) < 5;
            const std::uint8_t v = !window ? 0x60 : text ? 0x10 : 0xF0;
            p[0] = v;
            p[1] = static_cast<std::uint8_t>(window ? v : 0x40);
            p[2] = static_cast<std::uint8_t>(window ? v : 0x20);
        }
    std::vector<std::vector<std::uint8_t>> screens;
    for (int f = 0; f < kDistinct; ++f) {
        std::vector<std::uint8_t> screen = base;
        // The pointer is a white triangle widening to 16 pixels, moved 53 right and 37 rows on per
        // screen; on screen 11 it starts at column 1083, row 707.
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 16 && x <= y; ++x)
                std::memset(&screen[(static_cast<std::size_t>(300 + f * 37 + y) * kWidth + 500 + f * 53 + x) * 3], 0xFF, 3);
        // The typed strip lies below the window and grows 40 pixels per screen, from nothing on
        // screen 0 to 440 on screen 11. Only the first byte of each pixel changes.
        for (int x = 220; x < 220 + f * 40; ++x)
            for (int y = 950; y < 964; ++y)
                screen[(static_cast<std::size_t>(y) * kWidth + x) * 3] = static_cast<std::uint8_t>((x * 7 + y) % 251);
        screens.push_back(std::move(screen));
    }
    return screens;
}

// The size must be a multiple of 8, or the last step would run past the buffers. Both words are
// loaded before the store, so dst may be the same buffer as a, as plainDecompress uses it.
void XorOf(std::uint8_t* dst, const std::uint8_t* a, const std::uint8_t* b, std::size_t size)
{
    for (std::size_t i = 0; i < size; i += 8) {
        std::uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        x ^= y;
        std::memcpy(dst + i, &x, 8);
    }
}

} // namespace

int main()
{
    // XorOf depends on this: 6,220,800 bytes are exactly 777,600 words.
    static_assert(kDibSize % 8 == 0);
    HMODULE module = Win32::LoadProgramFolderLibrary(L"qvx2_codec.dll");
    FARPROC proc = module ? GetProcAddress(module, "DriverProc") : nullptr;
    if (!proc || !ICInstall(ICTYPE_VIDEO, kQvx2, reinterpret_cast<LPARAM>(proc), nullptr, ICINSTALL_FUNCTION)) {
        std::fprintf(stderr, "qvx2_codec.so is not in the program's folder\n");
        return 1;
    }
    const auto screens = Screens();
    BITMAPINFOHEADER input = Vfw::RgbFormat(kWidth, kHeight, 24);
    // Room for zlib's worst case plus the 4-byte frame header, so a single deflate call can finish
    // a frame.
    const std::size_t bound = compressBound(kDibSize) + 4;
    // Allocated and zeroed before any timing, so neither side pays for first touching its output
    // memory.
    std::vector<std::vector<std::uint8_t>> codecFrames(kFrames, std::vector<std::uint8_t>(bound)),
        plainFrames(kFrames, std::vector<std::uint8_t>(bound));
    std::vector<std::size_t> codecSizes(kFrames), plainSizes(kFrames);

    auto codecCompress = [&]() {
        // Opening and closing the codec is inside the timed work, as deflateInit and deflateEnd
        // are on the plain side.
        HIC hic = ICOpen(ICTYPE_VIDEO, kQvx2, ICMODE_COMPRESS);
        BITMAPINFOHEADER output{};
        ICCompressGetFormat(hic, &input, &output);
        ICCompressBegin(hic, &input, &output);
        for (int i = 0; i < kFrames; ++i) {
            DWORD flags = 0;
            ICCompress(hic, i % kKeyEvery == 0 ? ICCOMPRESS_KEYFRAME : 0, &output, codecFrames[i].data(), &input,
                       const_cast<std::uint8_t*>(screens[i % kDistinct].data()), nullptr, &flags, i, 0, 0, nullptr,
                       nullptr);
            // The size comes back in the output header, which the next frame overwrites.
            codecSizes[i] = output.biSizeImage;
        }
        ICCompressEnd(hic);
        ICClose(hic);
    };
    auto plainCompress = [&]() {
        z_stream z{};
        deflateInit(&z, 1);
        std::vector<std::uint8_t> previous(kDibSize), delta(kDibSize);
        for (int i = 0; i < kFrames; ++i) {
            const std::uint8_t* dib = screens[i % kDistinct].data();
            const bool key = i % kKeyEvery == 0;
            if (!key)
                XorOf(delta.data(), dib, previous.data(), kDibSize);
            std::uint8_t* out = plainFrames[i].data();
            // Each frame becomes a complete zlib stream of its own; the reset keeps the allocated
            // state and sets total_out back to 0.
            deflateReset(&z);
            z.next_in = const_cast<Bytef*>(key ? dib : delta.data());
            z.avail_in = kDibSize;
            z.next_out = out + 4;
            z.avail_out = static_cast<uInt>(bound - 4);
            deflate(&z, Z_FINISH);
            // The header must equal the codec's byte for byte for the comparison to pass: 1, then
            // the key flag in bit 0, then two zeros.
            out[0] = 1;
            out[1] = key ? 1 : 0;
            out[2] = out[3] = 0;
            plainSizes[i] = 4 + z.total_out;
            // Key frames are kept too, since frame 101 is a delta against frame 100.
            std::memcpy(previous.data(), dib, kDibSize);
        }
        deflateEnd(&z);
    };

    std::vector<std::uint8_t> picture(kDibSize);
    bool decodedRight = true;
    auto codecDecompress = [&]() {
        HIC hic = ICOpen(ICTYPE_VIDEO, kQvx2, ICMODE_DECOMPRESS);
        // Decoding to the input's own format lets the result be compared with a screen directly.
        BITMAPINFOHEADER compressed{}, output = input;
        ICCompressGetFormat(hic, &input, &compressed);
        ICDecompressBegin(hic, &compressed, &output);
        for (int i = 0; i < kFrames; ++i) {
            compressed.biSizeImage = static_cast<DWORD>(codecSizes[i]);
            // The &= does not short-circuit, so every frame is still decoded after a failure and
            // the timing covers the full work.
            decodedRight &= ICDecompress(hic, 0, &compressed, codecFrames[i].data(), &output, picture.data()) == ICERR_OK;
        }
        ICDecompressEnd(hic);
        ICClose(hic);
    };
    auto plainDecompress = [&]() {
        z_stream z{};
        inflateInit(&z);
        std::vector<std::uint8_t> previous(kDibSize);
        for (int i = 0; i < kFrames; ++i) {
            inflateReset(&z);
            z.next_in = plainFrames[i].data() + 4;
            z.avail_in = static_cast<uInt>(plainSizes[i] - 4);
            z.next_out = picture.data();
            z.avail_out = kDibSize;
            inflate(&z, Z_FINISH);
            // A delta frame inflates to the XOR with the frame before, so it is undone in place;
            // this works only when frames are decoded in order from a key.
            if (!(plainFrames[i][1] & 1))
                XorOf(picture.data(), picture.data(), previous.data(), kDibSize);
            std::memcpy(previous.data(), picture.data(), kDibSize);
        }
        inflateEnd(&z);
    };

    double codecC = 1e9, plainC = 1e9, codecD = 1e9, plainD = 1e9;
    for (int round = 0; round < kRounds; ++round) {
        codecC = std::min(codecC, Seconds(codecCompress));
        plainC = std::min(plainC, Seconds(plainCompress));
    }
    // Equal sizes come first, so one length serves both buffers in the memcmp. The buffers hold
    // the last compress round, which the decompress rounds then read.
    bool same = codecSizes == plainSizes;
    for (int i = 0; same && i < kFrames; ++i)
        same = std::memcmp(codecFrames[i].data(), plainFrames[i].data(), codecSizes[i]) == 0;
    for (int round = 0; round < kRounds; ++round) {
        codecD = std::min(codecD, Seconds(codecDecompress));
        plainD = std::min(plainD, Seconds(plainDecompress));
    }
    // The last picture of either side is the last screen.
    decodedRight &= picture == screens[(kFrames - 1) % kDistinct];

    std::size_t total = 0;
    for (std::size_t size : codecSizes)
        total += size;
    std::printf("qvx2 %d x %d x 24, %d frames, key every %d: %.1f MB compressed (%.1f%%)\n", kWidth, kHeight, kFrames,
                kKeyEvery, total / 1e6, 100.0 * total / (double(kDibSize) * kFrames));
    std::printf("compress:   ICCompress %.1f frames/s, plain loop %.1f frames/s\n", kFrames / codecC, kFrames / plainC);
    // Below 1 the codec is slower: 9 s for the plain loop against 10 s gives 0.90.
    std::printf("ratio %.2f plain loop time / ICCompress time (aim 0.90)\n", plainC / codecC);
    std::printf("decompress: ICDecompress %.1f frames/s, plain loop %.1f frames/s\n", kFrames / codecD, kFrames / plainD);
    std::printf("ratio %.2f plain loop time / ICDecompress time (aim 0.90)\n", plainD / codecD);
    std::printf("compressed bytes identical: %s; decoded pictures right: %s\n", same ? "yes" : "NO",
                decodedRight ? "yes" : "NO");
    if (FILE* load = std::fopen("/proc/loadavg", "r")) {
        char text[128] = {};
        if (std::fgets(text, sizeof text, load))
            std::printf("load average: %s", text);
        std::fclose(load);
    }
    // Only correctness decides the exit status; a missed speed aim is just printed.
    return same && decodedRight ? 0 : 1;
}
