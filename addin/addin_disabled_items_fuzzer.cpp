// The resiliency values' name match over random data and value types,
// checked against a plain search of the data read at both byte parities.

#include "addin/addin_setup.h"

#include <cstdint>
#include <cstdlib>
#include <cwctype>
#include <string>

namespace {

// The reference matcher: both sides are lower-cased and the data is read as little-endian 16-bit
// units from offset 0, then from 1.
bool PlainSearch(const std::basic_string<BYTE>& data, const std::wstring& name)
{
    std::u32string lowered;
    for (wchar_t c : name)
        lowered.push_back(static_cast<char32_t>(std::towlower(c)));
    for (std::size_t parity = 0; parity < 2; ++parity) {
        std::u32string units;
        // A leftover odd byte is skipped: five bytes give pairs 0-1 and 2-3, then 1-2 and 3-4.
        for (std::size_t at = parity; at + 1 < data.size(); at += 2)
            units.push_back(static_cast<char32_t>(std::towlower(static_cast<wchar_t>(data[at] | (data[at + 1] << 8)))));
        if (units.find(lowered) != std::u32string::npos)
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    // Covers the registry types from REG_NONE (0) to REG_QWORD (11).
    const DWORD type = data[0] % 12;
    const auto* bytes = reinterpret_cast<const BYTE*>(data + 1);
    const std::size_t count = size - 1;
    // Both matchers get the same converted bytes, so a mismatch lies in the matching.
    const std::basic_string<BYTE> compared = Addin::DisabledItemBytes(type, bytes, count);
    bool expected = false;
    for (const wchar_t* name : Addin::kModuleFileNames) {
        const bool found = Addin::DataNamesFile(compared.data(), compared.size(), name);
        if (found != PlainSearch(compared, name))
            std::abort();
        expected = expected || found;
    }
    // The check on the raw bytes must equal the OR over all module names.
    if (Addin::DisabledItemNamesModule(type, bytes, count) != expected)
        std::abort();
    return 0;
}
