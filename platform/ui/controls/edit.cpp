// The "Edit" control: single- and multi-line, password, read-only, limit,
// undo and the clipboard. Ctrl+A is left to the program.
#include "platform/ui/controls/edit_state.h"

#include <algorithm>
#include <cstring>

namespace Ui::Controls {
namespace {

// Turns the outcome of a model edit into scrolling, repainting and notifications. Changed sends
// EN_UPDATE and EN_CHANGE, Refused only EN_MAXTEXT, Truncated all three with EN_MAXTEXT first, and
// None nothing. The parent runs its own code inside these sends, so the scroll position is brought
// up to date before them.
void Changed(HWND window, EditState& state, EditModel::Edit edit)
{
    if (edit == EditModel::Edit::None)
        return;
    const bool changed = edit == EditModel::Edit::Changed || edit == EditModel::Edit::Truncated;
    if (changed) {
        EditScrollToCaret(window, state);
        InvalidateRect(window, nullptr, TRUE);
    }
    if (edit == EditModel::Edit::Truncated || edit == EditModel::Edit::Refused)
        NotifyParent(window, EN_MAXTEXT);
    if (changed) {
        NotifyParent(window, EN_UPDATE);
        NotifyParent(window, EN_CHANGE);
    }
}

// For caret and selection moves that leave the text alone: the same scrolling and repainting as
// Changed, but no notification.
void SelectionMoved(HWND window, EditState& state)
{
    EditScrollToCaret(window, state);
    InvalidateRect(window, nullptr, TRUE);
}


std::wstring ClipboardText(HWND window)
{
    std::wstring text;
    if (!OpenClipboard(window))
        return text;
    if (HANDLE block = GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* data = static_cast<const wchar_t*>(GlobalLock(block))) {
            // The block's size bounds the search for the terminator, so data without one is not
            // read past its end.
            const SIZE_T units = GlobalSize(block) / sizeof(wchar_t);
            std::size_t n = 0;
            while (n < units && data[n])
                ++n;
            // Copied before the unlock, because data is only valid while the block is locked.
            text.assign(data, n);
            GlobalUnlock(block);
        }
    }
    CloseClipboard();
    return text;
}

void Copy(HWND window, EditState& state)
{
    // A masked edit leaves the clipboard as it was, so it does not even lose its earlier contents.
    if (state.passwordChar)
        return;
    CopyToClipboard(window, state.model.SelectedText());
}

void Cut(HWND window, EditState& state)
{
    // Without a selection the clipboard keeps what it had. A masked edit may not cut either, since
    // the text would be deleted without having been copied.
    if (state.passwordChar || state.model.readOnly || !state.model.HasSelection())
        return;
    // The copy has to come first: the replacement below removes the selected text.
    Copy(window, state);
    Changed(window, state, state.model.ReplaceSelection(L""));
}

void Paste(HWND window, EditState& state)
{
    if (state.model.readOnly)
        return;
    std::wstring text = ClipboardText(window);
    if (!state.model.multiline) {
        // A single-line edit takes the text up to the first line end: "one\r\ntwo" pastes "one".
        // Text that begins with a line end leaves nothing, and the selection then stays untouched.
        const auto lineEnd = text.find_first_of(L"\r\n");
        if (lineEnd != std::wstring::npos)
            text.resize(lineEnd);
    }
    if (text.empty())
        return;
    Changed(window, state, state.model.ReplaceSelection(text));
}

// GetKeyState sets the top bit of a held key, which makes the value negative. It tells the state
// as of the message being handled, not of this instant.
bool ShiftDown() { return GetKeyState(VK_SHIFT) < 0; }
bool ControlDown() { return GetKeyState(VK_CONTROL) < 0; }

// Caret moves of a multi-line edit by lines, keeping the caret's x.
int LineMove(HWND window, EditState& state, int lines)
{
    // The line table has to be current before LineFromChar and Lines are asked.
    LayoutEdit(window, state);
    const int current = state.model.LineFromChar(state.model.Caret());
    const int target = std::clamp(current + lines, 0, static_cast<int>(state.model.Lines().size()) - 1);
    // Already on the edge line: going up moves to its start, going down leaves the caret where it
    // is.
    if (target == current)
        return lines < 0 ? state.model.LineIndex(current) : state.model.Caret();
    POINT at = EditPositionOf(window, state, state.model.Caret());
    at.y += (target - current) * EditLineHeight(state);
    const int savedFirst = state.firstLine;
    // Aims at the middle of the target line, away from its borders: two lines down at 16 px each
    // adds 32, and another 8 for the half line.
    const int position = EditCharFromPoint(window, state, POINT{at.x, at.y + EditLineHeight(state) / 2});
    // A query must not scroll, so whatever the hit test did to firstLine is undone; the caller
    // scrolls through SelectionMoved once the caret has moved.
    state.firstLine = savedFirst;
    return position;
}

// Answers whether the key was used; otherwise EditProc passes it to DefWindowProc. Caret keys
// leave the switch and end in SelectionMoved, while Delete and Insert return directly because
// Changed does its own scrolling and repainting.
bool KeyDown(HWND window, EditState& state, UINT key)
{
    EditModel& m = state.model;
    const bool shift = ShiftDown();
    const bool control = ControlDown();
    // Returns the line by value, so the caller's copy does not depend on the table after a later
    // layout.
    auto lineOf = [&](int position) {
        LayoutEdit(window, state);
        return m.Lines()[static_cast<std::size_t>(m.LineFromChar(position))];
    };
    switch (key) {
    // With a selection and no Shift the caret only drops to the selection's start. Otherwise
    // "\r\n" counts as one step: in "a\r\nb" the caret goes from 3 to 1, never between the two.
    // From 0 this asks for -1, which MoveCaret has to handle.
    case VK_LEFT:
        if (!shift && m.HasSelection())
            m.MoveCaret(m.SelectionStart(), false);
        else
            m.MoveCaret(control ? m.PreviousWordStart(m.Caret()) : m.Caret() - 1 -
                                      (m.Caret() > 1 && m.Text()[static_cast<std::size_t>(m.Caret() - 1)] == L'\n' &&
                                               m.Text()[static_cast<std::size_t>(m.Caret() - 2)] == L'\r'
                                           ? 1
                                           : 0),
                        shift);
        break;
    // The mirror of Left: in "a\r\nb" the caret goes from 1 to 3, over both characters of the line
    // end. The bound on the length keeps the look at the second character inside the text.
    case VK_RIGHT:
        if (!shift && m.HasSelection())
            m.MoveCaret(m.SelectionEnd(), false);
        else
            m.MoveCaret(control ? m.NextWordStart(m.Caret()) : m.Caret() + 1 +
                                      (m.Caret() + 1 < m.Length() && m.Text()[static_cast<std::size_t>(m.Caret())] == L'\r' &&
                                               m.Text()[static_cast<std::size_t>(m.Caret() + 1)] == L'\n'
                                           ? 1
                                           : 0),
                        shift);
        break;
    case VK_HOME:
        // Only a multi-line edit without Ctrl needs the layout; the other cases go to the start of
        // the text.
        m.MoveCaret(control || !m.multiline ? 0 : lineOf(m.Caret()).start, shift);
        break;
    case VK_END: {
        if (control || !m.multiline) {
            m.MoveCaret(m.Length(), shift);
        } else {
            const EditLine line = lineOf(m.Caret());
            m.MoveCaret(line.start + line.length, shift);
        }
        break;
    }
    case VK_UP:
    case VK_DOWN:
        // In a single line Up and Down act as Left and Right, with Shift and Ctrl meaning the same
        // as there.
        if (!m.multiline)
            return KeyDown(window, state, key == VK_UP ? VK_LEFT : VK_RIGHT);
        m.MoveCaret(LineMove(window, state, key == VK_UP ? -1 : 1), shift);
        break;
    case VK_PRIOR:
    case VK_NEXT: {
        if (!m.multiline)
            return false;
        RECT client{};
        GetClientRect(window, &client);
        // Whole lines that fit the window: 100 px at 16 px a line makes 6. The inner max avoids a
        // division by zero, the outer one keeps a page at one line or more in a very low window.
        const int page = std::max(1, static_cast<int>(client.bottom) / std::max(1, EditLineHeight(state)));
        m.MoveCaret(LineMove(window, state, key == VK_PRIOR ? -page : page), shift);
        break;
    }
    case VK_DELETE:
        // Shift+Delete, Ctrl+Insert and Shift+Insert are the older keys for cut, copy and paste.
        if (shift)
            Cut(window, state);
        else
            Changed(window, state, m.DeleteForward());
        return true;
    case VK_INSERT:
        if (control)
            Copy(window, state);
        else if (shift)
            Paste(window, state);
        return true;
    default:
        return false;
    }
    SelectionMoved(window, state);
    return true;
}

// Ctrl with a letter arrives as the letter's code less 0x40: C is 0x43, hence 0x03. Ctrl+A gives
// 0x01, matches no case and is dropped by the test for control characters below.
void Char(HWND window, EditState& state, wchar_t ch)
{
    EditModel& m = state.model;
    switch (ch) {
    case 0x03:   // Ctrl+C
        Copy(window, state);
        return;
    case 0x16:   // Ctrl+V
        Paste(window, state);
        return;
    case 0x18:   // Ctrl+X
        Cut(window, state);
        return;
    case 0x1A:   // Ctrl+Z
        // Undo alters only the model, so its success is passed on as a change to get the
        // scrolling, repainting and notifications.
        if (!m.readOnly && m.Undo())
            Changed(window, state, EditModel::Edit::Changed);
        return;
    case 0x08:
        Changed(window, state, m.DeleteBack());
        return;
    case L'\r':
    case L'\n':
        // Either character becomes the pair "\r\n", the line end that the arrow keys step over as
        // one.
        if (m.multiline && !m.readOnly)
            Changed(window, state, m.ReplaceSelection(L"\r\n"));
        return;
    case L'\t':
        if (m.multiline && !m.readOnly)
            Changed(window, state, m.ReplaceSelection(L"\t"));
        return;
    default:
        break;
    }
    // Other control characters are not text; Ctrl+Backspace (U+007F) is.
    if (ch < 0x20)
        return;
    // Lets through the digits 0 to 9 only. A refused character beeps and sends nothing to the
    // parent.
    if (m.number && (ch < L'0' || ch > L'9')) {
        MessageBeep(0);
        return;
    }
    // The model applies the length limit and answers with the outcome; at a full edit the parent
    // hears EN_MAXTEXT through Changed.
    Changed(window, state, m.Type(ch));
}

LRESULT GetText(const EditState& state, WPARAM size, LPARAM buffer)
{
    auto* out = reinterpret_cast<wchar_t*>(buffer);
    // A size of 0 has to leave here, since size - 1 below would wrap round to a huge count.
    if (!out || size == 0)
        return 0;
    const std::wstring& text = state.model.Text();
    // size includes the terminator: "hello" with a size of 4 gives "hel" and the answer 3.
    const std::size_t n = std::min<std::size_t>(text.size(), size - 1);
    std::copy_n(text.c_str(), n, out);
    out[n] = L'\0';
    return static_cast<LRESULT>(n);
}

// The window's style is the authority and the model's flags are copies of it, so this has to run
// after every style change. The mask is not among them: passwordChar is kept separately.
void SyncStyle(HWND window, EditState& state)
{
    const DWORD style = StyleOf(window);
    state.model.multiline = (style & ES_MULTILINE) != 0;
    state.model.readOnly = (style & ES_READONLY) != 0;
    state.model.number = (style & ES_NUMBER) != 0;
    state.model.uppercase = (style & ES_UPPERCASE) != 0;
    state.model.lowercase = (style & ES_LOWERCASE) != 0;
}

LRESULT EditMessage(HWND window, EditState& state, UINT message, WPARAM wParam, LPARAM lParam)
{
    EditModel& m = state.model;
    switch (message) {
    // Either pointer may be null. They receive the full positions, while the packed answer has 16
    // bits for each and stops at 65535.
    case EM_GETSEL: {
        if (wParam)
            *reinterpret_cast<DWORD*>(wParam) = static_cast<DWORD>(m.SelectionStart());
        if (lParam)
            *reinterpret_cast<DWORD*>(lParam) = static_cast<DWORD>(m.SelectionEnd());
        return MAKELRESULT(static_cast<WORD>(std::min(m.SelectionStart(), 0xFFFF)),
                           static_cast<WORD>(std::min(m.SelectionEnd(), 0xFFFF)));
    }
    case EM_SETSEL:
        // The sign is kept, so that -1 reaches the model; 0 and -1 together are the usual way to
        // select everything.
        m.SetSelection(static_cast<int>(static_cast<LONG_PTR>(wParam)), static_cast<int>(lParam));
        // A multi-line edit stays where it is scrolled until EM_SCROLLCARET asks for the caret.
        if (!m.multiline)
            EditScrollToCaret(window, state);
        InvalidateRect(window, nullptr, TRUE);
        return 0;
    case EM_REPLACESEL: {
        const auto* text = reinterpret_cast<const wchar_t*>(lParam);
        // A null text counts as an empty one and so deletes the selection. wParam says whether the
        // replacement can be undone.
        Changed(window, state, m.ReplaceSelection(text ? text : L"", wParam != 0));
        return 0;
    }
    case EM_SCROLLCARET:
        EditScrollToCaret(window, state);
        InvalidateRect(window, nullptr, TRUE);
        return TRUE;
    case EM_GETMODIFY:
        return m.modified;
    case EM_SETMODIFY:
        m.modified = wParam != 0;
        return 0;
    case EM_CANUNDO:
        return m.CanUndo();
    case EM_UNDO:
    case WM_UNDO:
        if (!m.Undo())
            return FALSE;
        Changed(window, state, EditModel::Edit::Changed);
        return TRUE;
    case EM_EMPTYUNDOBUFFER:
        m.EmptyUndo();
        return 0;
    case EM_LIMITTEXT:
        // 0 stands for the largest limit. Larger requests are cut before the cast, because
        // 0xFFFFFFFF would otherwise turn into -1.
        m.limit = wParam ? static_cast<int>(std::min<WPARAM>(wParam, 0x7FFFFFFE)) : 0x7FFFFFFE;
        return 0;
    case EM_GETLIMITTEXT:
        return m.limit;
    case EM_SETREADONLY: {
        const DWORD style = StyleOf(window);
        // Written to the style first, because SyncStyle reads the model's flag back from there.
        SetWindowLong(window, GWL_STYLE, static_cast<LONG>(wParam ? (style | ES_READONLY) : (style & ~ES_READONLY)));
        SyncStyle(window, state);
        InvalidateRect(window, nullptr, TRUE);
        return TRUE;
    }
    case EM_SETPASSWORDCHAR:
        if (!m.multiline) {
            // The style bit follows the character. Setting 0 ends the masking, and with it the ban
            // on copying and cutting.
            state.passwordChar = static_cast<wchar_t>(wParam);
            const DWORD style = StyleOf(window);
            SetWindowLong(window, GWL_STYLE, static_cast<LONG>(wParam ? (style | ES_PASSWORD) : (style & ~ES_PASSWORD)));
            InvalidateRect(window, nullptr, TRUE);
        }
        return 0;
    case EM_GETPASSWORDCHAR:
        return state.passwordChar;
    case EM_GETLINECOUNT:
        LayoutEdit(window, state);
        return static_cast<LRESULT>(m.Lines().size());
    case EM_LINEINDEX: {
        LayoutEdit(window, state);
        // A negative number asks for the line that holds the caret.
        const int line = static_cast<int>(static_cast<LONG_PTR>(wParam)) < 0 ? m.LineFromChar(m.Caret())
                                                                               : static_cast<int>(wParam);
        return m.LineIndex(line);
    }
    case EM_LINEFROMCHAR:
        LayoutEdit(window, state);
        return m.LineFromChar(static_cast<int>(static_cast<LONG_PTR>(wParam)) < 0 ? m.Caret() : static_cast<int>(wParam));
    case EM_LINELENGTH: {
        LayoutEdit(window, state);
        // wParam is a character position here, not a line number: in "abc\r\nde" position 6 lies
        // in "de", so the answer is 2.
        const int position = static_cast<int>(static_cast<LONG_PTR>(wParam)) < 0 ? m.Caret() : static_cast<int>(wParam);
        return m.Lines()[static_cast<std::size_t>(m.LineFromChar(position))].length;
    }
    case EM_GETLINE: {
        LayoutEdit(window, state);
        const int line = static_cast<int>(wParam);
        auto* buffer = reinterpret_cast<wchar_t*>(lParam);
        if (!buffer || line < 0 || line >= static_cast<int>(m.Lines().size()))
            return 0;
        // The caller puts the buffer's capacity in its first word. It has to be read before the
        // copy overwrites it, and no terminator is added: the returned count marks the end.
        const WORD room = *reinterpret_cast<const WORD*>(buffer);
        const EditLine& l = m.Lines()[static_cast<std::size_t>(line)];
        const int n = std::min<int>(l.length, room);
        std::copy_n(m.Text().c_str() + l.start, n, buffer);
        return n;
    }
    case EM_GETFIRSTVISIBLELINE:
        return m.multiline ? state.firstLine : 0;
    case EM_SETMARGINS:
        // The flags in wParam choose which margins change and the other one is kept.
        // EC_USEFONTINFO comes down to 1 px here.
        if (wParam & EC_LEFTMARGIN)
            state.leftMargin = LOWORD(lParam) == EC_USEFONTINFO ? 1 : LOWORD(lParam);
        if (wParam & EC_RIGHTMARGIN)
            state.rightMargin = HIWORD(lParam) == EC_USEFONTINFO ? 1 : HIWORD(lParam);
        InvalidateRect(window, nullptr, TRUE);
        return 0;
    case EM_GETMARGINS:
        return MAKELRESULT(static_cast<WORD>(state.leftMargin), static_cast<WORD>(state.rightMargin));
    case EM_POSFROMCHAR: {
        const int position = static_cast<int>(wParam);
        // The position just after the last character is valid too, as the caret can stand there.
        if (position < 0 || position > m.Length())
            return -1;
        const POINT at = EditPositionOf(window, state, position);
        // Coordinates are negative for text scrolled out to the left or top; -5 travels as 0xFFFB
        // and has to be read back as signed.
        return MAKELRESULT(static_cast<WORD>(at.x), static_cast<WORD>(at.y));
    }
    case EM_CHARFROMPOS: {
        const int position = EditCharFromPoint(window, state, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
        return MAKELRESULT(static_cast<WORD>(position), static_cast<WORD>(m.LineFromChar(position)));
    }
    case EM_GETRECT:
        if (auto* rect = reinterpret_cast<RECT*>(lParam)) {
            GetClientRect(window, rect);
            // Only the sides shrink by the margins; top and bottom are those of the client area.
            rect->left += state.leftMargin;
            rect->right -= state.rightMargin;
        }
        return 0;
    case EM_SETCUEBANNER:
        state.cue = lParam ? reinterpret_cast<const wchar_t*>(lParam) : L"";
        state.cueWhenFocused = wParam != 0;
        InvalidateRect(window, nullptr, TRUE);
        return TRUE;
    case EM_GETCUEBANNER: {
        auto* buffer = reinterpret_cast<wchar_t*>(wParam);
        const int room = static_cast<int>(lParam);
        if (!buffer || room <= 0)
            return FALSE;
        // room includes the terminator: "Search" with room for 5 gives "Sear".
        const int n = std::min(static_cast<int>(state.cue.size()), room - 1);
        std::copy_n(state.cue.c_str(), n, buffer);
        buffer[n] = L'\0';
        return TRUE;
    }
    default:
        return DefWindowProc(window, message, wParam, lParam);
    }
}

// Enter runs a pending creation hook and makes the state at WM_NCCREATE. Messages before that and
// after WM_NCDESTROY find no state and go to DefWindowProc, so the cases below can rely on one.
LRESULT CALLBACK EditProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    EditState* state = Enter<EditState>(window, message);
    if (!state)
        return DefWindowProc(window, message, wParam, lParam);
    switch (message) {
    case WM_NCCREATE: {
        SyncStyle(window, *state);
        if (StyleOf(window) & ES_PASSWORD)
            state->passwordChar = L'*';
        const auto* cs = reinterpret_cast<const CREATESTRUCT*>(lParam);
        // The name may be a resource number packed into the pointer, which must not be read as
        // text. Setting the first text sends no notification.
        if (cs && cs->lpszName && !IS_INTRESOURCE(cs->lpszName))
            state->model.SetText(cs->lpszName);
        return DefWindowProc(window, message, wParam, lParam);
    }
    case WM_NCDESTROY:
        delete state;
        // Cleared after the delete, so a message that still arrives sees no state instead of a
        // freed one.
        SetStateOf(window, nullptr);
        return DefWindowProc(window, message, wParam, lParam);
    case WM_STYLECHANGED:
        SyncStyle(window, *state);
        InvalidateRect(window, nullptr, TRUE);
        return 0;
    case WM_GETDLGCODE: {
        LRESULT code = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
        const auto* msg = reinterpret_cast<const MSG*>(lParam);
        // Return is claimed only for ES_WANTRETURN and only while that very key is being asked
        // about; otherwise the dialog keeps it for its default button. msg is null when the
        // question concerns no particular message.
        if (state->model.multiline && (StyleOf(window) & ES_WANTRETURN) && msg && msg->message == WM_KEYDOWN &&
            msg->wParam == VK_RETURN)
            code |= DLGC_WANTALLKEYS;
        return code;
    }
    case WM_SETTEXT: {
        const auto* text = reinterpret_cast<const wchar_t*>(lParam);
        // The limit set by EM_LIMITTEXT does not hold for text set by the program.
        state->model.SetText(text ? text : L"");
        // The old scroll offsets belong to the replaced text and could point past the end of the
        // new one.
        state->scrollX = 0;
        state->firstLine = 0;
        DefWindowProc(window, message, wParam, lParam);
        InvalidateRect(window, nullptr, TRUE);
        // Sent directly and not through Changed, so the view stays at the start instead of
        // scrolling to the caret.
        if (!state->model.multiline) {
            NotifyParent(window, EN_UPDATE);
            NotifyParent(window, EN_CHANGE);
        }
        return TRUE;
    }
    case WM_GETTEXT:
        return GetText(*state, wParam, lParam);
    case WM_GETTEXTLENGTH:
        return state->model.Length();
    case WM_SETFONT:
        // Only the handle is kept; the font still belongs to the sender and has to outlive its use
        // here.
        state->font = reinterpret_cast<HFONT>(wParam);
        if (LOWORD(lParam))
            InvalidateRect(window, nullptr, TRUE);
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(state->font);
    case WM_ERASEBKGND:
        // Claims the background as erased, so that painting it is left to PaintEdit and the
        // control does not flicker.
        return 1;
    case WM_PAINT:
        return PaintControl(window, [&](HDC dc) { PaintEdit(window, *state, dc); });
    case WM_SIZE:
    case WM_ENABLE:
        InvalidateRect(window, nullptr, TRUE);
        return DefWindowProc(window, message, wParam, lParam);
    case WM_SETFOCUS:
        // Set before the notifications, so code they run already finds the control focused. The
        // dialog's default button is adjusted before the parent hears of it.
        state->focused = true;
        InvalidateRect(window, nullptr, TRUE);
        NotifyDialogFocus(window);
        NotifyParent(window, EN_SETFOCUS);
        return 0;
    case WM_KILLFOCUS:
        state->focused = false;
        // Ends a drag as well, or later mouse moves would go on extending the selection.
        state->tracking = false;
        InvalidateRect(window, nullptr, TRUE);
        NotifyParent(window, EN_KILLFOCUS);
        return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
        // Sends WM_SETFOCUS at once, so the parent hears EN_SETFOCUS before the caret moves to the
        // click.
        if (GetFocus() != window)
            SetFocus(window);
        const int position = EditCharFromPoint(window, *state, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
        // Selects the word under the mouse and starts no drag, so moving on with the button held
        // does not alter it.
        if (message == WM_LBUTTONDBLCLK) {
            int start = 0, end = 0;
            state->model.WordAt(position, start, end);
            state->model.SetSelection(start, end);
        } else {
            // With Shift the selection stretches from its old anchor to the click. The capture
            // below keeps the moves coming when the mouse leaves the window.
            state->model.MoveCaret(position, (wParam & MK_SHIFT) != 0);
            state->tracking = true;
            SetCapture(window);
        }
        SelectionMoved(window, *state);
        return 0;
    }
    case WM_MOUSEMOVE:
        if (state->tracking) {
            state->model.MoveCaret(
                EditCharFromPoint(window, *state, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}), true);
            SelectionMoved(window, *state);
        }
        return 0;
    case WM_LBUTTONUP:
        if (state->tracking) {
            // Cleared first, because ReleaseCapture sends WM_CAPTURECHANGED back to this
            // procedure.
            state->tracking = false;
            ReleaseCapture();
        }
        return 0;
    case WM_CAPTURECHANGED:
        // Another window may take the capture in mid-drag, and then no button-up arrives here to
        // end it.
        state->tracking = false;
        return 0;
    case WM_KEYDOWN:
        if (KeyDown(window, *state, static_cast<UINT>(wParam)))
            return 0;
        return DefWindowProc(window, message, wParam, lParam);
    case WM_CHAR:
        Char(window, *state, static_cast<wchar_t>(wParam));
        return 0;
    case WM_COPY:
        Copy(window, *state);
        return 0;
    case WM_CUT:
        Cut(window, *state);
        return 0;
    case WM_PASTE:
        Paste(window, *state);
        return 0;
    case WM_CLEAR:
        // Deletes the selection as Cut does but leaves the clipboard alone, so it also works in a
        // masked edit.
        if (!state->model.readOnly && state->model.HasSelection())
            Changed(window, *state, state->model.ReplaceSelection(L""));
        return 0;
    default:
        // The classic edit messages form one block of numbers; the cue banner messages lie outside
        // it and need the separate test below.
        if (message >= EM_GETSEL && message <= EM_CHARFROMPOS)
            return EditMessage(window, *state, message, wParam, lParam);
        if (message == EM_SETCUEBANNER || message == EM_GETCUEBANNER)
            return EditMessage(window, *state, message, wParam, lParam);
        return DefWindowProc(window, message, wParam, lParam);
    }
}

} // namespace

ATOM RegisterEditClass()
{
    // CS_DBLCLKS is what makes the system send WM_LBUTTONDBLCLK; without it a double click would
    // not select a word.
    return RegisterControlClass(WC_EDIT, &EditProc, CS_DBLCLKS, IDC_IBEAM);
}

} // namespace Ui::Controls
