/*
 * Creates random GUIDs with libuuid and converts GUIDs to and from their braced text. Both parsing
 * entry points share one template and differ only in the error they report for malformed text,
 * while writing works digit by digit into the caller's buffer.
 */
#include "platform/win32/guid.h"

#include <cwchar>
#include <uuid/uuid.h>

namespace {

// Parses into a local first, so the caller's id ends up either complete or null, never partly
// filled. Text must end in a NUL, since its length is measured from it.
template <class Id>
HRESULT IdFromString(LPCOLESTR text, Id* id, HRESULT malformed)
{
    if (!id)
        return E_INVALIDARG;
    if (!text) {
        *id = GUID_NULL;
        return NOERROR;
    }
    GUID parsed{};
    if (!Win32::ParseGuid(std::wstring_view(text), true, parsed)) {
        *id = GUID_NULL;
        return malformed;
    }
    *id = parsed;
    return NOERROR;
}

} // namespace

HRESULT CoCreateGuid(GUID* guid)
{
    if (!guid)
        return E_INVALIDARG;
    // Assembling the fields by shifts gives the same value on any byte order: bytes 00 11 22 33
    // become Data1 0x00112233.
    uuid_t bytes;
    ::uuid_generate_random(bytes);
    // libuuid's bytes are in the order of the text form.
    guid->Data1 = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) | bytes[3];
    guid->Data2 = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
    guid->Data3 = static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
    for (int i = 0; i < 8; ++i)
        guid->Data4[i] = bytes[8 + i];
    return S_OK;
}

int StringFromGUID2(REFGUID guid, LPOLESTR text, int cchMax)
{
    // 32 hex digits, 4 dashes and 2 braces; the NUL needs one more place. A buffer that is too
    // small is left unwritten.
    constexpr int kLength = 38;
    if (!text || cchMax < kLength + 1)
        return 0;
    static constexpr wchar_t kHex[] = L"0123456789ABCDEF";
    wchar_t* p = text;
    // Writes the highest digit first and keeps leading zeros: 0x4455 with 4 digits uses shifts 12,
    // 8, 4 and 0 and gives 4455.
    auto put = [&](std::uint32_t value, int digits) {
        for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
            *p++ = kHex[(value >> shift) & 0xF];
    };
    *p++ = L'{';
    put(guid.Data1, 8);
    *p++ = L'-';
    put(guid.Data2, 4);
    *p++ = L'-';
    put(guid.Data3, 4);
    *p++ = L'-';
    put(guid.Data4[0], 2);
    put(guid.Data4[1], 2);
    *p++ = L'-';
    for (int i = 2; i < 8; ++i)
        put(guid.Data4[i], 2);
    *p++ = L'}';
    *p = L'\0';
    return kLength + 1;
}

HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID clsid) { return IdFromString(text, clsid, CO_E_CLASSSTRING); }

HRESULT IIDFromString(LPCOLESTR text, LPIID iid) { return IdFromString(text, iid, CO_E_IIDSTRING); }
