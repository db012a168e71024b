/*
 * Seals and opens byte strings through CryptProtectData and CryptUnprotectData, and checks what
 * the key file behind them looks like on disk. Two helpers turn the blob calls into plain
 * std::string values, with failures as an empty string or as error text, so that tests compare
 * results directly. The key lives under the current test root and is made by the first successful
 * sealing. Tests that look at the key therefore seal something first, while the one that blocks
 * the key's folder must do so before any sealing.
 */
#include "platform/win32/data_protection.h"

#include "platform/win32/errors.h"
#include "platform/win32/format.h"
#include "platform/win32/system_info.h"

#include "testing/child_process.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using Vorlane::Testing::CurrentRoot;

// The blob borrows the string's buffer, so the string must outlive it and must not be resized
// meanwhile. The non-const reference also keeps temporaries out.
DATA_BLOB BlobOf(std::string& bytes)
{
    return DATA_BLOB{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(bytes.data())};
}

// Protects the bytes; empty with the error in *error on failure.
std::string Protect(std::string plain, DATA_BLOB* entropy = nullptr, DWORD* error = nullptr)
{
    DATA_BLOB in = BlobOf(plain);
    DATA_BLOB out{};
    if (!CryptProtectData(&in, L"description", entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
        // Fetch the code straight after the failed call, because a later call on this thread may
        // replace it.
        if (error)
            *error = GetLastError();
        return {};
    }
    // Sealed bytes may contain NULs, so the copy goes by length and not up to a terminator.
    std::string sealed(reinterpret_cast<char*>(out.pbData), out.cbData);
    LocalFree(out.pbData);
    return sealed;
}

// The plain bytes, or the error code as text after "error ".
std::string Unprotect(std::string sealed, DATA_BLOB* entropy = nullptr)
{
    DATA_BLOB in = BlobOf(sealed);
    DATA_BLOB out{};
    // Starts as a non-null junk pointer, so the null check below proves that the call wrote to it.
    // Starting from null would pass even if the call left it alone.
    LPWSTR description = reinterpret_cast<LPWSTR>(1);
    if (!CryptUnprotectData(&in, &description, entropy, nullptr, nullptr, 0, &out))
        return "error " + std::to_string(GetLastError());
    // Protect passes a description, yet none comes back: it is not kept in the sealed bytes.
    EXPECT_EQ(description, nullptr);
    std::string plain(reinterpret_cast<char*>(out.pbData), out.cbData);
    LocalFree(out.pbData);
    return plain;
}

mode_t ModeOf(const std::filesystem::path& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // Drops the file type and keeps the permission bits: a regular file's 0100600 becomes 0600.
    return st.st_mode & 07777;
}

TEST(DataProtection, RoundTripsAnyBytesAndNeverShowsThePlainText)
{
    // The explicit length of 11 keeps the embedded NULs. Without it the string would end at its
    // first byte and be empty.
    const std::vector<std::string> inputs = {"", "a", "secret auth code", std::string("\0\x01\xff binary\0", 11),
                                             std::string(100000, 'x')};
    for (const std::string& plain : inputs) {
        const std::string sealed = Protect(plain);
        // The overhead is fixed: the empty input seals to 29 bytes and "a" to 30.
        ASSERT_EQ(sealed.size(), plain.size() + 29) << "version, nonce and tag around the ciphertext";
        EXPECT_EQ(sealed[0], '\x01');
        // Short inputs are left out because a byte or two can turn up in ciphertext by chance, and
        // an empty string is found in every string.
        if (plain.size() > 4) {
            EXPECT_EQ(sealed.find(plain), std::string::npos);
        }
        EXPECT_EQ(Unprotect(sealed), plain);
    }
    // A fresh nonce every time.
    EXPECT_NE(Protect("same"), Protect("same"));
}

TEST(DataProtection, KeepsOnePrivateKeyPerUser)
{
    // Called only for its side effect: it makes the folder and the key that are examined next.
    Protect("x");
    const std::filesystem::path folder = CurrentRoot() / "protect";
    const std::filesystem::path key = folder / (Win32::UserName() + ".key");
    EXPECT_EQ(ModeOf(folder), 0700u);
    EXPECT_EQ(ModeOf(key), 0600u);
    EXPECT_EQ(std::filesystem::file_size(key), 32u);
    const std::string before = Vorlane::Testing::ReadFile(key);
    const std::string sealed = Protect("y");
    EXPECT_EQ(Vorlane::Testing::ReadFile(key), before) << "the key is made once";
    // Only the key file: no temporary files stay behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
    EXPECT_EQ(Unprotect(sealed), "y");
}

TEST(DataProtection, ProcessesStartingTogetherAgreeOnTheKey)
{
    const std::filesystem::path out = CurrentRoot() / "out";
    std::filesystem::create_directories(out);
    std::vector<pid_t> children;
    // Nothing has sealed in this root yet, so the four children compete to create the key. The
    // parent later opens all four blobs with the one key on disk, which fails for any child that
    // sealed with a key of its own.
    for (int i = 0; i < 4; ++i)
        children.push_back(Vorlane::Testing::StartChild([&, i] {
            Vorlane::Testing::WriteFile(out / std::to_string(i), Protect("from child " + std::to_string(i)));
            return 0;
        }));
    // Wait for every child before reading, so that the files are complete.
    for (pid_t child : children)
        ASSERT_EQ(Vorlane::Testing::WaitChild(child), 0);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(Unprotect(Vorlane::Testing::ReadFile(out / std::to_string(i))), "from child " + std::to_string(i));
}

TEST(DataProtection, RefusesBlobsThatDoNotOpenUnderThisKey)
{
    std::string entropyBytes = "entropy";
    DATA_BLOB entropy = BlobOf(entropyBytes);
    const std::string sealed = Protect("payload", &entropy);
    EXPECT_EQ(Unprotect(sealed, &entropy), "payload");

    std::string otherEntropyBytes = "other";
    DATA_BLOB otherEntropy = BlobOf(otherEntropyBytes);
    std::string flipped = sealed;
    // Changes one bit in the middle of the blob, leaving its length and version byte as they were.
    flipped[flipped.size() / 2] ^= 0x20;
    std::string badVersion = sealed;
    badVersion[0] = 2;
    struct Case {
        const char* what;
        std::string blob;
        DATA_BLOB* entropy;
    } cases[] = {
        {"no entropy", sealed, nullptr},
        {"other entropy", sealed, &otherEntropy},
        {"a flipped bit", flipped, &entropy},
        {"another version", badVersion, &entropy},
        {"cut short", sealed.substr(0, sealed.size() - 1), &entropy},
        {"shorter than the overhead", sealed.substr(0, 20), &entropy},
        {"nothing", "", &entropy},
    };
    // 13 is ERROR_INVALID_DATA. All seven cases give the same code, so a caller cannot tell a
    // wrong key from damaged or truncated bytes.
    for (const Case& c : cases)
        EXPECT_EQ(Unprotect(c.blob, c.entropy), "error 13") << c.what;

    // Another machine's root has another key.
    Vorlane::Testing::TempRoot otherMachine;
    // The same blob and entropy opened above, so only the change of root can explain the refusal.
    EXPECT_EQ(Unprotect(sealed, &entropy), "error 13");
}

TEST(DataProtection, ChecksItsArguments)
{
    std::string bytes = "x";
    DATA_BLOB in = BlobOf(bytes);
    DATA_BLOB out{};
    // Claims four bytes but has no pointer to them. Both calls must refuse it before reading.
    DATA_BLOB sizeWithoutBytes{4, nullptr};
    EXPECT_FALSE(CryptProtectData(nullptr, nullptr, nullptr, nullptr, nullptr, 0, &out));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(CryptProtectData(&sizeWithoutBytes, nullptr, nullptr, nullptr, nullptr, 0, &out));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(CryptUnprotectData(&sizeWithoutBytes, nullptr, nullptr, nullptr, nullptr, 0, &out));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // Machine-wide protection is refused outright, not quietly replaced by the user's key.
    EXPECT_FALSE(CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_LOCAL_MACHINE, &out));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
}

TEST(DataProtection, FailsWhenTheKeyCannotBeKept)
{
    // The key's folder cannot be made below a regular file.
    Vorlane::Testing::WriteFile(CurrentRoot() / "protect", "not a folder");
    DWORD error = 0;
    EXPECT_EQ(Protect("x", nullptr, &error), "");
    EXPECT_NE(error, 0u);
    // ERROR_INVALID_DATA is the code for a damaged key, so a key that cannot be stored has to
    // report something else.
    EXPECT_NE(error, static_cast<DWORD>(ERROR_INVALID_DATA));
}

TEST(DataProtection, DoesNotReplaceADamagedKey)
{
    const std::string sealed = Protect("x");
    const std::filesystem::path key = CurrentRoot() / "protect" / (Win32::UserName() + ".key");
    // Five bytes in place of the 32 a key has.
    Vorlane::Testing::WriteFile(key, "short");
    EXPECT_EQ(Unprotect(sealed), "error 13");
    DWORD error = 0;
    EXPECT_EQ(Protect("y", nullptr, &error), "");
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_DATA));
    // The damaged file has to stay as it is: a new key written over it would make earlier blobs
    // impossible to open for good.
    EXPECT_EQ(Vorlane::Testing::ReadFile(key), "short");
}

} // namespace
