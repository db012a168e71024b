/*
 * Seals bytes into a self-contained blob with AES-256-GCM and opens such blobs again. Both entry
 * points follow one path: check the arguments, load the user's key, build the same associated
 * data, run the cipher, wipe the key and pass the result out through HandOut. The key file is the
 * state they share; LoadUserKey reads it and has CreateKey make it when it does not exist. The
 * file helpers report their reason in errno, which LoadUserKey turns into a Windows error code,
 * and the entry points store that as the last error.
 */
#include "platform/win32/data_protection.h"

#include "platform/win32/errors.h"
#include "platform/win32/format.h"
#include "platform/win32/root.h"
#include "platform/win32/system_info.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Stored as the first byte of a blob and also authenticated. CryptUnprotectData refuses any other
// value, so raising it makes existing blobs unreadable unless the old value is handled too.
constexpr BYTE kBlobVersion = 1;
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
// 1 + 12 + 16 = 29 bytes: the size of a blob that seals an empty secret, and so the smallest one
// that can be opened.
constexpr std::size_t kOverhead = 1 + kNonceSize + kTagSize;

using Key = std::array<unsigned char, kKeySize>;

// Frees the context on each way out of the callers; EVP_CIPHER_CTX_free also clears the key
// material it holds.
struct CipherDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter>;

BOOL Fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

// Goes on after a short write: if 20 of 32 bytes are taken, the next call starts at byte 20 with
// 12 left. An interrupted call is repeated; another error returns false with errno from write.
bool WriteAll(int fd, const unsigned char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Reads the key file; false with errno set (EINVAL for a file of the wrong size).
bool ReadKey(const std::string& path, Key& key)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    // The size is checked first because the loop below stops after 32 bytes and would accept the
    // start of a longer file.
    if (ok && (!S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(kKeySize))) {
        errno = EINVAL;
        ok = false;
    }
    std::size_t have = 0;
    while (ok && have < kKeySize) {
        const ssize_t n = ::read(fd, key.data() + have, kKeySize - have);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A read of 0 means the file ended early although its size was right a moment ago; it
            // is reported like a wrong size.
            errno = n == 0 ? EINVAL : errno;
            ok = false;
            break;
        }
        have += static_cast<std::size_t>(n);
    }
    // close may change errno, and LoadUserKey decides by it whether to create a key.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return ok;
}

// Writes a new key under a private name and links it into place, so that a
// reader never sees half a key and two processes never make two keys.
bool CreateKey(const std::string& path)
{
    Key key{};
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
        errno = EIO;
        return false;
    }
    // The process id separates processes and the counter separates calls within one, so temporary
    // names do not collide; O_EXCL refuses a leftover file of the same name.
    static std::atomic<unsigned> counter{0};
    const std::string temp = path + "." + std::to_string(::getpid()) + "." + std::to_string(counter++) + ".new";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // The bytes are flushed before the link below, so the final name does not appear ahead of its
    // content.
    bool ok = WriteAll(fd, key.data(), key.size()) && ::fsync(fd) == 0;
    int saved = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    // link fails when the name exists, where rename would replace a key that may already have
    // sealed data. EEXIST therefore counts as success: another caller was first, and its key is
    // the one to use.
    if (ok && ::link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST) {
        ok = false;
        saved = errno;
    }
    ::unlink(temp.c_str());
    OPENSSL_cleanse(key.data(), key.size());
    errno = saved;
    return ok;
}

// The current user's key, made on first use. 0 or a Windows error code.
DWORD LoadUserKey(Key& key)
{
    const std::string folder = (Win32::Root() / "protect").string();
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return Win32::ErrorFromErrno(errno);
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0)
        return Win32::ErrorFromErrno(errno);
    if (!S_ISDIR(st.st_mode))
        return ERROR_DIRECTORY;
    if ((st.st_mode & 07777) != 0700)
        ::chmod(folder.c_str(), 0700);
    const std::string path = folder + "/" + Win32::UserName() + ".key";
    if (ReadKey(path, key))
        return ERROR_SUCCESS;
    // Only a missing file leads to a new key. One that is damaged or unreadable is reported and
    // left alone, since a fresh key could not open the blobs sealed before.
    if (errno != ENOENT)
        return errno == EINVAL ? static_cast<DWORD>(ERROR_INVALID_DATA) : Win32::ErrorFromErrno(errno);
    // The key is read back from the file and not taken from CreateKey, because the file may hold
    // the key of another process that linked first.
    if (!CreateKey(path) || !ReadKey(path, key))
        return errno == EINVAL ? static_cast<DWORD>(ERROR_INVALID_DATA) : Win32::ErrorFromErrno(errno);
    return ERROR_SUCCESS;
}

// A null data pointer is allowed only with size 0.
bool ValidBlob(const DATA_BLOB* blob)
{
    return blob && (blob->cbData == 0 || blob->pbData);
}

// The authenticated data: the version byte, then the entropy.
std::vector<unsigned char> AssociatedData(const DATA_BLOB* entropy)
{
    const std::size_t extra = entropy ? entropy->cbData : 0;
    // Entropy "salt" gives five bytes, the version and then the four letters. Missing and empty
    // entropy both give the version byte alone, so a blob sealed with one opens with the other.
    std::vector<unsigned char> aad(1 + extra);
    aad[0] = kBlobVersion;
    if (extra)
        std::memcpy(aad.data() + 1, entropy->pbData, extra);
    return aad;
}

// Copies the result into LocalAlloc memory that the caller then owns. The output blob is written
// only after the allocation succeeds.
BOOL HandOut(const std::vector<unsigned char>& bytes, DATA_BLOB* out)
{
    auto* memory = static_cast<BYTE*>(LocalAlloc(LMEM_FIXED, bytes.size()));
    if (!memory)
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    if (!bytes.empty())
        std::memcpy(memory, bytes.data(), bytes.size());
    out->cbData = static_cast<DWORD>(bytes.size());
    out->pbData = memory;
    return TRUE;
}

DWORD CheckArguments(DATA_BLOB* dataIn, DATA_BLOB* entropy, DWORD flags, DATA_BLOB* dataOut)
{
    if (!ValidBlob(dataIn) || !dataOut || (entropy && !ValidBlob(entropy)))
        return ERROR_INVALID_PARAMETER;
    if (flags & CRYPTPROTECT_LOCAL_MACHINE)
        return ERROR_NOT_SUPPORTED;
    return ERROR_SUCCESS;
}

} // namespace

BOOL CryptProtectData(DATA_BLOB* dataIn, LPCWSTR, DATA_BLOB* optionalEntropy, PVOID, CRYPTPROTECT_PROMPTSTRUCT*,
                      DWORD flags, DATA_BLOB* dataOut)
{
    if (DWORD error = CheckArguments(dataIn, optionalEntropy, flags, dataOut))
        return Fail(error);
    // OpenSSL takes lengths as int. The limit, 2147483618 bytes, keeps the whole blob with its 29
    // extra bytes within that range.
    if (dataIn->cbData > 0x7FFFFFFFu - kOverhead)
        return Fail(ERROR_INVALID_PARAMETER);
    Key key{};
    if (DWORD error = LoadUserKey(key))
        return Fail(error);

    // For a 5-byte secret the blob has 34 bytes: version at 0, nonce at 1, ciphertext at 13 and
    // tag at 18.
    std::vector<unsigned char> blob(kOverhead + dataIn->cbData);
    blob[0] = kBlobVersion;
    unsigned char* nonce = blob.data() + 1;
    unsigned char* cipherText = nonce + kNonceSize;
    unsigned char* tag = cipherText + dataIn->cbData;
    const std::vector<unsigned char> aad = AssociatedData(optionalEntropy);

    CipherContext context(EVP_CIPHER_CTX_new());
    int length = 0;
    // The nonce must be new for each call, since GCM loses its protection when one repeats under
    // the same key. The update with a null output feeds the associated data, which has to come
    // before the text.
    bool ok = context && RAND_bytes(nonce, static_cast<int>(kNonceSize)) == 1 &&
              EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) == 1 &&
              EVP_EncryptUpdate(context.get(), nullptr, &length, aad.data(), static_cast<int>(aad.size())) == 1;
    if (ok && dataIn->cbData)
        ok = EVP_EncryptUpdate(context.get(), cipherText, &length, dataIn->pbData, static_cast<int>(dataIn->cbData)) == 1;
    // The tag exists only after the final step, which writes no further bytes in GCM.
    ok = ok && EVP_EncryptFinal_ex(context.get(), cipherText + dataIn->cbData, &length) == 1 &&
         EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), tag) == 1;
    OPENSSL_cleanse(key.data(), key.size());
    if (!ok)
        return Fail(ERROR_GEN_FAILURE);
    return HandOut(blob, dataOut);
}

BOOL CryptUnprotectData(DATA_BLOB* dataIn, LPWSTR* description, DATA_BLOB* optionalEntropy, PVOID,
                        CRYPTPROTECT_PROMPTSTRUCT*, DWORD flags, DATA_BLOB* dataOut)
{
    // Done before the checks, so the caller finds null here even when the call fails.
    if (description)
        *description = nullptr;
    if (DWORD error = CheckArguments(dataIn, optionalEntropy, flags, dataOut))
        return Fail(error);
    // The size test comes first: it ensures there is a byte to read and that the subtraction of
    // kOverhead below cannot wrap.
    if (dataIn->cbData < kOverhead || dataIn->pbData[0] != kBlobVersion)
        return Fail(ERROR_INVALID_DATA);
    Key key{};
    if (DWORD error = LoadUserKey(key))
        return Fail(error);

    const unsigned char* nonce = dataIn->pbData + 1;
    const unsigned char* cipherText = nonce + kNonceSize;
    const std::size_t size = dataIn->cbData - kOverhead;
    unsigned char tag[kTagSize];
    std::memcpy(tag, cipherText + size, kTagSize);
    const std::vector<unsigned char> aad = AssociatedData(optionalEntropy);

    // Decrypted bytes stay in this local buffer until the tag has been verified by the final step,
    // so altered data do not reach the caller.
    std::vector<unsigned char> plain(size);
    CipherContext context(EVP_CIPHER_CTX_new());
    int length = 0;
    bool ok = context && EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) == 1 &&
              EVP_DecryptUpdate(context.get(), nullptr, &length, aad.data(), static_cast<int>(aad.size())) == 1;
    if (ok && size)
        ok = EVP_DecryptUpdate(context.get(), plain.data(), &length, cipherText, static_cast<int>(size)) == 1;
    // The expected tag has to be set before the final step, which compares it and fails on a
    // mismatch.
    ok = ok && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag) == 1 &&
         EVP_DecryptFinal_ex(context.get(), plain.data() + size, &length) == 1;
    OPENSSL_cleanse(key.data(), key.size());
    if (!ok) {
        OPENSSL_cleanse(plain.data(), plain.size());
        return Fail(ERROR_INVALID_DATA);
    }
    const BOOL handed = HandOut(plain, dataOut);
    // Wipes the local plaintext whether or not HandOut succeeded; the copy handed out belongs to
    // the caller.
    OPENSSL_cleanse(plain.data(), plain.size());
    return handed;
}
