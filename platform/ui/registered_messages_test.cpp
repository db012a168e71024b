/*
 * Checks that a message name gets one number whatever its case, across processes and after the
 * stored table is damaged. The process test registers a name here, then has a freshly started
 * child look it up and register a second one. The child answers through its exit code, and the
 * parent confirms that number by asking for the second name itself.
 */
#include "platform/ui/registered_messages.h"

#include "platform/ui/messages.h"
#include "platform/win32/errors.h"
#include "testing/child_process.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(RegisteredMessagesTest, ANameGetsOneNumberInAnyCase)
{
    const UINT a = RegisterWindowMessage(L"Vorlane.Ping");
    ASSERT_GE(a, WM_REGISTERED_FIRST);
    EXPECT_EQ(RegisterWindowMessage(L"VORLANE.PING"), a);
    const UINT b = RegisterWindowMessage(L"Vorlane.Pong");
    EXPECT_NE(b, a);
    EXPECT_GE(b, WM_REGISTERED_FIRST);
    SetLastError(0);
    EXPECT_EQ(RegisterWindowMessage(L""), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(RegisterWindowMessage(nullptr), 0u);
}

// A known name gets its number; a new one the next free number.
int MessageRegistrarMain(const std::vector<std::string>& args)
{
    // 100 and 101 are kept for failures, so the parent takes only 1 to 99 as a distance.
    if (args.size() != 1)
        return 101;
    const UINT here = static_cast<UINT>(std::stoul(args[0]));
    if (RegisterWindowMessage(L"shared.first") != here)
        return 100;
    // An exit code is too small for the number itself, so the child returns how far it lies above
    // the first one.
    return static_cast<int>(RegisterWindowMessage(L"Shared.Second") - here);
}
const Vorlane::Testing::ChildMainRegistration messageRegistrar("message-registrar", MessageRegistrarMain);

TEST(RegisteredMessagesTest, TwoProcessesShareTheNumbers)
{
    const UINT here = RegisterWindowMessage(L"Shared.First");
    // A fresh process: the window layer may already run threads here.
    const int fromChild = Vorlane::Testing::RunSpawnedChild("message-registrar", {std::to_string(here)});
    ASSERT_GT(fromChild, 0);
    ASSERT_LT(fromChild, 100);
    EXPECT_EQ(RegisterWindowMessage(L"SHARED.SECOND"), here + static_cast<UINT>(fromChild));
}

TEST(RegisteredMessagesTest, ADamagedTableIsRebuilt)
{
    const auto path = Vorlane::Testing::CurrentRoot() / "run" / "registered-messages";
    // Two lines survive, good.one and second. The others have no number, one out of range, one
    // already taken, or no text at all.
    Vorlane::Testing::WriteFile(path, "49152 good.one\nrubbish\n70000 out.of.range\n49152 same.number\n\n49153 second\n");
    const UINT a = RegisterWindowMessage(L"Good.One");
    EXPECT_EQ(a, 49152u);
    // 49152 and 49153 are in use by now, so the name is given the next number up.
    EXPECT_EQ(RegisterWindowMessage(L"Same.Number"), 49154u) << "a line reusing a number is dropped";
    const std::string table = Vorlane::Testing::ReadFile(path);
    EXPECT_EQ(table.find("rubbish"), std::string::npos);
    EXPECT_EQ(table.find("70000"), std::string::npos);
}
} // namespace
