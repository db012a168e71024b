// Seeds of update_signature_fuzz: a signed file, whole and cut short, and
// the same payload unsigned.

#include "platform/crypto/test_signing.h"

#include "testing/fuzz_seeds.h"
#include "testing/scratch_folder.h"

#include <cstdio>

// Exits with 2 when no seed folder is given and with 1 when signing or writing fails.
int main(int argc, char** argv)
{
    const auto folder = Vorlane::Testing::SeedFolder(argc, argv);
    if (folder.empty())
        return 2;
    Vorlane::Testing::ScratchFolder keys("signature-seeds");
    // Neither result is tested here. A failed pair has empty paths, the signing below then fails
    // too, and its empty result is what ends the program.
    const auto root = Crypto::Testing::MakeAuthority(keys.Path(), "root", "Seed Root");
    const auto signer = Crypto::Testing::MakeSigner(keys.Path(), "signer", root, "/CN=Vorlane Corporation");
    std::vector<std::uint8_t> payload(2000);
    // The cast keeps the low byte, so the pattern wraps: i = 37 gives 259, stored as 3.
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<std::uint8_t>(i * 7);
    const auto signedBytes = Crypto::Testing::SignedBytes(payload, signer, keys.Path());
    if (signedBytes.empty()) {
        std::fprintf(stderr, "signature seeds: openssl could not sign\n");
        return 1;
    }
    // signed.bin is written first because the cut copies are named by its path; the chain stops at
    // the first write that fails.
    if (!Vorlane::Testing::WriteSeed(folder, "signed.bin", signedBytes) ||
        !Vorlane::Testing::WriteSeed(folder, "unsigned.bin", payload) ||
        !Vorlane::Testing::WriteCutCopies(folder / "signed.bin",
                                          Vorlane::Testing::CutsOf(signedBytes.size(), {0.1, 0.5, 0.9, 0.99})))
        return 1;
    return 0;
}
