/*
 * Checks the registry lookup of the default browser and the splitting of its command line. The
 * lookup tests write the keys they need and rely on starting with an empty registry.
 */
#include "foundation/util/default_browser.h"

#include "platform/win32/errors.h"
#include "platform/win32/regkey.h"
#include "platform/win32/registry.h"

#include <gtest/gtest.h>

namespace {

// A null name sets the key's default value, where open commands are kept.
void SetDefault(HKEY root, const wchar_t* path, const wchar_t* name, const wchar_t* value)
{
    CRegKey key;
    ASSERT_EQ(key.Create(root, path), ERROR_SUCCESS) << path;
    ASSERT_EQ(key.SetStringValue(name, value), ERROR_SUCCESS);
}

constexpr const wchar_t* kUserChoice =
    L"Software\\Microsoft\\Windows\\Shell\\Associations\\UrlAssociations\\http\\UserChoice";

TEST(DefaultBrowser, EmptyInAFreshRoot) { EXPECT_TRUE(QVXUtl::GetDefaultBrowserCommand().IsEmpty()); }

TEST(DefaultBrowser, TheUsersChoiceComesFirst)
{
    SetDefault(HKEY_CLASSES_ROOT, L"http\\shell\\open\\command", nullptr, L"/usr/bin/fallback %1");
    SetDefault(HKEY_CLASSES_ROOT, L"ChosenHTML\\shell\\open\\command", nullptr,
               LR"("/opt/chosen browser/run" --single-argument %1)");
    SetDefault(HKEY_CURRENT_USER, kUserChoice, L"Progid", L"ChosenHTML");
    // The arguments are gone but the quotes around the program stay.
    EXPECT_EQ(QVXUtl::GetDefaultBrowserCommand(), CString(LR"("/opt/chosen browser/run")"));
}

TEST(DefaultBrowser, AnEmptyOrUnknownChoiceFallsBackToTheHttpClass)
{
    SetDefault(HKEY_CLASSES_ROOT, L"http\\shell\\open\\command", nullptr, L"/usr/bin/fallback %1");
    // The second pass overwrites the first one's Progid: an empty choice, then one whose class has
    // no command key.
    for (const wchar_t* progId : {L"", L"NoSuchClass"}) {
        SetDefault(HKEY_CURRENT_USER, kUserChoice, L"Progid", progId);
        EXPECT_EQ(QVXUtl::GetDefaultBrowserCommand(), CString(L"/usr/bin/fallback")) << progId;
    }
}

TEST(CommandWithTarget, CutsAtThePlaceholderAndAddsTheTargetAsOneArgument)
{
    // Holds blanks and quotes, so it would fall apart if it went through the command-line splitter
    // instead of being appended afterwards.
    const std::wstring url = LR"(https://example.org/a b?x="1 2")";
    const struct {
        const wchar_t* command;
        std::vector<std::wstring> expected;
    } cases[] = {
        {LR"("/opt/my browser/run" -osint -url "%1")", {L"/opt/my browser/run", L"-osint", L"-url", url}},
        {L"/usr/bin/browser %1", {L"/usr/bin/browser", url}},
        {L"/usr/bin/browser", {L"/usr/bin/browser", url}},
        {LR"("/usr/bin/browser" "%1" --extra)", {L"/usr/bin/browser", url}},
        {L"", {}},
        {L"   \"%1\"", {}},
    };
    // Whatever follows the placeholder is dropped, as --extra shows.
    for (const auto& c : cases)
        EXPECT_EQ(QVXUtl::CommandWithTarget(c.command, url.c_str()), c.expected) << c.command;
}

} // namespace
