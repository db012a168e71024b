/*
 * Checks the version codes and comparisons by setting a reported Windows version and then calling
 * the functions under it. The reported version is state outside the fixture, so a test sets it
 * before each group of checks and the fixture resets it afterwards.
 */
#include "foundation/util/version_utils.h"

#include "platform/win32/system_info.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class VersionUtilsTest : public ::testing::Test {
protected:
    // Runs after a failed check too, so a version set by one test does not reach the next.
    void TearDown() override { Win32::ResetReportedWindowsVersion(); }
};

TEST_F(VersionUtilsTest, CodesForConfiguredVersions)
{
    struct Case {
        DWORD major, minor;
        int code;
    };
    // The last rows cover the fall-through order: 6.4 and 7.0 match no named version below 10 and
    // give the newer code, while 11.2 passes the "at least 10" test first.
    const std::vector<Case> cases = {
        {3, 51, QVXUtl::OSVersionNtBefore4}, {4, 0, QVXUtl::OSVersionNt4},  {5, 0, QVXUtl::OSVersionWin2000},
        {5, 1, QVXUtl::OSVersionWinXp},      {5, 2, QVXUtl::OSVersionWin52}, {6, 0, QVXUtl::OSVersionVista},
        {6, 1, QVXUtl::OSVersionWin7},       {6, 2, QVXUtl::OSVersionWin8},  {6, 3, QVXUtl::OSVersionWin81},
        {6, 4, QVXUtl::OSVersionNewer},      {10, 0, QVXUtl::OSVersionWin10}, {11, 2, QVXUtl::OSVersionWin10},
        {7, 0, QVXUtl::OSVersionNewer},
    };
    for (const Case& c : cases) {
        Win32::SetReportedWindowsVersion(c.major, c.minor, 1000);
        EXPECT_EQ(QVXUtl::GetOSVersion(), c.code) << c.major << "." << c.minor;
        EXPECT_EQ(QVXUtl::COSVersion().GetVersionCode(), c.code);
    }
}

TEST_F(VersionUtilsTest, VersionComparisons)
{
    Win32::SetReportedWindowsVersion(6, 1, 7601);
    EXPECT_TRUE(IsWindowsVersionOrGreater(6, 1, 0));
    EXPECT_TRUE(IsWindowsVersionOrGreater(6, 0, 0));
    // Service pack 3 is not reached in the comparison, because major 6 against 5 already decides
    // it.
    EXPECT_TRUE(IsWindowsVersionOrGreater(5, 2, 3));
    EXPECT_FALSE(IsWindowsVersionOrGreater(6, 2, 0));
    EXPECT_TRUE(QVXUtl::IsWindowsVersionEqual(6, 1, 0));
    EXPECT_FALSE(QVXUtl::IsWindowsVersionEqual(6, 0, 0));

    // The version is remembered when the object is made.
    QVXUtl::COSVersion seven;
    Win32::SetReportedWindowsVersion(10, 0, 19045);
    EXPECT_EQ(seven.GetVersionCode(), QVXUtl::OSVersionWin7);
}

TEST_F(VersionUtilsTest, VistaOrLaterWorkstation)
{
    struct Case {
        DWORD major;
        BYTE productType;
        bool expected;
    };
    // The server row has a major version that would pass, so its product type alone makes it
    // false.
    for (const Case& c : {Case{10, VER_NT_WORKSTATION, true}, Case{6, VER_NT_WORKSTATION, true},
                          Case{5, VER_NT_WORKSTATION, false}, Case{10, VER_NT_SERVER, false}}) {
        Win32::SetReportedWindowsVersion(c.major, 0, 1000, c.productType);
        EXPECT_EQ(IsVistaOrLaterWorkstation(), c.expected) << c.major;
    }
}

} // namespace
