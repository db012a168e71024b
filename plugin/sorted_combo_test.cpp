/*
 * Adds titles to the dialog's profile list in various orders and compares the whole list with the
 * expected one.
 */
#include "plugin/controls_test_support.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(SortedCombo, KeepsThePromptFirstTheTitlesSortedAndDecideLaterLast)
{
    const wchar_t* later = L"Upload and Decide Later";
    const wchar_t* prompt = L"Select a profile...";
    struct Case {
        std::vector<const wchar_t*> added;
        std::vector<const wchar_t*> list;
    };
    // In the first case "B" goes to index 0 and the fixed last entry to 1, which brings in the
    // prompt. "A" is then compared from index 1 on and lands before "B".
    const Case cases[] = {
        {{L"B", later, L"A"}, {prompt, L"A", L"B", later}},
        {{later, L"A"}, {prompt, L"A", later}},
        {{L"A"}, {L"A"}},
        {{later}, {later}},
        {{L"lecture", L"Lab", L"10 min", L"_draft", L"lab"}, {prompt, L"_draft", L"10 min", L"lab", L"Lab", L"lecture"}},
        {{L"Zoo", later, L"alpha", L"Beta"}, {prompt, L"alpha", L"Beta", L"Zoo", later}},
    };
    PluginTest::ControlsFixture f;
    for (const Case& c : cases) {
        // One dialog serves all cases, so the previous case's items must go first.
        f.dialog.m_profiles.ResetContent();
        for (const wchar_t* title : c.added)
            f.dialog.m_profiles.AddItem(title);
        std::vector<std::wstring> list;
        for (int i = 0; i < f.dialog.m_profiles.GetCount(); ++i) {
            CString item;
            f.dialog.m_profiles.GetLBText(i, item);
            list.emplace_back(item.GetString());
        }
        EXPECT_EQ(list, std::vector<std::wstring>(c.list.begin(), c.list.end()))
            << ::testing::PrintToString(std::wstring(c.added.front()));
    }
}

} // namespace
