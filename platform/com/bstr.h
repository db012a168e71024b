#pragma once
// BSTR: wchar_t units after a 32-bit byte length, ending in a NUL unit that
// the length does not count. Embedded zeros are kept; a null BSTR is the
// empty text. Allocated from the task allocator (CoTaskMemAlloc).

#include "platform/com/unknown.h"

#include <string>
#include <string_view>

using BSTR = OLECHAR*;
using LPBSTR = BSTR*;

// Null for a null text (SysAllocString) or when memory runs out.
BSTR SysAllocString(const OLECHAR* text);
// length units copied from text, or zeros when text is null.
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
// bytes bytes copied from data (zeros when null); SysStringLen is bytes / sizeof(OLECHAR).
BSTR SysAllocStringByteLen(LPCSTR data, UINT bytes);
// Replace *target with a new copy; FALSE (target untouched) when out of memory.
INT SysReAllocString(BSTR* target, const OLECHAR* text);
INT SysReAllocStringLen(BSTR* target, const OLECHAR* text, UINT length);
void SysFreeString(BSTR text);
UINT SysStringLen(BSTR text);
UINT SysStringByteLen(BSTR text);

// An owned BSTR.
class CComBSTR {
public:
    CComBSTR() noexcept = default;
    CComBSTR(const OLECHAR* text) : m_str(SysAllocString(text)) {}
    CComBSTR(int length, const OLECHAR* text) : m_str(SysAllocStringLen(text, static_cast<UINT>(length))) {}
    explicit CComBSTR(std::wstring_view text)
        : m_str(SysAllocStringLen(text.data(), static_cast<UINT>(text.size())))
    {
    }
    CComBSTR(const CComBSTR& other) : m_str(other.Copy()) {}
    CComBSTR(CComBSTR&& other) noexcept : m_str(other.Detach()) {}
    ~CComBSTR() { SysFreeString(m_str); }

    CComBSTR& operator=(const CComBSTR& other);
    CComBSTR& operator=(CComBSTR&& other) noexcept;
    CComBSTR& operator=(const OLECHAR* text);

    operator BSTR() const noexcept { return m_str; }
    // For out parameters: the text held before is freed first.
    BSTR* operator&() noexcept;
    bool operator!() const noexcept { return m_str == nullptr; }
    bool operator==(const CComBSTR& other) const noexcept { return View() == other.View(); }
    bool operator==(const OLECHAR* text) const noexcept { return View() == std::wstring_view(text ? text : L""); }

    UINT Length() const noexcept { return SysStringLen(m_str); }
    UINT ByteLength() const noexcept { return SysStringByteLen(m_str); }
    std::wstring_view View() const noexcept { return {m_str ? m_str : L"", Length()}; }
    BSTR Copy() const { return m_str ? SysAllocStringByteLen(reinterpret_cast<LPCSTR>(m_str), ByteLength()) : nullptr; }
    HRESULT CopyTo(BSTR* out) const;
    void Attach(BSTR text) noexcept;
    BSTR Detach() noexcept;
    void Empty() noexcept;
    HRESULT Append(std::wstring_view text);

    BSTR m_str = nullptr;
};
