// Arbitrary bytes as a signed file: the trailer reader and the whole check,
// in memory and from a file, must refuse or accept without a fault.

#include "platform/crypto/signature.h"

#include "testing/scratch_folder.h"

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

// Puts each input through three routes: the trailer reader, the in-memory check, and the file
// query with the signer lookup behind it. Verdicts are ignored; only a trailer whose sizes do not
// add up, a leaked object or a crash counts as a failure.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> bytes(data, size);
    if (const auto trailer = Crypto::ReadSignatureTrailer(bytes)) {
        // The 16 is the trailer itself, 8 length bytes and 8 magic bytes. Payload, signature and
        // trailer must cover the input exactly: 2000 + 1500 + 16 has to be 3516.
        if (trailer->payloadSize + trailer->signatureSize + 16 != size)
            __builtin_trap();
    }
    (void)Crypto::VerifySignedBytes(bytes);

    // Made on the first call and kept for the whole run; every later input overwrites the same
    // input.bin.
    static Vorlane::Testing::ScratchFolder folder("signature-fuzz");
    const std::string path = (folder.Path() / "input.bin").string();
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size)
            std::fwrite(data, 1, size, f);
        // Closing flushes the buffered bytes, so the query below sees the whole input.
        std::fclose(f);
        const std::wstring wide(path.begin(), path.end());
        DWORD encoding = 0;
        HCERTSTORE store = nullptr;
        HCRYPTMSG message = nullptr;
        if (CryptQueryObject(CERT_QUERY_OBJECT_FILE, wide.c_str(), CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED,
                             CERT_QUERY_FORMAT_FLAG_BINARY, 0, &encoding, nullptr, nullptr, &store, &message,
                             nullptr)) {
            DWORD needed = 0;
            if (CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, nullptr, &needed)) {
                std::string buffer(needed, '\0');
                if (CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, buffer.data(), &needed)) {
                    // The structure's pointers lead into buffer, which therefore has to outlive
                    // the certificate search.
                    const auto* signer = reinterpret_cast<const CMSG_SIGNER_INFO*>(buffer.data());
                    CERT_INFO wanted{};
                    wanted.Issuer = signer->Issuer;
                    wanted.SerialNumber = signer->SerialNumber;
                    if (PCCERT_CONTEXT certificate =
                            CertFindCertificateInStore(store, encoding, 0, CERT_FIND_SUBJECT_CERT, &wanted, nullptr)) {
                        wchar_t name[64];
                        CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 64);
                        CertFreeCertificateContext(certificate);
                    }
                }
            }
            CertCloseStore(store, 0);
            CryptMsgClose(message);
        }
    }
    // Checked after each input, so an object leaked on a failure path inside the library is pinned
    // to the input that caused it.
    if (Crypto::OpenSignatureObjectCount() != 0)
        __builtin_trap();
    return 0;
}
