/*
 * Makes test certificates and signed files by running the openssl program through the shell. Work
 * passes from step to step as files in the caller's folder: an authority's key and certificate
 * issue a signer, the signer's pair signs a payload, and the signature is read back and appended
 * with its trailer. Failures are not thrown; they travel as empty paths or empty vectors, which
 * the caller has to test for.
 */
#include "platform/crypto/test_signing.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace Crypto::Testing {

namespace {

// Wraps the text in single quotes for the shell. A quote inside closes the string, adds an escaped
// quote and opens it again, so it's becomes 'it'\''s'. Subjects come through here too, converted
// to a path on the way.
std::string Quoted(const std::filesystem::path& path)
{
    std::string out = "'";
    for (char c : path.string()) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// Success means exit status 0. The program's own output is thrown away, so on failure the command
// is printed and can be run again by hand.
bool Run(const std::string& command)
{
    const std::string line = command + " >/dev/null 2>&1";
    if (std::system(line.c_str()) == 0)
        return true;
    std::fprintf(stderr, "test signing: failed: %s\n", command.c_str());
    return false;
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The first serial is 4097 and none repeats within a run. Signers of one authority share an
// issuer, and the certificate lookup goes by issuer and serial, so equal serials would make them
// indistinguishable.
long NextSerial()
{
    static long serial = 4096;
    return ++serial;
}

} // namespace

bool WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

KeyPair MakeAuthority(const std::filesystem::path& folder, const std::string& file, const std::string& commonName)
{
    KeyPair pair{folder / (file + ".key"), folder / (file + ".pem")};
    if (!Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 30 -subj " +
             Quoted("/CN=" + commonName) + " -addext basicConstraints=critical,CA:TRUE"
             " -addext keyUsage=critical,keyCertSign,cRLSign -keyout " + Quoted(pair.key) + " -out " +
             Quoted(pair.certificate)))
        return {};
    return pair;
}

KeyPair MakeSigner(const std::filesystem::path& folder, const std::string& file, const KeyPair& authority,
                   const std::string& subject, const std::string& extendedUsage, int days)
{
    KeyPair pair{folder / (file + ".key"), folder / (file + ".pem")};
    const auto request = folder / (file + ".csr");
    const auto extensions = folder / (file + ".ext");
    {
        // The inner scope closes the stream, so the extension file is complete before openssl
        // reads it.
        std::ofstream ext(extensions);
        ext << "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n";
        // Without this line the certificate carries no extended usage at all, which is a different
        // case from carrying a wrong one.
        if (!extendedUsage.empty())
            ext << "extendedKeyUsage=" << extendedUsage << "\n";
    }
    // The first command makes the key and a request, the second has the authority sign it. If the
    // first fails the second is not run.
    if (!Run("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj " + Quoted(subject) +
             " -keyout " + Quoted(pair.key) + " -out " + Quoted(request)) ||
        !Run("openssl x509 -req -days " + std::to_string(days) + " -in " + Quoted(request) + " -CA " + Quoted(authority.certificate) +
             " -CAkey " + Quoted(authority.key) + " -set_serial " + std::to_string(NextSerial()) +
             " -extfile " + Quoted(extensions) + " -out " + Quoted(pair.certificate)))
        return {};
    return pair;
}

std::vector<std::uint8_t> WithSignature(std::vector<std::uint8_t> payload, const std::vector<std::uint8_t>& signature)
{
    payload.insert(payload.end(), signature.begin(), signature.end());
    std::uint64_t length = signature.size();
    // Lowest byte first: a length of 1500 (0x05DC) is stored as DC 05 and six zero bytes.
    for (int i = 0; i < 8; ++i, length >>= 8)
        payload.push_back(static_cast<std::uint8_t>(length & 0xFF));
    // Going through std::string leaves out the literal's closing null, so exactly 8 bytes follow
    // the length and the trailer is 16 bytes.
    for (char c : std::string("VRLNSIG1"))
        payload.push_back(static_cast<std::uint8_t>(c));
    return payload;
}

std::vector<std::uint8_t> SignedBytes(const std::vector<std::uint8_t>& payload, const KeyPair& signer,
                                      const std::filesystem::path& folder)
{
    // The names are fixed, so each call overwrites the files of the one before; two calls must not
    // run in the same folder at once.
    const auto in = folder / "payload.bin";
    const auto out = folder / "signature.der";
    // The -binary option keeps openssl from converting line ends, which would make the digest
    // differ from that of the raw payload.
    if (!WriteBytes(in, payload) ||
        !Run("openssl cms -sign -binary -outform DER -in " + Quoted(in) + " -signer " + Quoted(signer.certificate) +
             " -inkey " + Quoted(signer.key) + " -out " + Quoted(out)))
        return {};
    const auto signature = ReadBytes(out);
    if (signature.empty())
        return {};
    return WithSignature(payload, signature);
}

} // namespace Crypto::Testing
