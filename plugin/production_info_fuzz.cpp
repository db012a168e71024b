// libFuzzer target for the reader of the editor's production info.

#include "plugin/production_info.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::wstring text;
    for (size_t i = 0; i + 1 < size; i += 2)
        text.push_back(static_cast<wchar_t>(data[i] | (data[i + 1] << 8)));
    ReadProducedFiles(CString(text.c_str(), static_cast<int>(text.size())));
    return 0;
}
