/*
 * Drives EditModel directly, without a window: the tests set a text and style fields, edit or
 * query the model, and compare the text, the caret, the returned Edit value or the line table with
 * fixed expectations. Wrapping is checked with a measuring function of constant character width,
 * so no font affects the results.
 */
#include "platform/ui/controls/edit_model.h"

#include <gtest/gtest.h>

namespace {

using Ui::Controls::EditModel;

TEST(EditModel, TypingRespectsTheLimitAndReportsWhatWasCut)
{
    struct Case {
        const char* name;
        const wchar_t* start;
        int anchor;
        int caret;
        int limit;
        const wchar_t* insert;
        EditModel::Edit edit;
        const wchar_t* text;
        int caretAfter;
    };
    // The room left decides each result. "cut to the limit" has 3 - 2 = 1, so only the c goes in.
    // The line break row also has 1, but the "\r" left by the cut is dropped, nothing remains to
    // insert, and the answer is Refused.
    const Case cases[] = {
        {"fits", L"ab", 2, 2, 5, L"cd", EditModel::Edit::Changed, L"abcd", 4},
        {"cut to the limit", L"ab", 2, 2, 3, L"cd", EditModel::Edit::Truncated, L"abc", 3},
        {"no room at all", L"abc", 3, 3, 3, L"d", EditModel::Edit::Refused, L"abc", 3},
        {"selection frees room", L"abc", 0, 3, 3, L"xyz", EditModel::Edit::Changed, L"xyz", 3},
        {"replaces in the middle", L"hello", 1, 4, 10, L"EL", EditModel::Edit::Changed, L"hELo", 3},
        {"a line break is not split", L"ab", 2, 2, 3, L"\r\n", EditModel::Edit::Refused, L"ab", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EditModel m;
        m.multiline = true;
        m.SetText(c.start);
        m.limit = c.limit;
        m.SetSelection(c.anchor, c.caret);
        EXPECT_EQ(m.ReplaceSelection(c.insert), c.edit);
        EXPECT_EQ(m.Text(), c.text);
        EXPECT_EQ(m.Caret(), c.caretAfter);
    }
}

TEST(EditModel, TypedCharactersFollowTheStyle)
{
    EditModel number;
    number.number = true;
    EXPECT_EQ(number.Type(L'a'), EditModel::Edit::None);
    EXPECT_EQ(number.Type(L'7'), EditModel::Edit::Changed);
    EXPECT_EQ(number.Text(), L"7");

    EditModel upper;
    upper.uppercase = true;
    upper.Type(L'q');
    EXPECT_EQ(upper.Text(), L"Q");

    EditModel readOnly;
    readOnly.SetText(L"fixed");
    readOnly.readOnly = true;
    // Selecting still works in a read-only text, so DeleteBack has a selection it could remove and
    // must return None all the same.
    readOnly.SetSelection(0, -1);
    EXPECT_EQ(readOnly.Type(L'x'), EditModel::Edit::None);
    EXPECT_EQ(readOnly.DeleteBack(), EditModel::Edit::None);
    EXPECT_EQ(readOnly.Text(), L"fixed");
    EXPECT_EQ(readOnly.SelectedText(), L"fixed");
}

TEST(EditModel, DeletingRemovesWholeLineBreaksAndUndoRestores)
{
    EditModel m;
    m.multiline = true;
    m.SetText(L"ab\r\ncd");
    // Position 4 is just behind the "\r\n", so one DeleteBack has to take both characters.
    m.SetSelection(4, 4);
    EXPECT_EQ(m.DeleteBack(), EditModel::Edit::Changed);
    EXPECT_EQ(m.Text(), L"abcd");
    EXPECT_EQ(m.Caret(), 2);
    EXPECT_TRUE(m.Undo());
    EXPECT_EQ(m.Text(), L"ab\r\ncd");
    // Undo brought back 2 to 4 as a selection, because DeleteBack moves the anchor before the
    // snapshot is taken. Collapsing it makes DeleteForward find the line break by itself.
    m.SetSelection(2, 2);
    m.DeleteForward();
    EXPECT_EQ(m.Text(), L"abcd");
    m.SetSelection(0, 0);
    EXPECT_EQ(m.DeleteBack(), EditModel::Edit::None);
}

TEST(EditModel, WordsAndSelectionEnds)
{
    EditModel m;
    m.SetText(L"one  two three");
    // "two" covers 5 to 7 and "three" starts at 9, behind two blanks and one blank respectively.
    EXPECT_EQ(m.NextWordStart(0), 5);
    EXPECT_EQ(m.NextWordStart(5), 9);
    EXPECT_EQ(m.PreviousWordStart(9), 5);
    EXPECT_EQ(m.PreviousWordStart(4), 0);
    int start = 0, end = 0;
    m.WordAt(6, start, end);
    EXPECT_EQ(start, 5);
    EXPECT_EQ(end, 8);
    // The caret lies before the anchor here, and start and end must still come out in ascending
    // order.
    m.SetSelection(8, 2);
    EXPECT_EQ(m.SelectionStart(), 2);
    EXPECT_EQ(m.SelectionEnd(), 8);
    m.SetSelection(-1, 0);
    EXPECT_FALSE(m.HasSelection());
    m.SetSelection(0, -1);
    EXPECT_EQ(m.SelectionEnd(), m.Length());
}

TEST(EditModel, LinesBreakAtLineBreaksAndWrapAtWords)
{
    EditModel m;
    m.multiline = true;
    m.SetText(L"alpha beta\r\ngamma\r\n");
    auto width = [](const std::wstring& s) { return static_cast<int>(s.size()) * 10; };
    // Without wrapping the lines start at 0, 12 and 19; the last one is empty and follows the
    // final line break.
    m.Layout(0, false, width);
    ASSERT_EQ(m.Lines().size(), 3u);
    EXPECT_EQ(m.Lines()[0].length, 10);
    EXPECT_EQ(m.Lines()[1].start, 12);
    EXPECT_EQ(m.Lines()[2].start, 19);
    EXPECT_EQ(m.LineFromChar(13), 1);
    EXPECT_EQ(m.LineFromChar(19), 2);

    m.Layout(60, true, width);   // six characters per line
    // The wrapped lines are "alpha", "beta", "gamma" and the empty last one.
    ASSERT_GE(m.Lines().size(), 4u);
    EXPECT_EQ(m.Lines()[0].length, 5);   // "alpha", the space stays at the break
    EXPECT_EQ(m.Lines()[1].start, 6);    // "beta"
    EXPECT_EQ(m.LineIndex(1), 6);
    EXPECT_EQ(m.LineIndex(99), -1);
}

} // namespace
