#include "platform/av/picture_buffers.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include <sys/mman.h>

namespace Av {
namespace {

constexpr std::size_t kAlign = 64;
// Past each plane's end: SIMD reads may overrun a row by this much.
constexpr std::size_t kPlanePadding = 64;
// Blocks this large are mapped: they come zeroed from the system, and pages
// the decoder never writes are never touched.
constexpr std::size_t kMappedBytes = 256 * 1024;

// Zeroed, so that no decoder ever reads memory nobody wrote.
std::uint8_t* NewBlock(std::size_t bytes)
{
    if (bytes >= kMappedBytes) {
        void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return block == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(block);
    }
    auto* block = static_cast<std::uint8_t*>(std::aligned_alloc(kAlign, bytes));
    if (block)
        std::memset(block, 0, bytes);
    return block;
}

void FreeBlock(std::uint8_t* block, std::size_t bytes)
{
    if (bytes >= kMappedBytes)
        munmap(block, bytes);
    else
        std::free(block);
}

class Store {
public:
    std::uint8_t* Take(std::size_t bytes)
    {
        {
            std::lock_guard lock(m_lock);
            auto found = m_idle.find(bytes);
            if (found != m_idle.end() && !found->second.empty()) {
                std::uint8_t* block = found->second.back();
                found->second.pop_back();
                m_idleBytes -= bytes;
                return block;
            }
        }
        return NewBlock(bytes);
    }

    void Give(std::uint8_t* block, std::size_t bytes)
    {
        {
            std::lock_guard lock(m_lock);
            if (m_idleBytes + bytes <= kIdlePictureBytes) {
                m_idle[bytes].push_back(block);
                m_idleBytes += bytes;
                return;
            }
        }
        FreeBlock(block, bytes);
    }

    std::size_t IdleBytes()
    {
        std::lock_guard lock(m_lock);
        return m_idleBytes;
    }

private:
    std::mutex m_lock;
    std::map<std::size_t, std::vector<std::uint8_t*>> m_idle;
    std::size_t m_idleBytes = 0;
};

// Never destroyed: decoders may free pictures while the process exits.
Store& TheStore()
{
    static Store* store = new Store;
    return *store;
}

void GiveBack(void* opaque, std::uint8_t* data)
{
    TheStore().Give(data, reinterpret_cast<std::uintptr_t>(opaque));
}

std::size_t Aligned(std::size_t value) { return (value + kAlign - 1) / kAlign * kAlign; }

// H.264 writes the whole macroblock rows of its coded size and nothing below
// them. Where those are the visible rows and the rows' own widths meet every
// alignment, its planes lie one after the other as in a sample of packed
// planes, and the picture can be handed on as it is. False otherwise.
bool PackedLayout(const AVCodecContext& context, const AVFrame& frame, AVPixelFormat format,
                  const int strideAlign[], int linesizes[4], std::size_t planeBytes[4])
{
    if (context.codec_id != AV_CODEC_ID_H264 || frame.width != context.width || frame.height != context.height ||
        av_image_fill_linesizes(linesizes, format, frame.width) < 0)
        return false;
    for (int i = 0; i < 4; ++i)
        if ((strideAlign[i] > 0 && linesizes[i] % strideAlign[i]) || linesizes[i] % static_cast<int>(kAlign))
            return false;
    const ptrdiff_t strides[4] = {linesizes[0], linesizes[1], linesizes[2], linesizes[3]};
    size_t sizes[4] = {};
    if (av_image_fill_plane_sizes(sizes, format, frame.height, strides) < 0)
        return false;
    for (int i = 0; i < 4; ++i)
        planeBytes[i] = sizes[i];
    return true;
}

// A block of the store as the frame's planes at the offsets given.
int Lend(AVFrame& frame, std::size_t total, const std::size_t offsets[4], const size_t planeBytes[4],
         const int linesizes[4])
{
    std::uint8_t* block = TheStore().Take(total);
    if (!block)
        return AVERROR(ENOMEM);
    frame.buf[0] = av_buffer_create(block, total, GiveBack, reinterpret_cast<void*>(static_cast<std::uintptr_t>(total)),
                                    0);
    if (!frame.buf[0]) {
        TheStore().Give(block, total);
        return AVERROR(ENOMEM);
    }
    for (int i = 0; i < 4; ++i) {
        frame.data[i] = planeBytes[i] ? block + offsets[i] : nullptr;
        frame.linesize[i] = planeBytes[i] ? linesizes[i] : 0;
    }
    frame.extended_data = frame.data;
    return 0;
}

} // namespace

int GetPictureBuffer(AVCodecContext* context, AVFrame* frame, int flags)
{
    const auto format = static_cast<AVPixelFormat>(frame->format);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    if (!context->codec || !(context->codec->capabilities & AV_CODEC_CAP_DR1) || !desc ||
        (desc->flags & (AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM)) ||
        frame->width <= 0 || frame->height <= 0)
        return avcodec_default_get_buffer2(context, frame, flags);

    // The decoder's own alignment; the width grows until every row is aligned.
    int width = frame->width, height = frame->height;
    int strideAlign[AV_NUM_DATA_POINTERS] = {};
    avcodec_align_dimensions2(context, &width, &height, strideAlign);
    int linesizes[4] = {};
    std::size_t offsets[4] = {};
    std::size_t total = 0;
    size_t planeBytes[4] = {};
    if (PackedLayout(*context, *frame, format, strideAlign, linesizes, planeBytes)) {
        for (int i = 0; i < 4; ++i) {
            offsets[i] = total;
            total += planeBytes[i];
        }
        // Reads past the coded rows (the aligned height allows them) stay in the block.
        total = Aligned(total + static_cast<std::size_t>(height - frame->height) * linesizes[0] + kPlanePadding);
        return Lend(*frame, total, offsets, planeBytes, linesizes);
    }
    for (int tries = 0;; ++tries) {
        if (av_image_fill_linesizes(linesizes, format, width) < 0 || tries == 16)
            return avcodec_default_get_buffer2(context, frame, flags);
        bool aligned = true;
        for (int i = 0; i < 4; ++i)
            aligned = aligned && (strideAlign[i] <= 0 || linesizes[i] % strideAlign[i] == 0) &&
                      linesizes[i] % static_cast<int>(kAlign) == 0;
        if (aligned)
            break;
        width += width & ~(width - 1);
    }
    const ptrdiff_t strides[4] = {linesizes[0], linesizes[1], linesizes[2], linesizes[3]};
    if (av_image_fill_plane_sizes(planeBytes, format, height, strides) < 0)
        return avcodec_default_get_buffer2(context, frame, flags);
    for (int i = 0; i < 4; ++i) {
        offsets[i] = total;
        if (planeBytes[i])
            total += Aligned(planeBytes[i] + kPlanePadding);
    }
    return Lend(*frame, total, offsets, planeBytes, linesizes);
}

std::size_t IdlePictureBytes() { return TheStore().IdleBytes(); }

} // namespace Av
