/*
 * Tests the file helpers on real files under the test's own root, and the base64 and sealing
 * functions on known and damaged texts. Modes are read back from the file system after each kind
 * of write. Refused input is tried one defect at a time, so that a failing line points to the rule
 * that broke.
 */
#include "foundation/settings/settings_files.h"

#include "foundation/settings/settings_test_support.h"

#include "platform/win32/text.h"

#include "testing/temp_root.h"

#include <gtest/gtest.h>

namespace {

using namespace SettingsDetail;
using Vorlane::Testing::CurrentRoot;
using Vorlane::Testing::ReadFile;

CString PathOf(const std::filesystem::path& path)
{
    return Win32::FromUtf8(path.string());
}

TEST(SettingsFiles, Base64RoundTripsAndRefusesOtherText)
{
    const std::pair<std::string, std::string> known[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\xff\xfe\x00", 3), "//4A"}};
    for (const auto& [bytes, text] : known) {
        EXPECT_EQ(Base64Encode(bytes), text);
        // Starts with content, so that the empty case shows that decoding clears its output.
        std::string decoded = "x";
        EXPECT_TRUE(Base64Decode(text, decoded)) << text;
        EXPECT_EQ(decoded, bytes);
    }
    // All 256 byte values, to catch sign errors in bytes from 0x80 up.
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    std::string decoded;
    ASSERT_TRUE(Base64Decode(Base64Encode(all), decoded));
    EXPECT_EQ(decoded, all);
    // In order: wrong length, a letter after padding, '=' in the first place, '=' in the second, a
    // character outside the alphabet, padding before the last group, and a space that also spoils
    // the length.
    for (const char* bad : {"Zg=", "Zg=a", "=Zg=", "Z===", "Zm9v!A==", "Zg==Zg==", "Zm 9v"})
        EXPECT_FALSE(Base64Decode(bad, decoded)) << bad;
}

TEST(SettingsFiles, SealedTextsOpenOnlyForThisUser)
{
    std::string sealed;
    ASSERT_TRUE(ProtectText("auth code", sealed));
    EXPECT_TRUE(IsProtectedText(sealed));
    EXPECT_EQ(sealed.rfind("dp1:", 0), 0u);
    std::string plain;
    EXPECT_TRUE(UnprotectText(sealed, plain));
    EXPECT_EQ(plain, "auth code");
    // No prefix, an empty blob, base64 of a wrong length, and a blob cut by one base64 group. Each
    // must also empty plain.
    for (const std::string& other : {std::string("auth code"), std::string("dp1:"), std::string("dp1:abc"),
                                     sealed.substr(0, sealed.size() - 4)}) {
        plain = "x";
        EXPECT_FALSE(UnprotectText(other, plain)) << other;
        EXPECT_EQ(plain, "");
    }
    // A new root takes the place of the one the text was sealed under, so the same text no longer
    // opens.
    Vorlane::Testing::TempRoot otherMachine;
    EXPECT_FALSE(UnprotectText(sealed, plain));
}

TEST(SettingsFiles, WritesWholeFilesWithTheirMode)
{
    const std::filesystem::path file = CurrentRoot() / "file.txt";
    ASSERT_TRUE(WriteWholeFile(PathOf(file), "first", 0600, false));
    EXPECT_EQ(ReadFile(file), "first");
    EXPECT_EQ(SettingsTest::ModeOf(file), 0600u);
    // Differs from the 0600 passed below, so the next two writes can tell a kept mode from a
    // forced one.
    std::filesystem::permissions(file, std::filesystem::perms(0640));
    ASSERT_TRUE(WriteWholeFile(PathOf(file), "second", 0600, false));
    EXPECT_EQ(SettingsTest::ModeOf(file), 0640u) << "kept";
    ASSERT_TRUE(WriteWholeFile(PathOf(file), "third", 0600, true));
    EXPECT_EQ(SettingsTest::ModeOf(file), 0600u) << "forced";
    EXPECT_EQ(ReadFile(file), "third");
    // Missing parent folders are not created by a write.
    EXPECT_FALSE(WriteWholeFile(PathOf(CurrentRoot() / "missing" / "file.txt"), "x", 0600, false));
    EXPECT_FALSE(WriteWholeFile(PathOf(CurrentRoot()), "x", 0600, false)) << "a folder";
    // Only the file: no temporary files stay behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(CurrentRoot()), std::filesystem::directory_iterator()),
              1);
}

TEST(SettingsFiles, SameFileMeansTheSameInode)
{
    const std::filesystem::path file = CurrentRoot() / "a.xml";
    Vorlane::Testing::WriteFile(file, "x");
    EXPECT_TRUE(SameFile(PathOf(file), PathOf(CurrentRoot() / "." / "a.xml")));
    // A backslash before the name must lead to the same file as a slash.
    EXPECT_TRUE(SameFile(PathOf(file), Win32::FromUtf8(CurrentRoot().string() + "\\a.xml")));
    EXPECT_FALSE(SameFile(PathOf(file), PathOf(CurrentRoot() / "b.xml")));
    // Neither path exists here, so the answer comes from comparing the texts.
    EXPECT_TRUE(SameFile(PathOf(CurrentRoot() / "b.xml"), PathOf(CurrentRoot() / "b.xml")));
}

} // namespace
