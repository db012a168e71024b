// libFuzzer target for the registry's hive files: any bytes through the
// strict reader; a tree it accepts is written again and must read back to the
// same text.

#include "platform/win32/registry_store.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace Win32::Registry;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Tree tree;
    std::string error;
    if (!ParseHive(text, tree, error)) {
        if (error.empty())
            std::abort(); // a refusal names its line
        return 0;
    }
    const std::string written = FormatHive(tree, "HKEY_CURRENT_USER");
    Tree again;
    if (!ParseHive(written, again, error) || FormatHive(again, "HKEY_CURRENT_USER") != written)
        std::abort();
    return 0;
}
