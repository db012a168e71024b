#pragma once
// Message formatting: FormatMessage with its insert syntax, the framework's
// AfxFormatString* helpers, and the local heap that FormatMessage allocates from.

#include "platform/win32/cstring.h"
#include "platform/win32/types.h"

#include <cstdarg>


#define LMEM_FIXED 0x0000u
#define LMEM_ZEROINIT 0x0040u
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)

// malloc/free underneath; LocalFree returns nullptr on success.
HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
HLOCAL LocalFree(HLOCAL memory);

#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0x000000FFu
#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100u
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200u
#define FORMAT_MESSAGE_FROM_STRING 0x00000400u
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800u
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000u
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x00002000u


// Formats a message from a string (FORMAT_MESSAGE_FROM_STRING, source is the
// text) or from the system's error texts (FORMAT_MESSAGE_FROM_SYSTEM,
// messageId is the error code, an HRESULT or a Windows error; codes without
// a text give "Unknown error ..."). A module's message table is not
// supported (FORMAT_MESSAGE_FROM_HMODULE alone fails with
// ERROR_RESOURCE_TYPE_NOT_FOUND). System texts end in CR LF unless a line
// width is given in FORMAT_MESSAGE_MAX_WIDTH_MASK; any width makes regular
// line breaks of the text into spaces (no wrapping). languageId is ignored.
// Inserts: "%1".."%99", optionally with a
// printf directive "%1!d!" (default "!s!"); "%%", "%n" (CR LF), "%r", "%t",
// "%0" (end, no trailing line break), "%.", "%!", "% ".
// args is a va_list* of pointer-sized values, or with
// FORMAT_MESSAGE_ARGUMENT_ARRAY a DWORD_PTR array cast to va_list*.
// With FORMAT_MESSAGE_ALLOCATE_BUFFER, buffer is really an LPWSTR* that
// receives a LocalAlloc'ed text of at least size units.
// Returns the units stored without the NUL, or 0 with GetLastError set.
DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPWSTR buffer,
                     DWORD size, va_list* args);
inline DWORD FormatMessage(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPWSTR buffer,
                           DWORD size, va_list* args)
{
    return FormatMessageW(flags, source, messageId, languageId, buffer, size, args);
}

// Replaces %1..%9 and %A..%Z (inserts 10..35) in format with the inserts;
// an insert that is missing or null gives "?".
void AfxFormatStrings(CString& out, LPCTSTR format, LPCTSTR const* inserts, int count);
// As above with the format loaded from the string table (empty when absent).
void AfxFormatStrings(CString& out, UINT formatId, LPCTSTR const* inserts, int count);
void AfxFormatString1(CString& out, UINT formatId, LPCTSTR insert1);
void AfxFormatString2(CString& out, UINT formatId, LPCTSTR insert1, LPCTSTR insert2);
