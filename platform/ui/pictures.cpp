// Pictures from resources and files, decoded by the drawing layer's codecs.

#include "platform/ui/pictures.h"

#include "platform/gdi/codecs/image_decode.h"
#include "platform/gdi/icon_object.h"
#include "platform/ui/resources/raw_resources.h"
#include "platform/win32/errors.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <tuple>
#include <vector>

namespace {

using Gdi::Codecs::Frame;

// The size LoadIcon asks for, and what LR_DEFAULTSIZE puts in place of a zero width or height.
constexpr int kSystemIconSize = 32;

// Splits PNG files stored back to back; empty when the bytes are not PNGs.
std::vector<std::span<const std::uint8_t>> SplitPngs(std::span<const std::uint8_t> bytes)
{
    static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::span<const std::uint8_t>> files;
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (bytes.size() - at < 8 || std::memcmp(bytes.data() + at, signature, 8) != 0)
            return {};
        std::size_t p = at + 8;
        bool ended = false;
        while (!ended) {
            // A chunk takes 12 bytes besides its data: length, type and checksum, 4 bytes each.
            if (bytes.size() - p < 12)
                return {};
            const std::uint32_t length = (std::uint32_t{bytes[p]} << 24) | (std::uint32_t{bytes[p + 1]} << 16) |
                                         (std::uint32_t{bytes[p + 2]} << 8) | bytes[p + 3];
            // Compared by subtraction, which the check above keeps from going below zero, so a
            // huge stored length can't carry p past the end.
            if (length > bytes.size() - p - 12)
                return {};
            ended = std::memcmp(bytes.data() + p + 4, "IEND", 4) == 0;
            p += 12 + length;
        }
        files.push_back(bytes.subspan(at, p - at));
        at = p;
    }
    return files;
}

// Every picture the bytes hold: one per PNG, the entries of an .ico, or the
// first frame of another image.
bool DecodePictures(std::span<const std::uint8_t> bytes, std::vector<Frame>& frames)
{
    frames.clear();
    const auto pngs = SplitPngs(bytes);
    // A single PNG, or bytes that are no PNG at all, go on to the general decoder below.
    if (pngs.size() > 1) {
        for (const auto& png : pngs) {
            Gdi::Codecs::Image image;
            // One bad picture fails the whole set, though frames may already hold the ones before
            // it.
            if (Gdi::Codecs::Decode(png, image) != Gdi::Codecs::DecodeStatus::Ok || image.frames.empty())
                return false;
            frames.push_back(std::move(image.frames.front()));
        }
        return true;
    }
    Gdi::Codecs::Image image;
    if (Gdi::Codecs::Decode(bytes, image) != Gdi::Codecs::DecodeStatus::Ok)
        return false;
    // The entries of an .ico win over the plain frames, so that each stored size stays available
    // to Nearest.
    if (!image.iconEntries.empty())
        frames = std::move(image.iconEntries);
    else if (!image.frames.empty())
        frames.push_back(std::move(image.frames.front()));
    // Only the first frame's size is checked here.
    return !frames.empty() && frames.front().width > 0 && frames.front().height > 0;
}

// The frame nearest to width x height (larger ones win a tie); the first for 0 x 0.
const Frame& Nearest(const std::vector<Frame>& frames, int width, int height)
{
    if (width <= 0 && height <= 0)
        return frames.front();
    const Frame* best = &frames.front();
    // -1 means nothing has been scored yet, as real scores are never negative.
    long long bestScore = -1;
    for (const Frame& f : frames) {
        const long long score = std::llabs(static_cast<long long>(f.width) - width) +
                                std::llabs(static_cast<long long>(f.height) - height);
        if (bestScore < 0 || score < bestScore || (score == bestScore && f.width > best->width)) {
            best = &f;
            bestScore = score;
        }
    }
    return *best;
}

// A size of zero or less in one direction takes the chosen frame's own size in that direction.
HICON IconFromFrames(const std::vector<Frame>& frames, int width, int height, bool shared)
{
    // Chosen before the missing sizes are filled in, because Nearest takes 0 x 0 as a request for
    // the first frame.
    const Frame& f = Nearest(frames, width, height);
    if (width <= 0)
        width = f.width;
    if (height <= 0)
        height = f.height;
    // The creation calls read width x height pixels from a bare pointer, so the count has to agree
    // first.
    if (static_cast<std::size_t>(f.width) * f.height != f.pixels.size())
        return nullptr;
    if (width == f.width && height == f.height)
        return Gdi::CreateIconFromPixels(f.width, f.height, f.pixels.data(), shared);
    // Only a source for the scaling, hence not shared and destroyed right after the copy.
    HICON original = Gdi::CreateIconFromPixels(f.width, f.height, f.pixels.data(), false);
    HICON scaled = static_cast<HICON>(CopyImage(original, IMAGE_ICON, width, height, 0));
    DestroyIcon(original);
    // CopyImage inserts its icons as not shared, so a shared request needs one more insertion,
    // made before the scaled icon goes.
    if (scaled && shared) {
        // Re-made as shared.
        auto icon = Gdi::LookupIcon(scaled);
        HICON result = Gdi::InsertIcon(icon->image, true);
        DestroyIcon(scaled);
        return result;
    }
    return scaled;
}

// Makes the bitmap at the frame's own size, then has CopyImage scale it if another size was asked
// for. The caller owns the result.
HBITMAP BitmapFromFrame(const Frame& f, int width, int height, bool dibSection)
{
    if (static_cast<std::size_t>(f.width) * f.height != f.pixels.size())
        return nullptr;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = f.width;
    // A negative height means rows run from the top down, the order in which the pixels are copied
    // below.
    info.bmiHeader.biHeight = -f.height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    HBITMAP bitmap;
    if (dibSection) {
        void* bits = nullptr;
        bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        if (bitmap)
            std::memcpy(bits, f.pixels.data(), f.pixels.size() * 4);   // 0xAARRGGBB words are B, G, R, A bytes
    } else {
        bitmap = CreateBitmap(f.width, f.height, 1, 32, f.pixels.data());
    }
    // Zero or less keeps the picture's size in that direction: a 3 x 2 picture asked for as 6 x 0
    // goes on to be scaled to 6 x 2.
    if (!bitmap || ((width <= 0 || width == f.width) && (height <= 0 || height == f.height)))
        return bitmap;
    HBITMAP scaled = static_cast<HBITMAP>(CopyImage(bitmap, IMAGE_BITMAP, width, height, 0));
    DeleteObject(bitmap);
    return scaled;
}

// Names one shared request. A numeric resource fills id and leaves name empty, a named one does
// the reverse, so the number 5 and the name "5" never meet. The sizes are those asked for, before
// any default is applied.
struct SharedKey {
    HINSTANCE instance;
    ULONG_PTR id;
    std::wstring name;
    UINT type;
    int width;
    int height;
    bool operator<(const SharedKey& o) const
    {
        return std::tie(instance, id, name, type, width, height) <
               std::tie(o.instance, o.id, o.name, o.type, o.width, o.height);
    }
};

// Guards the map returned by Shared().
std::mutex g_sharedMutex;
std::map<SharedKey, HANDLE>& Shared()
{
    // Never deleted, so it can still be used while static objects are being destroyed at exit.
    static auto* shared = new std::map<SharedKey, HANDLE>;
    return *shared;
}

bool ReadFileBytes(const std::wstring& path, std::vector<std::uint8_t>& out);

// Finds the bytes in a file, among the standard icons or in a resource, then decodes them and
// builds the handle. It knows nothing of the shared map: LoadImage does the lookup and the
// storing.
HANDLE Load(HINSTANCE instance, LPCWSTR name, UINT type, int width, int height, UINT flags)
{
    if (!name || type > IMAGE_CURSOR) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Bitmaps are left out, so a zero size still means the picture's own.
    if ((flags & LR_DEFAULTSIZE) && type != IMAGE_BITMAP) {
        if (width == 0)
            width = kSystemIconSize;
        if (height == 0)
            height = kSystemIconSize;
    }
    const bool shared = (flags & LR_SHARED) != 0;
    // Owns a file's contents while bytes only views them, so it has to live until decoding is
    // done.
    std::vector<std::uint8_t> fileBytes;
    std::span<const std::uint8_t> bytes;
    if (flags & LR_LOADFROMFILE) {
        // A numeric name is no pointer to text and must be turned away before it is converted to a
        // string. Any failure to read is reported as file not found.
        if (IS_INTRESOURCE(name) || !ReadFileBytes(name, fileBytes)) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return nullptr;
        }
        bytes = fileBytes;
    } else {
        // A number with no standard icon falls through to the resources, which is how a null
        // instance also reaches the program's own icons.
        if (!instance && type != IMAGE_BITMAP && IS_INTRESOURCE(name)) {
            const int id = static_cast<int>(reinterpret_cast<ULONG_PTR>(name));
            if (HICON standard = Gdi::StandardIcon(id, width > 0 ? width : kSystemIconSize))
                return standard;
        }
        LPCWSTR resourceType = type == IMAGE_BITMAP ? RT_BITMAP : type == IMAGE_ICON ? RT_GROUP_ICON : RT_GROUP_CURSOR;
        HRSRC resource = FindResourceW(instance, name, resourceType);
        if (!resource)
            return nullptr;   // FindResource set the error
        const DWORD size = SizeofResource(instance, resource);
        const void* data = LockResource(LoadResource(instance, resource));
        if (!data || size == 0) {
            SetLastError(ERROR_INVALID_DATA);
            return nullptr;
        }
        bytes = std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(data), size);
    }
    std::vector<Frame> frames;
    if (!DecodePictures(bytes, frames)) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    // A bitmap is always made from the first picture and scaled; only icons and cursors choose
    // among the stored sizes.
    if (type == IMAGE_BITMAP)
        return BitmapFromFrame(frames.front(), width, height, (flags & LR_CREATEDIBSECTION) != 0);
    return IconFromFrames(frames, width, height, shared);
}

bool ReadFileBytes(const std::wstring& path, std::vector<std::uint8_t>& out)
{
    std::string narrow;
    for (wchar_t c : path) {
        // UTF-8 of the path.
        const auto u = static_cast<std::uint32_t>(c);
        // A backslash becomes a slash, so paths written the Windows way open too.
        if (u < 0x80)
            narrow += static_cast<char>(u == '\\' ? '/' : u);
        else if (u < 0x800) {
            // The top bits go in the lead byte and six in each byte after it: U+00E9 becomes 0xC3
            // 0xA9.
            narrow += static_cast<char>(0xC0 | (u >> 6));
            narrow += static_cast<char>(0x80 | (u & 0x3F));
        } else if (u < 0x10000) {
            narrow += static_cast<char>(0xE0 | (u >> 12));
            narrow += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            narrow += static_cast<char>(0x80 | (u & 0x3F));
        } else {
            narrow += static_cast<char>(0xF0 | (u >> 18));
            narrow += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
            narrow += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            narrow += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    FILE* file = std::fopen(narrow.c_str(), "rb");
    if (!file)
        return false;
    out.clear();
    std::uint8_t buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        // Checked before appending, so out never grows past 1 GiB. On this failure it keeps what
        // was read so far.
        if (out.size() + n > (std::size_t{1} << 30)) {   // no picture file is this large
            std::fclose(file);
            return false;
        }
        out.insert(out.end(), buffer, buffer + n);
    }
    std::fclose(file);
    return true;
}

} // namespace

HANDLE LoadImage(HINSTANCE instance, LPCWSTR name, UINT type, int width, int height, UINT flags)
{
    // A null name goes to Load even when shared, since the key below would build a string from it.
    if (!(flags & LR_SHARED) || !name)
        return Load(instance, name, type, width, height, flags);
    SharedKey key{instance, IS_INTRESOURCE(name) ? reinterpret_cast<ULONG_PTR>(name) : 0,
                  IS_INTRESOURCE(name) ? std::wstring() : std::wstring(name), type, width, height};
    // Held through the load as well, so two threads with the same request get one handle. Load
    // must not come back here with LR_SHARED, as this mutex can't be locked twice by one thread.
    std::lock_guard<std::mutex> lock(g_sharedMutex);
    auto found = Shared().find(key);
    if (found != Shared().end())
        return found->second;
    HANDLE image = Load(instance, name, type, width, height, flags);
    // Failures aren't remembered, so the next request tries again.
    if (image)
        Shared()[key] = image;
    return image;
}

HICON LoadIcon(HINSTANCE instance, LPCWSTR name)
{
    return static_cast<HICON>(LoadImage(instance, name, IMAGE_ICON, kSystemIconSize, kSystemIconSize, LR_SHARED));
}

// The bitmap isn't shared: the caller releases it with DeleteObject.
HBITMAP LoadBitmap(HINSTANCE instance, LPCWSTR name)
{
    return static_cast<HBITMAP>(LoadImage(instance, name, IMAGE_BITMAP, 0, 0, 0));
}

HANDLE CopyImage(HANDLE image, UINT type, int width, int height, UINT flags)
{
    HANDLE copy = nullptr;
    if (type == IMAGE_BITMAP) {
        BITMAP bm{};
        if (!GetObject(static_cast<HGDIOBJ>(image), sizeof bm, &bm)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        const int w = width > 0 ? width : bm.bmWidth;
        const int h = height > 0 ? height : bm.bmHeight;
        // A monochrome bitmap stays monochrome; any other becomes 32 bpp.
        HBITMAP target = CreateBitmap(w, h, 1, bm.bmBitsPixel == 1 ? 1 : 32, nullptr);
        HDC from = CreateCompatibleDC(nullptr);
        HDC to = CreateCompatibleDC(nullptr);
        HGDIOBJ oldFrom = SelectObject(from, static_cast<HGDIOBJ>(image));
        HGDIOBJ oldTo = SelectObject(to, target);
        SetStretchBltMode(to, HALFTONE);
        StretchBlt(to, 0, 0, w, h, from, 0, 0, bm.bmWidth, bm.bmHeight, SRCCOPY);
        // Both bitmaps leave their DCs before these are deleted, so the copy can be selected
        // elsewhere and the original deleted below.
        SelectObject(from, oldFrom);
        SelectObject(to, oldTo);
        DeleteDC(from);
        DeleteDC(to);
        copy = target;
    } else {
        auto icon = Gdi::LookupIcon(static_cast<HICON>(image));
        if (!icon) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        const int w = width > 0 ? width : icon->image.width;
        const int h = height > 0 ? height : icon->image.height;
        copy = Gdi::InsertIcon(icon->image.Scaled(w, h), false, icon->isIcon, icon->hotspot);
    }
    // The original goes only once a copy exists; after a failure the caller still has it.
    if (copy && (flags & LR_COPYDELETEORG)) {
        if (type == IMAGE_BITMAP)
            DeleteObject(static_cast<HGDIOBJ>(image));
        else
            DestroyIcon(static_cast<HICON>(image));
    }
    return copy;
}
