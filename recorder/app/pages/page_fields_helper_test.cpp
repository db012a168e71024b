// The presentation-details fields on a form with their control ids: the
// profile list, its order and prompt, the folder and captioning lists, the
// rows that show or hide and the rows that move.
#include "recorder/app/pages/page_fields_helper.h"

#include "recorder/upload/test_main_frame.h"
#include "recorder/upload/upload_strings.h"

#include "platform/mfc/mfc.h"
#include "platform/ui/resources/dialog_statements.h"
#include "platform/ui/ui.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr UINT kFieldsForm = 7801;
// Holds each control the helper looks up. The rows are placed so that every layout has to move the
// title: in the portable one the presenter edit ends at 28 + 14 = 42 units, so the title label
// goes from 52 to about 42 + 4 = 46.
const Ui::DialogResource g_fieldsForm(kFieldsForm, DIALOGEX(0, 0, 260, 190)
    .STYLE(DS_SETFONT | WS_POPUP)
    .FONT(8, L"MS Shell Dlg")
    .Controls({LTEXT(L"&Profile:", kIdProfileLabel, 7, 10, 50, 8),
               COMBOBOX(kIdProfileCombo, 60, 8, 150, 80, CBS_DROPDOWNLIST | WS_VSCROLL),
               LTEXT(L"&Presenter:", kIdPresenterLabel, 7, 30, 50, 8),
               EDITTEXT(kIdPresenterEdit, 60, 28, 150, 14, ES_AUTOHSCROLL),
               LTEXT(L"&Title:", kIdTitleLabel, 7, 52, 50, 8),
               EDITTEXT(kIdTitleEdit, 60, 50, 150, 14, ES_AUTOHSCROLL),
               LTEXT(L"D&escription:", kIdDescriptionLabel, 7, 70, 50, 8),
               EDITTEXT(kIdDescriptionEdit, 60, 70, 150, 50, ES_MULTILINE),
               LTEXT(L"Folder:", kIdFolderLabel, 7, 130, 50, 8),
               COMBOBOX(kIdFolderCombo, 60, 128, 150, 80, CBS_DROPDOWNLIST | WS_VSCROLL),
               LTEXT(L"Captioning:", kIdCaptioningLabel, 7, 150, 50, 8),
               COMBOBOX(kIdCaptioningCombo, 60, 148, 150, 80, CBS_DROPDOWNLIST | WS_VSCROLL)}));

// The frame's side of the fields, with what the helper told it.
class FieldsFrame : public RecorderUploadTest::TestMainFrame {
public:
    FieldsFrame() : TestMainFrame(nullptr) {}
    CString& GetSelectedProfileName() override { return profileName; }
    // Keeps the name like a real selection and also records the call, so a test can tell a
    // repeated name from no call at all.
    void SelectProfile(const CString& name) override
    {
        profileName = name;
        selected.push_back(name);
    }
    CArray<CProfileCacheData>& GetProfileCache() override { return profiles; }
    CArray<FolderCacheData>& GetFolderCache() override { return folders; }
    int GetSelectedFolderIndex() override { return folderIndex; }
    void SelectFolder(int index) override { folderIndex = index; }
    int GetCaptioningOption() override { return captioning; }
    void SetCaptioningOption(int option) override { captioning = option; }
    bool IsBrowserLoginEnabled() override { return browserLogin; }

    // Replaces the cache but leaves profileName alone; a test that wants the path without a chosen
    // profile has to empty the name itself.
    void Profiles(const std::vector<std::wstring>& titles)
    {
        profiles.RemoveAll();
        int id = 1;
        for (const auto& title : titles)
            profiles.Add(CProfileCacheData{title.c_str(), id++, false, false});
    }
    // Each pair is the identifier first, then the name shown. folderIndex is not adjusted, so it
    // may lie outside the new list, which the folder test uses.
    void Folders(const std::vector<std::pair<std::wstring, std::wstring>>& entries)
    {
        folders.RemoveAll();
        for (const auto& [hash, name] : entries)
            folders.Add(FolderCacheData{hash.c_str(), name.c_str()});
    }

    CString profileName;
    std::vector<CString> selected;
    CArray<CProfileCacheData> profiles;
    CArray<FolderCacheData> folders;
    int folderIndex = 0;
    int captioning = 0;
    // On by default, so the folder and captioning rows stay unless a test turns this off or asks
    // for the portable layout.
    bool browserLogin = true;
};

class PageFields : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so the tests can rely on the
        // form's window.
        ASSERT_TRUE(form.Create(kFieldsForm, nullptr));
        RegisterUploadStrings();
    }
    void TearDown() override { form.DestroyWindow(); }

    // The template's combo boxes are plain windows: read through their messages.
    HWND Combo(int id) { return ::GetDlgItem(form.m_hWnd, id); }
    LRESULT ComboSend(int id, UINT message, WPARAM wParam = 0, LPARAM lParam = 0)
    {
        return ::SendMessage(Combo(id), message, wParam, lParam);
    }
    std::wstring Text(int id, int index)
    {
        // CB_GETLBTEXTLEN answers -1 for a bad index, which becomes length 0 here. The length
        // excludes the terminating null; CB_GETLBTEXT writes that onto the string's own
        // terminator.
        std::wstring text(static_cast<std::size_t>(std::max<LRESULT>(ComboSend(id, CB_GETLBTEXTLEN, index), 0)), L'\0');
        ComboSend(id, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
        return text;
    }
    std::vector<std::wstring> Entries(int id)
    {
        std::vector<std::wstring> entries;
        for (int i = 0; i < static_cast<int>(ComboSend(id, CB_GETCOUNT)); ++i)
            entries.push_back(Text(id, i));
        return entries;
    }
    std::wstring Current(int id)
    {
        const int index = static_cast<int>(ComboSend(id, CB_GETCURSEL));
        // A marker of its own keeps "nothing selected" apart from a selected entry with empty
        // text.
        return index < 0 ? L"(none)" : Text(id, index);
    }
    CRect Place(int id)
    {
        // Pixels in the form's client area, the same coordinates in which the helper moves the
        // controls, so places can be compared directly.
        CRect rect;
        form.GetDlgItem(id)->GetWindowRect(&rect);
        form.ScreenToClient(&rect);
        return rect;
    }
    // Reads the control's own style bit. IsWindowVisible would also ask about the parent, and the
    // form is created without WS_VISIBLE.
    bool Visible(int id) { return (form.GetDlgItem(id)->GetStyle() & WS_VISIBLE) != 0; }
    bool Enabled(int id) { return form.GetDlgItem(id)->IsWindowEnabled() != FALSE; }
    // Goes through MapDialogRect on the same form as the helper does, so both round alike and the
    // expected places match to the pixel.
    int DialogUnitsY(int units)
    {
        RECT rect{0, 0, 0, units};
        ::MapDialogRect(form.m_hWnd, &rect);
        return rect.bottom;
    }

    CDialog form;
    FieldsFrame frame;
};

TEST_F(PageFields, ProfilesAreSortedWithTheUndecidedEntryLastAndAPromptForThreeOrMore)
{
    struct Case {
        std::vector<std::wstring> profiles;
        std::wstring current;
        std::vector<std::wstring> entries;
        std::wstring selected;
        bool enabled;
        std::vector<CString> told;   // SelectProfile calls
    };
    // In the first case three titles and no current name give four entries, the prompt leading. A
    // name set beforehand, as in the "b" and "SAME" cases, brings neither a prompt nor a call to
    // the frame. With no titles at all the frame is told an empty name and the box stays enabled.
    const Case cases[] = {
        {{L"b", L"A", L"Upload and Decide Later"}, L"",
         {L"Select a profile...", L"A", L"b", L"Upload and Decide Later"}, L"Select a profile...", true,
         {L"Select a profile..."}},
        {{L"Solo"}, L"", {L"Solo"}, L"Solo", false, {L"Solo"}},
        {{L"Upload and Decide Later", L"Team"}, L"", {L"Team", L"Upload and Decide Later"}, L"Team", true, {L"Team"}},
        {{L"b", L"A", L"c"}, L"b", {L"A", L"b", L"c"}, L"b", true, {}},
        {{L"x2", L"X1", L"x3"}, L"", {L"Select a profile...", L"X1", L"x2", L"x3"}, L"Select a profile...", true,
         {L"Select a profile..."}},
        {{L"Same", L"same", L"SAME"}, L"SAME", {L"Same", L"same", L"SAME"}, L"Same", true, {}},
        {{}, L"", {}, L"(none)", true, {L""}},
    };
    for (const Case& c : cases) {
        frame.Profiles(c.profiles);
        frame.profileName = c.current.c_str();
        frame.selected.clear();
        // The temporary helper ends with this statement and releases the boxes, so the next case
        // can bind them afresh.
        PageFieldsHelper(&form, &frame, false).FillProfiles();
        EXPECT_EQ(Entries(kIdProfileCombo), c.entries) << c.entries.size();
        EXPECT_EQ(Current(kIdProfileCombo), c.selected) << c.selected;
        EXPECT_EQ(Enabled(kIdProfileCombo), c.enabled) << c.selected;
        EXPECT_EQ(frame.selected, c.told) << c.selected;
    }
}

TEST_F(PageFields, ChoosingAProfileDropsThePromptAndTellsTheFrame)
{
    frame.Profiles({L"b", L"A", L"Upload and Decide Later"});
    PageFieldsHelper helper(&form, &frame, false);
    helper.FillProfiles();
    EXPECT_FALSE(helper.IsProfileChosen());
    // FillProfiles has already reported the prompt to the frame; clearing the record leaves only
    // what OnProfileSelected does.
    frame.selected.clear();
    helper.OnProfileSelected();
    EXPECT_TRUE(frame.selected.empty()) << "the prompt is no choice";

    // The prompt is entry 0 and "A" entry 1. CB_SETCURSEL sends no selection notification, so the
    // handler is called by hand. Once the prompt is deleted "b" stands at 1, and it must still be
    // the selected entry.
    ComboSend(kIdProfileCombo, CB_SETCURSEL, 2);   // "b"
    helper.OnProfileSelected();
    EXPECT_EQ(Entries(kIdProfileCombo), (std::vector<std::wstring>{L"A", L"b", L"Upload and Decide Later"}));
    EXPECT_EQ(Current(kIdProfileCombo), L"b");
    EXPECT_EQ(frame.selected, std::vector<CString>{L"b"});
}

TEST_F(PageFields, ServerTitlesOfAnyLengthOrCharacterAreListed)
{
    const std::wstring longTitle(10000, L'W');
    const std::wstring control = std::wstring(L"tab\there\x01\x7F") + L"\n";
    // Besides the very long title there are a duplicate with control characters and an empty one;
    // none of them may be dropped or merged.
    frame.Profiles({longTitle, control, L"", control, L"Upload and Decide Later"});
    PageFieldsHelper helper(&form, &frame, false);
    helper.RefreshFields();
    const auto entries = Entries(kIdProfileCombo);
    // Five titles and the prompt, which appears because the frame has no chosen profile.
    ASSERT_EQ(entries.size(), 6u);
    EXPECT_EQ(entries.back(), L"Upload and Decide Later");
    EXPECT_NE(std::find(entries.begin(), entries.end(), longTitle), entries.end());
    // Ten thousand wide letters need far more than 1000 pixels, so this shows that the long title
    // was measured in full.
    EXPECT_GT(ComboSend(kIdProfileCombo, CB_GETDROPPEDWIDTH), 1000);
}

TEST_F(PageFields, TwoEntriesHideTheProfileRowAndTheTitleRowTakesItsPlace)
{
    struct Case {
        std::vector<std::wstring> profiles;
        bool profileRow;
    };
    // The row depends on the number of entries, not of titles: two titles stay two entries and
    // hide it, three become four with the prompt, and a single one leaves the row visible but
    // disabled.
    const Case cases[] = {{{L"Team", L"Upload and Decide Later"}, false}, {{L"a", L"b", L"c"}, true}, {{L"a"}, true}};
    for (const Case& c : cases) {
        // The layout moves and hides controls for good, so each case needs a new form to measure
        // the template's own places from.
        form.DestroyWindow();
        ASSERT_TRUE(form.Create(kFieldsForm, nullptr));
        const CRect profileLabel = Place(kIdProfileLabel), profileCombo = Place(kIdProfileCombo);
        const CRect title = Place(kIdTitleLabel), titleEdit = Place(kIdTitleEdit);
        const CRect description = Place(kIdDescriptionEdit), descriptionLabel = Place(kIdDescriptionLabel);
        frame.Profiles(c.profiles);
        // The previous case left its selection in the frame; with a name present, the three titles
        // would get no prompt.
        frame.profileName.Empty();
        PageFieldsHelper(&form, &frame, false).RefreshFields();

        EXPECT_EQ(Visible(kIdProfileCombo), c.profileRow) << c.profiles.size();
        EXPECT_EQ(Visible(kIdProfileLabel), c.profileRow) << c.profiles.size();
        EXPECT_FALSE(Visible(kIdPresenterEdit));
        EXPECT_FALSE(Visible(kIdPresenterLabel));
        const int top = c.profileRow ? profileCombo.bottom + DialogUnitsY(4) : profileLabel.top;
        // The title label sets the distance. The title edit, the description label and the top of
        // the description start at other heights but have to move by the same amount.
        const int delta = top - title.top;
        EXPECT_EQ(Place(kIdTitleLabel).top, top) << c.profiles.size();
        EXPECT_EQ(Place(kIdTitleEdit).top, titleEdit.top + delta);
        EXPECT_EQ(Place(kIdDescriptionLabel).top, descriptionLabel.top + delta);
        EXPECT_EQ(Place(kIdDescriptionEdit).top, description.top + delta) << "the description's top moves";
    }
}

TEST_F(PageFields, FoldersSelectTheFrameEntryAndAnIndexOutsideTheListSelectsTheFirst)
{
    struct Case {
        std::vector<std::pair<std::wstring, std::wstring>> folders;
        int index;
        std::vector<std::wstring> entries;
        std::wstring selected;
        bool enabled;
    };
    const std::vector<std::pair<std::wstring, std::wstring>> three = {
        {L"h1", L"Lectures"}, {L"h2", L"- Physics"}, {L"h3", L"- Maths"}};
    // Indexes 7 and -3 lie outside the three folders and fall back to the first. An empty cache
    // gives the placeholder whatever the index, and a single entry leaves the box disabled.
    const Case cases[] = {
        {{}, 0, {L"My Library"}, L"My Library", false},
        {{}, 5, {L"My Library"}, L"My Library", false},
        {three, 1, {L"Lectures", L"- Physics", L"- Maths"}, L"- Physics", true},
        {three, 7, {L"Lectures", L"- Physics", L"- Maths"}, L"Lectures", true},
        {three, -3, {L"Lectures", L"- Physics", L"- Maths"}, L"Lectures", true},
        {{{L"h1", L"Only"}}, 0, {L"Only"}, L"Only", false},
        // The last folder with the same identifier is the one selected.
        {{{L"h1", L"A"}, {L"h2", L"B"}, {L"h1", L"A again"}}, 0, {L"A", L"B", L"A again"}, L"A again", true},
    };
    for (const Case& c : cases) {
        frame.Folders(c.folders);
        frame.folderIndex = c.index;
        PageFieldsHelper(&form, &frame, false).FillFolders();
        EXPECT_EQ(Entries(kIdFolderCombo), c.entries) << c.index;
        EXPECT_EQ(Current(kIdFolderCombo), c.selected) << c.index;
        EXPECT_EQ(Enabled(kIdFolderCombo), c.enabled) << c.index;
    }
    // The box still holds the three entries of the last case, as making a helper fills nothing.
    // Position 1 is therefore valid and differs from the frame's index 0.
    PageFieldsHelper helper(&form, &frame, false);
    ComboSend(kIdFolderCombo, CB_SETCURSEL, 1);
    helper.OnFolderSelected();
    EXPECT_EQ(frame.folderIndex, 1);
}

TEST_F(PageFields, CaptioningOffersTwoChoicesAndReportsTheChosenOne)
{
    // 7 matches neither choice and has to show as "No Captions".
    for (int option : {0, 1, 7}) {
        frame.captioning = option;
        PageFieldsHelper(&form, &frame, false).FillCaptioning();
        EXPECT_EQ(Entries(kIdCaptioningCombo), (std::vector<std::wstring>{L"No Captions", L"Generate Captions"}));
        EXPECT_EQ(Current(kIdCaptioningCombo), option == 1 ? L"Generate Captions" : L"No Captions") << option;
    }
    // The entries of the last pass are still in the box, and the frame holds 7, so the 1 expected
    // below can only come from the handler.
    ComboSend(kIdCaptioningCombo, CB_SETCURSEL, 1);
    PageFieldsHelper(&form, &frame, false).OnCaptioningSelected();
    EXPECT_EQ(frame.captioning, 1);
}

TEST_F(PageFields, FolderAndCaptioningRowsShowOnlyWithBrowserSignInOutsideThePortableEdition)
{
    struct Case {
        bool browserLogin;
        bool portable;
        bool rows;
    };
    // All four combinations; the rows remain only for browser sign-in without the portable layout.
    const Case cases[] = {{true, false, true}, {false, false, false}, {true, true, false}, {false, true, false}};
    for (const Case& c : cases) {
        // LayoutDetailRows hides these rows but never shows them again, and it stretches the
        // description, so a form used twice would carry over the earlier case.
        form.DestroyWindow();
        ASSERT_TRUE(form.Create(kFieldsForm, nullptr));
        const CRect description = Place(kIdDescriptionEdit);
        const CRect captioning = Place(kIdCaptioningCombo);
        frame.browserLogin = c.browserLogin;
        // Three titles keep the profile row visible outside the portable layout; two would hide it
        // and upset the check on the profile box below.
        frame.Profiles({L"a", L"b", L"c"});
        frame.profileName.Empty();
        PageFieldsHelper(&form, &frame, c.portable).RefreshFields();
        for (int id : {kIdFolderLabel, kIdFolderCombo, kIdCaptioningLabel, kIdCaptioningCombo})
            EXPECT_EQ(Visible(id), c.rows) << id << " " << c.browserLogin << c.portable;
        // With the rows hidden the description reaches down to where the captioning box ended.
        // Otherwise its bottom stays in place, although its top has moved.
        EXPECT_EQ(Place(kIdDescriptionEdit).bottom, c.rows ? description.bottom : captioning.bottom)
            << c.browserLogin << c.portable;
        EXPECT_EQ(Visible(kIdPresenterEdit), c.portable);
        EXPECT_EQ(Visible(kIdProfileCombo), !c.portable);
        if (c.portable) {
            // The presenter edit itself does not move, so its place after the layout is a valid
            // reference.
            EXPECT_EQ(Place(kIdTitleLabel).top, Place(kIdPresenterEdit).bottom + DialogUnitsY(4));
        }
    }
}

TEST_F(PageFields, TheDroppedWidthIsTheWidestTextWithEdgesAndScrollBar)
{
    // Wider than the box itself, which is the least the list is.
    frame.Profiles({L"a", L"A rather longer profile title that reaches well past the edge of its box", L"mid length"});
    PageFieldsHelper(&form, &frame, false).FillProfiles();
    const HWND combo = Combo(kIdProfileCombo);
    HDC dc = ::GetDC(combo);
    // The extents depend on the font, so the box's own one is selected, as the helper does; the
    // context's default would give other widths.
    const HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessage(combo, WM_GETFONT, 0, 0)));
    int widest = 0;
    // Walks the entries in the box rather than the titles, because the prompt is listed too and
    // the helper measures it like the rest.
    for (const std::wstring& text : Entries(kIdProfileCombo)) {
        SIZE size{};
        ::GetTextExtentPoint32(dc, text.c_str(), static_cast<int>(text.size()), &size);
        widest = std::max<int>(widest, size.cx);
    }
    ::SelectObject(dc, old);
    ::ReleaseDC(combo, dc);
    EXPECT_EQ(ComboSend(kIdProfileCombo, CB_GETDROPPEDWIDTH),
              widest + 2 * ::GetSystemMetrics(SM_CXEDGE) + ::GetSystemMetrics(SM_CXVSCROLL) + 1);
}

TEST_F(PageFields, TextLimitsGuardThePresenterTitleAndDescription)
{
    // Static and given the form directly, so no helper is bound here. The expected limits are
    // written as numbers, so changing a constant in the header makes this test fail.
    PageFieldsHelper::SetTextLimits(&form);
    EXPECT_EQ(form.GetDlgItem(kIdPresenterEdit)->SendMessage(EM_GETLIMITTEXT), 50);
    EXPECT_EQ(form.GetDlgItem(kIdTitleEdit)->SendMessage(EM_GETLIMITTEXT), 197);
    EXPECT_EQ(form.GetDlgItem(kIdDescriptionEdit)->SendMessage(EM_GETLIMITTEXT), 250);
    PageFieldsHelper::SetTextLimits(nullptr);   // nothing to limit
}

} // namespace
