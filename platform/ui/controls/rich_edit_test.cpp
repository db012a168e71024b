// The RTF reader and the read-only rich edit: formatting, fields as links,
// malformed input, and a click on a link.
#include "platform/ui/controls/rich_edit.h"
#include "platform/ui/controls/rtf_reader.h"

#include "platform/ui/test_api.h"
#include "platform/ui/ui.h"
#include "platform/win32/module.h"

#include <gtest/gtest.h>

using namespace Ui::Controls;

namespace {

// In the colour table the first ";" closes an empty entry 0, so \cf1 is (0,77,187) and \cf2 is
// (0,0,255). The link target holds an escaped "}", "\" and "{", which must neither end the group
// nor start a control word.
const char* const kSubmitted =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0\\nouicompat\\deflang1033{\\fonttbl{\\f0\\fnil\\fcharset0 Calibri;}}"
    "{\\colortbl ;\\red0\\green77\\blue187;\\red0\\green0\\blue255;}{\\*\\generator Riched20 6.3.9600}\\viewkind4\\uc1 "
    "\\pard\\sa200\\sl240\\slmult1\\f0\\fs28\\lang9 Your presentation was \\b successfully submitted \\b0 and is being "
    "processed.\\fs24\\par{\\cf1\\fs22{\\field{\\*\\fldinst{HYPERLINK \"https://x.test/a?b=%22\\}\\\\\\{\"}}{\\fldrslt{\\ul\\cf2\\cf2\\ul "
    "Check the status}}}}\\cf1\\f0\\fs22  \\cf0 of your presentation now.\\par}";

// Global because the window procedure is static and has no test object to write to; the click test
// polls it until it is no longer empty.
std::wstring clicked;

// Stands in for a dialog: it turns the rich edit's EN_LINK notification into the text of the
// reported range.
struct Parent {
    static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == WM_NOTIFY && reinterpret_cast<NMHDR*>(lParam)->code == EN_LINK) {
            auto* link = reinterpret_cast<ENLINK*>(lParam);
            // EN_LINK passes on the mouse message in msg. Acting on the button's release alone
            // records one result per click.
            if (link->msg == WM_LBUTTONUP) {
                // One element more than the range, for the terminating null that EM_GETTEXTRANGE
                // writes.
                std::wstring buffer(static_cast<size_t>(link->chrg.cpMax - link->chrg.cpMin + 1), L'\0');
                TEXTRANGEW range{link->chrg, buffer.data()};
                // The message runs before the resize and answers the number of characters copied,
                // so the resize cuts off the terminator.
                buffer.resize(static_cast<size_t>(
                    SendMessage(link->nmhdr.hwndFrom, EM_GETTEXTRANGE, 0, reinterpret_cast<LPARAM>(&range))));
                clicked = buffer;
            }
            return 0;
        }
        return DefWindowProc(window, message, wParam, lParam);
    }
};

} // namespace

// Reads the sample once and checks what each stage left: font name, text, paragraphs, runs and the
// field's link.
TEST(RtfReader, ReadsFormattingParagraphsAndFields)
{
    const RichDocument document = ReadRtf(kSubmitted);
    EXPECT_EQ(document.fontFace, L"Calibri");
    EXPECT_EQ(document.text, L"Your presentation was successfully submitted and is being processed.\r"
                             L"Check the status of your presentation now.\r");
    // The closing \par opens a third, empty paragraph, which the reader drops again, so two
    // remain.
    ASSERT_EQ(document.paragraphs.size(), 2u);
    EXPECT_EQ(document.paragraphs[0].spaceAfterTwips, 200);
    const auto& first = document.paragraphs[0].runs;
    ASSERT_GE(first.size(), 2u);
    EXPECT_FALSE(first[0].bold);
    EXPECT_EQ(first[0].halfPoints, 28);
    EXPECT_TRUE(first[1].bold);
    EXPECT_EQ(first[1].text, L"successfully submitted ");
    ASSERT_EQ(document.links.size(), 1u);
    EXPECT_EQ(document.links[0].target, L"https://x.test/a?b=%22}\\{") << "escapes stay inside one target";
    EXPECT_EQ(document.text.substr(document.links[0].begin, document.links[0].end - document.links[0].begin),
              L"Check the status");
    const RichRun& link = document.paragraphs[1].runs[0];
    EXPECT_TRUE(link.underline);
    EXPECT_EQ(link.color, RGB(0, 0, 255));
    EXPECT_EQ(link.link, 0);
}

TEST(RtfReader, MalformedInputGivesWhatCouldBeRead)
{
    // Far more groups than the reader's depth limit, so it stops before it gets to the "x".
    const std::string deep = std::string(100000, '{') + "x";
    for (const std::string& input : {std::string("{\\rtf1 a\\'4"), std::string("{\\rtf1 \\u-4064?\\uc9\\u65 b"),
                                     std::string("{\\rtf1 }}}} after"), deep,
                                     std::string("{\\rtf1{\\field{\\*\\fldinst{HYPERLINK \"open"),
                                     std::string("{\\rtf1 \\fs999999999999 \\cf-3 \xff\xfe caf\xc3\xa9}")}) {
        const RichDocument document = ReadRtf(input);
        // A character of text costs at least one byte of input, so the text can never be the
        // longer one.
        EXPECT_LE(document.text.size(), input.size()) << input.substr(0, 40);
    }
    EXPECT_EQ(ReadRtf("{\\rtf1 caf\xc3\xa9 \\'e9\\u233?}").text, L"caf\u00e9 \u00e9\u00e9");
}

TEST(RichEdit, ReportsAClickOnAFieldAndReadsItsTarget)
{
    ASSERT_NE(LoadLibraryW(L"msftedit.dll"), nullptr);
    WNDCLASSW wc{};
    wc.lpfnWndProc = &Parent::Proc;
    wc.lpszClassName = L"RichEditTestParent";
    RegisterClassW(&wc);
    HWND parent = CreateWindowExW(0, L"RichEditTestParent", L"", WS_OVERLAPPEDWINDOW, 0, 0, 600, 300, nullptr,
                                  nullptr, nullptr, nullptr);
    HWND edit = CreateWindowExW(0, MSFTEDIT_CLASS, L"", WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_READONLY, 0, 0, 500,
                                200, parent, reinterpret_cast<HMENU>(0xE900), nullptr, nullptr);
    ASSERT_NE(edit, nullptr);
    SendMessage(edit, EM_SETEVENTMASK, 0, ENM_LINK);
    SETTEXTEX how{ST_SELECTION, 1200};
    SendMessage(edit, EM_SETTEXTEX, reinterpret_cast<WPARAM>(&how), reinterpret_cast<LPARAM>(kSubmitted));
    // 68 visible characters and 42, each with one "\r" for the paragraph's end. The link's target
    // is not counted.
    EXPECT_EQ(GetWindowTextLengthW(edit), 69 + 43);

    // The link starts the second line.
    for (int y = 0; y < 200 && clicked.empty(); y += 2) {
        // The line height depends on the font, so the loop tries every second pixel row near the
        // left edge. The button goes down and up at the same point to make a full click.
        SendMessage(edit, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, y));
        SendMessage(edit, WM_LBUTTONUP, 0, MAKELPARAM(5, y));
    }
    EXPECT_EQ(clicked, L"https://x.test/a?b=%22}\\{");
    DestroyWindow(parent);
}

// Sets a colour and then takes it back, checking both the answered previous colour and the painted
// pixel.
TEST(RichEdit, PaintsTheBackgroundItIsGivenUntilToldToTakeTheParentsAgain)
{
    ASSERT_NE(LoadLibraryW(L"msftedit.dll"), nullptr);
    HWND parent = CreateWindowExW(0, L"STATIC", L"", WS_POPUP | WS_VISIBLE, 0, 0, 300, 100, nullptr, nullptr, nullptr,
                                  nullptr);
    HWND edit = CreateWindowExW(0, MSFTEDIT_CLASS, L"", WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_READONLY, 0, 0, 200,
                                80, parent, nullptr, nullptr, nullptr);
    ASSERT_NE(edit, nullptr);
    // The point lies near the bottom right of the 200 by 80 control. The parent is brought up to
    // date before the control is rendered.
    const auto corner = [&] {
        UpdateWindow(parent);
        return Ui::Test::RenderWindow(edit).At(190, 70);
    };
    const COLORREF before = corner();
    // No colour has been set yet, so the expected answer is COLOR_WINDOW, whatever the corner
    // showed.
    EXPECT_EQ(static_cast<COLORREF>(SendMessage(edit, EM_SETBKGNDCOLOR, 0, RGB(242, 242, 242))), GetSysColor(COLOR_WINDOW))
        << "the previous colour";
    EXPECT_EQ(corner(), RGB(242, 242, 242));
    // With a wParam other than 0 the colour in lParam does not count; the corner must return to
    // what it showed at first.
    EXPECT_EQ(static_cast<COLORREF>(SendMessage(edit, EM_SETBKGNDCOLOR, 1, 0)), RGB(242, 242, 242));
    EXPECT_EQ(corner(), before);
    DestroyWindow(parent);
}
