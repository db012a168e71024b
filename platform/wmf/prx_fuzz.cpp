// libFuzzer target: the bytes as UTF-16LE text through the .prx parser.

#include "platform/wmf/profile_data.h"

#include "platform/win32/text.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size % 2 != 0)
        return 0;
    const CString text = Win32::FromUtf16LeBytes(data, size);
    Wmf::ProfileData profile;
    Wmf::ParseProfile(std::wstring_view(text.GetString(), static_cast<std::size_t>(text.GetLength())), profile);
    return 0;
}
