/*
 * Text and line feed are joined in one buffer before writing, so a line needs one write.
 */
#include "uploader/service/console_text.h"

#include "platform/win32/text.h"

#include <cstdio>
#include <string>

void PrintConsoleLine(const CString& text)
{
    std::string line = Win32::ToUtf8(text);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}
