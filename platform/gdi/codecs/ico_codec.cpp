// ICO files: a directory of pictures, each a PNG or a DIB with an AND mask.
// Entries that fail to decode are skipped; the file fails only when none decodes.

#include "platform/gdi/codecs/codec_internal.h"

namespace Gdi::Codecs {
namespace {

using Detail::ReadLe16;
using Detail::ReadLe32;

// The count of entries is the 16-bit word at offset 4, after the reserved word and the type that
// Sniff checks.
constexpr std::size_t kHeaderSize = 6;
// The decoder reads just the byte count at offset 8 and the file offset at 12. Width and height
// come from the picture data itself.
constexpr std::size_t kEntrySize = 16;

// Keeps the first failure, to report when no entry decodes.
void Note(DecodeStatus& first, DecodeStatus status)
{
    if (first == DecodeStatus::Ok)
        first = status;
}

} // namespace

namespace Detail {

// Walks the directory in file order and appends each entry that decodes to `out.iconEntries`, then
// copies the biggest into `out.frames`. `out` must arrive empty, as Decode leaves it, because
// `largest` is an index into that list.
DecodeStatus DecodeIco(std::span<const std::uint8_t> bytes, Image& out)
{
    if (bytes.size() < kHeaderSize)
        return DecodeStatus::Truncated;
    const std::size_t count = ReadLe16(bytes.data() + 4);
    if (count == 0)
        return DecodeStatus::Corrupt;
    // Three entries need 6 + 3 * 16 = 54 bytes. The count is at most 65535, so the product stays
    // far from overflow.
    if (bytes.size() < kHeaderSize + count * kEntrySize)
        return DecodeStatus::Truncated;

    DecodeStatus failure = DecodeStatus::Ok;
    std::uint64_t totalPixels = 0;
    std::size_t largest = 0;
    NativeInfo largestInfo;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* entry = bytes.data() + kHeaderSize + i * kEntrySize;
        const std::uint64_t size = ReadLe32(entry + 8);
        const std::uint64_t offset = ReadLe32(entry + 12);
        // The offset is compared first so that the subtraction cannot wrap. In a 100-byte file,
        // offset 90 with size 20 is Truncated (20 > 10), while offset 100 with size 1 is Corrupt.
        if (offset > bytes.size() || size > bytes.size() - offset) {
            Note(failure, offset >= bytes.size() ? DecodeStatus::Corrupt : DecodeStatus::Truncated);
            continue;
        }
        const std::span<const std::uint8_t> data = bytes.subspan(offset, size);

        // Entries may share their bytes: all of them together obey the pixel limit.
        std::uint32_t declaredWidth = 0;
        std::uint32_t declaredHeight = 0;
        const bool png = PeekPngSize(data, declaredWidth, declaredHeight);
        // A DIB in an icon declares the height of colour rows and mask rows together, so 32 x 64
        // means a 32 x 32 picture. With a shorter header both sizes stay 0, SizeAllowed is false
        // and the verdict is left to DecodeDib.
        if (!png) {
            const std::uint32_t headerSize = data.size() >= 4 ? ReadLe32(data.data()) : 0;
            if (headerSize >= 40 && data.size() >= 12) {
                declaredWidth = ReadLe32(data.data() + 4);
                declaredHeight = ReadLe32(data.data() + 8) / 2;
            }
        }
        // Refuses an entry that would break the shared budget before its pixels are decoded. Sizes
        // outside the limits pass on purpose, so that the decoder reports its own status for them.
        if (SizeAllowed(declaredWidth, declaredHeight) &&
            totalPixels + std::uint64_t{declaredWidth} * declaredHeight > kMaxPixels) {
            Note(failure, DecodeStatus::TooLarge);
            continue;
        }

        Frame frame;
        NativeInfo info;
        DecodeStatus status;
        if (png) {
            Image picture;
            status = DecodePng(data, picture);
            if (status == DecodeStatus::Ok) {
                frame = std::move(picture.frames.front());
                info = picture.info;
            }
        } else {
            status = DecodeDib(data, 0, true, frame, info);
        }
        if (status != DecodeStatus::Ok) {
            Note(failure, status);
            continue;
        }
        // Counts again with the pixels really produced, since the check above is skipped when no
        // usable size was declared.
        if (totalPixels + frame.pixels.size() > kMaxPixels) {
            Note(failure, DecodeStatus::TooLarge);
            continue;
        }
        totalPixels += frame.pixels.size();
        // More pixels win, then more bits per pixel; on a full tie the earlier entry stays. A 32 x
        // 32 entry at 32 bpp therefore replaces one at 8 bpp. The index is taken before push_back,
        // so it names the entry about to be added.
        if (out.iconEntries.empty() || frame.pixels.size() > out.iconEntries[largest].pixels.size() ||
            (frame.pixels.size() == out.iconEntries[largest].pixels.size() && info.bitsPerPixel > largestInfo.bitsPerPixel)) {
            largest = out.iconEntries.size();
            largestInfo = info;
        }
        out.iconEntries.push_back(std::move(frame));
    }
    if (out.iconEntries.empty())
        return failure == DecodeStatus::Ok ? DecodeStatus::Corrupt : failure;

    // Depth and alpha describe the chosen entry; only the format is overwritten, as the file is an
    // icon whatever the entry holds.
    out.info = largestInfo;
    out.info.format = Format::Ico;
    out.frames.push_back(out.iconEntries[largest]);
    return DecodeStatus::Ok;
}

} // namespace Detail
} // namespace Gdi::Codecs
