/*
 * Checks the sharing of one help window between two real processes. The parent stores the window
 * and a count of two, a child process reads them and lets go, and the parent then lets go last. A
 * recorder window stands in for the help window, so the close command can be seen as a message.
 */
#include "foundation/util/html_help.h"

#include "platform/ui/ui_test_support.h"
#include "testing/child_process.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {


std::vector<WPARAM> SysCommands(const UiTest::Recorder& recorder)
{
    std::vector<WPARAM> result;
    for (const auto& record : recorder.Records())
        if (record.message == WM_SYSCOMMAND)
            result.push_back(record.wParam);
    return result;
}

TEST(HtmlHelp, RegistersItsMessageAndCreatesTheMutex)
{
    // The mutex exists from construction, but writing has to fail until OpenSharedState has mapped
    // the block.
    QVXHtmlHelp help;
    EXPECT_EQ(QVXHtmlHelp::s_helpMessage, RegisterWindowMessageW(L"QVX_HELP_84C85FB9_27D1_46A9_9F64_1221FB65B88B"));
    EXPECT_NE(static_cast<HANDLE>(help.Mutex()), nullptr);
    EXPECT_FALSE(help.WriteSharedState());
}

// Runs in the child. Exit code 2 means wrong arguments, 1 that the shared state did not match, and
// 0 success. It doesn't raise the count, as the parent has already counted it.
int SecondUserMain(const std::vector<std::string>& args)
{
    if (args.size() != 1)
        return 2;
    QVXHtmlHelp second;
    second.m_helpFileName = L"help.html";
    const auto expected = static_cast<std::uintptr_t>(std::stoull(args[0]));
    if (!second.OpenSharedState() || second.m_users != 2
        || reinterpret_cast<std::uintptr_t>(second.m_helpWindow) != expected)
        return 1;
    return 0;   // the destructor lets go of one use
}
const Vorlane::Testing::ChildMainRegistration secondUser("html-help-second-user", SecondUserMain);

TEST(HtmlHelp, TheLastOfTwoProcessesClosesTheWindow)
{
    UiTest::Recorder recorder;
    HWND helpWindow = recorder.Create(WS_OVERLAPPEDWINDOW);

    auto* first = new QVXHtmlHelp;
    first->m_helpFileName = L"help.html";
    ASSERT_TRUE(first->OpenSharedState());
    EXPECT_EQ(first->m_users, 0);
    first->m_helpWindow = helpWindow;
    // Counts the child in advance, since the block must hold 2 when it starts.
    first->m_users = 2;
    ASSERT_TRUE(first->WriteSharedState());

    // The window layer runs threads of its own: the child is a fresh process.
    const std::string handle = std::to_string(reinterpret_cast<std::uintptr_t>(helpWindow));
    ASSERT_EQ(Vorlane::Testing::RunSpawnedChild("html-help-second-user", {handle}), 0);

    // Reads the block again: the child's destructor took 2 down to 1 and must not have closed the
    // window.
    ASSERT_TRUE(first->OpenSharedState());
    EXPECT_EQ(first->m_users, 1);
    EXPECT_TRUE(SysCommands(recorder).empty());
    // The explicit delete makes the last release happen here. The close is posted, so it reaches
    // the recorder once messages are pumped.
    delete first;
    Ui::Test::PumpMessages();
    const auto closes = SysCommands(recorder);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0], static_cast<WPARAM>(SC_CLOSE));
}

} // namespace
