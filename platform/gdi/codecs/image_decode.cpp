/*
 * Turns the bytes of an image into pixels by choosing one decoder from the leading signature.
 * DecodeFile reads a short prefix, gives up early on unknown kinds, then loads the rest and passes
 * it to Decode. Decode empties the output before the decoder runs and again if it fails, so
 * callers do not see half a picture, and it reports a failed allocation as a status. The size
 * check and the frame allocation are shared with the decoders.
 */
#include "platform/gdi/codecs/image_decode.h"
#include "platform/gdi/codecs/codec_internal.h"

#include <cstdio>
#include <memory>
#include <new>

namespace Gdi::Codecs {

bool SizeAllowed(std::uint64_t width, std::uint64_t height)
{
    // Both sides are bounded before the product is formed, so it cannot overflow. 16384 x 16384 is
    // exactly 2^28 and passes; 20000 x 20000 is within the side limit but has too many pixels.
    return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide && width * height <= kMaxPixels;
}

namespace Detail {

// Reports lack of memory by returning false, so that a caller such as ReadJpeg can release its
// library state first. The size must be checked beforehand: a negative side would become a huge
// count.
bool AllocateFrame(Frame& frame, int width, int height, std::uint32_t fill)
{
    try {
        // The pixels come before the size fields, so a failed allocation does not record a new
        // size without pixels for it.
        frame.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), fill);
    } catch (const std::bad_alloc&) {
        frame.pixels = {};
        return false;
    }
    frame.width = width;
    frame.height = height;
    return true;
}

} // namespace Detail

Format Sniff(std::span<const std::uint8_t> bytes)
{
    static constexpr std::uint8_t kPng[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // The length test comes first, so input shorter than the prefix is a mismatch and is not read
    // past its end.
    auto startsWith = [&](const void* prefix, std::size_t size) {
        return bytes.size() >= size && std::memcmp(bytes.data(), prefix, size) == 0;
    };
    if (startsWith(kPng, sizeof kPng))
        return Format::Png;
    // The start-of-image marker FF D8, followed by the FF that opens the next marker.
    if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF)
        return Format::Jpeg;
    if (startsWith("GIF87a", 6) || startsWith("GIF89a", 6))
        return Format::Gif;
    if (startsWith("BM", 2))
        return Format::Bmp;
    // Reserved 0, type 1 (icon), at least one entry.
    if (bytes.size() >= 6 && Detail::ReadLe16(bytes.data()) == 0 && Detail::ReadLe16(bytes.data() + 2) == 1 &&
        Detail::ReadLe16(bytes.data() + 4) > 0)
        return Format::Ico;
    return Format::Unknown;
}

DecodeStatus Decode(std::span<const std::uint8_t> bytes, Image& out)
{
    // The decoders may append to what they find, as DecodeIco does, so old results have to go
    // first.
    out = Image{};
    DecodeStatus status = DecodeStatus::Unsupported;
    try {
        switch (Sniff(bytes)) {
        case Format::Png: status = Detail::DecodePng(bytes, out); break;
        case Format::Jpeg: status = Detail::DecodeJpeg(bytes, out); break;
        case Format::Gif: status = Detail::DecodeGif(bytes, out); break;
        case Format::Bmp: status = Detail::DecodeBmp(bytes, out); break;
        case Format::Ico: status = Detail::DecodeIco(bytes, out); break;
        case Format::Unknown: break;
        }
    } catch (const std::bad_alloc&) {
        status = DecodeStatus::OutOfMemory;
    }
    // A decoder can fail after filling in `info` or some frames; this drops them.
    if (status != DecodeStatus::Ok)
        out = Image{};
    return status;
}

DecodeStatus DecodeFile(const std::string& path, Image& out)
{
    out = Image{};
    // Closes the file on every return below.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file)
        return DecodeStatus::FileError;

    // Read the first bytes alone so that a large file of another kind is not read whole.
    std::vector<std::uint8_t> bytes(16);
    // Shrinks the buffer to what was read, so a 5-byte file is sniffed as 5 bytes. Sixteen bytes
    // cover the longest signature, which is 8.
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file.get()));
    if (std::ferror(file.get()))
        return DecodeStatus::FileError;
    if (Sniff(bytes) == Format::Unknown)
        return DecodeStatus::Unsupported;

    try {
        std::uint8_t chunk[65536];
        std::size_t got;
        // Continues after the prefix, which stays at the front of `bytes`. fread returns 0 both at
        // the end and on an error, hence the ferror check after the loop.
        while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0)
            bytes.insert(bytes.end(), chunk, chunk + got);
    } catch (const std::bad_alloc&) {
        return DecodeStatus::OutOfMemory;
    }
    if (std::ferror(file.get()))
        return DecodeStatus::FileError;
    return Decode(bytes, out);
}

} // namespace Gdi::Codecs
