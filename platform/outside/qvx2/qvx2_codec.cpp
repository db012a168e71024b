// The qvx2 screen codec as a driver function, the module's only export.

#include "platform/outside/qvx2/qvx2_frames.h"

#include <cstring>
#include <cwchar>
#include <new>

namespace {

// DriverProc answers the messages of a Video for Windows driver. DRV_OPEN creates an Instance and
// returns its address as the driver id; later messages cast the id back, and DRV_CLOSE deletes the
// object, after which the id must not be used. Each instance has its own Encoder and Decoder, so
// open handles share no stream state and the two directions do not disturb each other. The query
// functions also guard the begin and frame messages, and Compress and Decompress begin a stream
// themselves if none has begun for the picture at hand.
struct Instance {
    DWORD mode = 0;
    Qvx2::Encoder encoder;
    Qvx2::Decoder decoder;
};

const BITMAPINFOHEADER* Format(LPARAM value) { return reinterpret_cast<const BITMAPINFOHEADER*>(value); }

LRESULT GetInfo(ICINFO* info, LPARAM size)
{
    if (!info || size <= 0)
        return 0;
    ICINFO filled{};
    filled.dwSize = sizeof filled;
    filled.fccType = ICTYPE_VIDEO;
    filled.fccHandler = Qvx2::kHandler;
    // The two FASTTEMPORAL flags tell the caller that the codec keeps the previous frame itself,
    // which is why Compress does not read the previous-frame fields of ICCOMPRESS.
    filled.dwFlags = VIDCF_TEMPORAL | VIDCF_FASTTEMPORALC | VIDCF_FASTTEMPORALD;
    filled.dwVersion = 1;
    filled.dwVersionICM = ICVERSION;
    std::wcscpy(filled.szName, L"qvx2");
    std::wcscpy(filled.szDescription, L"Vorlane Screen Capture Codec");
    // A smaller buffer gets only the front of the structure: a size of 24 copies 24 bytes and
    // returns 24, while dwSize still names the full size. A larger buffer keeps its tail
    // untouched.
    const std::size_t copied = std::min<std::size_t>(static_cast<std::size_t>(size), sizeof filled);
    std::memcpy(info, &filled, copied);
    return static_cast<LRESULT>(copied);
}

LRESULT CompressQuery(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out)
{
    if (!Qvx2::IsInputFormat(in))
        return ICERR_BADFORMAT;
    // A null output asks only whether the input is acceptable; otherwise the output must be the
    // compressed format of the same picture.
    if (out && !(Qvx2::IsCompressedFormat(out) && Qvx2::SamePicture(*in, *out)))
        return ICERR_BADFORMAT;
    return ICERR_OK;
}

LRESULT DecompressQuery(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out)
{
    if (!Qvx2::IsCompressedFormat(in))
        return ICERR_BADFORMAT;
    if (out && !(Qvx2::IsInputFormat(out) && Qvx2::SamePicture(*in, *out)))
        return ICERR_BADFORMAT;
    return ICERR_OK;
}

LRESULT Compress(Instance& instance, const ICCOMPRESS* ic, LPARAM size)
{
    if (!ic || size < static_cast<LPARAM>(sizeof(ICCOMPRESS)) || !ic->lpbiOutput || !ic->lpOutput || !ic->lpInput)
        return ICERR_BADPARAM;
    if (CompressQuery(ic->lpbiInput, nullptr) != ICERR_OK)
        return ICERR_BADFORMAT;
    Qvx2::Encoder& encoder = instance.encoder;
    // Begins on the first frame if no begin message came, and again when the picture differs from
    // the one the encoder was begun with. Input() is consulted only once the encoder has begun.
    if (!encoder.Begun() || !Qvx2::SamePicture(encoder.Input(), *ic->lpbiInput))
        if (const LRESULT begun = encoder.Begin(*ic->lpbiInput); begun != ICERR_OK)
            return begun;
    std::size_t written = 0;
    bool key = false;
    // The caller's flag is a request for a key frame; key reports what the encoder really
    // produced.
    const LRESULT result = encoder.Compress(static_cast<const std::uint8_t*>(ic->lpInput),
                                            ic->dwFlags & ICCOMPRESS_KEYFRAME, static_cast<std::uint8_t*>(ic->lpOutput),
                                            &written, &key);
    if (result != ICERR_OK)
        return result;
    // The caller learns the length of the frame from biSizeImage. The flags are optional and are
    // overwritten, so a delta frame stores 0.
    ic->lpbiOutput->biSizeImage = static_cast<DWORD>(written);
    if (ic->lpdwFlags)
        *ic->lpdwFlags = key ? AVIIF_KEYFRAME : 0;
    return ICERR_OK;
}

LRESULT Decompress(Instance& instance, const ICDECOMPRESS* id, LPARAM size)
{
    if (!id || size < static_cast<LPARAM>(sizeof(ICDECOMPRESS)) || !id->lpbiInput || !id->lpbiOutput ||
        !id->lpOutput)
        return ICERR_BADPARAM;
    // Unlike in Compress, the output format is checked on each frame too, since it describes the
    // buffer about to be written.
    if (DecompressQuery(id->lpbiInput, id->lpbiOutput) != ICERR_OK)
        return ICERR_BADFORMAT;
    Qvx2::Decoder& decoder = instance.decoder;
    if (!decoder.Begun() || !Qvx2::SamePicture(decoder.Compressed(), *id->lpbiInput))
        if (const LRESULT begun = decoder.Begin(*id->lpbiInput); begun != ICERR_OK)
            return begun;
    // biSizeImage of the input header is taken as the number of compressed bytes, so the caller
    // has to set it for each frame.
    return decoder.Decompress(static_cast<const std::uint8_t*>(id->lpInput), id->lpbiInput->biSizeImage,
                              static_cast<std::uint8_t*>(id->lpOutput));
}

// Returns the new instance's address, or 0 for a refusal. A null open is accepted and skips the
// type and mode checks.
LRESULT Open(ICOPEN* open)
{
    // The type is lowered first, so "VIDC" is accepted as well as "vidc".
    if (open && Vfw::LowerFourCC(open->fccType) != ICTYPE_VIDEO)
        return 0;
    if (open && (open->dwFlags & ICMODE_DRAW)) {
        open->dwError = ICERR_UNSUPPORTED;
        return 0;
    }
    // The nothrow form yields null when memory runs out, which can then be reported as
    // ICERR_MEMORY.
    auto* instance = new (std::nothrow) Instance;
    if (!instance) {
        if (open)
            open->dwError = ICERR_MEMORY;
        return 0;
    }
    instance->mode = open ? open->dwFlags : 0;
    if (open)
        open->dwError = ICERR_OK;
    return reinterpret_cast<LRESULT>(instance);
}

} // namespace

extern "C" __attribute__((visibility("default"))) LRESULT DriverProc(DWORD_PTR dwDriverId, HDRVR, UINT msg,
                                                                      LPARAM lParam1, LPARAM lParam2)
{
    // These messages can come without an instance, so they are answered before the driver id is
    // looked at.
    switch (msg) {
    case DRV_LOAD:
    case DRV_FREE:
    case DRV_ENABLE:
    case DRV_DISABLE:
        return DRV_OK;
    case DRV_OPEN:
        return Open(reinterpret_cast<ICOPEN*>(lParam2));
    case DRV_QUERYCONFIGURE:
        return 0;
    default:
        break;
    }
    auto* instance = reinterpret_cast<Instance*>(dwDriverId);
    if (!instance)
        return ICERR_BADHANDLE;
    switch (msg) {
    case DRV_CLOSE:
        delete instance;
        return DRV_OK;
    case ICM_GETINFO:
        return GetInfo(reinterpret_cast<ICINFO*>(lParam1), lParam2);
    case ICM_COMPRESS_QUERY:
        return CompressQuery(Format(lParam1), Format(lParam2));
    case ICM_COMPRESS_GET_FORMAT:
        // A null output asks how many bytes the format needs.
        if (!lParam2)
            return sizeof(BITMAPINFOHEADER);
        if (!Qvx2::IsInputFormat(Format(lParam1)))
            return ICERR_BADFORMAT;
        *reinterpret_cast<BITMAPINFOHEADER*>(lParam2) = Qvx2::CompressedFormat(*Format(lParam1));
        return ICERR_OK;
    // Gives the caller the largest size a frame can take, for allocating its output buffer; an
    // unsupported format gives 0.
    case ICM_COMPRESS_GET_SIZE:
        if (!Qvx2::IsInputFormat(Format(lParam1)))
            return 0;
        return static_cast<LRESULT>(Qvx2::MaxFrameSize(*Format(lParam1)));
    case ICM_COMPRESS_BEGIN:
        if (CompressQuery(Format(lParam1), Format(lParam2)) != ICERR_OK)
            return ICERR_BADFORMAT;
        return instance->encoder.Begin(*Format(lParam1));
    case ICM_COMPRESS:
        return Compress(*instance, reinterpret_cast<const ICCOMPRESS*>(lParam1), lParam2);
    case ICM_COMPRESS_END:
        instance->encoder.End();
        return ICERR_OK;
    case ICM_DECOMPRESS_QUERY:
        return DecompressQuery(Format(lParam1), Format(lParam2));
    case ICM_DECOMPRESS_GET_FORMAT:
        if (!lParam2)
            return sizeof(BITMAPINFOHEADER);
        if (!Qvx2::IsCompressedFormat(Format(lParam1)))
            return ICERR_BADFORMAT;
        *reinterpret_cast<BITMAPINFOHEADER*>(lParam2) = Qvx2::DecompressedFormat(*Format(lParam1));
        return ICERR_OK;
    case ICM_DECOMPRESS_BEGIN:
        if (DecompressQuery(Format(lParam1), Format(lParam2)) != ICERR_OK)
            return ICERR_BADFORMAT;
        return instance->decoder.Begin(*Format(lParam1));
    case ICM_DECOMPRESS:
        return Decompress(*instance, reinterpret_cast<const ICDECOMPRESS*>(lParam1), lParam2);
    case ICM_DECOMPRESS_END:
        instance->decoder.End();
        return ICERR_OK;
    default:
        return ICERR_UNSUPPORTED;
    }
}
