// GIF through giflib. Every frame is composited onto the full canvas, with
// transparency and disposal applied, and keeps its delay. giflib reports
// errors by return value, so ordinary C++ ownership holds here.

#include "platform/gdi/codecs/codec_internal.h"

#include <gif_lib.h>

#include <algorithm>
#include <memory>
#include <new>
#include <unordered_map>

namespace Gdi::Codecs {
namespace {

using Detail::Argb;

// The cursor that ReadBytes moves through the caller's bytes. `position` never passes the end, so
// the subtraction there cannot wrap. `hitEnd` stays set once a read comes up short.
struct GifInput {
    std::span<const std::uint8_t> bytes;
    std::size_t position = 0;
    bool hitEnd = false;
};

// giflib calls this for its input and finds the cursor through UserData. A count below `length` is
// how it learns that the bytes have run out.
int ReadBytes(GifFileType* gif, GifByteType* data, int length)
{
    auto* input = static_cast<GifInput*>(gif->UserData);
    const std::size_t wanted = length > 0 ? static_cast<std::size_t>(length) : 0;
    const std::size_t count = std::min(wanted, input->bytes.size() - input->position);
    if (count < wanted)
        input->hitEnd = true;
    std::memcpy(data, input->bytes.data() + input->position, count);
    input->position += count;
    return static_cast<int>(count);
}

// The close error is dropped: by then every finished frame has its own pixels in the Image.
struct CloseDecoder {
    void operator()(GifFileType* gif) const
    {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};
using Decoder = std::unique_ptr<GifFileType, CloseDecoder>;

// Lack of memory is tested first because it says nothing about the file. Otherwise a read that
// ever came up short turns giflib's error, whatever it was, into Truncated.
DecodeStatus Failure(const GifInput& input, int error)
{
    if (error == D_GIF_ERR_NOT_ENOUGH_MEM)
        return DecodeStatus::OutOfMemory;
    return input.hitEnd ? DecodeStatus::Truncated : DecodeStatus::Corrupt;
}

// Skips the compressed data of a frame no line is read from.
bool SkipImageData(GifFileType* gif)
{
    int codeSize = 0;
    GifByteType* block = nullptr;
    if (DGifGetCode(gif, &codeSize, &block) == GIF_ERROR)
        return false;
    // giflib sets `block` to null at the zero-length block that ends the data, which leaves the
    // reader at the next record.
    while (block) {
        if (DGifGetCodeNext(gif, &block) == GIF_ERROR)
            return false;
    }
    return true;
}

// The rows of a frame in the order the file stores them.
std::vector<int> RowOrder(int height, bool interlaced)
{
    std::vector<int> rows;
    rows.reserve(static_cast<std::size_t>(height));
    if (!interlaced) {
        for (int y = 0; y < height; ++y)
            rows.push_back(y);
        return rows;
    }
    // Interlaced rows come in four passes that together meet each row once. A height of 9 gives 0,
    // 8, then 4, then 2, 6, then 1, 3, 5, 7.
    static constexpr int kStart[] = {0, 4, 2, 1};
    static constexpr int kStep[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
        for (int y = kStart[pass]; y < height; y += kStep[pass])
            rows.push_back(y);
    }
    return rows;
}

// Walks the blocks without decoding them: the number of frames the file holds
// (up to its end or its trailer).
std::uint64_t CountFrames(std::span<const std::uint8_t> bytes)
{
    std::size_t at = 13; // signature and screen descriptor
    // The top bit says a colour table follows and the low three bits give its size: flags 0x82
    // mean 2 << 2 = 8 entries, 24 bytes.
    auto skipTable = [&](std::uint8_t flags) {
        if (flags & 0x80)
            at += 3u * (2u << (flags & 7));
    };
    // Data blocks are a length byte and that many bytes, up to a zero length. `at` may land past
    // the end of a cut file; the loops test it before reading again.
    auto skipBlocks = [&] {
        while (at < bytes.size() && bytes[at] != 0)
            at += 1u + bytes[at];
        ++at;
    };
    if (bytes.size() < at)
        return 0;
    skipTable(bytes[10]);
    std::uint64_t frames = 0;
    while (at < bytes.size()) {
        const std::uint8_t kind = bytes[at++];
        if (kind == 0x2C) {
            // Nine bytes follow the image marker: left, top, width and height at two bytes each,
            // then the flags at offset 8. A frame counts once these are present, even if its data
            // is cut off.
            if (at + 9 > bytes.size())
                break;
            ++frames;
            const std::uint8_t flags = bytes[at + 8];
            at += 9;
            skipTable(flags);
            ++at; // LZW code size
            skipBlocks();
        } else if (kind == 0x21) {
            ++at; // label
            skipBlocks();
        } else {
            break;
        }
    }
    return frames;
}

// A frame's rectangle as the file declares it. It may reach past the canvas, so whoever uses it
// has to clip.
struct Area {
    int left = 0, top = 0, width = 0, height = 0;
};

// Turns giflib's records into finished canvases. An extension fills m_control, the next image uses
// it up, and the disposal it asked for waits in m_disposal until the image after that. An empty
// m_out.frames marks the first frame, so the Image must come in without frames and a Compositor
// serves for one Run.
class Compositor {
public:
    Compositor(GifFileType* gif, GifInput& input, Image& out) : m_gif(gif), m_input(input), m_out(out) {}

    // Reads records until the trailer, then fills in the info. On failure the frames already
    // finished stay in m_out; clearing them is left to the caller.
    DecodeStatus Run()
    {
        for (;;) {
            GifRecordType type = UNDEFINED_RECORD_TYPE;
            if (DGifGetRecordType(m_gif, &type) == GIF_ERROR) {
                // Many files end without their trailer: forgive that after a whole frame.
                if (m_input.hitEnd && !m_out.frames.empty())
                    break;
                return Failure(m_input, m_gif->Error);
            }
            if (type == TERMINATE_RECORD_TYPE)
                break;
            // Stays Corrupt for a record that is neither an image nor an extension.
            DecodeStatus status = DecodeStatus::Corrupt;
            if (type == IMAGE_DESC_RECORD_TYPE)
                status = ReadFrame();
            else if (type == EXTENSION_RECORD_TYPE)
                status = ReadExtension();
            if (status != DecodeStatus::Ok)
                return status;
        }
        if (m_out.frames.empty())
            return m_input.hitEnd ? DecodeStatus::Truncated : DecodeStatus::Corrupt;

        NativeInfo& info = m_out.info;
        info.format = Format::Gif;
        info.bitsPerPixel = 8;
        info.indexed = true;
        info.hasAlpha = m_transparency;
        // Pixels can be see-through though no frame names a transparent colour: a first frame
        // smaller than the screen leaves its surroundings at 0, and so does disposal to the
        // background. The scan stops at the first such pixel.
        for (const Frame& frame : m_out.frames) {
            for (std::size_t i = 0; i < frame.pixels.size() && !info.hasAlpha; ++i)
                info.hasAlpha = (frame.pixels[i] >> 24) != 0xFF;
        }
        return DecodeStatus::Ok;
    }

private:
    DecodeStatus ReadExtension()
    {
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(m_gif, &code, &block) == GIF_ERROR)
            return Failure(m_input, m_gif->Error);
        // block[0] is the block's length, so it must be at least 4 before four bytes are read from
        // block + 1. The values wait in m_control for the next image; a second control block
        // before it replaces them.
        if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4)
            DGifExtensionToGCB(4, block + 1, &m_control);
        // Extensions of other kinds are ignored, but their blocks must still be read to reach the
        // next record.
        while (block) {
            if (DGifGetExtensionNext(m_gif, &block) == GIF_ERROR)
                return Failure(m_input, m_gif->Error);
        }
        return DecodeStatus::Ok;
    }

    DecodeStatus ReadFrame()
    {
        if (DGifGetImageDesc(m_gif) == GIF_ERROR)
            return Failure(m_input, m_gif->Error);
        const GifImageDesc& desc = m_gif->Image;
        // A frame's own colour table wins over the global one; a file with neither has no colours
        // to draw with.
        const ColorMapObject* colours = desc.ColorMap ? desc.ColorMap : m_gif->SColorMap;
        if (!colours || !colours->Colors || desc.Left < 0 || desc.Top < 0 || desc.Width < 0 || desc.Height < 0)
            return DecodeStatus::Corrupt;

        if (m_out.frames.empty()) {
            // A screen of no size takes the first frame's extent.
            const std::uint64_t width = m_gif->SWidth > 0 ? std::uint64_t(m_gif->SWidth) : std::uint64_t(desc.Left) + desc.Width;
            const std::uint64_t height = m_gif->SHeight > 0 ? std::uint64_t(m_gif->SHeight) : std::uint64_t(desc.Top) + desc.Height;
            if (const DecodeStatus size = Detail::CheckSize(width, height); size != DecodeStatus::Ok)
                return size;
            // Every frame is a whole canvas: the frames together obey the pixel limit.
            if (CountFrames(m_input.bytes) * width * height > kMaxPixels)
                return DecodeStatus::TooLarge;
            m_width = static_cast<int>(width);
            m_height = static_cast<int>(height);
        } else if ((m_out.frames.size() + 1) * std::uint64_t(m_width) * std::uint64_t(m_height) > kMaxPixels) {
            // Checked again as frames arrive, so that the limit does not depend on CountFrames
            // seeing the same blocks as giflib.
            return DecodeStatus::TooLarge;
        }
        // The canvas size does not bound the frame's own rectangle, and DrawFrame allocates a line
        // and a row list from it. An empty rectangle passes, since its data is only skipped.
        if (desc.Width > 0 && desc.Height > 0 && !SizeAllowed(desc.Width, desc.Height))
            return DecodeStatus::TooLarge;

        // The canvas starts transparent, then each frame starts from the last
        // one with its disposal applied.
        Frame canvas;
        if (m_out.frames.empty()) {
            if (!Detail::AllocateFrame(canvas, m_width, m_height))
                return DecodeStatus::OutOfMemory;
        } else if (m_disposal == DISPOSE_PREVIOUS && m_previous.size() == m_out.frames.back().pixels.size()) {
            // The saved pixels already show the canvas as it was before the last frame drew, so
            // they are moved in and nothing needs clearing.
            canvas.width = m_width;
            canvas.height = m_height;
            canvas.pixels = std::move(m_previous);
        } else {
            canvas = m_out.frames.back();
            if (m_disposal == DISPOSE_BACKGROUND)
                Clear(canvas, m_disposed);
        }
        // Drops what is left after the move, or a saved canvas nobody used. An empty m_previous
        // fails the size test above, so a last frame that drew nothing falls back to a plain copy
        // of its canvas.
        m_previous.clear();

        // An empty rectangle draws nothing but still makes a frame with its own delay. Its data
        // has to be consumed all the same, or the next record would be read from the middle of it.
        if (desc.Width == 0 || desc.Height == 0) {
            if (!SkipImageData(m_gif))
                return Failure(m_input, m_gif->Error);
        } else {
            // Saved before DrawFrame, since afterwards the canvas holds the very pixels that are
            // to be undone.
            if (m_control.DisposalMode == DISPOSE_PREVIOUS)
                m_previous = canvas.pixels;
            if (const DecodeStatus status = DrawFrame(desc, *colours, canvas); status != DecodeStatus::Ok)
                return status;
        }

        canvas.delayCentiseconds = m_control.DelayTime;
        m_out.frames.push_back(std::move(canvas));
        // The size is 1 only just after the first frame is pushed, so later interlaced frames do
        // not set this.
        m_out.info.interlaced = m_out.info.interlaced || (m_out.frames.size() == 1 && desc.Interlace);
        // Disposal happens after a frame has been shown, so its mode and rectangle are kept for
        // the next ReadFrame.
        m_disposal = m_control.DisposalMode;
        m_disposed = Area{desc.Left, desc.Top, desc.Width, desc.Height};
        // A control block covers one image. Without this reset a frame lacking its own would
        // inherit the last delay, transparent index and disposal.
        m_control = GraphicsControlBlock{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
        return DecodeStatus::Ok;
    }

    // Draws over `canvas`, which must already hold the picture below: skipped pixels keep what was
    // there.
    DecodeStatus DrawFrame(const GifImageDesc& desc, const ColorMapObject& colours, Frame& canvas)
    {
        const int transparent = m_control.TransparentColor;
        if (transparent != NO_TRANSPARENT_COLOR)
            m_transparency = true;
        // The palette is taken from the first frame's table alone. Its transparent entry gets
        // alpha 0 but keeps its red, green and blue.
        if (m_out.frames.empty()) {
            canvas.palette.resize(static_cast<std::size_t>(std::clamp(colours.ColorCount, 0, 256)));
            for (std::size_t i = 0; i < canvas.palette.size(); ++i) {
                const GifColorType& c = colours.Colors[i];
                canvas.palette[i] = Argb(static_cast<int>(i) == transparent ? 0 : 0xFF, c.Red, c.Green, c.Blue);
            }
        }
        std::vector<GifPixelType> line(static_cast<std::size_t>(desc.Width));
        for (const int y : RowOrder(desc.Height, desc.Interlace)) {
            // Rows below the canvas are read as well: giflib decodes lines strictly in order and
            // finds the next record only after the last one. For the same reason the buffer has
            // the frame's full width.
            if (DGifGetLine(m_gif, line.data(), desc.Width) == GIF_ERROR)
                return Failure(m_input, m_gif->Error);
            const int canvasY = desc.Top + y;
            if (canvasY >= canvas.height)
                continue;
            std::uint32_t* row = canvas.pixels.data() + static_cast<std::size_t>(canvasY) * canvas.width;
            // How many of the line's pixels land on the canvas. On a canvas 20 wide, a frame 4
            // wide at left 18 gives min(4, 20 - 18) = 2; at left 25 it gives 0.
            const int right = std::min(desc.Width, canvas.width - std::min(desc.Left, canvas.width));
            for (int x = 0; x < right; ++x) {
                const int index = line[static_cast<std::size_t>(x)];
                // Indices past the colour table are left transparent too.
                if (index == transparent || index >= colours.ColorCount)
                    continue;
                const GifColorType& c = colours.Colors[index];
                row[desc.Left + x] = Argb(0xFF, c.Red, c.Green, c.Blue);
            }
        }
        return DecodeStatus::Ok;
    }

    // Disposal to the background: transparent, as browsers show it.
    static void Clear(Frame& canvas, const Area& area)
    {
        const int bottom = std::min(canvas.height, area.top + area.height);
        const int right = std::min(canvas.width, area.left + area.width);
        for (int y = area.top; y < bottom; ++y) {
            std::uint32_t* row = canvas.pixels.data() + static_cast<std::size_t>(y) * canvas.width;
            // With the area wholly to the right of the canvas, the min makes both ends equal, so
            // the range is empty rather than reversed.
            std::fill(row + std::min(area.left, right), row + right, 0u);
        }
    }

    GifFileType* m_gif;
    GifInput& m_input;
    Image& m_out;
    // The canvas size, fixed by the first frame and shared by all later ones.
    int m_width = 0;
    int m_height = 0;
    int m_disposal = DISPOSAL_UNSPECIFIED; // of the last frame, applied when the next starts
    Area m_disposed;
    std::vector<std::uint32_t> m_previous; // the canvas before the last frame, for DISPOSE_PREVIOUS
    // The control block read for the coming image, or these defaults when there is none.
    GraphicsControlBlock m_control{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
    bool m_transparency = false;
};

struct GifOutput {
    std::vector<std::uint8_t>* out = nullptr;
};

int WriteBytes(GifFileType* gif, const GifByteType* data, int length)
{
    auto* output = static_cast<GifOutput*>(gif->UserData);
    if (length <= 0)
        return 0;
    // An exception must not pass through giflib's C code, so lack of memory becomes a zero count,
    // which giflib takes as a failed write.
    try {
        output->out->insert(output->out->end(), data, data + length);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return length;
}

// One frame as palette indices: its exact colours when they fit, else a
// 6 x 7 x 6 colour cube. Pixels under half alpha take the transparent index.
struct IndexedFrame {
    std::vector<GifColorType> palette;
    std::vector<GifPixelType> indices;
    int transparent = NO_TRANSPARENT_COLOR;
};

// Works in two passes: the first gathers colours and decides between exact palette and cube, the
// second assigns the indices.
void IndexFrame(const Frame& frame, IndexedFrame& indexed)
{
    indexed.indices.resize(frame.pixels.size());
    bool anyTransparent = false;
    std::unordered_map<std::uint32_t, GifPixelType> exact;
    bool fits = true;
    for (const std::uint32_t pixel : frame.pixels) {
        if ((pixel >> 24) < 0x80) {
            anyTransparent = true;
            continue;
        }
        // Alpha is left out of the key, so 0x80FF0000 and 0xFFFF0000 share one entry. Once the
        // colours no longer fit, the loop goes on only to find transparent pixels.
        if (fits && !exact.contains(pixel & 0xFFFFFF)) {
            if (exact.size() == 256) {
                fits = false;
                continue;
            }
            // size() is taken before the insertion, so colours are numbered 0, 1, 2 in order of
            // appearance.
            exact.emplace(pixel & 0xFFFFFF, static_cast<GifPixelType>(exact.size()));
        }
    }
    // The transparent index needs an entry of its own, and a 257th would not fit an 8-bit index.
    if (fits && anyTransparent && exact.size() == 256)
        fits = false;

    auto colour = [](std::uint32_t rgb) {
        return GifColorType{static_cast<GifByteType>(rgb >> 16), static_cast<GifByteType>(rgb >> 8),
                            static_cast<GifByteType>(rgb)};
    };
    if (fits) {
        indexed.palette.resize(exact.size());
        for (const auto& [rgb, index] : exact)
            indexed.palette[index] = colour(rgb);
    } else {
        // The nesting fixes the order that r * 42 + g * 6 + b relies on below. The 252 entries
        // leave room for a transparent one.
        for (int r = 0; r < 6; ++r)
            for (int g = 0; g < 7; ++g)
                for (int b = 0; b < 6; ++b)
                    indexed.palette.push_back(GifColorType{static_cast<GifByteType>(r * 255 / 5),
                                                           static_cast<GifByteType>(g * 255 / 6),
                                                           static_cast<GifByteType>(b * 255 / 5)});
    }
    // Added last, so no colour index shifts: after the cube it is 252, and in a frame without
    // visible pixels it is 0.
    if (anyTransparent) {
        indexed.transparent = static_cast<int>(indexed.palette.size());
        indexed.palette.push_back(GifColorType{0, 0, 0});
    }
    for (std::size_t i = 0; i < frame.pixels.size(); ++i) {
        const std::uint32_t pixel = frame.pixels[i];
        if ((pixel >> 24) < 0x80) {
            indexed.indices[i] = static_cast<GifPixelType>(indexed.transparent);
        } else if (fits) {
            indexed.indices[i] = exact.at(pixel & 0xFFFFFF);
        } else {
            // Rounds each channel to the nearest step. Red 200, green 100, blue 0 give 4, 2, 0,
            // hence index 4 * 42 + 2 * 6 + 0 = 180, whose colour is 204, 85, 0.
            const int r = (((pixel >> 16) & 0xFF) * 5 + 127) / 255;
            const int g = (((pixel >> 8) & 0xFF) * 6 + 127) / 255;
            const int b = ((pixel & 0xFF) * 5 + 127) / 255;
            indexed.indices[i] = static_cast<GifPixelType>(r * 42 + g * 6 + b);
        }
    }
}

bool PutLoopExtension(GifFileType* gif)
{
    static const GifByteType kName[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
    // The last two bytes are the repeat count, low byte first; zero means without end.
    static const GifByteType kForever[] = {1, 0, 0};
    return EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) != GIF_ERROR &&
           EGifPutExtensionBlock(gif, sizeof kName, kName) != GIF_ERROR &&
           EGifPutExtensionBlock(gif, sizeof kForever, kForever) != GIF_ERROR &&
           EGifPutExtensionTrailer(gif) != GIF_ERROR;
}

bool PutFrame(GifFileType* gif, const Frame& frame)
{
    IndexedFrame indexed;
    IndexFrame(frame, indexed);

    // Each frame covers the canvas, so it is cleared before the next.
    GraphicsControlBlock control{DISPOSE_BACKGROUND, false, std::clamp(frame.delayCentiseconds, 0, 0xFFFF),
                                 indexed.transparent};
    GifByteType extension[4];
    EGifGCBToExtension(&control, extension);
    // Written straight before the image descriptor, because a control block applies to the image
    // that follows it.
    if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, sizeof extension, extension) == GIF_ERROR)
        return false;

    // GIF colour tables hold a power of two entries, from 2 to 256, so the palette is padded with
    // black: 253 entries become 256.
    int tableSize = 2;
    while (tableSize < static_cast<int>(indexed.palette.size()))
        tableSize *= 2;
    indexed.palette.resize(static_cast<std::size_t>(tableSize), GifColorType{0, 0, 0});
    ColorMapObject* map = GifMakeMapObject(tableSize, indexed.palette.data());
    if (!map)
        return false;
    const bool described = EGifPutImageDesc(gif, 0, 0, frame.width, frame.height, false, map) != GIF_ERROR;
    // Freed before the result is looked at, so that both ways out release it.
    GifFreeMapObject(map);
    if (!described)
        return false;
    for (int y = 0; y < frame.height; ++y) {
        if (EGifPutLine(gif, indexed.indices.data() + static_cast<std::size_t>(y) * frame.width, frame.width) ==
            GIF_ERROR)
            return false;
    }
    return true;
}

bool WriteGif(GifFileType* gif, std::span<const Frame> frames)
{
    // Has to come before the screen descriptor, which writes the signature; control blocks belong
    // to GIF89a. `frames` must not be empty, as EncodeGif ensures.
    EGifSetGifVersion(gif, true);
    if (EGifPutScreenDesc(gif, frames[0].width, frames[0].height, 8, 0, nullptr) == GIF_ERROR)
        return false;
    if (frames.size() > 1 && !PutLoopExtension(gif))
        return false;
    for (const Frame& frame : frames) {
        if (!PutFrame(gif, frame))
            return false;
    }
    return true;
}

} // namespace

namespace Detail {

DecodeStatus DecodeGif(std::span<const std::uint8_t> bytes, Image& out)
{
    // Declared before the decoder so that it outlives it: giflib keeps a pointer to it. DGifOpen
    // already reads the header, so `hitEnd` is meaningful even if opening fails.
    GifInput input;
    input.bytes = bytes;
    int error = 0;
    Decoder gif(DGifOpen(&input, ReadBytes, &error));
    if (!gif)
        return Failure(input, error);
    return Compositor(gif.get(), input, out).Run();
}

} // namespace Detail

bool EncodeGif(std::span<const Frame> frames, std::vector<std::uint8_t>& out)
{
    out.clear();
    // GIF stores width and height in 16 bits. The empty test comes first because the others look
    // at frames[0].
    if (frames.empty() || frames[0].width > 0xFFFF || frames[0].height > 0xFFFF)
        return false;
    for (const Frame& frame : frames) {
        if (!Detail::EncodableFrame(frame) || frame.width != frames[0].width || frame.height != frames[0].height)
            return false;
    }
    GifOutput output;
    output.out = &out;
    int error = 0;
    GifFileType* gif = EGifOpen(&output, WriteBytes, &error);
    if (!gif)
        return false;
    bool ok = false;
    // IndexFrame and the palette can run out of memory; catching that here lets the file still be
    // closed below.
    try {
        ok = WriteGif(gif, frames);
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    // Closing writes the trailer as well as freeing `gif`, so it runs after a failure too, and its
    // own failure spoils the result. A false return leaves `out` empty.
    if (EGifCloseFile(gif, &error) == GIF_ERROR)
        ok = false;
    if (!ok)
        out.clear();
    return ok;
}

} // namespace Gdi::Codecs
