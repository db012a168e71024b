/*
 * Checks both destinations of debug text: live captures, and stderr when the environment variable
 * is set. The variable is read on each send, so the second test can switch it between calls.
 */
#include "platform/win32/debug_output.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

namespace {

TEST(DebugOutputTest, CapturesEachTextFromEveryThread)
{
    Win32::DebugOutputCapture capture;
    OutputDebugStringW(L"first\n");
    // Joining at once fixes the order of the two messages.
    std::thread([] { OutputDebugStringA("zweite Zeile: \xc3\xa4\n"); }).join();
    // Null adds no entry, not even an empty one.
    OutputDebugStringW(nullptr);
    EXPECT_EQ(capture.Messages(), (std::vector<std::wstring>{L"first\n", L"zweite Zeile: \u00e4\n"}));
    EXPECT_EQ(capture.Text(), L"first\nzweite Zeile: \u00e4\n");
    capture.Clear();
    EXPECT_TRUE(capture.Messages().empty());
}

TEST(DebugOutputTest, GoesToStandardErrorOnlyWhenAsked)
{
    ::unsetenv("VORLANE_DEBUG_OUTPUT");
    ::testing::internal::CaptureStderr();
    OutputDebugStringW(L"discarded");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    ::setenv("VORLANE_DEBUG_OUTPUT", "1", 1);
    ::testing::internal::CaptureStderr();
    OutputDebugStringW(L"shown \u00e4");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "shown \xc3\xa4");
    ::unsetenv("VORLANE_DEBUG_OUTPUT");
}

} // namespace
