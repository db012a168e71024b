// libFuzzer target for sealed secrets: any bytes as a blob to open, with and
// without entropy; and the bytes sealed, opened again (the same bytes) and
// opened with one byte of the blob changed (refused).

#include "platform/win32/data_protection.h"
#include "platform/win32/errors.h"
#include "platform/win32/format.h"

#include <cstdlib>
#include <cstring>

namespace {

bool Open(const BYTE* data, std::size_t size, DATA_BLOB* entropy, DATA_BLOB& out)
{
    DATA_BLOB in{static_cast<DWORD>(size), const_cast<BYTE*>(data)};
    out = DATA_BLOB{};
    return CryptUnprotectData(&in, nullptr, entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    BYTE salt[] = {'s', 'a', 'l', 't'};
    DATA_BLOB entropy{sizeof salt, salt};
    DATA_BLOB opened;
    for (DATA_BLOB* with : {static_cast<DATA_BLOB*>(nullptr), &entropy}) {
        if (Open(data, size, with, opened))
            LocalFree(opened.pbData);
        else if (GetLastError() != ERROR_INVALID_DATA && GetLastError() != ERROR_INVALID_PARAMETER)
            std::abort();
    }
    if (size == 0)
        return 0;
    DATA_BLOB plain{static_cast<DWORD>(size), const_cast<BYTE*>(data)};
    DATA_BLOB sealed{};
    if (!CryptProtectData(&plain, L"fuzz", &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &sealed))
        return 0;
    if (!Open(sealed.pbData, sealed.cbData, &entropy, opened) || opened.cbData != size ||
        std::memcmp(opened.pbData, data, size) != 0)
        std::abort();
    LocalFree(opened.pbData);
    sealed.pbData[data[0] % sealed.cbData] ^= static_cast<BYTE>(1 + (data[size - 1] % 255));
    if (Open(sealed.pbData, sealed.cbData, &entropy, opened))
        std::abort(); // an altered blob must not open
    LocalFree(sealed.pbData);
    return 0;
}
