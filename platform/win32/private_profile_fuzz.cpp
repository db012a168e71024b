// Arbitrary bytes as a settings file, read for every section and key the
// filter blocker asks for.
#include "platform/win32/private_profile.h"

#include "platform/win32/text.h"
#include "testing/fuzz_input_file.h"

#include <cstddef>
#include <cstdint>

// Runs the string and integer readers over the same input file and checks none of their results,
// so the target looks for crashes and hangs, not wrong values.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::wstring file =
        Win32::WideFromUtf8(Vorlane::Testing::FuzzInputFile("FilterManager.ini", data, size).string());
    wchar_t buffer[260];
    // A section is left at the first key that yields 0 characters, whether absent or empty.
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
