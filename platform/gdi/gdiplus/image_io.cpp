// Decoding images from bytes, files and streams, and saving them through the
// encoder list.

#include "platform/gdi/gdiplus/gdiplus_internal.h"

#include "platform/com/stream.h"
#include "platform/gdi/codecs/image_decode.h"
#include "platform/win32/text.h"

#include <cstdio>
#include <fstream>
#include <span>
#include <unordered_map>

namespace Gdiplus::Detail {
namespace {

// Turns encoded image bytes into an ImageData and an ImageData back into encoded bytes. A file is
// read whole and handed to DecodeInto, which runs the codec and lets Fill choose a pixel format
// and store the pixels; ReadStream just collects bytes for its caller. Encode goes the other way,
// passing the pixels as ARGB to the codec that the CLSID selects. The cap of 1 << 30 bytes applies
// to files and streams alike, and input of exactly that size passes.
constexpr std::size_t kMaxStreamBytes = std::size_t{1} << 30;

// The switch has no default, so a compiler can warn when a DecodeStatus is added without a
// mapping. A value outside the enumeration falls through to GenericError.
Status FromDecodeStatus(Gdi::Codecs::DecodeStatus status)
{
    using Gdi::Codecs::DecodeStatus;
    switch (status) {
    case DecodeStatus::Ok: return Ok;
    case DecodeStatus::Unsupported: return UnknownImageFormat;
    case DecodeStatus::Truncated:
    case DecodeStatus::Corrupt: return InvalidParameter;
    case DecodeStatus::TooLarge: return ValueOverflow;
    case DecodeStatus::OutOfMemory: return OutOfMemory;
    case DecodeStatus::FileError: return Win32Error;
    }
    return GenericError;
}

// The index of each pixel's colour in the frame's palette; pixels of alpha 0
// take the first transparent entry. False when a pixel has no entry.
bool FindIndices(const Gdi::Codecs::Frame& frame, std::vector<std::uint8_t>& indices)
{
    std::unordered_map<std::uint32_t, std::uint8_t> lookup;
    int transparent = -1;
    // Walking down from the last entry lets the lowest index win when a colour occurs twice: with
    // {red, blue, red}, red is first stored as 2 and then overwritten with 0. The same order
    // leaves transparent at the first entry of alpha 0. Indices are stored in a byte, so the
    // palette may hold at most 256 entries, which NativeFormat checks.
    for (std::size_t i = frame.palette.size(); i-- > 0;) {
        lookup[frame.palette[i]] = static_cast<std::uint8_t>(i);
        if ((frame.palette[i] >> 24) == 0)
            transparent = static_cast<int>(i);
    }
    indices.resize(frame.pixels.size());
    for (std::size_t i = 0; i < frame.pixels.size(); ++i) {
        const std::uint32_t p = frame.pixels[i];
        // Pixels of alpha 0 may carry different colour bits, so they are not looked up by value.
        // If the palette has no transparent entry they take the exact lookup below.
        if ((p >> 24) == 0 && transparent >= 0) {
            indices[i] = static_cast<std::uint8_t>(transparent);
            continue;
        }
        const auto it = lookup.find(p);
        if (it == lookup.end())
            return false;
        indices[i] = it->second;
    }
    return true;
}

// The pixel format the file's own layout gives.
PixelFormat NativeFormat(const Gdi::Codecs::Image& image, const Gdi::Codecs::Frame& first)
{
    using Gdi::Codecs::Format;
    const Gdi::Codecs::NativeInfo& info = image.info;
    if (image.frames.empty())   // an icon
        return PixelFormat32bppARGB;
    // An indexed format is chosen only if each pixel has a palette entry; otherwise the choice
    // falls through to the direct formats below.
    if (!first.palette.empty() && first.palette.size() <= 256) {
        std::vector<std::uint8_t> indices;
        if (FindIndices(first, indices)) {
            if (info.format == Format::Gif)
                return PixelFormat8bppIndexed;
            // Both the file's depth and the palette size must fit. A 2-bit picture with 4 colours
            // fails here and becomes 4 bits per pixel, as no 2-bit format is offered.
            if (info.bitsPerPixel <= 1 && first.palette.size() <= 2)
                return PixelFormat1bppIndexed;
            if (info.bitsPerPixel <= 4 && first.palette.size() <= 16)
                return PixelFormat4bppIndexed;
            return PixelFormat8bppIndexed;
        }
    }
    // A GIF gets this far when its palette is missing, too large or lacks one of the frame's
    // colours.
    if (info.format == Format::Gif || info.hasAlpha)
        return PixelFormat32bppARGB;
    // The masks tell the two 16-bit layouts apart; other masks widen to 32 bits.
    if (info.format == Format::Bmp && info.bitsPerPixel == 16) {
        if (info.masks[0] == 0x7C00 && info.masks[1] == 0x03E0 && info.masks[2] == 0x001F)
            return PixelFormat16bppRGB555;
        if (info.masks[0] == 0xF800 && info.masks[1] == 0x07E0 && info.masks[2] == 0x001F)
            return PixelFormat16bppRGB565;
        return PixelFormat32bppRGB;
    }
    if (info.format == Format::Bmp && info.bitsPerPixel == 32)
        return PixelFormat32bppRGB;
    return PixelFormat24bppRGB;
}

// Stores the frame's palette indices in an indexed format.
bool IndexInto(const Gdi::Codecs::Frame& frame, PixelFormat format, ImageData& data)
{
    std::vector<std::uint8_t> indices;
    // NativeFormat has already run the same search on this frame, so a failure here comes from
    // Allocate. That is why Fill reports it as OutOfMemory.
    if (!FindIndices(frame, indices) || !data.Allocate(frame.width, frame.height, format))
        return false;
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x)
            data.SetRaw(x, y, indices[static_cast<std::size_t>(y) * frame.width + x]);
    return true;
}

// Stores the chosen picture in data, then moves a GIF's frames out of image, which is why image is
// not const. The pixels must be stored first, because the move empties them.
Status Fill(Gdi::Codecs::Image& image, ImageData& data)
{
    const std::vector<Gdi::Codecs::Frame>& source = !image.frames.empty() ? image.frames : image.iconEntries;
    if (source.empty())
        return InvalidParameter;
    // An icon shows its largest picture.
    std::size_t pick = 0;
    // Size is compared by area, and a tie keeps the earlier entry: 16x16, 32x32, 32x32 picks index
    // 1.
    if (image.frames.empty())
        for (std::size_t i = 1; i < source.size(); ++i)
            if (source[i].width * source[i].height > source[pick].width * source[pick].height)
                pick = i;
    const Gdi::Codecs::Frame& first = source[pick];
    // IndexInto computes y * width + x without a bounds check, so the pixel count must match the
    // dimensions exactly.
    if (first.width <= 0 || first.height <= 0 ||
        first.pixels.size() != static_cast<std::size_t>(first.width) * first.height)
        return InvalidParameter;
    const bool gif = image.info.format == Gdi::Codecs::Format::Gif;
    const PixelFormat format = NativeFormat(image, first);
    if (IsIndexedPixelFormat(format)) {
        data.palette = first.palette;
        if (!IndexInto(first, format, data))
            return OutOfMemory;
    } else {
        data.FromArgb(first.width, first.height, first.pixels, format);
    }
    // FromArgb's outcome is judged by scan0: null means that no pixels were stored.
    if (!data.scan0)
        return OutOfMemory;
    data.fromGif = gif;
    // Remembered because later GIF frames are shown as 32-bit ARGB, while going back to frame 0
    // restores the indexed format.
    if (gif && IsIndexedPixelFormat(format))
        data.firstFrameFormat = format;
    if (gif) {
        // Copied before the loop because first refers to frames[0], whose pixels the first pass
        // moves away; comparing with first.pixels.size() afterwards would use the emptied vector.
        const int width = first.width, height = first.height;
        const std::size_t count = first.pixels.size();
        for (auto& f : image.frames) {
            if (f.width != width || f.height != height || f.pixels.size() != count)
                return InvalidParameter;
            data.frames.push_back(Frame{std::move(f.pixels), f.delayCentiseconds});
        }
    }
    return Ok;
}

} // namespace

// Clears data before decoding, so a codec failure leaves it as Reset left it, not with the
// previous picture.
Status DecodeInto(const std::uint8_t* bytes, std::size_t size, ImageData& data)
{
    data.Reset();
    Gdi::Codecs::Image image;
    const auto status = Gdi::Codecs::Decode(std::span<const std::uint8_t>(bytes, size), image);
    if (status != Gdi::Codecs::DecodeStatus::Ok)
        return FromDecodeStatus(status);
    return Fill(image, data);
}

Status DecodeFileInto(const WCHAR* filename, ImageData& data)
{
    if (!filename)
        return InvalidParameter;
    // Binary mode keeps the bytes free of newline translation. A file that exists but can't be
    // opened also gives FileNotFound.
    std::ifstream file(Win32::ToUtf8(filename), std::ios::binary);
    if (!file)
        return FileNotFound;
    std::vector<std::uint8_t> bytes;
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    // tellg gives -1 on failure, which the first test catches. The size is checked before the
    // buffer is allocated.
    if (size < 0 || static_cast<std::uint64_t>(size) > kMaxStreamBytes)
        return OutOfMemory;
    file.seekg(0);
    bytes.resize(static_cast<std::size_t>(size));
    // An empty file skips the read and goes to the decoder with length 0, which decides the
    // status.
    if (size > 0 && !file.read(reinterpret_cast<char*>(bytes.data()), size))
        return Win32Error;
    return DecodeInto(bytes.data(), bytes.size(), data);
}

// Reads from the stream's current position without rewinding. After an error, bytes may hold the
// chunks read so far.
Status ReadStream(IStream* stream, std::vector<std::uint8_t>& bytes)
{
    if (!stream)
        return InvalidParameter;
    bytes.clear();
    std::uint8_t chunk[65536];
    for (;;) {
        ULONG read = 0;
        const HRESULT hr = stream->Read(chunk, sizeof chunk, &read);
        if (hr < 0)
            return Win32Error;
        // A count larger than the chunk would make the insert below read past the array.
        if (read > sizeof chunk)
            return Win32Error;
        if (bytes.size() + read > kMaxStreamBytes)
            return OutOfMemory;
        bytes.insert(bytes.end(), chunk, chunk + read);
        // Tested after the insert, so bytes that arrive with a success code other than S_OK are
        // kept. A short read with S_OK does not end the loop.
        if (read == 0 || hr != S_OK)
            break;
    }
    return Ok;
}

// Encodes data (every frame for a GIF) with the encoder clsid names.
Status Encode(ImageData& data, const CLSID* clsid, const EncoderParameters* params, std::vector<std::uint8_t>& out)
{
    if (!clsid)
        return InvalidParameter;
    const EncoderKind kind = FindEncoder(*clsid);
    if (kind == EncoderKind::None)
        return FileNotFound;
    Gdi::Codecs::Frame frame;
    frame.width = data.width;
    frame.height = data.height;
    // Converting to ARGB first means that the encoders need no knowledge of indexed or 16-bit
    // storage.
    frame.pixels = data.ToArgb();
    bool ok = false;
    switch (kind) {
    case EncoderKind::Png: ok = Gdi::Codecs::EncodePng(frame, out); break;
    case EncoderKind::Bmp: ok = Gdi::Codecs::EncodeBmp(frame, out); break;
    case EncoderKind::Jpeg: {
        int quality = 75;
        if (params)
            for (UINT i = 0; i < params->Count; ++i) {
                const EncoderParameter& p = params->Parameter[i];
                // Entries with another GUID or no value are skipped. If quality is given more than
                // once, the last one wins, and only the first value of an entry is read.
                if (IsEqualGUID(p.Guid, EncoderQuality) && p.NumberOfValues >= 1 && p.Value) {
                    if (p.Type != EncoderParameterValueTypeLong)
                        return InvalidParameter;
                    quality = static_cast<int>(*static_cast<const ULONG*>(p.Value));
                }
            }
        // The ULONG was converted to int, so 0xFFFFFFFF arrives as -1 and is refused by the lower
        // bound.
        if (quality < 0 || quality > 100)
            return InvalidParameter;
        ok = Gdi::Codecs::EncodeJpeg(frame, quality, out);
        break;
    }
    case EncoderKind::Gif: {
        std::vector<Gdi::Codecs::Frame> frames;
        if (data.frames.size() > 1) {
            // The active frame may have been drawn on.
            for (std::size_t i = 0; i < data.frames.size(); ++i) {
                Gdi::Codecs::Frame f;
                f.width = data.width;
                f.height = data.height;
                f.pixels = i == data.activeFrame ? frame.pixels : data.frames[i].pixels;
                f.delayCentiseconds = data.frames[i].delay;
                frames.push_back(std::move(f));
            }
        } else {
            // With a single stored frame the pixels still come from ToArgb above; only the delay
            // is taken from the stored frame.
            if (!data.frames.empty())
                frame.delayCentiseconds = data.frames[0].delay;
            frames.push_back(std::move(frame));
        }
        ok = Gdi::Codecs::EncodeGif(frames, out);
        break;
    }
    case EncoderKind::None: break;
    }
    return ok ? Ok : GenericError;
}

} // namespace Gdiplus::Detail
