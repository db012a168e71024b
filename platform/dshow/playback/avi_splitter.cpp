// The AVI splitter: every stream of an AVI file on a pin of its own
// ("Stream 00", ...), read by our RIFF reader so that each stream's header
// and format reach the pins as the file holds them. Times come from
// dwScale/dwRate, key frames from the index.

#include "platform/com/comptr.h"
#include "platform/dshow/playback/playback_internal.h"
#include "platform/dshow/playback/splitter.h"
#include "platform/vfw/avi_reader.h"

#include <log4cxx/logger.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

namespace DShow {
namespace {

// Turns a byte stream into timed packets. OpenSource() wraps the upstream reader in a
// bounds-checked callback, lets AviReader parse the file, and builds a media type, time base and
// buffer size for the streams it can describe. It then hands the reader to an AviSource, which
// keeps one cursor per kept stream over that reader's chunk lists. ReadPacket() merges the cursors
// by file offset and Seek() moves them. OpenSource() must refuse zero rates and scales first,
// since the time conversions divide by them.
log4cxx::LoggerPtr AviSplitterLog() { return log4cxx::Logger::getLogger("DShow.AviSplitter"); }

// 64 MiB: ReadPacket() refuses a larger chunk, and OpenSource() caps the buffer size here. The
// limit also keeps a chunk's size within the int that av_new_packet() takes.
constexpr std::size_t kMaxBuffer = std::size_t{64} << 20;

// A stream's chunks with the time of each, in units of dwScale/dwRate.
struct StreamCursor {
    // The stream's number in the file, not its place among the cursors; the two differ once a
    // stream has been left out.
    int stream = 0;
    // Points into the AviReader that AviSource owns, so it is valid only as long as that reader.
    const Vfw::AviStream* data = nullptr;
    std::vector<std::int64_t> starts; // one more than chunks: the end
    bool keysOnly = true;              // every chunk a key (audio and the like)
    std::size_t next = 0;
};

class AviSource : public Detail::PacketSource {
public:
    // Takes over the reader and lays out each stream's timeline by adding up chunk lengths. The
    // body uses m_reader because the parameter has been moved from.
    AviSource(std::unique_ptr<Vfw::AviReader> reader, const std::vector<int>& streams) : m_reader(std::move(reader))
    {
        for (int index : streams) {
            StreamCursor cursor;
            cursor.stream = index;
            cursor.data = &m_reader->Stream(index);
            const AVIStreamHeader& header = cursor.data->header;
            // The timeline begins at dwStart, so a stream that starts late keeps its delay against
            // the others.
            std::int64_t unit = header.dwStart;
            cursor.starts.reserve(cursor.data->chunks.size() + 1);
            for (const Vfw::AviChunkEntry& chunk : cursor.data->chunks) {
                cursor.starts.push_back(unit);
                // With a sample size, a chunk lasts as many units as it holds samples: 4096 bytes
                // at 4 a sample advance 1024 units. Without one, each chunk is one unit, empty
                // ones included.
                unit += header.dwSampleSize ? chunk.size / header.dwSampleSize : 1;
                if (!(chunk.flags & AVIIF_KEYFRAME))
                    cursor.keysOnly = false;
            }
            // The closing entry gives the last chunk an end, so starts[index + 1] exists for each
            // chunk, and Duration() has a value even with no chunks.
            cursor.starts.push_back(unit);
            m_cursors.push_back(std::move(cursor));
        }
    }

    // The chunk of any stream that lies first in the file.
    HRESULT ReadPacket(AVPacket* packet) override
    {
        // Compares the next unread chunk of each cursor and takes the one with the lowest offset,
        // so the streams come out interleaved as stored. It goes round again only to pass over an
        // empty chunk.
        for (;;) {
            StreamCursor* first = nullptr;
            for (StreamCursor& cursor : m_cursors)
                if (cursor.next < cursor.data->chunks.size() &&
                    (!first || cursor.data->chunks[cursor.next].offset < first->data->chunks[first->next].offset))
                    first = &cursor;
            if (!first)
                return S_FALSE;
            const std::size_t index = first->next++;
            const Vfw::AviChunkEntry& chunk = first->data->chunks[index];
            if (chunk.size == 0)
                continue; // a dropped frame: its time passes, nothing to show
            if (chunk.size > kMaxBuffer || av_new_packet(packet, static_cast<int>(chunk.size)) < 0)
                return E_OUTOFMEMORY;
            const HRESULT hr = m_reader->ReadChunk(first->stream, index, packet->data, chunk.size);
            if (FAILED(hr))
                return hr;
            packet->stream_index = first->stream;
            packet->pts = first->starts[index];
            packet->duration = first->starts[index + 1] - first->starts[index];
            // av_new_packet() has reset the flags, so the index alone decides whether this is a
            // key frame.
            if (chunk.flags & AVIIF_KEYFRAME)
                packet->flags |= AV_PKT_FLAG_KEY;
            return S_OK;
        }
    }

    // Only sets the next chunk of each cursor; nothing is read until ReadPacket(). Streams may
    // land on different times, as each goes back to its own key frame.
    HRESULT Seek(REFERENCE_TIME time) override
    {
        for (StreamCursor& cursor : m_cursors) {
            const AVIStreamHeader& header = cursor.data->header;
            // From 100 ns to stream units, rounded to the nearest: at dwRate 25 and dwScale 1,
            // 10000000 gives unit 25.
            const std::int64_t unit = av_rescale(time, header.dwRate, std::int64_t{header.dwScale} * 10000000);
            // The chunk holding the unit: the last that starts at or before it.
            const auto end = cursor.starts.end() - 1;
            // Finds the first chunk that starts after the unit; the one before it holds the unit.
            // With starts 0, 1024, 2048 and unit 1500 that is index 2, so 1 is taken. A unit
            // before the first start gives 0, and one past the end gives the last chunk, because
            // the closing entry is outside the search.
            auto it = std::upper_bound(cursor.starts.begin(), end, unit);
            std::size_t index = it == cursor.starts.begin() ? 0 : static_cast<std::size_t>(it - cursor.starts.begin()) - 1;
            // Decoding has to begin at a key frame, so step back to one: with keys at 0 and 12,
            // chunk 20 becomes 12. With no earlier key it ends at chunk 0.
            if (!cursor.keysOnly)
                while (index > 0 && index < cursor.data->chunks.size() && !(cursor.data->chunks[index].flags & AVIIF_KEYFRAME))
                    --index;
            cursor.next = index;
        }
        return S_OK;
    }

    REFERENCE_TIME Duration() const override
    {
        REFERENCE_TIME duration = 0;
        for (const StreamCursor& cursor : m_cursors) {
            const AVIStreamHeader& header = cursor.data->header;
            // The longest stream decides: 250 units at dwRate 25 and dwScale 1 give 100000000, ten
            // seconds.
            duration = std::max<REFERENCE_TIME>(
                duration, av_rescale(cursor.starts.back(), std::int64_t{header.dwScale} * 10000000, header.dwRate));
        }
        return duration;
    }

private:
    std::unique_ptr<Vfw::AviReader> m_reader;
    std::vector<StreamCursor> m_cursors;
};

// Gives GUID_NULL for a depth without a subtype here, such as 4 bits, which makes
// VideoTypeOfStream() refuse the stream.
GUID RgbSubtype(const BITMAPINFOHEADER& header)
{
    if (header.biCompression == Detail::kBitmapBitFields)
        return header.biBitCount == 16 ? MEDIASUBTYPE_RGB565 : MEDIASUBTYPE_RGB32;
    switch (header.biBitCount) {
    case 32:
        return MEDIASUBTYPE_RGB32;
    case 24:
        return MEDIASUBTYPE_RGB24;
    case 16:
        return MEDIASUBTYPE_RGB555;
    case 8:
        return MEDIASUBTYPE_RGB8;
    default:
        return GUID_NULL;
    }
}

// VIDEOINFOHEADER with the stream's whole strf as its bitmap header.
HRESULT VideoTypeOfStream(const Vfw::AviStream& stream, bool keysOnly, CMediaType& type)
{
    const std::vector<std::uint8_t>& format = stream.format;
    BITMAPINFOHEADER header{};
    if (format.size() < sizeof header)
        return VFW_E_INVALID_FILE_FORMAT;
    std::memcpy(&header, format.data(), sizeof header);
    // Widened before the sign is turned, because the lowest 32-bit value has no positive
    // counterpart. It also makes the product of the sides below a 64-bit one.
    const std::int64_t height = header.biHeight < 0 ? -std::int64_t{header.biHeight} : header.biHeight;
    if (header.biSize < sizeof header || header.biSize > format.size() || header.biWidth <= 0 || height <= 0 ||
        header.biWidth > Detail::kMaxSide || height > Detail::kMaxSide || header.biWidth * height > Detail::kMaxPixels)
        return VFW_E_INVALID_FILE_FORMAT;
    const bool rgb = header.biCompression == Detail::kBitmapRgb || header.biCompression == Detail::kBitmapBitFields;
    const GUID subtype = rgb ? RgbSubtype(header) : MmTypes::FourCCGuid(header.biCompression);
    if (IsEqualGUID(subtype, GUID_NULL))
        return VFW_E_UNSUPPORTED_STREAM;
    // A palette or codec data may follow the header in the strf, so the block grows with it: a
    // 40-byte strf gives 88 bytes, one with a 1024-byte palette 1112.
    const ULONG length = static_cast<ULONG>(offsetof(VIDEOINFOHEADER, bmiHeader) + format.size());
    auto* video = reinterpret_cast<VIDEOINFOHEADER*>(type.AllocFormatBuffer(length));
    if (!video)
        return E_OUTOFMEMORY;
    std::memset(video, 0, offsetof(VIDEOINFOHEADER, bmiHeader));
    std::memcpy(&video->bmiHeader, format.data(), format.size());
    // The length of one unit in 100 ns: 1/25 gives 400000, 1001/30000 gives 333667.
    video->AvgTimePerFrame = av_rescale(std::int64_t{stream.header.dwScale} * 10000000, 1, stream.header.dwRate);
    type.SetType(&MEDIATYPE_Video);
    type.SetSubtype(&subtype);
    type.SetFormatType(&FORMAT_VideoInfo);
    type.SetTemporalCompression(keysOnly ? FALSE : TRUE);
    if (rgb) {
        // Rows are padded to 4 bytes: 5 pixels at 24 bits are 15 bytes and take 16.
        const std::int64_t stride = ((std::int64_t{header.biWidth} * header.biBitCount + 31) / 32) * 4;
        type.SetSampleSize(static_cast<ULONG>(stride * height));
    } else {
        type.SetVariableSize();
    }
    return S_OK;
}

// WAVEFORMATEX with the stream's strf; a short PCMWAVEFORMAT gets cbSize 0,
// a cbSize past the strf is cut to it.
HRESULT AudioTypeOfStream(const Vfw::AviStream& stream, CMediaType& type)
{
    const std::vector<std::uint8_t>& format = stream.format;
    // The first 16 bytes hold the fields before cbSize; a shorter strf lacks some of them.
    if (format.size() < 16)
        return VFW_E_INVALID_FILE_FORMAT;
    const std::size_t length = std::max(format.size(), sizeof(WAVEFORMATEX));
    auto* wave = reinterpret_cast<WAVEFORMATEX*>(type.AllocFormatBuffer(static_cast<ULONG>(length)));
    if (!wave)
        return E_OUTOFMEMORY;
    std::memset(wave, 0, length);
    std::memcpy(wave, format.data(), format.size());
    const std::size_t extra = length - sizeof(WAVEFORMATEX);
    // A 30-byte strf leaves 12 bytes behind the 18 of WAVEFORMATEX, so a cbSize of 22 becomes 12.
    // Otherwise whoever reads the extra bytes by cbSize would run past the block.
    if (format.size() < sizeof(WAVEFORMATEX) || wave->cbSize > extra)
        wave->cbSize = static_cast<WORD>(std::min<std::size_t>(extra, 0xFFFF));
    if (wave->nChannels == 0 || wave->nChannels > 8 || wave->nSamplesPerSec == 0 || wave->nSamplesPerSec > 384000 ||
        wave->nBlockAlign == 0)
        return VFW_E_UNSUPPORTED_STREAM;
    // Wave subtypes share the PCM GUID except for Data1, which carries the format tag; tag 0x55
    // gives 00000055 before the same tail.
    GUID subtype = MEDIASUBTYPE_PCM;
    subtype.Data1 = wave->wFormatTag;
    type.SetType(&MEDIATYPE_Audio);
    type.SetSubtype(&subtype);
    type.SetFormatType(&FORMAT_WaveFormatEx);
    if (wave->wFormatTag == WAVE_FORMAT_PCM)
        type.SetSampleSize(wave->nBlockAlign);
    else
        type.SetVariableSize();
    return S_OK;
}

class AviSplitter : public Detail::Splitter {
public:
    AviSplitter(LPUNKNOWN outer, HRESULT* hr) : Splitter(L"AVI Splitter", outer, CLSID_AviSplitter, hr) {}

    bool AcceptsInput(const CMediaType& type) const override
    {
        return IsEqualGUID(*type.Type(), MEDIATYPE_Stream) && IsEqualGUID(*type.Subtype(), MEDIASUBTYPE_Avi);
    }

protected:
    HRESULT OpenSource(IAsyncReader* reader, LONGLONG total, const std::atomic<bool>*,
                       std::unique_ptr<Detail::PacketSource>& source, std::vector<Detail::SplitterStream>& streams) override
    {
        auto avi = std::make_unique<Vfw::AviReader>();
        // The lambda copies this counted reference, so the input reader lives as long as the
        // callback does.
        CComPtr<IAsyncReader> held(reader);
        HRESULT hr = avi->Open(
            [held, total](std::uint64_t offset, void* data, std::size_t size) {
                // Subtracting instead of adding keeps the test from overflowing: with total 1000
                // and offset 900, a size of 200 is over the 100 left. SyncRead() takes its length
                // as a LONG, hence the last limit.
                if (offset > static_cast<std::uint64_t>(total) || size > static_cast<std::uint64_t>(total) - offset ||
                    size > static_cast<std::size_t>(LONG_MAX))
                    return false;
                return size == 0 || held->SyncRead(static_cast<LONGLONG>(offset), static_cast<LONG>(size),
                                                   static_cast<BYTE*>(data)) == S_OK;
            },
            static_cast<std::uint64_t>(total));
        if (FAILED(hr)) {
            LOG4CXX_INFO(AviSplitterLog(), "OpenSource(): not an AVI file it can read: 0x" << std::hex << hr);
            return hr == AVIERR_BADFORMAT ? VFW_E_INVALID_FILE_FORMAT : hr;
        }
        std::vector<int> indexes;
        for (int index = 0; index < avi->StreamCount(); ++index) {
            const Vfw::AviStream& data = avi->Stream(index);
            const AVIStreamHeader& header = data.header;
            // Both must be nonzero for the time conversions and fit an int for the AVRational
            // below.
            if (header.dwScale == 0 || header.dwRate == 0 || header.dwScale > INT_MAX || header.dwRate > INT_MAX) {
                LOG4CXX_INFO(AviSplitterLog(), "OpenSource(): stream " << index << " has no rate; left out");
                continue;
            }
            bool keysOnly = true;
            DWORD largest = 0;
            for (const Vfw::AviChunkEntry& chunk : data.chunks) {
                keysOnly = keysOnly && (chunk.flags & AVIIF_KEYFRAME);
                largest = std::max(largest, chunk.size);
            }
            Detail::SplitterStream stream;
            HRESULT typeHr = S_OK;
            if (header.fccType == streamtypeVIDEO) {
                typeHr = VideoTypeOfStream(data, keysOnly, stream.type);
            } else if (header.fccType == streamtypeAUDIO) {
                typeHr = AudioTypeOfStream(data, stream.type);
            } else {
                const GUID major = MmTypes::FourCCGuid(header.fccType), subtype = MmTypes::FourCCGuid(header.fccHandler);
                stream.type.SetType(&major);
                stream.type.SetSubtype(&subtype);
                stream.type.SetVariableSize();
            }
            if (FAILED(typeHr)) {
                LOG4CXX_INFO(AviSplitterLog(), "OpenSource(): stream " << index << " has no type here; left out: 0x" << std::hex
                                                            << typeHr);
                // The number isn't given to another stream: with stream 1 of three left out, the
                // pins are Stream 00 and Stream 02.
                continue;
            }
            wchar_t name[16];
            std::swprintf(name, std::size(name), L"Stream %02d", index);
            stream.index = index;
            stream.name = name;
            // Seconds per unit, the same unit in which ReadPacket() gives pts and duration.
            stream.timeBase = AVRational{static_cast<int>(header.dwScale), static_cast<int>(header.dwRate)};
            stream.bufferBytes = std::clamp<std::size_t>(largest, 4096, kMaxBuffer);
            streams.push_back(std::move(stream));
            indexes.push_back(index);
        }
        if (streams.empty())
            return VFW_E_UNSUPPORTED_STREAM;
        // The reader is handed over last, since the loop above still refers to its streams.
        source = std::make_unique<AviSource>(std::move(avi), indexes);
        return S_OK;
    }
};

} // namespace

namespace Detail {
CUnknown* CreateAviSplitter(LPUNKNOWN outer, HRESULT* hr) { return new (std::nothrow) AviSplitter(outer, hr); }
} // namespace Detail

} // namespace DShow
