#pragma once
// CString: a counted string over std::basic_string with the framework's members.
// CString (CStringW) holds wide text (wchar_t, UTF-32 here); CStringA holds
// narrow text, which is UTF-8. Conversions between the two are UTF-8 based.

#include "platform/win32/types.h"

#include <concepts>
#include <cstdarg>
#include <cstddef>
#include <string>
#include <type_traits>

template <typename CharT>
class CStringT;

using CString = CStringT<wchar_t>;
using CStringW = CString;
using CStringA = CStringT<char>;

namespace Win32::detail {
// Arguments of Format/AppendFormat go through C varargs; strings pass as pointers.
template <typename T>
inline T VarArg(T value) { return value; }
template <typename C>
inline const C* VarArg(const CStringT<C>& s) { return s.GetString(); }
template <typename C>
inline const C* VarArg(const std::basic_string<C>& s) { return s.c_str(); }
} // namespace Win32::detail

template <typename CharT>
class CStringT {
    static_assert(std::is_same_v<CharT, wchar_t> || std::is_same_v<CharT, char>);

public:
    using XCHAR = CharT;
    using PXSTR = CharT*;
    using PCXSTR = const CharT*;
    // The other width: char for CString, wchar_t for CStringA.
    using YCHAR = std::conditional_t<std::is_same_v<CharT, wchar_t>, char, wchar_t>;
    using PCYSTR = const YCHAR*;

    CStringT() = default;
    CStringT(const CStringT&) = default;
    CStringT(CStringT&&) noexcept = default;
    CStringT(PCXSTR text);                     // nullptr gives an empty string
    CStringT(PCYSTR text);                     // converted (UTF-8 <-> wide)
    CStringT(PCXSTR text, int length);         // exactly length units, NULs included
    CStringT(PCYSTR text, int length);         // first length units of the other width, converted
    explicit CStringT(CharT ch, int repeat = 1);
    CStringT(const std::basic_string<CharT>& text);
    CStringT(const CStringT<YCHAR>& other);    // converted
    ~CStringT() = default;

    CStringT& operator=(const CStringT&) = default;
    CStringT& operator=(CStringT&&) noexcept = default;
    CStringT& operator=(PCXSTR text);
    CStringT& operator=(PCYSTR text);
    CStringT& operator=(CharT ch);
    CStringT& operator=(const std::basic_string<CharT>& text);
    CStringT& operator=(const CStringT<YCHAR>& other);

    CStringT& operator+=(const CStringT& text);
    CStringT& operator+=(PCXSTR text);
    CStringT& operator+=(PCYSTR text);
    CStringT& operator+=(CharT ch);

    // Length and access.
    int GetLength() const;
    bool IsEmpty() const;
    void Empty();
    PCXSTR GetString() const;
    operator PCXSTR() const { return GetString(); }
    CharT GetAt(int index) const;              // 0 when out of range
    void SetAt(int index, CharT ch);           // ignored when out of range
    template <std::integral I>
    CharT operator[](I index) const { return GetAt(static_cast<int>(index)); }

    // Comparison: Compare is ordinal; CompareNoCase folds case over Unicode letters.
    // Both return <0, 0 or >0.
    int Compare(PCXSTR text) const;
    int CompareNoCase(PCXSTR text) const;

    // Substrings, clamped to the string: negative starts and counts count as 0,
    // counts past the end stop at the end.
    CStringT Left(int count) const;
    CStringT Mid(int first) const;
    CStringT Mid(int first, int count) const;
    CStringT Right(int count) const;
    CStringT SpanIncluding(PCXSTR charSet) const;
    CStringT SpanExcluding(PCXSTR charSet) const;
    // The next token after start, skipping leading delimiters; at the end it
    // returns an empty string and sets start to -1.
    CStringT Tokenize(PCXSTR tokens, int& start) const;

    // Searching: the index found, or -1.
    int Find(CharT ch, int start = 0) const;
    int Find(PCXSTR sub, int start = 0) const;
    int ReverseFind(CharT ch) const;
    int FindOneOf(PCXSTR charSet) const;

    // Editing. Replace and Remove return how many were changed; Insert and
    // Delete return the new length.
    int Replace(CharT oldCh, CharT newCh);
    int Replace(PCXSTR oldText, PCXSTR newText);
    int Remove(CharT ch);
    int Insert(int index, CharT ch);
    int Insert(int index, PCXSTR text);
    int Delete(int index, int count = 1);
    CStringT& MakeLower();
    CStringT& MakeUpper();
    CStringT& MakeReverse();

    // Trimming: white space, one character, or any of a set.
    CStringT& Trim();
    CStringT& Trim(CharT ch);
    CStringT& Trim(PCXSTR charSet);
    CStringT& TrimLeft();
    CStringT& TrimLeft(CharT ch);
    CStringT& TrimLeft(PCXSTR charSet);
    CStringT& TrimRight();
    CStringT& TrimRight(CharT ch);
    CStringT& TrimRight(PCXSTR charSet);

    // printf formatting with the Windows rules, always in the "C" locale.
    // In CString "%s"/"%c" take wide text and "%S"/"%C" narrow; in CStringA the
    // other way round. "%hs"/"%ls"/"%ws" name the width explicitly. "%ld" and
    // "%lx" take 32-bit values as on Windows; 64-bit ones need "%I64d" or
    // "%lld". CString and std::basic_string arguments may be passed directly.
    template <typename... Args>
    void Format(PCXSTR format, const Args&... args)
    {
        FormatArgs(format, Win32::detail::VarArg(args)...);
    }
    template <typename... Args>
    void Format(UINT formatId, const Args&... args)
    {
        CStringT format;
        format.LoadString(formatId);
        FormatArgs(format.GetString(), Win32::detail::VarArg(args)...);
    }
    template <typename... Args>
    void AppendFormat(PCXSTR format, const Args&... args)
    {
        AppendFormatArgs(format, Win32::detail::VarArg(args)...);
    }
    void FormatV(PCXSTR format, va_list args);
    void AppendFormatV(PCXSTR format, va_list args);

    // Loads a string from the current resource module's string table, falling
    // back to the main program's. FALSE (string unchanged) when not found.
    BOOL LoadString(UINT id);
    BOOL LoadString(HINSTANCE module, UINT id);

    // Direct buffer access. GetBuffer(minLength) gives room for at least
    // minLength units plus a NUL; ReleaseBuffer(-1) takes the length up to the
    // first NUL, ReleaseBuffer(n) takes n units (clamped to the buffer).
    // Until ReleaseBuffer, GetLength() counts the whole buffer.
    PXSTR GetBuffer();
    PXSTR GetBuffer(int minLength);
    PXSTR GetBufferSetLength(int length);
    void ReleaseBuffer(int newLength = -1);
    void ReleaseBufferSetLength(int newLength);

    // Comparison operators.
    friend bool operator==(const CStringT& a, const CStringT& b) { return a.m_str == b.m_str; }
    friend bool operator==(const CStringT& a, PCXSTR b) { return a.Compare(b) == 0; }
    friend bool operator==(PCXSTR a, const CStringT& b) { return b.Compare(a) == 0; }
    friend bool operator!=(const CStringT& a, const CStringT& b) { return !(a == b); }
    friend bool operator!=(const CStringT& a, PCXSTR b) { return !(a == b); }
    friend bool operator!=(PCXSTR a, const CStringT& b) { return !(b == a); }
    friend bool operator<(const CStringT& a, const CStringT& b) { return a.Compare(b.GetString(), b.GetLength()) < 0; }
    friend bool operator<(const CStringT& a, PCXSTR b) { return a.Compare(b) < 0; }
    friend bool operator<(PCXSTR a, const CStringT& b) { return b.Compare(a) > 0; }
    friend bool operator>(const CStringT& a, const CStringT& b) { return b < a; }
    friend bool operator>(const CStringT& a, PCXSTR b) { return a.Compare(b) > 0; }
    friend bool operator>(PCXSTR a, const CStringT& b) { return b.Compare(a) < 0; }
    friend bool operator<=(const CStringT& a, const CStringT& b) { return !(b < a); }
    friend bool operator<=(const CStringT& a, PCXSTR b) { return a.Compare(b) <= 0; }
    friend bool operator<=(PCXSTR a, const CStringT& b) { return b.Compare(a) >= 0; }
    friend bool operator>=(const CStringT& a, const CStringT& b) { return !(a < b); }
    friend bool operator>=(const CStringT& a, PCXSTR b) { return a.Compare(b) >= 0; }
    friend bool operator>=(PCXSTR a, const CStringT& b) { return b.Compare(a) <= 0; }

    // Concatenation.
    friend CStringT operator+(const CStringT& a, const CStringT& b) { CStringT r(a); r += b; return r; }
    friend CStringT operator+(const CStringT& a, PCXSTR b) { CStringT r(a); r += b; return r; }
    friend CStringT operator+(PCXSTR a, const CStringT& b) { CStringT r(a); r += b; return r; }
    friend CStringT operator+(const CStringT& a, CharT b) { CStringT r(a); r += b; return r; }
    friend CStringT operator+(CharT a, const CStringT& b) { CStringT r(a); r += b; return r; }

private:
    int Compare(PCXSTR text, int length) const;
    void FormatArgs(PCXSTR format, ...);
    void AppendFormatArgs(PCXSTR format, ...);

    std::basic_string<CharT> m_str;
};

extern template class CStringT<wchar_t>;
extern template class CStringT<char>;
