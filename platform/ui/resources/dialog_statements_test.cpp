/*
 * Checks the dialog statement helpers at three levels. A table compares each control statement's
 * class and complete style with the expected defaults, including styles that add or remove bits.
 * Further tests follow single arguments into the item's fields and check how the dialog header's
 * options combine once the builder is converted to a template. The last test looks up a resource
 * object defined at namespace scope through the ordinary resource calls, so that object has to
 * exist before the tests run.
 */
#include "platform/ui/resources/dialog_statements.h"

#include "platform/ui/resources/raw_resources.h"

#include <gtest/gtest.h>

namespace {

// Stated again here because the constant in the implementation is local to its own file.
constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;

TEST(DialogStatements, ControlsGetTheResourceCompilersDefaultStyles)
{
    // One row of the table: statement only labels the row in failure messages, item is the
    // helper's result, and the last two fields are what it should contain.
    struct Case {
        const char* statement;
        Ui::DialogItem item;
        const wchar_t* windowClass;
        DWORD style;
    };
    // The two drop-down rows guard the choice of combo type: if CBS_SIMPLE were still added,
    // CBS_DROPDOWN would turn into CBS_DROPDOWNLIST and its row would fail.
    const Case cases[] = {
        {"LTEXT", LTEXT(L"a", 1, 0, 0, 1, 1), L"Static", kChild | SS_LEFT | WS_GROUP},
        {"RTEXT", RTEXT(L"a", 1, 0, 0, 1, 1), L"Static", kChild | SS_RIGHT | WS_GROUP},
        {"CTEXT", CTEXT(L"a", 1, 0, 0, 1, 1), L"Static", kChild | SS_CENTER | WS_GROUP},
        {"EDITTEXT", EDITTEXT(1, 0, 0, 1, 1), L"Edit", kChild | ES_LEFT | WS_BORDER | WS_TABSTOP},
        {"PUSHBUTTON", PUSHBUTTON(L"a", 1, 0, 0, 1, 1), L"Button", kChild | BS_PUSHBUTTON | WS_TABSTOP},
        {"DEFPUSHBUTTON", DEFPUSHBUTTON(L"a", 1, 0, 0, 1, 1), L"Button", kChild | BS_DEFPUSHBUTTON | WS_TABSTOP},
        {"CHECKBOX", CHECKBOX(L"a", 1, 0, 0, 1, 1), L"Button", kChild | BS_CHECKBOX | WS_TABSTOP},
        {"AUTOCHECKBOX", AUTOCHECKBOX(L"a", 1, 0, 0, 1, 1), L"Button", kChild | BS_AUTOCHECKBOX | WS_TABSTOP},
        {"RADIOBUTTON", RADIOBUTTON(L"a", 1, 0, 0, 1, 1), L"Button", kChild | BS_RADIOBUTTON | WS_TABSTOP},
        {"AUTORADIOBUTTON", AUTORADIOBUTTON(L"a", 1, 0, 0, 1, 1), L"Button",
         kChild | BS_AUTORADIOBUTTON | WS_TABSTOP},
        {"GROUPBOX", GROUPBOX(L"a", 1, 0, 0, 1, 1), L"Button", kChild | BS_GROUPBOX},
        {"COMBOBOX", COMBOBOX(1, 0, 0, 1, 1), L"ComboBox", kChild | CBS_SIMPLE | WS_TABSTOP},
        {"COMBOBOX drop-down list", COMBOBOX(1, 0, 0, 1, 1, CBS_DROPDOWNLIST | WS_VSCROLL), L"ComboBox",
         kChild | CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP},
        {"COMBOBOX drop-down", COMBOBOX(1, 0, 0, 1, 1, CBS_DROPDOWN | CBS_SORT), L"ComboBox",
         kChild | CBS_DROPDOWN | CBS_SORT | WS_TABSTOP},
        {"ICON", ICON(128, 1, 0, 0), L"Static", kChild | SS_ICON},
        {"CONTROL", CONTROL(L"", 1, TRACKBAR_CLASS, TBS_BOTH | TBS_NOTICKS, 0, 0, 1, 1), L"msctls_trackbar32",
         kChild | TBS_BOTH | TBS_NOTICKS},
        // A style adds to the defaults, NOT takes bits away.
        {"EDITTEXT | NOT WS_BORDER", EDITTEXT(1, 0, 0, 1, 1, ES_AUTOHSCROLL | NOT(WS_BORDER)), L"Edit",
         kChild | ES_AUTOHSCROLL | WS_TABSTOP},
        {"LTEXT NOT WS_VISIBLE", LTEXT(L"a", 1, 0, 0, 1, 1, NOT(WS_VISIBLE) | SS_NOTIFY), L"Static",
         WS_CHILD | SS_NOTIFY | WS_GROUP},
        {"PUSHBUTTON owner-draw", PUSHBUTTON(L"a", 1, 0, 0, 1, 1, BS_OWNERDRAW | NOT(WS_TABSTOP)), L"Button",
         kChild | BS_OWNERDRAW},
        {"CONTROL NOT WS_VISIBLE", CONTROL(L"", 1, L"Static", NOT(WS_VISIBLE) | SS_OWNERDRAW, 0, 0, 1, 1),
         L"Static", WS_CHILD | SS_OWNERDRAW},
    };
    for (const Case& c : cases) {
        // All rows share the same two checks, so the trace is what tells which statement failed.
        SCOPED_TRACE(c.statement);
        EXPECT_EQ(c.item.windowClass, c.windowClass);
        // Compares the whole style, so a surplus bit fails just as a missing one does.
        EXPECT_EQ(c.item.style, c.style);
    }
}

TEST(DialogStatements, ArgumentsKeepTheStatementsOrder)
{
    // Position and size are four different numbers, so two swapped arguments would show up.
    const Ui::DialogItem text = LTEXT(L"&Username", 1007, 27, 95, 43, 8, SS_NOTIFY, WS_EX_TRANSPARENT);
    EXPECT_EQ(text.text, L"&Username");
    EXPECT_EQ(text.id, 1007);
    EXPECT_EQ(text.x, 27);
    EXPECT_EQ(text.y, 95);
    EXPECT_EQ(text.cx, 43);
    EXPECT_EQ(text.cy, 8);
    EXPECT_EQ(text.exStyle, WS_EX_TRANSPARENT);

    // CONTROL takes class and style before the position, unlike the other statements, so its order
    // is checked separately.
    const Ui::DialogItem control = CONTROL(L"Wait Spinner", 21003, L"Static", SS_LEFT, 124, 15, 54, 15);
    EXPECT_EQ(control.text, L"Wait Spinner");
    EXPECT_EQ(control.id, 21003);
    EXPECT_EQ(control.x, 124);
    EXPECT_EQ(control.cy, 15);
    EXPECT_EQ(ICON(128, IDC_STATIC, 7, 7).textId, 128);
    // IDC_STATIC is -1 and must keep its sign; an id cut to 16 unsigned bits would read 65535.
    EXPECT_EQ(ICON(128, IDC_STATIC, 7, 7).id, -1);
}

TEST(DialogStatements, DialogHeaderAddsCaptionAndFontStyles)
{
    // Assigning to a DialogTemplate runs the builder's conversion. With neither caption nor font
    // set, it adds nothing to the constructor's style.
    const Ui::DialogTemplate plain = DIALOGEX(0, 0, 100, 50);
    EXPECT_EQ(plain.style, WS_POPUP | WS_BORDER | WS_SYSMENU);

    // The audio device dialog's header gives its documented style 0x82C000C8.
    const Ui::DialogTemplate audio = DIALOGEX(0, 0, 317, 210)
                                         .STYLE(DS_SETFONT | DS_MODALFRAME | DS_FIXEDSYS | WS_POPUP | WS_CAPTION |
                                                WS_CLIPCHILDREN)
                                         .CAPTION(L"Select Audio Device")
                                         .FONT(8, L"MS Shell Dlg", 400, 0, 1)
                                         .Controls({LTEXT(L"Select", IDC_STATIC, 7, 7, 303, 14),
                                                    DEFPUSHBUTTON(L"OK", IDOK, 260, 190, 50, 14)});
    // The window bits give WS_POPUP 0x80000000 + WS_CLIPCHILDREN 0x02000000 + WS_CAPTION
    // 0x00C00000 = 0x82C00000, and the dialog bits 0x80 + 0x40 + 0x08 = 0xC8. The default
    // WS_SYSMENU (0x00080000) is absent, which shows that STYLE replaced it.
    EXPECT_EQ(audio.style, 0x82C000C8u);
    EXPECT_EQ(audio.caption, L"Select Audio Device");
    EXPECT_EQ(audio.pointSize, 8);
    EXPECT_EQ(audio.typeface, L"MS Shell Dlg");
    EXPECT_EQ(audio.cx, 317);
    EXPECT_EQ(audio.cy, 210);
    // Has to be an ASSERT, because the next line indexes the second item and must not run on a
    // shorter list.
    ASSERT_EQ(audio.items.size(), 2u);
    EXPECT_EQ(audio.items[1].id, IDOK);

    // STYLE replaces the default, CAPTION and FONT still add theirs.
    const Ui::DialogTemplate child = DIALOGEX(0, 0, 10, 10).STYLE(WS_CHILD).CAPTION(L"x").FONT(9, L"Segoe UI");
    // WS_POPUP and WS_SYSMENU from the default are gone, while both later options left their bits.
    EXPECT_EQ(child.style, WS_CHILD | WS_CAPTION | static_cast<DWORD>(DS_SETFONT));
}

// Has static lifetime, so it is still there when the test below searches for its number. The id
// must not be used by another dialog of this module.
const Ui::DialogResource g_registered(4711, DIALOGEX(0, 0, 40, 20).CAPTION(L"Registered"));

TEST(DialogStatements, DialogResourceIsFoundAsTypeDialogOfItsModule)
{
    // A null module stands for the running program itself.
    HRSRC found = FindResource(nullptr, MAKEINTRESOURCE(4711), RT_DIALOG);
    ASSERT_NE(found, nullptr);
    // Stops before the pointer is used if loading fails. The locked data is read as the template
    // object, not as a packed binary dialog.
    auto dialog = static_cast<LPCDLGTEMPLATE>(LockResource(LoadResource(nullptr, found)));
    ASSERT_NE(dialog, nullptr);
    // Compares addresses: the lookup must return the registered object's own template, not a copy
    // of it.
    EXPECT_EQ(dialog, &g_registered.Template());
    EXPECT_EQ(dialog->caption, L"Registered");
}

} // namespace
