/*
 * Checks how files and URLs are launched by means of a recorder that notes each launch and can be
 * given its answers in advance. The browser tests first write a browser command to the registry,
 * then tell a direct start from the shell's way by whether the recorded program is xdg-open.
 */
#include "foundation/util/shell_open.h"

#include "foundation/util/ui_strings.h"
#include "platform/shell/launch.h"
#include "platform/ui/test_api.h"
#include "platform/ui/ui.h"
#include "platform/win32/regkey.h"
#include "platform/win32/registry.h"

#include <gtest/gtest.h>

namespace {

// A null value name sets the key's default value, where the command is kept. The setting outlasts
// the test, so each test that depends on it writes its own.
void SetBrowserCommand(const wchar_t* command)
{
    CRegKey key;
    ASSERT_EQ(key.Create(HKEY_CLASSES_ROOT, L"http\\shell\\open\\command"), ERROR_SUCCESS);
    ASSERT_EQ(key.SetStringValue(nullptr, command), ERROR_SUCCESS);
}

TEST(ShellOpen, SucceedsThroughTheOpener)
{
    Win32::LaunchRecorder launches;
    EXPECT_TRUE(QVXUtl::ShellOpen(L"https://example.org/", true));
    ASSERT_EQ(launches.Launches().size(), 1u);
    EXPECT_EQ(launches.Launches()[0].showCommand, SW_SHOW);
}

TEST(ShellOpen, AFailedLaunchIsFalseWithOrWithoutABox)
{
    Win32::LaunchRecorder launches;
    // One failing answer for each of the two calls below. SE_ERR_NOASSOC is 31, the number
    // expected in the box text.
    launches.Answer(SE_ERR_NOASSOC).Answer(SE_ERR_NOASSOC);
    Ui::Test::MessageBoxResponder boxes;
    // Only the second call may use up this box; the first one must leave the list of calls empty.
    boxes.Expect(IDOK, L"Unable to launch browser: 31");
    EXPECT_FALSE(QVXUtl::ShellOpen(L"https://example.org/", false, false));
    EXPECT_TRUE(boxes.Calls().empty());
    EXPECT_FALSE(QVXUtl::ShellOpen(L"https://example.org/", false, true));
    EXPECT_EQ(boxes.Calls().size(), 1u);
    EXPECT_EQ(boxes.Pending(), 0u);
    EXPECT_EQ(launches.Launches()[0].showCommand, SW_HIDE);
}

TEST(OpenUrlInBrowser, StartsABrowserThatNeedsItDirectlyWithTheUrlAsOneArgument)
{
    // The blank and the quotes would break the URL apart if it were simply pasted into a command
    // line.
    const std::wstring url = LR"(https://example.org/a b?"q")";
    // The cases cover an upper-case program name, a quoted and an unquoted command, and Firefox,
    // which is started directly for a file: URL but not for a web address.
    const struct {
        const wchar_t* command;
        const wchar_t* url;
        bool direct;
    } cases[] = {
        {LR"("/opt/ie/IEXPLORE.EXE" -nohome "%1")", url.c_str(), true},
        {L"/opt/ie/iexplore.exe %1", url.c_str(), true},
        {L"/opt/fox/firefox.exe -osint -url %1", L"file:///tmp/a b.htm", true},
        {L"/opt/fox/firefox.exe -osint -url %1", url.c_str(), false},
        {L"/usr/bin/other-browser %1", url.c_str(), false},
    };
    for (const auto& c : cases) {
        SetBrowserCommand(c.command);
        // A fresh recorder for each case keeps the count of launches at one.
        Win32::LaunchRecorder launches;
        EXPECT_TRUE(QVXUtl::OpenUrlInBrowser(c.url)) << c.command;
        const auto recorded = launches.Launches();
        ASSERT_EQ(recorded.size(), 1u) << c.command;
        if (c.direct) {
            // The registry's program without its own arguments, then the URL.
            EXPECT_EQ(recorded[0].arguments.back(), c.url) << c.command;
            // Options from the registered command, such as -nohome, are not passed on.
            EXPECT_EQ(recorded[0].arguments.size(), 1u) << c.command;
            EXPECT_NE(recorded[0].program, L"xdg-open");
        } else {
            EXPECT_EQ(recorded[0].program, L"xdg-open") << c.command;
            EXPECT_EQ(recorded[0].arguments, std::vector<std::wstring>{c.url});
        }
    }
}

TEST(OpenUrlInBrowser, AFailedDirectStartFallsBackToTheShell)
{
    SetBrowserCommand(L"/opt/ie/iexplore.exe %1");
    Win32::LaunchRecorder launches;
    // Answers only the direct start. The second launch, through the shell, gets the recorder's
    // default answer and succeeds.
    launches.Answer(ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(QVXUtl::OpenUrlInBrowser(L"https://example.org/"));
    const auto recorded = launches.Launches();
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(recorded[1].program, L"xdg-open");
}

} // namespace
