// Arbitrary bytes as a settings file, read for every section and key the
// filter blocker asks for.
#include "platform/win32/private_profile.h"

#include "platform/win32/text.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string path = [] {
        char name[] = "/tmp/private_profile_fuzz_XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd >= 0)
            ::close(fd);
        return std::string(name);
    }();
    static const std::wstring file = Win32::WideFromUtf8(path);
    if (FILE* out = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, out);
        std::fclose(out);
    }
    wchar_t buffer[260];
    for (const wchar_t* section : {L"Blacklist", L"Whitelist1", L"Whitelist2"}) {
        for (int i = 0; i < 8; ++i) {
            const std::wstring key = L"Filter_" + std::to_wstring(i);
            if (GetPrivateProfileStringW(section, key.c_str(), L"", buffer, 260, file.c_str()) == 0)
                break;
        }
    }
    GetPrivateProfileIntW(L"Flags", L"WhichMethod", 0, file.c_str());
    GetPrivateProfileIntW(L"Flags", L"WriteLog", 0, file.c_str());
    return 0;
}
