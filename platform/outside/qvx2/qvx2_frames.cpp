/*
 * Turns DIBs into compact frames and back without loss. The format functions decide which
 * BITMAPINFOHEADERs are taken and derive the buffer sizes from them. Encoder and Decoder must be
 * started with Begin, and both keep the last picture in m_previous, so delta frames have to be
 * decoded in the order they were made. A frame that fails leaves that picture as it was.
 */
#include "platform/outside/qvx2/qvx2_frames.h"

#include <algorithm>
#include <cstring>

namespace Qvx2 {

namespace {

constexpr LONG kMaxSide = 16384;
// 2^28 equals 16384 x 16384, so the largest square still passes. At 32 bits per pixel that is 2^30
// bytes, which fits zlib's 32-bit counts and biSizeImage.
constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 28;

bool PictureWithinLimits(const BITMAPINFOHEADER& format)
{
    if (format.biSize < sizeof(BITMAPINFOHEADER) || (format.biBitCount != 24 && format.biBitCount != 32))
        return false;
    const std::int64_t width = format.biWidth;
    // Widened to 64 bits before the negation, because the lowest LONG has no positive counterpart
    // in 32 bits.
    const std::int64_t height = format.biHeight < 0 ? -std::int64_t{format.biHeight} : format.biHeight;
    return width >= 1 && width <= kMaxSide && height >= 1 && height <= kMaxSide &&
           static_cast<std::uint64_t>(width * height) <= kMaxPixels;
}

} // namespace

bool IsInputFormat(const BITMAPINFOHEADER* format)
{
    return format && format->biCompression == BI_RGB && PictureWithinLimits(*format);
}

bool IsCompressedFormat(const BITMAPINFOHEADER* format)
{
    return format && Vfw::LowerFourCC(format->biCompression) == kHandler && PictureWithinLimits(*format);
}

std::size_t DibSize(const BITMAPINFOHEADER& format)
{
    if (!PictureWithinLimits(format))
        return 0;
    const std::uint64_t height = format.biHeight < 0 ? -std::int64_t{format.biHeight} : format.biHeight;
    return static_cast<std::size_t>(Vfw::DibStride(format.biWidth, format.biBitCount) * height);
}

std::size_t MaxFrameSize(const BITMAPINFOHEADER& input)
{
    // Encoder::Compress relies on this bound: with that much room deflate can finish a frame in a
    // single call.
    return compressBound(static_cast<uLong>(DibSize(input))) + kHeaderSize;
}

BITMAPINFOHEADER CompressedFormat(const BITMAPINFOHEADER& input)
{
    BITMAPINFOHEADER out{};
    out.biSize = sizeof out;
    out.biWidth = input.biWidth;
    out.biHeight = input.biHeight;
    out.biPlanes = 1;
    out.biBitCount = input.biBitCount;
    out.biCompression = kHandler;
    out.biSizeImage = static_cast<DWORD>(MaxFrameSize(input));
    return out;
}

BITMAPINFOHEADER DecompressedFormat(const BITMAPINFOHEADER& compressed)
{
    BITMAPINFOHEADER out{};
    out.biSize = sizeof out;
    out.biWidth = compressed.biWidth;
    out.biHeight = compressed.biHeight;
    out.biPlanes = 1;
    out.biBitCount = compressed.biBitCount;
    out.biCompression = BI_RGB;
    out.biSizeImage = static_cast<DWORD>(DibSize(compressed));
    return out;
}

bool SamePicture(const BITMAPINFOHEADER& a, const BITMAPINFOHEADER& b)
{
    return a.biWidth == b.biWidth && a.biHeight == b.biHeight && a.biBitCount == b.biBitCount;
}

void XorOf(std::uint8_t* dst, const std::uint8_t* a, const std::uint8_t* b, std::size_t size)
{
    std::size_t i = 0;
    // Eight bytes at a time; memcpy keeps this valid for unaligned buffers. A 1 x 1 picture at 24
    // bits has a 4-byte DIB and goes through the byte loop alone.
    for (; i + 8 <= size; i += 8) {
        std::uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        x ^= y;
        std::memcpy(dst + i, &x, 8);
    }
    for (; i < size; ++i)
        dst[i] = a[i] ^ b[i];
}


Encoder::Encoder() = default;

Encoder::~Encoder() { End(); }

// A refused format leaves a running session alone, since End comes after the check. If deflateInit
// fails, the old session is already gone and the encoder stays ended, with ICERR_MEMORY.
LRESULT Encoder::Begin(const BITMAPINFOHEADER& input)
{
    if (!IsInputFormat(&input))
        return ICERR_BADFORMAT;
    End();
    if (deflateInit(&m_zlib, kLevel) != Z_OK)
        return ICERR_MEMORY;
    // Set before the vectors are allocated, so that End still frees the zlib state if an
    // allocation throws.
    m_zlibReady = true;
    m_input = input;
    const std::size_t size = DibSize(input);
    m_previous.assign(size, 0);
    m_delta.assign(size, 0);
    m_havePrevious = false;
    m_begun = true;
    return ICERR_OK;
}

void Encoder::End()
{
    if (m_zlibReady)
        deflateEnd(&m_zlib);
    m_zlibReady = false;
    m_begun = m_havePrevious = false;
    m_previous = {};
    m_delta = {};
}

LRESULT Encoder::Compress(const std::uint8_t* dib, bool forceKey, std::uint8_t* out, std::size_t* size, bool* key)
{
    if (!m_begun || !dib || !out)
        return ICERR_BADPARAM;
    const std::size_t dibSize = m_previous.size();
    const bool isKey = forceKey || !m_havePrevious;
    const std::uint8_t* source = dib;
    if (!isKey) {
        XorOf(m_delta.data(), dib, m_previous.data(), dibSize);
        source = m_delta.data();
    }
    // Starts a new stream in the memory zlib already holds, so a frame's payload never refers back
    // to the data of earlier frames.
    deflateReset(&m_zlib);
    m_zlib.next_in = const_cast<Bytef*>(source);
    m_zlib.avail_in = static_cast<uInt>(dibSize);
    m_zlib.next_out = out + kHeaderSize;
    m_zlib.avail_out = static_cast<uInt>(MaxFrameSize(m_input) - kHeaderSize);
    if (deflate(&m_zlib, Z_FINISH) != Z_STREAM_END)
        return ICERR_INTERNAL;
    out[0] = kVersion;
    out[1] = isKey ? kKeyFlag : 0;
    out[2] = out[3] = 0;
    *size = kHeaderSize + m_zlib.total_out;
    if (key)
        *key = isKey;
    // Stored after deflate has succeeded. The codec is lossless, so these are the bytes the
    // decoder will hold too, which makes the next XOR reversible.
    std::memcpy(m_previous.data(), dib, dibSize);
    m_havePrevious = true;
    return ICERR_OK;
}

Decoder::Decoder() = default;

Decoder::~Decoder() { End(); }

LRESULT Decoder::Begin(const BITMAPINFOHEADER& compressed)
{
    if (!IsCompressedFormat(&compressed))
        return ICERR_BADFORMAT;
    End();
    if (inflateInit(&m_zlib) != Z_OK)
        return ICERR_MEMORY;
    m_zlibReady = true;
    m_compressed = compressed;
    const std::size_t size = DibSize(compressed);
    m_previous.assign(size, 0);
    m_scratch.assign(size, 0);
    m_havePrevious = false;
    m_begun = true;
    return ICERR_OK;
}

void Decoder::End()
{
    if (m_zlibReady)
        inflateEnd(&m_zlib);
    m_zlibReady = false;
    m_begun = m_havePrevious = false;
    m_previous = {};
    m_scratch = {};
}

// Inflates into m_scratch first and changes out and m_previous after the checks have passed, so a
// refused frame costs neither the output nor the picture the next delta needs.
LRESULT Decoder::Decompress(const std::uint8_t* frame, std::size_t size, std::uint8_t* out)
{
    if (!m_begun || !out)
        return ICERR_BADPARAM;
    if (!frame || size < kHeaderSize || frame[0] != kVersion)
        return ICERR_BADFORMAT;
    const bool key = frame[1] & kKeyFlag;
    if (!key && !m_havePrevious)
        return ICERR_BADFORMAT;
    const std::size_t dibSize = m_previous.size();
    inflateReset(&m_zlib);
    m_zlib.next_in = const_cast<Bytef*>(frame + kHeaderSize);
    // avail_in has 32 bits; the clamp keeps a larger size from wrapping to a small count.
    m_zlib.avail_in = static_cast<uInt>(std::min<std::size_t>(size - kHeaderSize, 0xFFFFFFFFu));
    m_zlib.next_out = m_scratch.data();
    m_zlib.avail_out = static_cast<uInt>(dibSize);
    // A stream for a larger picture fills the buffer before it ends, and one for a smaller picture
    // ends with total_out below dibSize. Both are refused here.
    if (inflate(&m_zlib, Z_FINISH) != Z_STREAM_END || m_zlib.total_out != dibSize)
        return ICERR_BADFORMAT;
    if (key) {
        // Swapping saves a copy; the old picture now in m_scratch is overwritten by the next
        // frame.
        m_previous.swap(m_scratch);
        std::memcpy(out, m_previous.data(), dibSize);
    } else {
        // The new picture into both the output and the previous frame, in one pass.
        std::uint8_t* previous = m_previous.data();
        const std::uint8_t* delta = m_scratch.data();
        std::size_t i = 0;
        for (; i + 8 <= dibSize; i += 8) {
            std::uint64_t x, y;
            std::memcpy(&x, previous + i, 8);
            std::memcpy(&y, delta + i, 8);
            x ^= y;
            std::memcpy(previous + i, &x, 8);
            std::memcpy(out + i, &x, 8);
        }
        for (; i < dibSize; ++i)
            out[i] = previous[i] ^= delta[i];
    }
    m_havePrevious = true;
    return ICERR_OK;
}

} // namespace Qvx2
