// Images and bitmaps: construction, frames and properties, bits, rotation,
// clones, thumbnails, GDI bitmaps and saving.

#include "platform/gdi/gdiplus/gdiplus_internal.h"

#include "platform/com/stream.h"
#include "platform/gdi/codecs/image_decode.h"
#include "platform/win32/text.h"

#include <cmath>
#include <cstring>
#include <fstream>

namespace Gdiplus {

using Detail::ImageData;

// --- ImageAttributes ---

ImageAttributes::ImageAttributes()
{
    if (!Detail::Started())
        SetStatus(GdiplusNotInitialized);
}

// Checks the flags, the type and the matrix before it stores anything, so a refused call leaves
// the earlier matrix in force. Default and bitmap adjustments share one stored matrix. The brush,
// pen and text types pass the checks and return Ok, but nothing is kept for them.
Status ImageAttributes::SetColorMatrix(const ColorMatrix* matrix, ColorMatrixFlags flags, ColorAdjustType type)
{
    GDIPLUS_CHECK_STARTED();
    if (!matrix || (flags != ColorMatrixFlagsDefault && flags != ColorMatrixFlagsSkipGrays) ||
        (type != ColorAdjustTypeDefault && type != ColorAdjustTypeBitmap && type != ColorAdjustTypeBrush &&
         type != ColorAdjustTypePen && type != ColorAdjustTypeText))
        return SetStatus(InvalidParameter);
    // A NaN or infinite entry is refused here, so code that reads matrix_ can count on finite
    // numbers.
    for (const auto& row : matrix->m)
        for (REAL v : row)
            if (!std::isfinite(v))
                return SetStatus(InvalidParameter);
    if (type == ColorAdjustTypeDefault || type == ColorAdjustTypeBitmap) {
        matrix_ = *matrix;
        flags_ = flags;
        hasMatrix_ = true;
    }
    return Ok;
}

// Drops the flag alone; matrix_ and flags_ keep their old values and mean nothing until
// SetColorMatrix sets hasMatrix_ again. For brush, pen and text there is nothing to clear, and the
// call still returns Ok.
Status ImageAttributes::ClearColorMatrix(ColorAdjustType type)
{
    GDIPLUS_CHECK_STARTED();
    if (type == ColorAdjustTypeDefault || type == ColorAdjustTypeBitmap)
        hasMatrix_ = false;
    return Ok;
}

Status ImageAttributes::Reset(ColorAdjustType type) { return ClearColorMatrix(type); }

// --- Image ---

Image::Image() : data_(std::make_unique<ImageData>())
{
    // The failure is kept in data_ as well as in the status, because Usable reads it from there on
    // later calls. Constructors that build on this one test it before they do any work.
    if (!Detail::Started())
        data_->failure = GdiplusNotInitialized;
    SetStatus(data_->failure);
}

Image::Image(std::unique_ptr<ImageData> data) : data_(std::move(data))
{
    // data_ must not stay null, since Usable and the getters dereference it unchecked. A null
    // argument therefore becomes an empty ImageData that carries OutOfMemory.
    if (!data_)
        data_ = std::make_unique<ImageData>(), data_->failure = OutOfMemory;
    SetStatus(data_->failure);
}

Image::Image(const WCHAR* filename, BOOL) : Image()
{
    if (data_->failure == Ok)
        data_->failure = Detail::DecodeFileInto(filename, *data_);
    SetStatus(data_->failure);
}

Image::Image(IStream* stream, BOOL) : Image()
{
    if (data_->failure == Ok) {
        std::vector<std::uint8_t> bytes;
        // The stream is read into memory first and decoded from there. A read error becomes the
        // image's failure and decoding is skipped.
        data_->failure = Detail::ReadStream(stream, bytes);
        if (data_->failure == Ok)
            data_->failure = Detail::DecodeInto(bytes.data(), bytes.size(), *data_);
    }
    SetStatus(data_->failure);
}

Image::~Image() = default;

// The object comes back even when decoding failed. The caller owns it and has to look at its
// status to learn whether it holds an image.
Image* Image::FromFile(const WCHAR* filename, BOOL icm) { return new Bitmap(filename, icm); }
Image* Image::FromStream(IStream* stream, BOOL icm) { return new Bitmap(stream, icm); }

// Gate for the public methods: they call it before touching pixels. It also sets the last status,
// so a call that passes the gate replaces an earlier error with Ok. A library that is not started
// outranks the image's own failure.
Status Image::Usable() const
{
    if (!Detail::Started())
        return SetStatus(GdiplusNotInitialized);
    return SetStatus(data_->failure);
}

// Copies pixels, palette and frames through ImageData::Copy. If the copy cannot be allocated, its
// own failure field says OutOfMemory, so the result needs a status check as well as a null check.
Image* Image::Clone()
{
    if (Usable() != Ok)
        return nullptr;
    return Detail::Access::NewBitmap(data_->Copy());
}

ImageType Image::GetType() const { return Usable() == Ok ? ImageTypeBitmap : ImageTypeUnknown; }

UINT Image::GetWidth() { return Usable() == Ok ? static_cast<UINT>(data_->width) : 0; }
UINT Image::GetHeight() { return Usable() == Ok ? static_cast<UINT>(data_->height) : 0; }
PixelFormat Image::GetPixelFormat() { return Usable() == Ok ? data_->format : PixelFormatUndefined; }

Status Image::GetPhysicalDimension(SizeF* size)
{
    if (const Status s = Usable(); s != Ok)
        return s;
    if (!size)
        return SetStatus(InvalidParameter);
    *size = SizeF(static_cast<REAL>(data_->width), static_cast<REAL>(data_->height));
    return Ok;
}

Status Image::Save(const WCHAR* filename, const CLSID* clsid, const EncoderParameters* params)
{
    if (const Status s = Usable(); s != Ok)
        return s;
    if (!filename)
        return SetStatus(InvalidParameter);
    std::vector<std::uint8_t> bytes;
    // Encoding comes before the file is opened, so an unknown encoder or a failed encoding does
    // not truncate a file that already exists under this name.
    if (const Status s = Detail::Encode(*data_, clsid, params, bytes); s != Ok)
        return SetStatus(s);
    std::ofstream file(Win32::ToUtf8(filename), std::ios::binary | std::ios::trunc);
    if (!file)
        return SetStatus(Win32Error);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the stream's buffer, and a late write error shows only then. That is why the
    // stream state is tested after close and not right after write.
    file.close();
    return file ? Ok : SetStatus(Win32Error);
}

Status Image::Save(IStream* stream, const CLSID* clsid, const EncoderParameters* params)
{
    if (const Status s = Usable(); s != Ok)
        return s;
    if (!stream)
        return SetStatus(InvalidParameter);
    std::vector<std::uint8_t> bytes;
    if (const Status s = Detail::Encode(*data_, clsid, params, bytes); s != Ok)
        return SetStatus(s);
    std::size_t done = 0;
    while (done < bytes.size()) {
        // Caps one write at 2^30 bytes so the length fits in a ULONG. 2.5 GiB, for example, goes
        // out as two full chunks and one half chunk, if the stream takes each of them whole.
        const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        ULONG written = 0;
        // A stream may take less than it was offered, and the loop then goes on from the first
        // unwritten byte. Success with zero bytes written counts as an error, because the loop
        // would otherwise never end.
        if (stream->Write(bytes.data() + done, chunk, &written) < 0 || written == 0)
            return SetStatus(Win32Error);
        done += written;
    }
    return Ok;
}

UINT Image::GetFrameDimensionsCount() { return Usable() == Ok ? 1 : 0; }

Status Image::GetFrameDimensionsList(GUID* ids, UINT count)
{
    if (const Status s = Usable(); s != Ok)
        return s;
    if (!ids || count < 1)
        return SetStatus(InvalidParameter);
    ids[0] = data_->fromGif ? FrameDimensionTime : FrameDimensionPage;
    return Ok;
}

// Returns 0 for an unusable image, a null dimension or the wrong dimension. A GIF answers to the
// time dimension and other images to the page dimension, the same choice GetFrameDimensionsList
// reports.
UINT Image::GetFrameCount(const GUID* dimension)
{
    if (Usable() != Ok)
        return 0;
    if (!dimension) {
        SetStatus(InvalidParameter);
        return 0;
    }
    const GUID own = data_->fromGif ? FrameDimensionTime : FrameDimensionPage;
    if (!IsEqualGUID(*dimension, own)) {
        SetStatus(InvalidParameter);
        return 0;
    }
    // An empty frame list stands for a single image whose pixels live in ImageData alone, so it
    // counts as one frame.
    return data_->frames.empty() ? 1 : static_cast<UINT>(data_->frames.size());
}

// Swaps the active frame's pixels with the list in data_->frames. The frame being left is saved as
// ARGB, then the image storage is rebuilt from the chosen one. The list entry of the active frame
// can be out of date while it is active.
Status Image::SelectActiveFrame(const GUID* dimension, UINT index)
{
    const UINT count = GetFrameCount(dimension);
    if (count == 0)
        return SetStatus(InvalidParameter);
    if (index >= count)
        return SetStatus(InvalidParameter);
    // Rebuilding the storage would leave the holder of a lock with a dangling Scan0, so a locked
    // image refuses the switch.
    if (data_->locked)
        return SetStatus(WrongState);
    if (data_->frames.empty() || index == data_->activeFrame)
        return Ok;
    // Keep what was drawn on the frame being left.
    data_->frames[data_->activeFrame].pixels = data_->ToArgb();
    // Only the first frame of a GIF keeps its indices.
    const PixelFormat format =
        index == 0 && data_->firstFrameFormat ? data_->firstFrameFormat
        : IsIndexedPixelFormat(data_->format) ? PixelFormat32bppARGB
                                              : data_->format;
    // FromArgb allocates new storage but leaves the palette in place. Going back to frame 0 of an
    // indexed image relies on that, since its colours are matched to palette entries again.
    data_->FromArgb(data_->width, data_->height, data_->frames[index].pixels, format);
    data_->activeFrame = index;
    return Ok;
}

UINT Image::GetPropertyCount() { return Usable() == Ok && data_->fromGif ? 1 : 0; }

Status Image::GetPropertyIdList(UINT count, PROPID* list)
{
    if (const Status s = Usable(); s != Ok)
        return s;
    // The count has to match exactly; a larger list is refused too. A null list passes when the
    // count is 0.
    if (count != GetPropertyCount() || (count && !list))
        return SetStatus(InvalidParameter);
    if (count)
        list[0] = PropertyTagFrameDelay;
    return Ok;
}

UINT Image::GetPropertyItemSize(PROPID id)
{
    if (Usable() != Ok)
        return 0;
    if (id != PropertyTagFrameDelay || !data_->fromGif) {
        SetStatus(PropertyNotFound);
        return 0;
    }
    // One item header is followed by one LONG per frame, so 3 frames need sizeof(PropertyItem) + 3
    // * sizeof(LONG). An empty frame list still takes one value.
    const std::size_t frames = std::max<std::size_t>(1, data_->frames.size());
    return static_cast<UINT>(sizeof(PropertyItem) + frames * sizeof(LONG));
}

Status Image::GetPropertyItem(PROPID id, UINT size, PropertyItem* buffer)
{
    const UINT needed = GetPropertyItemSize(id);
    if (needed == 0)
        return SetStatus(PropertyNotFound);
    // The size must equal what GetPropertyItemSize returned; a bigger buffer is refused.
    if (!buffer || size != needed)
        return SetStatus(InvalidParameter);
    // The delays sit directly behind the item in the caller's buffer, and buffer->value points at
    // them. The pointer is good only while that buffer stays where it is; a byte copy would still
    // point into the first one.
    auto* values = reinterpret_cast<LONG*>(reinterpret_cast<BYTE*>(buffer) + sizeof(PropertyItem));
    const std::size_t frames = std::max<std::size_t>(1, data_->frames.size());
    for (std::size_t i = 0; i < frames; ++i)
        values[i] = data_->frames.empty() ? 0 : data_->frames[i].delay;
    buffer->id = id;
    buffer->length = static_cast<ULONG>(frames * sizeof(LONG));
    buffer->type = PropertyTagTypeLong;
    buffer->value = values;
    return Ok;
}

Status Image::GetPropertySize(UINT* totalBufferSize, UINT* numProperties)
{
    if (const Status s = Usable(); s != Ok)
        return s;
    if (!totalBufferSize || !numProperties)
        return SetStatus(InvalidParameter);
    *numProperties = GetPropertyCount();
    *totalBufferSize = *numProperties ? GetPropertyItemSize(PropertyTagFrameDelay) : 0;
    return Ok;
}

Status Image::GetAllPropertyItems(UINT totalBufferSize, UINT numProperties, PropertyItem* allItems)
{
    UINT size = 0, count = 0;
    if (const Status s = GetPropertySize(&size, &count); s != Ok)
        return s;
    // Both numbers must be those GetPropertySize gives now, which guarantees that the buffer has
    // room for the item and its values.
    if (!allItems || numProperties != count || totalBufferSize != size)
        return SetStatus(InvalidParameter);
    // With one property, its item and value are laid out as GetPropertyItem lays them.
    return count ? GetPropertyItem(PropertyTagFrameDelay, size, allItems) : Ok;
}

INT Image::GetPaletteSize()
{
    if (Usable() != Ok)
        return 0;
    // ColorPalette already contains its first entry, so 256 colours add 255 ARGB values to the
    // struct. An image without a palette counts as one entry, which avoids a negative term.
    const std::size_t entries = std::max<std::size_t>(1, data_->palette.size());
    return static_cast<INT>(sizeof(ColorPalette) + (entries - 1) * sizeof(ARGB));
}

Status Image::GetPalette(ColorPalette* palette, INT size)
{
    if (const Status s = Usable(); s != Ok)
        return s;
    // Unlike the property calls, a buffer larger than needed is accepted.
    if (!palette || size < GetPaletteSize())
        return SetStatus(InvalidParameter);
    const auto& entries = data_->palette;
    palette->Count = static_cast<UINT>(entries.size());
    palette->Flags = 0;
    // Starts true only for a palette with entries and turns false at the first entry whose red,
    // green and blue differ. Alpha plays no part in it; one entry below 0xFF sets the alpha flag
    // instead.
    bool grey = !entries.empty();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        palette->Entries[i] = entries[i];
        if ((entries[i] >> 24) != 0xFF)
            palette->Flags |= PaletteFlagsHasAlpha;
        const std::uint32_t r = (entries[i] >> 16) & 0xFF, g = (entries[i] >> 8) & 0xFF, b = entries[i] & 0xFF;
        grey = grey && r == g && g == b;
    }
    if (grey)
        palette->Flags |= PaletteFlagsGrayScale;
    if (entries.empty())
        palette->Entries[0] = 0;
    return Ok;
}

Status Image::SetPalette(const ColorPalette* palette)
{
    if (const Status s = Usable(); s != Ok)
        return s;
    // A palette may be shorter than the format allows but not longer: at 4 bits per pixel, 1 to 16
    // entries. Pixels whose index lies past a short palette read as opaque black in ReadArgb.
    if (!palette || !IsIndexedPixelFormat(data_->format) || palette->Count == 0 ||
        palette->Count > (1u << data_->BitsPerPixel()))
        return SetStatus(InvalidParameter);
    if (data_->locked)
        return SetStatus(WrongState);
    // Order matters here. Drawing that is still only on the Cairo surface must be turned into
    // indices with the old palette. After the change, PixelsForWriting marks an existing surface
    // as outdated, so it is rebuilt with the new colours.
    data_->Pixels();
    data_->palette.assign(palette->Entries, palette->Entries + palette->Count);
    data_->PixelsForWriting();
    return Ok;
}

// Returns a new premultiplied bitmap that the caller owns. The abort callback and its data are
// ignored.
Image* Image::GetThumbnailImage(UINT w, UINT h, GetThumbnailImageAbort, VOID*)
{
    if (Usable() != Ok)
        return nullptr;
    if (w == 0 || h == 0 || !Gdi::Codecs::SizeAllowed(w, h)) {
        SetStatus(InvalidParameter);
        return nullptr;
    }
    auto* thumb = new Bitmap(static_cast<INT>(w), static_cast<INT>(h), PixelFormat32bppPARGB);
    if (thumb->GetLastStatus() != Ok) {
        delete thumb;
        SetStatus(OutOfMemory);
        return nullptr;
    }
    {
        Graphics g(thumb);
        g.SetInterpolationMode(InterpolationModeHighQualityBilinear);
        // The whole source is stretched over w by h, so the proportions change unless the caller
        // keeps them.
        g.DrawImage(this, RectF(0, 0, static_cast<REAL>(w), static_cast<REAL>(h)), 0, 0,
                    static_cast<REAL>(data_->width), static_cast<REAL>(data_->height), UnitPixel);
    }
    return thumb;
}

// Builds the turned image in a second ImageData and swaps it in at the end. If its pixels cannot
// be allocated, the current image is left as it was.
Status Image::RotateFlip(RotateFlipType type)
{
    if (const Status s = Usable(); s != Ok)
        return s;
    if (type < RotateNoneFlipNone || type > Rotate270FlipX)
        return SetStatus(InvalidParameter);
    if (data_->locked)
        return SetStatus(WrongState);
    if (type == RotateNoneFlipNone)
        return Ok;
    const int w = data_->width, h = data_->height;
    // The low two bits count the turns and the third bit asks for the mirror. Type 5, for
    // instance, gives one quarter turn and then a flip.
    const int quarter = type & 3;          // clockwise quarter turns
    const bool flipX = (type & 4) != 0;    // then mirrored left to right
    // An odd number of quarter turns swaps width and height.
    const int nw = quarter % 2 ? h : w, nh = quarter % 2 ? w : h;
    // Where source pixel (x, y) lands.
    auto Turn = [&](int x, int y) {
        // For an image 3 wide and 2 high, one quarter turn gives nw 2 and nh 3. Pixel (0, 0) lands
        // at (1, 0) and pixel (2, 1) at (0, 2). With the mirror added, (0, 0) ends at (0, 0).
        int tx = x, ty = y;
        switch (quarter) {
        case 1: tx = h - 1 - y; ty = x; break;
        case 2: tx = w - 1 - x; ty = h - 1 - y; break;
        case 3: tx = y; ty = w - 1 - x; break;
        default: break;
        }
        return Point(flipX ? nw - 1 - tx : tx, ty);
    };
    auto out = std::make_unique<ImageData>();
    if (!out->Allocate(nw, nh, data_->format))
        return SetStatus(OutOfMemory);
    // GetRaw reads the stored bytes directly, so drawing held on the surface has to be written
    // back first.
    data_->Pixels();
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const Point t = Turn(x, y);
            // Moves the stored value itself, index or packed colour, so turning causes no colour
            // conversion or rounding.
            out->SetRaw(t.X, t.Y, data_->GetRaw(x, y));
        }
    }
    out->fromGif = data_->fromGif;
    // Must be set before ToArgb is called below, because indexed pixels get their colours from it.
    out->palette = data_->palette;
    out->firstFrameFormat = data_->firstFrameFormat;
    if (!data_->frames.empty() && quarter == 0 && !flipX) {
        out->frames = data_->frames;
    } else if (!data_->frames.empty()) {
        // Other frames turn with the active one.
        for (std::size_t i = 0; i < data_->frames.size(); ++i) {
            Detail::Frame f{std::vector<std::uint32_t>(static_cast<std::size_t>(nw) * nh), data_->frames[i].delay};
            if (i == data_->activeFrame) {
                // The active frame is taken from the turned pixels and not from its list entry,
                // which misses whatever was drawn since the frame was selected.
                f.pixels = out->ToArgb();
            } else {
                const auto& src = data_->frames[i].pixels;
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        const Point t = Turn(x, y);
                        f.pixels[static_cast<std::size_t>(t.Y) * nw + t.X] = src[static_cast<std::size_t>(y) * w + x];
                    }
            }
            out->frames.push_back(std::move(f));
        }
    }
    out->activeFrame = data_->activeFrame;
    data_ = std::move(out);
    return Ok;
}

// --- Bitmap ---

Bitmap::Bitmap(std::unique_ptr<ImageData> data) : Image(std::move(data)) {}
Bitmap::Bitmap(const WCHAR* filename, BOOL icm) : Image(filename, icm) {}
Bitmap::Bitmap(IStream* stream, BOOL icm) : Image(stream, icm) {}

Bitmap::Bitmap(INT width, INT height, PixelFormat format)
{
    // The Image constructor has already put the status in place when the library is not started.
    if (data_->failure != Ok)
        return;
    // Bad sizes and formats are the caller's mistake and give InvalidParameter, while a size over
    // the limit or a failed allocation gives OutOfMemory. New pixels start as zero, with the
    // fourth byte set to 0xFF for 32bppRGB.
    if (width <= 0 || height <= 0 || !Detail::SupportedFormat(format))
        data_->failure = InvalidParameter;
    else if (!Gdi::Codecs::SizeAllowed(width, height) || !data_->Allocate(width, height, format))
        data_->failure = OutOfMemory;
    SetStatus(data_->failure);
}

// With scan0 the bitmap works directly on the caller's memory, which must outlive it. Without
// scan0 it allocates its own pixels and ignores stride.
Bitmap::Bitmap(INT width, INT height, INT stride, PixelFormat format, BYTE* scan0)
{
    if (data_->failure != Ok)
        return;
    // Computed in 64 bits so a large width cannot overflow before the size check. A stride may be
    // negative as long as its magnitude covers a row: 5 pixels at 24 bits need 15 bytes, so 16 and
    // -16 both pass.
    const long long rowBytes = static_cast<long long>(width) * (format == PixelFormat24bppRGB ? 3 : 4);
    if (width <= 0 || height <= 0 || !Detail::SupportedFormat(format) || !Gdi::Codecs::SizeAllowed(width, height) ||
        (scan0 && std::abs(static_cast<long long>(stride)) < rowBytes))
        data_->failure = InvalidParameter;
    else if (!scan0)
        data_->failure = data_->Allocate(width, height, format) ? Ok : OutOfMemory;
    else if (scan0)
        data_->Borrow(width, height, stride, format, scan0);
    SetStatus(data_->failure);
}

Bitmap::Bitmap(const BITMAPINFO* info, VOID* bits)
{
    if (data_->failure != Ok)
        return;
    // The bits are borrowed and not copied, so they must outlive the bitmap. Accepted are
    // uncompressed 16, 24 and 32 bit images with one plane; paletted ones are refused.
    const BITMAPINFOHEADER* h = info ? &info->bmiHeader : nullptr;
    if (!h || !bits || h->biSize < sizeof(BITMAPINFOHEADER) || h->biPlanes != 1 ||
        (h->biBitCount != 16 && h->biBitCount != 24 && h->biBitCount != 32) || h->biCompression != 0 ||
        h->biWidth <= 0 || h->biHeight == 0 ||
        !Gdi::Codecs::SizeAllowed(h->biWidth, std::abs(static_cast<long long>(h->biHeight)))) {
        data_->failure = InvalidParameter;
    } else {
        const int width = h->biWidth, height = static_cast<int>(std::abs(static_cast<long long>(h->biHeight)));
        // DIB rows are padded to 4 bytes. At 24 bits, 5 pixels take 120 bits, and (120 + 31) / 32
        // * 4 gives 16 bytes.
        const int stride = ((width * h->biBitCount + 31) / 32) * 4;
        auto* base = static_cast<std::uint8_t*>(bits);
        // 16-bit pixels without bit fields are RGB 555.
        const PixelFormat format = h->biBitCount == 16   ? PixelFormat16bppRGB555
                                   : h->biBitCount == 24 ? PixelFormat24bppRGB
                                                         : PixelFormat32bppRGB;
        // A bottom-up DIB keeps its top row last.
        if (h->biHeight > 0)
            data_->Borrow(width, height, -stride, format, base + static_cast<std::ptrdiff_t>(height - 1) * stride);
        else
            data_->Borrow(width, height, stride, format, base);
    }
    SetStatus(data_->failure);
}

// Copies the pixels out of the GDI bitmap, so the handle is not needed afterwards. The palette
// argument is ignored.
Bitmap::Bitmap(HBITMAP bitmap, HPALETTE)
{
    if (data_->failure != Ok)
        return;
    int w = 0, h = 0, bpp = 0;
    std::vector<std::uint8_t> bgra;
    if (!Detail::ReadGdiBitmap(bitmap, w, h, bpp, bgra)) {
        data_->failure = InvalidParameter;
    } else if (!data_->Allocate(w, h, bpp == 24 ? PixelFormat24bppRGB : PixelFormat32bppRGB)) {
        data_->failure = OutOfMemory;
    } else {
        for (int y = 0; y < h; ++y) {
            // The source rows are packed at 4 bytes per pixel, while the target rows follow the
            // image's own stride. A 24-bit target takes the first three bytes of each pixel and
            // leaves out the fourth.
            const std::uint8_t* in = bgra.data() + static_cast<std::size_t>(y) * w * 4;
            std::uint8_t* out = data_->Row(y);
            for (int x = 0; x < w; ++x)
                std::memcpy(out + x * data_->BytesPerPixel(), in + x * 4, data_->BytesPerPixel());
        }
    }
    SetStatus(data_->failure);
}

Bitmap::Bitmap(INT width, INT height, Graphics*) : Bitmap(width, height, PixelFormat32bppPARGB) {}

Bitmap* Bitmap::FromFile(const WCHAR* filename, BOOL icm) { return new Bitmap(filename, icm); }
Bitmap* Bitmap::FromStream(IStream* stream, BOOL icm) { return new Bitmap(stream, icm); }
Bitmap* Bitmap::FromHBITMAP(HBITMAP bitmap, HPALETTE palette) { return new Bitmap(bitmap, palette); }

// The rectangle overloads in Bitmap would hide the inherited Clone, so it is repeated here.
Image* Bitmap::Clone() { return Image::Clone(); }

// Copies one rectangle into a new bitmap that the caller owns. The same format keeps raw values,
// and another format converts through ARGB. The frame list is not carried over, so the result has
// a single frame.
Bitmap* Bitmap::Clone(const Rect& rect, PixelFormat format)
{
    if (Usable() != Ok)
        return nullptr;
    if (format == PixelFormatDontCare)
        format = data_->format;
    // An indexed or 16-bit format is accepted only if the image already has it. The rectangle must
    // lie wholly inside the image; it is not clipped.
    if ((!Detail::SupportedFormat(format) && format != data_->format) || rect.X < 0 || rect.Y < 0 ||
        rect.Width <= 0 || rect.Height <= 0 || rect.GetRight() > data_->width || rect.GetBottom() > data_->height) {
        SetStatus(InvalidParameter);
        return nullptr;
    }
    auto out = std::make_unique<ImageData>();
    if (!out->Allocate(rect.Width, rect.Height, format)) {
        SetStatus(OutOfMemory);
        return nullptr;
    }
    out->palette = data_->palette;
    data_->Pixels();
    for (int y = 0; y < rect.Height; ++y)
        for (int x = 0; x < rect.Width; ++x) {
            if (format == data_->format)
                out->SetRaw(x, y, data_->GetRaw(rect.X + x, rect.Y + y));
            else
                out->WriteArgb(x, y, data_->ReadArgb(rect.X + x, rect.Y + y));
        }
    return new Bitmap(std::move(out));
}

Bitmap* Bitmap::Clone(const RectF& rect, PixelFormat format)
{
    // Position and size are rounded separately, halves away from zero. X 0.5 with width 2.5
    // becomes 1 and 3, which moves the right edge from 3 to 4.
    return Clone(Rect(static_cast<INT>(std::lround(rect.X)), static_cast<INT>(std::lround(rect.Y)),
                      static_cast<INT>(std::lround(rect.Width)), static_cast<INT>(std::lround(rect.Height))),
                 format);
}

namespace {

// One row of the locked rectangle between the image and lock bytes in format.
void CopyLockedRow(ImageData& d, const Rect& r, int y, PixelFormat format, std::uint8_t* lockRow, bool toLock)
{
    const int bits = static_cast<int>(GetPixelFormatSize(format));
    // Rows can be copied as bytes if the left edge falls on a byte boundary. At 1 bit per pixel X
    // = 8 does and X = 3 does not; at 4 bits any even X does.
    if (format == d.format && (static_cast<long long>(r.X) * bits) % 8 == 0) {
        std::uint8_t* image = d.Row(r.Y + y) + static_cast<std::ptrdiff_t>(r.X) * bits / 8;
        const std::size_t bytes = (static_cast<std::size_t>(r.Width) * bits + 7) / 8;
        if (toLock) {
            std::memcpy(lockRow, image, bytes);
        } else if (bits % 8 == 0 || (static_cast<long long>(r.Width) * bits) % 8 == 0) {
            std::memcpy(image, lockRow, bytes);
        } else {
            // The last byte is shared with pixels outside the rectangle.
            std::memcpy(image, lockRow, bytes - 1);
            // Starts at the first pixel of the last byte. For 10 pixels at 1 bit there are 2
            // bytes: the first is copied whole, then pixels 8 and 9 are set one at a time.
            for (int x = static_cast<int>((bytes - 1) * 8 / bits); x < r.Width; ++x)
                d.SetRaw(r.X + x, r.Y + y, Detail::GetPacked(lockRow, x, bits));
        }
        return;
    }
    for (int x = 0; x < r.Width; ++x) {
        // Same format but a left edge inside a byte: the pixels are shifted into place one by one,
        // still without colour conversion.
        if (format == d.format) {
            if (toLock)
                Detail::SetPacked(lockRow, x, bits, d.GetRaw(r.X + x, r.Y + y));
            else
                d.SetRaw(r.X + x, r.Y + y, Detail::GetPacked(lockRow, x, bits));
        } else if (toLock) {
            // LockBits lets formats differ only if the lock's is one of the direct ones, so bits /
            // 8 is 3 or 4 here.
            Detail::WritePixel(lockRow + static_cast<std::ptrdiff_t>(x) * (bits / 8), format, d.ReadArgb(r.X + x, r.Y + y));
        } else {
            // Writing to an indexed image picks the nearest palette entry, so colours may change
            // on the way back.
            d.WriteArgb(r.X + x, r.Y + y, Detail::ReadPixel(lockRow + static_cast<std::ptrdiff_t>(x) * (bits / 8), format));
        }
    }
}

} // namespace

// Gives the caller a pointer to the pixels, either into the image itself or to a buffer in the
// wanted format. What the image needs to finish the job is kept in lock, lockRect and lockFlags
// until UnlockBits.
Status Bitmap::LockBits(const Rect* rect, UINT flags, PixelFormat format, BitmapData* locked)
{
    if (const Status s = Usable(); s != Ok)
        return s;
    ImageData& d = *data_;
    const Rect r = rect ? *rect : Rect(0, 0, d.width, d.height);
    // Any image locks in its own format or in one of the four direct ones.
    if (!locked || (!Detail::SupportedFormat(format) && format != d.format) ||
        !(flags & (ImageLockModeRead | ImageLockModeWrite)) || (flags & ~7u) || r.X < 0 || r.Y < 0 || r.Width <= 0 ||
        r.Height <= 0 || r.GetRight() > d.width || r.GetBottom() > d.height)
        return SetStatus(InvalidParameter);
    if (d.locked)
        return SetStatus(WrongState);
    const bool user = (flags & ImageLockModeUserInputBuf) != 0;
    const long long rowBytes = (static_cast<long long>(r.Width) * GetPixelFormatSize(format) + 7) / 8;
    if (user && (!locked->Scan0 || std::abs(static_cast<long long>(locked->Stride)) < rowBytes))
        return SetStatus(InvalidParameter);
    // Both calls bring surface drawing into the stored pixels first. A write lock also marks the
    // surface as outdated.
    std::uint8_t* pixels = (flags & ImageLockModeWrite) ? d.PixelsForWriting() : d.Pixels();
    // A direct lock needs the image's own format, no caller buffer and a left edge on a byte
    // boundary, since Scan0 cannot point into the middle of a byte.
    const bool direct = !user && format == d.format && (static_cast<long long>(r.X) * d.BitsPerPixel()) % 8 == 0;
    d.lockFlags = flags;
    d.lockRect = r;
    d.lock = BitmapData{static_cast<UINT>(r.Width), static_cast<UINT>(r.Height), 0, format, nullptr, 0};
    if (direct) {
        // This is the image's stride, which is negative for borrowed bottom-up bits.
        d.lock.Stride = d.stride;
        d.lock.Scan0 = pixels + static_cast<std::ptrdiff_t>(r.Y) * d.stride +
                       static_cast<std::ptrdiff_t>(r.X) * d.BitsPerPixel() / 8;
    } else {
        std::uint8_t* base;
        int stride;
        if (user) {
            base = static_cast<std::uint8_t*>(locked->Scan0);
            stride = locked->Stride;
        } else {
            stride = Detail::MinimumStride(r.Width, format);
            d.lockBuffer.assign(static_cast<std::size_t>(stride) * r.Height, 0);
            base = d.lockBuffer.data();
        }
        // A write-only lock is not filled: the internal buffer starts as zero and a caller's
        // buffer keeps what it held. UnlockBits copies the whole rectangle back, so the caller has
        // to set all of its pixels.
        if (flags & ImageLockModeRead)
            for (int y = 0; y < r.Height; ++y)
                CopyLockedRow(d, r, y, format, base + static_cast<std::ptrdiff_t>(y) * stride, true);
        d.lock.Stride = stride;
        d.lock.Scan0 = base;
    }
    d.lockDirect = direct;
    d.locked = true;
    *locked = d.lock;
    return Ok;
}

Status Bitmap::UnlockBits(BitmapData* locked)
{
    if (const Status s = Usable(); s != Ok)
        return s;
    ImageData& d = *data_;
    if (!locked)
        return SetStatus(InvalidParameter);
    // The lock is recognised by its Scan0, so the caller must hand back the pointer LockBits gave.
    // Stride, format and size come from the stored lock and not from the argument.
    if (!d.locked || locked->Scan0 != d.lock.Scan0)
        return SetStatus(WrongState);
    if ((d.lockFlags & ImageLockModeWrite) && !d.lockDirect) {
        // Brings in anything drawn while the lock was open before the locked rectangle is laid
        // over it.
        d.PixelsForWriting();
        auto* base = static_cast<std::uint8_t*>(d.lock.Scan0);
        for (int y = 0; y < d.lockRect.Height; ++y)
            CopyLockedRow(d, d.lockRect, y, d.lock.PixelFormat, base + static_cast<std::ptrdiff_t>(y) * d.lock.Stride,
                          false);
    }
    // Needed for direct locks above all. A surface refreshed while the lock was open may lack
    // bytes written through Scan0 after that.
    if (d.lockFlags & ImageLockModeWrite)
        d.PixelsForWriting();
    // clear alone keeps the memory reserved; shrink_to_fit asks for it to be released, which
    // matters after locking a large image.
    d.lockBuffer.clear();
    d.lockBuffer.shrink_to_fit();
    d.locked = false;
    return Ok;
}

Status Bitmap::GetPixel(INT x, INT y, Color* color)
{
    if (const Status s = Usable(); s != Ok)
        return s;
    if (!color || x < 0 || y < 0 || x >= data_->width || y >= data_->height)
        return SetStatus(InvalidParameter);
    *color = Color(data_->GetArgb(x, y));
    return Ok;
}

Status Bitmap::SetPixel(INT x, INT y, const Color& color)
{
    if (const Status s = Usable(); s != Ok)
        return s;
    if (x < 0 || y < 0 || x >= data_->width || y >= data_->height)
        return SetStatus(InvalidParameter);
    // Reading a pixel is allowed during a lock, but writing one is not, because UnlockBits could
    // overwrite it from the lock buffer.
    if (data_->locked)
        return SetStatus(WrongState);
    data_->SetArgb(x, y, color.GetValue());
    return Ok;
}

Status Bitmap::SetResolution(REAL xdpi, REAL ydpi)
{
    if (const Status s = Usable(); s != Ok)
        return s;
    return xdpi > 0 && ydpi > 0 ? Ok : SetStatus(InvalidParameter);
}

// Lays the image over the background colour and returns the result as a new GDI bitmap that the
// caller must delete. A transparent background leaves the image's own premultiplied alpha in the
// result.
Status Bitmap::GetHBITMAP(const Color& background, HBITMAP* out)
{
    if (const Status s = Usable(); s != Ok)
        return s;
    if (!out)
        return SetStatus(InvalidParameter);
    const std::uint32_t back = Detail::Premultiply(background.GetValue());
    std::vector<std::uint8_t> bgra(static_cast<std::size_t>(data_->width) * data_->height * 4);
    data_->Pixels();
    for (int y = 0; y < data_->height; ++y)
        for (int x = 0; x < data_->width; ++x) {
            const std::uint32_t src = Detail::Premultiply(data_->ReadArgb(x, y));
            // The background shows through by what the source alpha leaves over. Half-transparent
            // red 0x80FF0000 premultiplies to alpha 128 and red 128, so inv is 127. Over opaque
            // white this gives red 128 + 127 = 255, green and blue 127, and alpha 255.
            const std::uint32_t inv = 255 - (src >> 24);
            std::uint32_t v = 0;
            for (int shift = 0; shift < 32; shift += 8) {
                const std::uint32_t c = ((src >> shift) & 0xFF) + (((back >> shift) & 0xFF) * inv + 127) / 255;
                v |= std::min<std::uint32_t>(c, 255) << shift;
            }
            std::memcpy(&bgra[(static_cast<std::size_t>(y) * data_->width + x) * 4], &v, 4);
        }
    HBITMAP bitmap = Detail::MakeGdiBitmap(data_->width, data_->height, bgra);
    if (!bitmap)
        return SetStatus(OutOfMemory);
    *out = bitmap;
    return Ok;
}

} // namespace Gdiplus
