// Seeds of win32_data_protection_fuzz: blobs CryptProtectData seals (an
// empty secret, a password, a long text, with and without entropy), and
// one cut before its tag.

#include "platform/win32/data_protection.h"
#include "platform/win32/format.h"
#include "testing/fuzz_seeds.h"

#include <string>
#include <vector>

// Returns 2 without a folder, 0 when the writes succeeded and at least four blobs were made, and 1
// otherwise.
int main(int argc, char** argv)
{
    using Vorlane::Testing::WriteSeed;
    const auto folder = Vorlane::Testing::SeedFolder(argc, argv);
    if (folder.empty())
        return 2;
    BYTE salt[] = {'s', 'a', 'l', 't'};
    DATA_BLOB entropy{sizeof salt, salt};
    const std::vector<std::string> secrets = {"", "correct horse battery staple", std::string(3000, 'x')};
    bool ok = true;
    int written = 0;
    for (const std::string& secret : secrets) {
        for (DATA_BLOB* with : {static_cast<DATA_BLOB*>(nullptr), &entropy}) {
            DATA_BLOB in{static_cast<DWORD>(secret.size()),
                         secret.empty() ? nullptr : reinterpret_cast<BYTE*>(const_cast<char*>(secret.data()))};
            DATA_BLOB out{};
            // A failed seal skips that blob only; the count checked at the end tolerates two
            // failures out of six.
            if (!CryptProtectData(&in, L"Ovanta", with, nullptr, nullptr, 0, &out))
                continue;
            const std::string blob(reinterpret_cast<const char*>(out.pbData), out.cbData);
            LocalFree(out.pbData);
            ok &= WriteSeed(folder, "blob-" + std::to_string(written++), blob);
            // With no failures the third blob is the 28-character secret without entropy: 57
            // bytes, cut to 52. That is still above the 29-byte minimum, so opening it gets as far
            // as the cipher.
            if (written == 3)
                ok &= WriteSeed(folder, "blob-cut", blob.substr(0, blob.size() - 5));
        }
    }
    return ok && written >= 4 ? 0 : 1;
}
