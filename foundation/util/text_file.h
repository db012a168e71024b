#pragma once
// Reading whole text files with their byte-order mark.

#include "platform/win32/cstring.h"
#include "platform/win32/types.h"

namespace QVXUtl {

enum TextFileEncoding {
    TextEncodingNone = 0,      // no byte-order mark
    TextEncodingUtf8 = 1,      // EF BB BF
    TextEncodingUtf16Le = 2,   // FF FE
    TextEncodingUtf16Be = 3,   // FE FF
};

// Reads the first bytes of an open file (CreateFileW) and leaves its position
// just after the mark, or at the start when there is none.
int DetectTextFileEncoding(HANDLE file);

// Reads the whole file into text: after a UTF-8 mark, or with treatAsUtf8,
// as UTF-8, else in the system's ANSI code page; up to the first zero byte,
// with "\r\n" read as "\n" (text mode). UTF-16 files, files of 2 GiB or
// more and files that cannot be read give false with text unchanged.
bool ReadTextFile(const CString& path, CString& text, bool treatAsUtf8);

} // namespace QVXUtl
