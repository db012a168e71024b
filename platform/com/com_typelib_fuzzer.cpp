// libFuzzer target for type library descriptions: any bytes are parsed
// without a crash, and a description that parses has every method in a slot
// of its interface's table.

#include "platform/com/typelib_description.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size)
{
    Com::TypeLib::Library library;
    std::string error;
    if (!Com::TypeLib::Parse(std::string_view(reinterpret_cast<const char*>(data), size), library, error))
        return 0;
    for (const auto& type : library.types) {
        if (type.kind != TKIND_INTERFACE)
            continue;
        for (const auto& function : type.functions)
            if (function.slot < 3 || function.slot >= type.slots)
                std::abort();
    }
    return 0;
}
