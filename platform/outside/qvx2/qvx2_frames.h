#pragma once
// The qvx2 screen codec's frames: a 4-byte header (version 1, flags with bit
// 0 for a key frame, two zero bytes) and one zlib stream (level 1) of the DIB
// bytes (key) or of their XOR with the previous frame (delta). Input is BI_RGB
// of 24 or 32 bits in either row order, at most 16384 per side and 2^28
// pixels; frames decode to that format only.

#include "platform/vfw/codec_manager.h"

#include <cstdint>
#include <vector>
#include <zlib.h>

namespace Qvx2 {

inline constexpr FOURCC kHandler = MAKEFOURCC('q', 'v', 'x', '2');
inline constexpr std::uint8_t kVersion = 1;
inline constexpr std::uint8_t kKeyFlag = 0x01;
inline constexpr std::size_t kHeaderSize = 4;
inline constexpr int kLevel = 1;

// Whether format is an input the codec takes (BI_RGB) or one of its
// compressed formats, and the DIB size of either (0 when it is neither).
bool IsInputFormat(const BITMAPINFOHEADER* format);
bool IsCompressedFormat(const BITMAPINFOHEADER* format);
std::size_t DibSize(const BITMAPINFOHEADER& format);
// The largest frame of an input format: the deflate bound of its DIB + 4.
std::size_t MaxFrameSize(const BITMAPINFOHEADER& input);
BITMAPINFOHEADER CompressedFormat(const BITMAPINFOHEADER& input);
BITMAPINFOHEADER DecompressedFormat(const BITMAPINFOHEADER& compressed);
// Same size and bit count (the compression is not compared).
bool SamePicture(const BITMAPINFOHEADER& a, const BITMAPINFOHEADER& b);

// dst = a ^ b over size bytes.
void XorOf(std::uint8_t* dst, const std::uint8_t* a, const std::uint8_t* b, std::size_t size);

class Encoder {
public:
    Encoder();
    ~Encoder();
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;

    // ICERR_OK or ICERR_BADFORMAT; the next frame is a key frame.
    LRESULT Begin(const BITMAPINFOHEADER& input);
    void End();
    bool Begun() const { return m_begun; }
    const BITMAPINFOHEADER& Input() const { return m_input; }

    // Writes one frame of at most MaxFrameSize bytes into out; *size gets its
    // length, *key whether it is a key frame.
    LRESULT Compress(const std::uint8_t* dib, bool forceKey, std::uint8_t* out, std::size_t* size, bool* key);

private:
    bool m_begun = false;
    bool m_havePrevious = false;
    BITMAPINFOHEADER m_input{};
    std::vector<std::uint8_t> m_previous, m_delta;
    z_stream m_zlib{};
    bool m_zlibReady = false;
};

class Decoder {
public:
    Decoder();
    ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // compressed: a qvx2 format; ICERR_OK or ICERR_BADFORMAT. The next frame
    // must be a key frame.
    LRESULT Begin(const BITMAPINFOHEADER& compressed);
    void End();
    bool Begun() const { return m_begun; }
    const BITMAPINFOHEADER& Compressed() const { return m_compressed; }

    // Decodes size bytes into out (DibSize bytes). ICERR_BADFORMAT, with out
    // untouched, for a frame that does not inflate to exactly the DIB size
    // or a delta with no key frame since Begin.
    LRESULT Decompress(const std::uint8_t* frame, std::size_t size, std::uint8_t* out);

private:
    bool m_begun = false;
    bool m_havePrevious = false;
    BITMAPINFOHEADER m_compressed{};
    std::vector<std::uint8_t> m_previous, m_scratch;
    z_stream m_zlib{};
    bool m_zlibReady = false;
};

} // namespace Qvx2
