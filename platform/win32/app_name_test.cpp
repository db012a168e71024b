/*
 * Walks through the fallback order in one test, whose steps share program-wide state and so depend
 * on their order.
 */
#include "platform/win32/app_name.h"

#include "platform/win32/resources.h"

#include <gtest/gtest.h>

namespace {

TEST(ApplicationName, SetNameThenTitleStringThenProgramName)
{
    Win32::SetApplicationName(nullptr);
    // Needs the test program's file to be called platform_win32_test.
    EXPECT_EQ(Win32::GetApplicationName(), CString(L"platform_win32_test"));
    Win32::RegisterStringTable(nullptr, {{57344, L"Title From Strings"}});
    EXPECT_EQ(Win32::GetApplicationName(), CString(L"Title From Strings"));
    Win32::SetApplicationName(L"Set Name");
    EXPECT_EQ(Win32::GetApplicationName(), CString(L"Set Name"));
    // The string registered above shows again.
    Win32::SetApplicationName(L"");
    EXPECT_EQ(Win32::GetApplicationName(), CString(L"Title From Strings"));
}

} // namespace
