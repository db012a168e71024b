#pragma once
// The text model of the "Edit" control (internal): text, selection, limit,
// undo and line layout, without a window. Positions count characters; lines
// in a multi-line edit end in "\r\n" (a lone "\n" ends a line as well).

#include <functional>
#include <string>
#include <vector>

namespace Ui::Controls {

struct EditLine {
    int start = 0;    // first character
    int length = 0;   // characters shown, without the line break
    int next = 0;     // first character of the next line
};

class EditModel {
public:
    static constexpr int kDefaultLimit = 32767;

    bool multiline = false;
    bool readOnly = false;
    bool number = false;      // only digits may be typed
    bool uppercase = false;
    bool lowercase = false;
    bool modified = false;
    int limit = kDefaultLimit;

    const std::wstring& Text() const { return m_text; }
    int Length() const { return static_cast<int>(m_text.size()); }
    int Anchor() const { return m_anchor; }
    int Caret() const { return m_caret; }
    int SelectionStart() const { return m_anchor < m_caret ? m_anchor : m_caret; }
    int SelectionEnd() const { return m_anchor < m_caret ? m_caret : m_anchor; }
    bool HasSelection() const { return m_anchor != m_caret; }
    std::wstring SelectedText() const;

    // Replaces the whole text (a program's WM_SETTEXT: no limit, no undo).
    void SetText(std::wstring text);
    // anchor -1 removes the selection; caret -1 means the end.
    void SetSelection(int anchor, int caret);
    // Moves the caret, keeping the anchor when extending.
    void MoveCaret(int position, bool extend);

    // Truncated: changed, but the text was cut to the limit; Refused: the
    // limit left no room, nothing changed.
    enum class Edit { None, Changed, Truncated, Refused };
    // Replaces the selection with text as typing or pasting does: the text is
    // cut to the limit. undoable keeps the previous state for Undo.
    Edit ReplaceSelection(const std::wstring& text, bool undoable = true);
    // A character typed: case conversion, ES_NUMBER refusal, read-only refusal.
    Edit Type(wchar_t ch);
    // Backspace and Delete: the selection, else the character before/after.
    Edit DeleteBack();
    Edit DeleteForward();

    bool CanUndo() const { return m_canUndo; }
    bool Undo();
    void EmptyUndo() { m_canUndo = false; }

    // Word boundaries for Ctrl+arrows and double-clicks.
    int PreviousWordStart(int position) const;
    int NextWordStart(int position) const;
    void WordAt(int position, int& start, int& end) const;

    // Line layout. width <= 0 or wrap false: lines break only at line breaks.
    // measure gives the pixel width of a piece of displayed text.
    void Layout(int width, bool wrap, const std::function<int(const std::wstring&)>& measure);
    const std::vector<EditLine>& Lines() const { return m_lines; }
    int LineFromChar(int position) const;
    int LineIndex(int line) const;

private:
    void SaveUndo();
    void Clamp();

    std::wstring m_text;
    int m_anchor = 0;
    int m_caret = 0;
    bool m_canUndo = false;
    std::wstring m_undoText;
    int m_undoAnchor = 0;
    int m_undoCaret = 0;
    std::vector<EditLine> m_lines{EditLine{}};
};

} // namespace Ui::Controls
