/*
 * Compares the version readers with the version block of the running test program, and
 * GetDllVersion with libraries that have the export, lack it or do not exist.
 */
#include "uploader/service/util/version_info.h"

#include "platform/win32/module.h"

#include <gtest/gtest.h>

TEST(VersionInfo, ReadsTheFixedAndStringVersionsOfAFile)
{
    // The program reads its own file, so the values expected below must match the version resource
    // it is built with.
    wchar_t self[4096] = {};
    ASSERT_GT(GetModuleFileNameW(nullptr, self, 4096), 0u);
    QVXUtl::CFileVersionInfo info;
    ASSERT_TRUE(info.Load(self));
    EXPECT_EQ(QVXUtl::GetFileVersionCommas(info), L"10,2,0,1534");
    // Differs from the file version in the last part, so mixing up the two fields would show.
    EXPECT_EQ(QVXUtl::GetProductVersionCommas(info), L"10,2,0,0");
    EXPECT_EQ(QVXUtl::GetFileVersion(info), L"10.2.0.1534");
    EXPECT_EQ(QVXUtl::GetCompanyName(info), L"Vorlane");
    EXPECT_EQ(QVXUtl::GetProductName(info), L"Vorlane utility tests");
    EXPECT_EQ(QVXUtl::GetLegalCopyright(info), L"(c) Vorlane");

    // Never loaded: the readers must return empty text.
    QVXUtl::CFileVersionInfo empty;
    EXPECT_TRUE(QVXUtl::GetFileVersionCommas(empty).IsEmpty());
    EXPECT_TRUE(QVXUtl::GetFileVersion(empty).IsEmpty());
}

TEST(VersionInfo, DllVersionsComeFromTheirExport)
{
    EXPECT_EQ(QVXUtl::GetDllVersion(L"Shlwapi.dll"), 0x00060000u);
    // The same library in another case and without its extension.
    EXPECT_EQ(QVXUtl::GetDllVersion(L"SHLWAPI"), 0x00060000u);
    // A library without the export, and one that does not exist.
    EXPECT_EQ(QVXUtl::GetDllVersion(L"libm.so.6"), 0u);
    EXPECT_EQ(QVXUtl::GetDllVersion(L"no-such-library.dll"), 0u);
}
