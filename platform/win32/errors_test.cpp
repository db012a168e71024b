/*
 * Checks the error macros, the per-thread last error and the errno translation against the values
 * callers compare with, and that the test runs in a root directory of its own.
 */
#include "platform/win32/errors.h"
#include "platform/win32/root.h"

#include <gtest/gtest.h>
#include <cerrno>
#include <cstdlib>
#include <thread>

TEST(Win32Errors, HresultFromWin32MapsCodesIntoTheWin32Facility)
{
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_SUCCESS), S_OK);
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), E_ACCESSDENIED);
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER), E_INVALIDARG);
    // Code 2 goes in the low half, below 0x8007 for failure and the Win32 facility.
    EXPECT_EQ(static_cast<DWORD>(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)), 0x80070002u);
    EXPECT_EQ(HRESULT_CODE(HRESULT_FROM_WIN32(ERROR_MORE_DATA)), ERROR_MORE_DATA);
    EXPECT_EQ(HRESULT_FACILITY(E_INVALIDARG), FACILITY_WIN32);
    EXPECT_TRUE(FAILED(E_FAIL));
    EXPECT_TRUE(SUCCEEDED(S_FALSE));
}

TEST(Win32Errors, LastErrorBelongsToEachThread)
{
    SetLastError(ERROR_ALREADY_EXISTS);
    // Starts at 1 so that reading ERROR_SUCCESS below proves the new thread really stored its own
    // initial value.
    DWORD other = 1;
    std::thread([&] { other = GetLastError(); SetLastError(ERROR_BUSY); }).join();
    EXPECT_EQ(other, ERROR_SUCCESS);
    // The other thread's ERROR_BUSY must not have reached this one.
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
}

TEST(Win32Errors, ErrnoMapsToTheCodesCallersTest)
{
    EXPECT_EQ(Win32::ErrorFromErrno(ENOENT), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Win32::ErrorFromErrno(EACCES), ERROR_ACCESS_DENIED);
    EXPECT_EQ(Win32::ErrorFromErrno(ENOSPC), ERROR_DISK_FULL);
    EXPECT_EQ(Win32::ErrorFromErrno(EEXIST), ERROR_ALREADY_EXISTS);
}

TEST(Win32Root, EveryTestHasItsOwnRoot)
{
    const char* root = std::getenv("VORLANE_ROOT");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(Win32::Root(), std::filesystem::path(root));
    EXPECT_TRUE(std::filesystem::is_directory(Win32::RootSubdir("run")));
}
