// The page base, the page factory and the presenter's name.
#include "recorder/app/pages/page_factory.h"
#include "recorder/app/pages/presenter_name.h"
#include "recorder/app/pages/recorder_page_view_base.h"

#include "platform/mfc/mfc.h"
#include "platform/ui/resources/dialog_statements.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The form template that CBasePage asks for by the same number, 7811.
const Ui::DialogResource g_pageForm(7811, DIALOGEX(0, 0, 100, 60).STYLE(DS_SETFONT | WS_CHILD).FONT(8, L"MS Shell Dlg"));

class CBasePage : public RecorderPageViewBase {
public:
    // The flag is protected, so a derived class has to set it, and before PreCreateWindow reads
    // it.
    explicit CBasePage(bool plain) : RecorderPageViewBase(7811) { plainChildWindow = plain; }
    void LeavePage() override { ++left; }
    int left = 0;
};

// Has the signature of a page creator; whoever calls it must delete the page.
RecorderPageViewBase* MakeBasePage() { return new CBasePage(false); }

TEST(RecorderPageViewBase, StartsWithoutServicesAndWithTheEditionsBackground)
{
    CBasePage page(false);
    EXPECT_EQ(page.recordEngine, nullptr);
    EXPECT_EQ(page.mainFrame, nullptr);
    EXPECT_EQ(page.communicator, nullptr);
    EXPECT_EQ(page.gainSetting, nullptr);
    EXPECT_EQ(page.audioController, nullptr);
    EXPECT_FALSE(page.isTestRecording);
    EXPECT_FALSE(page.teamMatches);
    EXPECT_EQ(page.backgroundColour, 0xBEBEBEu);
    EXPECT_EQ(PageBackgroundColour(true), 0x333333u);
    EXPECT_EQ(PageBackgroundColour(false), 0xBEBEBEu);
    // The default space notices change nothing.
    page.OnRecordingSpaceInfo(10, 20);
    page.OnRecordingSpaceLow(0, 0);
    page.OnRecordingSpaceCritical(0, 0);
    page.OnRecordingSpaceOk(0, 0);
}

TEST(RecorderPageViewBase, PlainPagesAreChildWindowsWithoutBorder)
{
    for (bool plain : {true, false}) {
        CBasePage page(plain);
        CREATESTRUCT cs{};
        // Starts with more than WS_CHILD and a nonzero extended style, so the comparisons below
        // can tell a replaced style from one left alone.
        cs.style = WS_CHILD | WS_VISIBLE | WS_BORDER;
        cs.dwExStyle = WS_EX_CLIENTEDGE;
        ASSERT_TRUE(page.PreCreateWindow(cs));
        EXPECT_EQ(cs.style == WS_CHILD, plain) << plain;
        EXPECT_EQ(cs.dwExStyle == 0, plain) << plain;
    }
}

TEST(PageFactory, MakesThePagesWhoseCreatorsAreInstalled)
{
    // The creators outlive a single test, so each slot is emptied before the factory is asked for
    // anything.
    for (int page : {0, 1, 2})
        SetRecorderPageCreator(page, nullptr);
    EXPECT_EQ(CreateRecorderPage(0), nullptr);
    SetRecorderPageCreator(1, &MakeBasePage);
    // 3 and -1 lie outside the page numbers 0 to 2; installing there must have no effect, as the
    // null answer for 3 shows.
    SetRecorderPageCreator(3, &MakeBasePage);
    SetRecorderPageCreator(-1, &MakeBasePage);
    EXPECT_EQ(GetRecorderPageCreator(1), &MakeBasePage);
    EXPECT_EQ(GetRecorderPageCreator(3), nullptr);
    EXPECT_EQ(CreateRecorderPage(0), nullptr);
    EXPECT_EQ(CreateRecorderPage(2), nullptr);
    EXPECT_EQ(CreateRecorderPage(7), nullptr);
    RecorderPageViewBase* made = CreateRecorderPage(1);
    ASSERT_NE(made, nullptr);
    delete made;
    SetRecorderPageCreator(1, nullptr);
}

TEST(PresenterName, KeepsAtMostFiftyUtf16UnitsAndNeverHalfACharacter)
{
    struct Case {
        std::wstring name;
        std::wstring kept;
    };
    const std::wstring fifty(50, L'a');
    const std::wstring astral = L"\U0001F600";   // two UTF-16 units
    // The limit is 50 units. 49 plus a two-unit character makes 51, so that character goes; 48
    // plus 2 makes exactly 50, so it stays and the c after it goes.
    const Case cases[] = {
        {L"", L""},
        {L"Ada Lovelace", L"Ada Lovelace"},
        {fifty, fifty},
        {fifty + L"b", fifty},
        {std::wstring(49, L'a') + astral, std::wstring(49, L'a')},
        {std::wstring(48, L'a') + astral + L"c", std::wstring(48, L'a') + astral},
    };
    for (const Case& c : cases) {
        SetPresenterName(c.name.c_str());
        EXPECT_EQ(std::wstring(GetPresenterName().GetString()), c.kept) << c.name.size();
    }
    // The name lives as long as the process, so it is emptied again for whatever test runs next.
    SetPresenterName(L"");
}

} // namespace
