/*
 * Allocates, copies, replaces and frees length-prefixed wide strings, and backs the class that
 * owns one. New strings come from Allocate, which puts prefix, text and terminator in one
 * task-allocator block and hands out the address just past the prefix. PrefixOf steps back from
 * that address, both to read the length and to find the pointer to free. Where a copy replaces a
 * string, the copy is made before the old block is freed.
 */
#include "platform/com/bstr.h"

#include "platform/com/memory.h"

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <limits>
#include <memory>
#include <utility>

namespace {

constexpr std::size_t kPrefix = sizeof(std::uint32_t);

std::uint32_t* PrefixOf(BSTR text) { return reinterpret_cast<std::uint32_t*>(text) - 1; }

// A block of bytes bytes of text; the tail up to and including the NUL unit is zero.
BSTR Allocate(const void* data, std::size_t bytes)
{
    // The byte count has to fit the 32-bit prefix; two units are kept back for rounding and the
    // terminator.
    if (bytes > std::numeric_limits<std::uint32_t>::max() - 2 * sizeof(OLECHAR))
        return nullptr;
    // With 4-byte units, 5 bytes give 1 + 1 + 1 = 3 units: 12 bytes, the last 7 zeroed below.
    const std::size_t units = bytes / sizeof(OLECHAR) + 1 + (bytes % sizeof(OLECHAR) ? 1 : 0);
    auto* block = static_cast<char*>(CoTaskMemAlloc(kPrefix + units * sizeof(OLECHAR)));
    if (!block)
        return nullptr;
    const auto length = static_cast<std::uint32_t>(bytes);
    std::memcpy(block, &length, kPrefix);
    char* text = block + kPrefix;
    if (data)
        std::memcpy(text, data, bytes);
    std::memset(text + (data ? bytes : 0), 0, units * sizeof(OLECHAR) - (data ? bytes : 0));
    return reinterpret_cast<BSTR>(text);
}

bool UnitsFit(UINT length) { return length <= std::numeric_limits<std::uint32_t>::max() / sizeof(OLECHAR) - 2; }

} // namespace

BSTR SysAllocString(const OLECHAR* text)
{
    if (!text)
        return nullptr;
    return Allocate(text, std::wcslen(text) * sizeof(OLECHAR));
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT length)
{
    if (!UnitsFit(length))
        return nullptr;
    return Allocate(text, std::size_t{length} * sizeof(OLECHAR));
}

BSTR SysAllocStringByteLen(LPCSTR data, UINT bytes) { return Allocate(data, bytes); }

INT SysReAllocString(BSTR* target, const OLECHAR* text)
{
    if (!target)
        return FALSE;
    // A null text gives a non-null string of length 0 here, while SysAllocString returns null for
    // it.
    return SysReAllocStringLen(target, text, text ? static_cast<UINT>(std::wcslen(text)) : 0);
}

INT SysReAllocStringLen(BSTR* target, const OLECHAR* text, UINT length)
{
    if (!target || !UnitsFit(length))
        return FALSE;
    BSTR fresh = Allocate(text, std::size_t{length} * sizeof(OLECHAR)); // text may lie inside *target
    if (!fresh)
        return FALSE;
    SysFreeString(*target);
    *target = fresh;
    return TRUE;
}

void SysFreeString(BSTR text)
{
    if (text)
        CoTaskMemFree(PrefixOf(text));
}

UINT SysStringLen(BSTR text) { return text ? *PrefixOf(text) / sizeof(OLECHAR) : 0; }

UINT SysStringByteLen(BSTR text) { return text ? *PrefixOf(text) : 0; }

CComBSTR& CComBSTR::operator=(const CComBSTR& other)
{
    if (this != std::addressof(other)) {
        BSTR copy = other.Copy();
        SysFreeString(m_str);
        m_str = copy;
    }
    return *this;
}

CComBSTR& CComBSTR::operator=(CComBSTR&& other) noexcept
{
    // Plain &other would call the overloaded operator&, which empties other before it can be moved
    // from.
    if (this != std::addressof(other))
        Attach(other.Detach());
    return *this;
}

CComBSTR& CComBSTR::operator=(const OLECHAR* text)
{
    // Assigning the holder's own pointer changes nothing; copying it would cut the text at its
    // first embedded zero.
    if (text != m_str) {
        BSTR copy = SysAllocString(text);
        SysFreeString(m_str);
        m_str = copy;
    }
    return *this;
}

BSTR* CComBSTR::operator&() noexcept
{
    Empty();
    return &m_str;
}

HRESULT CComBSTR::CopyTo(BSTR* out) const
{
    if (!out)
        return E_POINTER;
    *out = Copy();
    // A null copy means failure only when there was text to copy.
    return (*out || !m_str) ? S_OK : E_OUTOFMEMORY;
}

void CComBSTR::Attach(BSTR text) noexcept
{
    // Attaching the pointer already held must not free it.
    if (text != m_str)
        SysFreeString(std::exchange(m_str, text));
}

BSTR CComBSTR::Detach() noexcept { return std::exchange(m_str, nullptr); }

void CComBSTR::Empty() noexcept { SysFreeString(std::exchange(m_str, nullptr)); }

HRESULT CComBSTR::Append(std::wstring_view text)
{
    // Joining in a separate buffer keeps embedded zeros and lets text be a view of this very
    // string, which lives until Attach frees it.
    std::wstring joined(View());
    joined += text;
    BSTR fresh = SysAllocStringLen(joined.data(), static_cast<UINT>(joined.size()));
    if (!fresh)
        return E_OUTOFMEMORY;
    Attach(fresh);
    return S_OK;
}
