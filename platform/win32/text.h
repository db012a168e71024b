#pragma once
// Text conversions: the code-page functions (the "ANSI code page" is UTF-8
// here) and explicit UTF-8 / UTF-16 helpers for every boundary that leaves
// the process. Wide text is wchar_t holding UTF-32 code points.

#include "platform/win32/cstring.h"
#include "platform/win32/types.h"

#include <cstddef>
#include <string>
#include <string_view>

#define CP_ACP 0u
#define CP_OEMCP 1u
#define CP_THREAD_ACP 3u
#define CP_UTF8 65001u

#define MB_PRECOMPOSED 0x00000001u
#define MB_ERR_INVALID_CHARS 0x00000008u
#define WC_ERR_INVALID_CHARS 0x00000080u



// Both follow the Windows buffer rules: a source length of -1 means
// NUL-terminated and the NUL is counted; a destination size of 0 returns the
// size needed; a destination too small returns 0 with ERROR_INSUFFICIENT_BUFFER.
// Invalid input becomes U+FFFD unless the *_ERR_INVALID_CHARS flag is given,
// which fails with ERROR_NO_UNICODE_TRANSLATION instead. CP_ACP, CP_OEMCP,
// CP_THREAD_ACP and CP_UTF8 are all UTF-8.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByteStr, int cbMultiByte,
                        LPWSTR wideCharStr, int cchWideChar);
// For CP_UTF8 defaultChar and usedDefaultChar must be null, as on Windows. For
// the other code pages a wide character that has no UTF-8 form (a surrogate or
// a value past U+10FFFF) takes defaultChar when given and sets *usedDefaultChar.
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wideCharStr, int cchWideChar,
                        LPSTR multiByteStr, int cbMultiByte, LPCSTR defaultChar, LPBOOL usedDefaultChar);

namespace Win32 {

// Each encoder takes a CString, a std::wstring, a wstring_view or a
// NUL-terminated pointer (null = empty).

// UTF-8. Decoding is lenient: each invalid sequence becomes U+FFFD.
std::string ToUtf8(std::wstring_view text);
std::string ToUtf8(const CString& text);
std::string ToUtf8(const std::wstring& text);
std::string ToUtf8(const wchar_t* text);
CString FromUtf8(std::string_view text);
std::wstring WideFromUtf8(std::string_view text);

// UTF-16 in native order and as little-endian bytes. Code points past U+FFFF
// become surrogate pairs; unpaired surrogates decode to U+FFFD, and an odd
// trailing byte of a byte buffer decodes to U+FFFD.
std::u16string ToUtf16(std::wstring_view text);
std::u16string ToUtf16(const CString& text);
std::u16string ToUtf16(const std::wstring& text);
std::u16string ToUtf16(const wchar_t* text);
CString FromUtf16(const char16_t* text, std::size_t units);
CString FromUtf16(std::u16string_view text);
std::string ToUtf16LeBytes(std::wstring_view text);
std::string ToUtf16LeBytes(const CString& text);
std::string ToUtf16LeBytes(const std::wstring& text);
std::string ToUtf16LeBytes(const wchar_t* text);
CString FromUtf16LeBytes(const void* bytes, std::size_t byteCount);
// The number of UTF-16 units the text takes (characters past U+FFFF count 2).
std::size_t Utf16Length(std::wstring_view text);
std::size_t Utf16Length(const CString& text);
std::size_t Utf16Length(const std::wstring& text);
std::size_t Utf16Length(const wchar_t* text);

} // namespace Win32
