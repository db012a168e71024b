/*
 * Edits a text held as one wide string with an anchor and a caret, and splits it into display
 * lines. Typing and both deletes end in ReplaceSelection, which enforces the limit, takes the undo
 * snapshot and sets modified; the deletes first select what is to go. Anchor and caret are kept
 * between 0 and Length(), and the indexing relies on that. The line table is rebuilt only by
 * Layout, so LineFromChar and LineIndex answer for the text as it was at the last Layout call.
 */
#include "platform/ui/controls/edit_model.h"

#include <algorithm>
#include <cwctype>

namespace Ui::Controls {
namespace {

// Words are runs of anything but whitespace, so punctuation belongs to a word: "a,b" is one word.
bool IsWordChar(wchar_t ch) { return !std::iswspace(static_cast<wint_t>(ch)); }

} // namespace

std::wstring EditModel::SelectedText() const
{
    return m_text.substr(static_cast<std::size_t>(SelectionStart()),
                         static_cast<std::size_t>(SelectionEnd() - SelectionStart()));
}

void EditModel::Clamp()
{
    m_anchor = std::clamp(m_anchor, 0, Length());
    m_caret = std::clamp(m_caret, 0, Length());
}

void EditModel::SetText(std::wstring text)
{
    m_text = std::move(text);
    m_anchor = m_caret = 0;
    // The snapshot belongs to the text just replaced, so Undo is switched off.
    m_canUndo = false;
    modified = false;
}

void EditModel::SetSelection(int anchor, int caret)
{
    // A negative anchor collapses the selection at the present caret and ignores the caret
    // argument.
    if (anchor < 0) {
        m_anchor = m_caret;
        return;
    }
    m_anchor = anchor;
    m_caret = caret < 0 ? Length() : caret;
    Clamp();
}

void EditModel::MoveCaret(int position, bool extend)
{
    m_caret = std::clamp(position, 0, Length());
    if (!extend)
        m_anchor = m_caret;
}

void EditModel::SaveUndo()
{
    m_undoText = m_text;
    m_undoAnchor = m_anchor;
    m_undoCaret = m_caret;
    m_canUndo = true;
}

EditModel::Edit EditModel::ReplaceSelection(const std::wstring& text, bool undoable)
{
    const int start = SelectionStart();
    const int end = SelectionEnd();
    // Counts the selected characters as already gone: with limit 3 and "abc" fully selected, room
    // is 3 - (3 - 3) = 3. The max keeps it at 0 when the text is already longer than the limit,
    // which SetText permits.
    const int room = std::max(0, limit - (Length() - (end - start)));
    std::wstring insert = text;
    bool truncated = false;
    if (static_cast<int>(insert.size()) > room) {
        insert.resize(static_cast<std::size_t>(room));
        // Never split a line break.
        if (!insert.empty() && insert.back() == L'\r')
            insert.pop_back();
        truncated = true;
    }
    // Leaves before SaveUndo, so a call that changes nothing keeps the earlier snapshot and the
    // modified flag. With a selection, an empty insert goes on and deletes it.
    if (insert.empty() && start == end)
        return truncated ? Edit::Refused : Edit::None;
    if (undoable)
        SaveUndo();
    m_text.replace(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start), insert);
    m_anchor = m_caret = start + static_cast<int>(insert.size());
    modified = true;
    return truncated ? Edit::Truncated : Edit::Changed;
}

EditModel::Edit EditModel::Type(wchar_t ch)
{
    // ReplaceSelection does not look at readOnly, so it is tested here and in both deletes.
    if (readOnly)
        return Edit::None;
    if (number && (ch < L'0' || ch > L'9'))
        return Edit::None;
    if (uppercase)
        ch = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(ch)));
    else if (lowercase)
        ch = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(ch)));
    return ReplaceSelection(std::wstring(1, ch));
}

EditModel::Edit EditModel::DeleteBack()
{
    if (readOnly)
        return Edit::None;
    if (!HasSelection()) {
        if (m_caret == 0)
            return Edit::None;
        int from = m_caret - 1;
        // Takes "\r\n" as one unit: in "ab\r\ncd" with the caret at 4, from is 3, then 2, and the
        // range 2 to 4 is removed.
        if (from > 0 && m_text[static_cast<std::size_t>(from)] == L'\n' && m_text[static_cast<std::size_t>(from - 1)] == L'\r')
            --from;
        m_anchor = from;
    }
    return ReplaceSelection(L"");
}

EditModel::Edit EditModel::DeleteForward()
{
    if (readOnly)
        return Edit::None;
    if (!HasSelection()) {
        if (m_caret >= Length())
            return Edit::None;
        int to = m_caret + 1;
        if (m_text[static_cast<std::size_t>(m_caret)] == L'\r' && to < Length() &&
            m_text[static_cast<std::size_t>(to)] == L'\n')
            ++to;
        m_anchor = m_caret;
        m_caret = to;
    }
    return ReplaceSelection(L"");
}

bool EditModel::Undo()
{
    if (!m_canUndo)
        return false;
    // Swapping keeps the state being left as the new snapshot, so a second Undo in a row brings it
    // back; m_canUndo stays true for that.
    std::swap(m_text, m_undoText);
    std::swap(m_anchor, m_undoAnchor);
    std::swap(m_caret, m_undoCaret);
    Clamp();
    modified = true;
    return true;
}

// Skips blanks first, then the word before them: from 9 in "one  two three" it passes the blank at
// 8 and stops at 5.
int EditModel::PreviousWordStart(int position) const
{
    int i = std::clamp(position, 0, Length());
    while (i > 0 && !IsWordChar(m_text[static_cast<std::size_t>(i - 1)]))
        --i;
    while (i > 0 && IsWordChar(m_text[static_cast<std::size_t>(i - 1)]))
        --i;
    return i;
}

// Skips the word first, then the blanks: from 0 in "one  two three" it reaches 3, then 5. Without
// a further word it returns Length().
int EditModel::NextWordStart(int position) const
{
    int i = std::clamp(position, 0, Length());
    while (i < Length() && IsWordChar(m_text[static_cast<std::size_t>(i)]))
        ++i;
    while (i < Length() && !IsWordChar(m_text[static_cast<std::size_t>(i)]))
        ++i;
    return i;
}

// Grows both ways from position, so a position just behind a word still finds that word. Between
// two blanks start and end come out equal.
void EditModel::WordAt(int position, int& start, int& end) const
{
    start = end = std::clamp(position, 0, Length());
    while (start > 0 && IsWordChar(m_text[static_cast<std::size_t>(start - 1)]))
        --start;
    while (end < Length() && IsWordChar(m_text[static_cast<std::size_t>(end)]))
        ++end;
}

void EditModel::Layout(int width, bool wrap, const std::function<int(const std::wstring&)>& measure)
{
    m_lines.clear();
    if (!multiline) {
        m_lines.push_back(EditLine{0, Length(), Length()});
        return;
    }
    const int n = Length();
    int lineStart = 0;
    while (true) {
        // The hard end of this paragraph.
        int end = lineStart;
        while (end < n && m_text[static_cast<std::size_t>(end)] != L'\r' && m_text[static_cast<std::size_t>(end)] != L'\n')
            ++end;
        int breakLength = 0;
        if (end < n) {
            breakLength = (m_text[static_cast<std::size_t>(end)] == L'\r' && end + 1 < n &&
                           m_text[static_cast<std::size_t>(end + 1)] == L'\n')
                              ? 2
                              : 1;
        }
        int start = lineStart;
        // Soft breaks inside the paragraph.
        while (wrap && width > 0 && measure && start < end &&
               measure(m_text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start))) > width) {
            // Starting with one character makes every pass advance, even when that character is
            // wider than width. "alpha beta" at 10 pixels a character and width 60 gives fit = 6.
            int fit = start + 1;
            while (fit < end &&
                   measure(m_text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(fit + 1 - start))) <= width)
                ++fit;
            int cut = fit;
            // Cuts behind the last whitespace that fits; if there is none, the word itself is
            // split at fit.
            for (int i = fit; i > start; --i) {
                if (std::iswspace(static_cast<wint_t>(m_text[static_cast<std::size_t>(i - 1)]))) {
                    cut = i;
                    break;
                }
            }
            // Blanks at the break are hidden but still belong to this line: the example gives
            // start 0, length 5, next 6, so no position falls between two lines.
            int shown = cut;
            while (shown > start && m_text[static_cast<std::size_t>(shown - 1)] == L' ')
                --shown;
            m_lines.push_back(EditLine{start, shown - start, cut});
            start = cut;
        }
        m_lines.push_back(EditLine{start, end - start, end + breakLength});
        if (end >= n)
            break;
        lineStart = end + breakLength;
        // A text that ends in a line break gets an empty last line, so that the caret has a line
        // to stand on.
        if (lineStart >= n) {
            m_lines.push_back(EditLine{n, 0, n});
            break;
        }
    }
}

int EditModel::LineFromChar(int position) const
{
    const int p = std::clamp(position, 0, Length());
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        const EditLine& line = m_lines[i];
        // Compares with next, not with the shown end, so hidden blanks and line breaks count to
        // the line they close. The last line also takes p == Length().
        if (p < line.next || i + 1 == m_lines.size())
            return static_cast<int>(i);
    }
    return 0;
}

int EditModel::LineIndex(int line) const
{
    if (line < 0 || line >= static_cast<int>(m_lines.size()))
        return -1;
    return m_lines[static_cast<std::size_t>(line)].start;
}

} // namespace Ui::Controls
