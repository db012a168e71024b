// The AVI decompressor: FourCC video through a codec of the process's codec
// table (the codec manager), into the formats that codec gives. A file's
// FourCC only picks among installed codecs; it never loads one.

#include "platform/av/formats.h"
#include "platform/dshow/playback/playback_internal.h"
#include "platform/dshow/transform.h"
#include "platform/vfw/codec_manager.h"

#include <log4cxx/logger.h>

#include <cstring>

namespace DShow {
namespace {

// Decodes compressed video samples into pictures by driving an installed Video for Windows codec
// from a transform filter. Setting the input type opens the codec and stores a copy of the input's
// bitmap header; the two together then answer which output types exist and whether a chosen one
// works. Starting to stream begins the codec with the connected output type, samples are decoded
// one by one into the output buffer, and stopping ends the codec's run. Disconnecting the input
// drops codec and header, so no output types are offered without an input. Decoding itself relies
// on a start that succeeded.
log4cxx::LoggerPtr AviDecompressorLog() { return log4cxx::Logger::getLogger("DShow.AviDecompressor"); }

// The bitmap header of a FORMAT_VideoInfo type (with what follows it); null
// for another type or a header that passes the format block.
const BITMAPINFOHEADER* BitmapOfType(const CMediaType& type)
{
    const VIDEOINFOHEADER* info = IsEqualGUID(*type.Type(), MEDIATYPE_Video) ? type.VideoInfo() : nullptr;
    if (!info)
        return nullptr;
    // The room is what the format block holds from bmiHeader on. That member lies 48 bytes in, so
    // an 88-byte block leaves 40 bytes, and a header whose biSize claims 4096 is refused. Callers
    // may therefore read biSize bytes from the returned pointer, which points into the type and
    // lives no longer than its format block.
    const std::size_t room = type.FormatLength() - offsetof(VIDEOINFOHEADER, bmiHeader);
    const BITMAPINFOHEADER& header = info->bmiHeader;
    if (header.biSize < sizeof(BITMAPINFOHEADER) || header.biSize > room)
        return nullptr;
    return &header;
}

bool IsUncompressed(const BITMAPINFOHEADER& header)
{
    return header.biCompression == Detail::kBitmapRgb || header.biCompression == Detail::kBitmapBitFields;
}

// unique_ptr does not call its deleter for null, so a failed ICOpen needs no check here.
struct CodecCloser {
    void operator()(HIC__* hic) const { ICClose(hic); }
};
using CodecHandle = std::unique_ptr<HIC__, CodecCloser>;

CodecHandle OpenCodec(const BITMAPINFOHEADER& input)
{
    // The input's biCompression is the FourCC looked up; the handle is null when no codec could be
    // opened for it.
    return CodecHandle(ICOpen(ICTYPE_VIDEO, input.biCompression, ICMODE_DECOMPRESS));
}

class AviDecompressor : public CTransformFilter {
public:
    AviDecompressor(LPUNKNOWN outer, HRESULT*) : CTransformFilter(L"AVI Decompressor", outer, CLSID_AVIDec) {}

    HRESULT CheckInputType(const CMediaType* type) override
    {
        // Only the type is judged here: the codec opened for the query closes on return, and the
        // one that is kept is opened in SetMediaType.
        const BITMAPINFOHEADER* input = BitmapOfType(*type);
        int width = 0, height = 0;
        if (!input || IsUncompressed(*input) || !PictureSize(*input, width, height))
            return VFW_E_TYPE_NOT_ACCEPTED;
        CodecHandle codec = OpenCodec(*input);
        // With a null output the query asks whether the codec can decode this input into any
        // format at all.
        if (!codec || ICDecompressQuery(codec.get(), input, nullptr) != ICERR_OK)
            return VFW_E_TYPE_NOT_ACCEPTED;
        return S_OK;
    }

    HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* type) override
    {
        // The output type needs no state of its own, since StartStreaming reads it from the output
        // pin.
        if (direction != PINDIR_INPUT)
            return S_OK;
        const BITMAPINFOHEADER* input = BitmapOfType(*type);
        if (!input)
            return VFW_E_TYPE_NOT_ACCEPTED;
        m_codec = OpenCodec(*input);
        if (!m_codec)
            return VFW_E_TYPE_NOT_ACCEPTED;
        // Copies biSize bytes, not just the 40 of the plain header, so codec data counted in
        // biSize reaches the codec. BitmapOfType has checked that the format block holds that
        // many. The copy must be the filter's own because Transform writes biSizeImage into it.
        m_input.assign(reinterpret_cast<const std::uint8_t*>(input), reinterpret_cast<const std::uint8_t*>(input) + input->biSize);
        const VIDEOINFOHEADER* info = type->VideoInfo();
        m_frameTime = info->AvgTimePerFrame;
        return S_OK;
    }
    HRESULT BreakConnect(PIN_DIRECTION direction) override
    {
        if (direction == PINDIR_INPUT) {
            m_codec.reset();
            m_input.clear();
        }
        return S_OK;
    }

    // The codec's own output format first, then RGB32, RGB24 and RGB555
    // where the codec takes them.
    HRESULT GetMediaType(int position, CMediaType* type) override
    {
        if (position < 0)
            return E_INVALIDARG;
        // The list is built anew on each call, so it follows the current codec and input. Without
        // an input it is empty, and position 0 already gives VFW_S_NO_MORE_ITEMS.
        std::vector<CMediaType> types;
        OutputTypes(types);
        if (position >= static_cast<int>(types.size()))
            return VFW_S_NO_MORE_ITEMS;
        return type->Set(types[static_cast<std::size_t>(position)]);
    }

    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override
    {
        const BITMAPINFOHEADER* input = BitmapOfType(*in);
        const BITMAPINFOHEADER* output = BitmapOfType(*out);
        if (!input || !output || !m_codec)
            return VFW_E_TYPE_NOT_ACCEPTED;
        // The query goes to the codec opened by SetMediaType, so the input type has to be set
        // before an output can be checked.
        return ICDecompressQuery(m_codec.get(), input, output) == ICERR_OK ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }

    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override
    {
        const BITMAPINFOHEADER* output = BitmapOfType(m_pOutput->CurrentMediaType());
        if (!output)
            return E_UNEXPECTED;
        // The size is computed because an uncompressed header may leave biSizeImage 0.
        // StartStreaming uses the same formula, so the size Transform asks of a buffer agrees with
        // this one.
        return Detail::SetBufferProperties(allocator, request, 1, static_cast<long>(ImageBytes(*output)));
    }

    HRESULT StartStreaming() override
    {
        const BITMAPINFOHEADER* output = BitmapOfType(m_pOutput->CurrentMediaType());
        // Input() may be used only when m_input holds a header, hence the check before
        // ICDecompressBegin.
        if (!m_codec || m_input.empty() || !output)
            return E_UNEXPECTED;
        // Transform passes this same header to ICDecompress, so the codec is begun and run with
        // one output format.
        m_output = *output;
        m_output.biSizeImage = static_cast<DWORD>(ImageBytes(*output));
        const LRESULT result = ICDecompressBegin(m_codec.get(), Input(), &m_output);
        if (result != ICERR_OK) {
            LOG4CXX_WARN(AviDecompressorLog(), "StartStreaming(): the codec does not begin: " << result);
            return E_FAIL;
        }
        return S_OK;
    }
    HRESULT StopStreaming() override
    {
        if (m_codec)
            ICDecompressEnd(m_codec.get());
        return S_OK;
    }

    HRESULT Transform(IMediaSample* in, IMediaSample* out) override
    {
        BYTE* source = nullptr;
        BYTE* target = nullptr;
        in->GetPointer(&source);
        out->GetPointer(&target);
        const long length = in->GetActualDataLength();
        // An empty sample holds no frame, and a buffer smaller than the picture would be written
        // past its end, so neither reaches the codec.
        if (length <= 0 || out->GetSize() < static_cast<long>(m_output.biSizeImage))
            return S_FALSE;
        // The codec reads the frame's size from the input header.
        Input()->biSizeImage = static_cast<DWORD>(length);
        REFERENCE_TIME start = 0, stop = 0;
        const bool timed = SUCCEEDED(in->GetTime(&start, &stop));
        // Times are relative to the segment's start. A frame from -666667 to 0 ends before
        // anything is to be shown, while one from -300000 to 366667 reaches into the segment and
        // is delivered. A sample without a time is never held back.
        const bool beforeSegment = timed && stop <= 0;
        // A frame that is no sync point depends on earlier ones, and the codec must be told so.
        DWORD flags = in->IsSyncPoint() == S_OK ? 0 : ICDECOMPRESS_NOTKEYFRAME;
        if (beforeSegment)
            flags |= ICDECOMPRESS_PREROLL;
        const DWORD result = ICDecompress(m_codec.get(), flags, Input(), source, &m_output, target);
        // ICERR codes are negative but arrive in a DWORD: -2 is 0xFFFFFFFE, which a 64-bit LRESULT
        // would take as a large positive number. Going through LONG restores the sign.
        if (static_cast<LRESULT>(static_cast<LONG>(result)) < 0) {
            m_warnings.Warn(AviDecompressorLog(), "Transform(): a damaged frame is skipped", E_FAIL);
            return S_FALSE;
        }
        if (beforeSegment || result == ICERR_DONTDRAW)
            return S_FALSE; // decoded only to reach the frames after
        out->SetActualDataLength(static_cast<long>(m_output.biSizeImage));
        // The output is a whole picture whatever the input frame was, so it depends on no other
        // sample.
        out->SetSyncPoint(TRUE);
        return S_OK;
    }

private:
    static bool PictureSize(const BITMAPINFOHEADER& header, int& width, int& height)
    {
        width = header.biWidth;
        height = header.biHeight < 0 ? -header.biHeight : header.biHeight;
        // Width and height are bounded singly and as a product, which is formed in 64 bits. A
        // negative biHeight means top-down rows and is no error; a zero or negative width is.
        return width > 0 && height > 0 && width <= Detail::kMaxSide && height <= Detail::kMaxSide &&
               std::int64_t{width} * height <= Detail::kMaxPixels;
    }
    static std::size_t ImageBytes(const BITMAPINFOHEADER& header)
    {
        const std::int64_t height = header.biHeight < 0 ? -std::int64_t{header.biHeight} : header.biHeight;
        // Rows are padded to 4 bytes: 97 pixels of 24 bits are 2328 bits, which round up to 73
        // groups of 32, or 292 bytes. The 64-bit arithmetic keeps width times depth from
        // overflowing.
        const std::int64_t stride = ((std::int64_t{header.biWidth} * header.biBitCount + 31) / 32) * 4;
        return static_cast<std::size_t>(stride * height);
    }
    BITMAPINFOHEADER* Input() { return reinterpret_cast<BITMAPINFOHEADER*>(m_input.data()); }

    void OutputTypes(std::vector<CMediaType>& types)
    {
        if (!m_codec || m_input.empty())
            return;
        int width = 0, height = 0;
        if (!PictureSize(*Input(), width, height))
            return;
        BITMAPINFOHEADER native{};
        // Only a format of exactly 40 bytes is fetched, because native has no room for a palette
        // or anything else after the header.
        if (ICDecompressGetFormatSize(m_codec.get(), Input()) == static_cast<LRESULT>(sizeof native) &&
            ICDecompressGetFormat(m_codec.get(), Input(), &native) == ICERR_OK) {
            CMediaType type;
            if (SUCCEEDED(TypeOfBitmap(native, type)))
                types.push_back(type);
        }
        for (const GUID* subtype : {&MEDIASUBTYPE_RGB32, &MEDIASUBTYPE_RGB24, &MEDIASUBTYPE_RGB555}) {
            CMediaType type;
            if (FAILED(Detail::MakePictureType(*subtype, width, height, m_frameTime, type)))
                continue;
            // The codec's own format may itself be one of these RGB types; it then keeps its first
            // place and is not listed twice.
            const bool listed = std::any_of(types.begin(), types.end(), [&](const CMediaType& t) { return t == type; });
            if (!listed && ICDecompressQuery(m_codec.get(), Input(), &type.VideoInfo()->bmiHeader) == ICERR_OK)
                types.push_back(type);
        }
    }

    HRESULT TypeOfBitmap(const BITMAPINFOHEADER& bitmap, CMediaType& type) const
    {
        int width = 0, height = 0;
        if (!PictureSize(bitmap, width, height))
            return E_INVALIDARG;
        GUID subtype = MmTypes::FourCCGuid(bitmap.biCompression);
        // The FourCC subtype holds for compressed formats only; uncompressed ones are told apart
        // by depth. Another depth, such as 8 bits, fails, and OutputTypes leaves the format out.
        if (IsUncompressed(bitmap)) {
            switch (bitmap.biBitCount) {
            case 32: subtype = MEDIASUBTYPE_RGB32; break;
            case 24: subtype = MEDIASUBTYPE_RGB24; break;
            case 16: subtype = MEDIASUBTYPE_RGB555; break;
            default: return E_INVALIDARG;
            }
        }
        // biHeight is passed with its sign, so a top-down native format stays top-down.
        return Detail::MakePictureType(subtype, width, bitmap.biHeight, m_frameTime, type);
    }

    CodecHandle m_codec;
    std::vector<std::uint8_t> m_input; // the input's bitmap header with what follows it
    BITMAPINFOHEADER m_output{};
    REFERENCE_TIME m_frameTime = 0;
    Detail::RateLimitedWarning m_warnings;
};

} // namespace

namespace Detail {
// Gives null when memory runs out; the constructor leaves hr as it was.
CUnknown* CreateAviDecompressor(LPUNKNOWN outer, HRESULT* hr) { return new (std::nothrow) AviDecompressor(outer, hr); }
} // namespace Detail

} // namespace DShow
