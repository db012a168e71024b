// libFuzzer target: the rich edit's RTF reader on any bytes.
#include "platform/ui/controls/rtf_reader.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto document = Ui::Controls::ReadRtf(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const auto& link : document.links)
        if (link.begin > link.end || link.end > document.text.size())
            __builtin_trap();
    return 0;
}
