/*
 * Checks CFileVersionInfo against the running test program, which is expected to carry a version
 * block, and against paths that have none. Expected version strings and the description come from
 * build macros when VORLANE_UTIL_TEST_PRODUCT_VERSION is defined; otherwise the product version
 * only has to be non-empty. The first test ends by checking that Free takes a loaded object back
 * to its empty state.
 */
#include "foundation/util/file_version_info.h"

#include "foundation/util/file_utils.h"

#include "platform/win32/text.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

namespace vt = Vorlane::Testing;

namespace {

std::string U(const CString& text) { return Win32::ToUtf8(text); }

TEST(FileVersionInfoTest, ReadsOurOwnExecutable)
{
    CString program;
    ASSERT_TRUE(QVXUtl::GetModuleFilePath(nullptr, &program));
    QVXUtl::CFileVersionInfo info;
    ASSERT_TRUE(info.Load(program));
    // High word 0x0409 is the language, low word 0x04B0 the code page.
    EXPECT_EQ(info.GetTranslation(), 0x040904B0u);
#ifdef VORLANE_UTIL_TEST_PRODUCT_VERSION
    EXPECT_EQ(U(info.GetProductVersion()), VORLANE_UTIL_TEST_PRODUCT_VERSION);
    EXPECT_EQ(U(info.GetFileVersionString()), VORLANE_UTIL_TEST_FILE_VERSION);
    EXPECT_EQ(U(info.GetFileDescription()), VORLANE_UTIL_TEST_DESCRIPTION);
#else
    EXPECT_FALSE(info.GetProductVersion().IsEmpty());
#endif
    EXPECT_EQ(U(info.GetInternalName()), "foundation_util_test");
    EXPECT_EQ(U(info.GetOriginalFilename()), "foundation_util_test");
    EXPECT_EQ(info.GetStringValue(L"ProductVersion", 0x040904B0), info.GetProductVersion());
    EXPECT_TRUE(info.GetStringValue(L"NoSuchValue").IsEmpty());
    // A translation the block does not hold gives an empty string; there is no fallback to the
    // loaded one.
    EXPECT_TRUE(info.GetStringValue(L"ProductVersion", 0x04070000).IsEmpty());
    VS_FIXEDFILEINFO fixed{};
    ASSERT_TRUE(info.GetFixedFileInfo(fixed));
    EXPECT_EQ(fixed.dwSignature, VS_FFI_SIGNATURE);

    info.Free();
    EXPECT_EQ(info.GetTranslation(), 0u);
    EXPECT_TRUE(info.GetProductVersion().IsEmpty());
    EXPECT_FALSE(info.GetFixedFileInfo(fixed));
}

TEST(FileVersionInfoTest, FilesWithoutVersionInformation)
{
    vt::WriteFile(vt::CurrentRoot() / "plain.txt", "not a program");
    QVXUtl::CFileVersionInfo info;
    EXPECT_FALSE(info.Load(Win32::FromUtf8((vt::CurrentRoot() / "plain.txt").string())));
    EXPECT_FALSE(info.Load(Win32::FromUtf8((vt::CurrentRoot() / "missing").string())));
    // Both loads failed on the same object, so the getters must still see nothing loaded.
    EXPECT_TRUE(info.GetFileVersionString().IsEmpty());
    EXPECT_TRUE(info.GetFileDescription().IsEmpty());
}

} // namespace
