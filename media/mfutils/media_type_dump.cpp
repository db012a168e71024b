// The media-type dump.

#include "media/mfutils/media_type_dump.h"

#include "platform/com/memory.h"
#include "platform/mf/mfapi.h"
#include "platform/mmtypes/identifiers.h"
#include "platform/mmtypes/mf_guids.h"
#include "platform/win32/cstring.h"
#include "platform/win32/debug_output.h"

#include <log4cxx/logger.h>

#include <cstdarg>
#include <cstring>

namespace Vorlane::MFUtils {
namespace {

log4cxx::LoggerPtr MediaTypeDumpLog()
{
    // The logger is looked up on the first call and kept for the life of the process; C++ makes
    // that first initialisation thread-safe.
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("Vorlane.MFUtils.DumpMediaType");
    return logger;
}

constexpr int kMessageBuffer = 260; // characters, with the terminating NUL

// Formats the whole text first and measures it afterwards, so a long message is dropped as a unit
// and never cut short. The limit counts the terminating NUL: 259 characters are written, 260 are
// left out and only their number goes to the log.
void DebugMessage(const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    CString text;
    text.FormatV(format, args);
    va_end(args);
    if (text.GetLength() >= kMessageBuffer) {
        LOG4CXX_DEBUG(MediaTypeDumpLog(), "DebugMessage(): a message of " << text.GetLength() << " characters is left out");
        return;
    }
    OutputDebugStringW(text);
}

// The SDK identifier, or the registry form in braces.
CString NameOf(REFGUID guid)
{
    // Identifiers found in the name table win; any other GUID falls through to its registry form.
    if (const wchar_t* name = MmTypes::MediaFoundationNameOf(guid))
        return name;
    LPOLESTR text = nullptr;
    if (FAILED(StringFromCLSID(guid, &text)) || !text)
        return L"{?}";
    CString name = text;
    // StringFromCLSID allocates the string for its caller to free. The CString already holds its
    // own copy here, so freeing does not affect the returned name.
    CoTaskMemFree(text);
    return name;
}

// Keys whose 64-bit value packs two 32-bit numbers, the first in the high half. A frame size of
// 1280 x 720 printed as one integer would be unreadable.
bool IsRatioKey(REFGUID key)
{
    for (const GUID* ratio : {&MF_MT_FRAME_SIZE, &MF_MT_FRAME_RATE, &MF_MT_FRAME_RATE_RANGE_MAX,
                              &MF_MT_FRAME_RATE_RANGE_MIN, &MF_MT_PIXEL_ASPECT_RATIO})
        if (IsEqualGUID(key, *ratio))
            return true;
    return false;
}

// Keys whose blob holds an MFVideoArea. CheckValue and DumpValue both ask here, so a key added to
// this list gets the length check and the area format together.
bool IsAreaKey(REFGUID key)
{
    return IsEqualGUID(key, MF_MT_GEOMETRIC_APERTURE) || IsEqualGUID(key, MF_MT_MINIMUM_DISPLAY_APERTURE) ||
           IsEqualGUID(key, MF_MT_PAN_SCAN_APERTURE);
}

// The fraction counts 65536ths and is added to a signed whole part: value 2 with fract 0x8000
// gives 2.5, value -3 with fract 0x4000 gives -2.75.
double FixedPoint(const MFOffset& offset) { return offset.value + offset.fract / 65536.0; }

// A value that cannot be shown: an area shorter than its structure.
HRESULT CheckValue(REFGUID key, const PROPVARIANT& value)
{
    // Has to run before DumpValue, which copies a full MFVideoArea without looking at the length.
    // An area key of another variant type passes, because DumpValue then prints it by its type.
    if (IsAreaKey(key) && value.vt == (VT_VECTOR | VT_UI1) &&
        (value.caub.cElems < sizeof(MFVideoArea) || !value.caub.pElems))
        return MF_E_BUFFERTOOSMALL;
    return S_OK;
}

void DumpValue(REFGUID key, const PROPVARIANT& value)
{
    // Key and variant type must both match. A frame size stored as VT_UI4 goes to the switch below
    // and prints as a plain number.
    if (IsRatioKey(key) && value.vt == VT_UI8) {
        UINT32 high = 0, low = 0;
        Unpack2UINT32AsUINT64(value.uhVal.QuadPart, &high, &low);
        DebugMessage(L"%d x %d", static_cast<int>(high), static_cast<int>(low));
        return;
    }
    if (IsAreaKey(key) && value.vt == (VT_VECTOR | VT_UI1)) {
        MFVideoArea area{};
        // Copied out because a byte blob promises no alignment for the structure; bytes after the
        // structure are ignored.
        std::memcpy(&area, value.caub.pElems, sizeof area);
        DebugMessage(L"(%f,%f) (%d,%d)", FixedPoint(area.OffsetX), FixedPoint(area.OffsetY),
                     static_cast<int>(area.Area.cx), static_cast<int>(area.Area.cy));
        return;
    }
    switch (value.vt) {
    case VT_UI4:
        DebugMessage(L"%d", static_cast<int>(value.ulVal));
        break;
    case VT_UI8:
        DebugMessage(L"%I64d", static_cast<LONGLONG>(value.uhVal.QuadPart));
        break;
    case VT_R8:
        DebugMessage(L"%f", value.dblVal);
        break;
    case VT_CLSID:
        // The temporary CString lives until the end of the full expression, so its pointer stays
        // valid throughout the call.
        DebugMessage(L"%s", NameOf(value.puuid ? *value.puuid : GUID_NULL).GetString());
        break;
    case VT_LPWSTR:
        DebugMessage(L"%s", value.pwszVal ? value.pwszVal : L"");
        break;
    case VT_VECTOR | VT_UI1:
        DebugMessage(L"<<byte array>>");
        break;
    case VT_UNKNOWN:
        DebugMessage(L"IUnknown");
        break;
    default:
        DebugMessage(L"Unexpected attribute type (vt = %d)", static_cast<int>(value.vt));
        break;
    }
}

// Reads, checks and then writes one attribute. The PROPVARIANT owns what GetItemByIndex put in it,
// so every path runs through PropVariantClear.
HRESULT DumpAttribute(IMFAttributes* attributes, UINT32 index)
{
    GUID key = GUID_NULL;
    PROPVARIANT value;
    PropVariantInit(&value);
    HRESULT hr = attributes->GetItemByIndex(index, &key, &value);
    if (SUCCEEDED(hr))
        hr = CheckValue(key, value); // nothing of the line is written then
    if (SUCCEEDED(hr)) {
        // Name, value and line end are separate messages, so a value too long for DebugMessage
        // drops out alone and the line keeps its name and end.
        DebugMessage(L"\t%s\t", NameOf(key).GetString());
        DumpValue(key, value);
        DebugMessage(L"\n");
    }
    PropVariantClear(&value);
    return hr;
}

} // namespace

HRESULT DumpMediaType(IMFAttributes* attributes)
{
    if (!attributes)
        return E_POINTER;
    UINT32 count = 0;
    HRESULT hr = attributes->GetCount(&count);
    if (FAILED(hr))
        return hr;
    if (count == 0) {
        DebugMessage(L"Empty\n");
        return S_OK;
    }
    // Lines written before a failure stay in the output; the failing attribute and those after it
    // do not appear.
    for (UINT32 i = 0; i < count; ++i) {
        hr = DumpAttribute(attributes, i);
        if (FAILED(hr)) {
            LOG4CXX_DEBUG(MediaTypeDumpLog(), "DumpMediaType(): attribute " << i << " ends the dump, 0x" << std::hex << hr);
            return hr;
        }
    }
    return S_OK;
}

} // namespace Vorlane::MFUtils
