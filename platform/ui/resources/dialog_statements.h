#pragma once
// Helpers named after the resource statements of a dialog template, taking
// their arguments in the statements' order and applying the resource
// compiler's default styles (every control also gets WS_CHILD | WS_VISIBLE):
//
//   LTEXT, RTEXT, CTEXT      SS_LEFT / SS_RIGHT / SS_CENTER | WS_GROUP
//   EDITTEXT                 ES_LEFT | WS_BORDER | WS_TABSTOP
//   PUSHBUTTON               BS_PUSHBUTTON | WS_TABSTOP
//   DEFPUSHBUTTON            BS_DEFPUSHBUTTON | WS_TABSTOP
//   CHECKBOX, AUTOCHECKBOX   BS_CHECKBOX / BS_AUTOCHECKBOX | WS_TABSTOP
//   RADIOBUTTON              BS_RADIOBUTTON | WS_TABSTOP
//   AUTORADIOBUTTON          BS_AUTORADIOBUTTON | WS_TABSTOP
//   GROUPBOX                 BS_GROUPBOX
//   COMBOBOX                 CBS_SIMPLE | WS_TABSTOP (CBS_SIMPLE only when the
//                            style names no other combo type)
//   ICON                     SS_ICON
//   CONTROL                  the style as given (plus WS_CHILD | WS_VISIBLE)
// A style argument adds to the defaults; NOT(x) removes x from them, as in
// "ES_AUTOHSCROLL | NOT WS_BORDER".
//
//   const Ui::DialogResource dialog(228, DIALOGEX(0, 0, 265, 214)
//       .STYLE(DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU)
//       .CAPTION(L"Sign In")
//       .FONT(8, L"MS Shell Dlg")
//       .Controls({LTEXT(L"&Name", IDC_STATIC, 7, 7, 40, 8),
//                  EDITTEXT(1001, 50, 5, 100, 14, ES_AUTOHSCROLL),
//                  DEFPUSHBUTTON(L"OK", IDOK, 50, 30, 50, 14)}));

#include "platform/ui/controls/control_constants.h"
#include "platform/ui/resources/dialog_template.h"
#include "platform/ui/styles.h"

#include <initializer_list>

namespace Ui {

// Style bits to add and bits to take away from the statement's defaults.
struct RcStyle {
    DWORD add = 0;
    DWORD remove = 0;
    constexpr RcStyle() = default;
    constexpr RcStyle(DWORD bits) : add(bits) {}
    constexpr RcStyle(long bits) : add(static_cast<DWORD>(bits)) {}
    constexpr RcStyle(int bits) : add(static_cast<DWORD>(bits)) {}
    constexpr RcStyle(unsigned long bits) : add(static_cast<DWORD>(bits)) {}
    constexpr RcStyle(DWORD a, DWORD r, int) : add(a), remove(r) {}
    // The defaults without remove, then add.
    constexpr DWORD Apply(DWORD defaults) const { return (defaults & ~remove) | add; }
};

constexpr RcStyle operator|(RcStyle a, RcStyle b) { return RcStyle(a.add | b.add, a.remove | b.remove, 0); }

// The dialog statement's header; build it with the option statements.
class DialogBuilder {
public:
    DialogBuilder(int x, int y, int cx, int cy);
    // Replaces the default style WS_POPUP | WS_BORDER | WS_SYSMENU.
    DialogBuilder& STYLE(DWORD style);
    DialogBuilder& EXSTYLE(DWORD exStyle);
    // Adds WS_CAPTION.
    DialogBuilder& CAPTION(const wchar_t* caption);
    // Adds DS_SETFONT.
    DialogBuilder& FONT(int pointSize, const wchar_t* typeface, int weight = 400, int italic = 0, int charSet = 1);
    DialogBuilder& CLASS(const wchar_t* windowClass);
    DialogBuilder& MENU(const wchar_t* menu);
    DialogBuilder& Controls(std::initializer_list<DialogItem> items);
    operator DialogTemplate() const;

private:
    DialogTemplate m_template;
    bool m_styled = false;
    bool m_caption = false;
    bool m_font = false;
};

} // namespace Ui

constexpr Ui::RcStyle NOT(DWORD bits) { return Ui::RcStyle(0, bits, 0); }

Ui::DialogBuilder DIALOGEX(int x, int y, int cx, int cy);
inline Ui::DialogBuilder DIALOG(int x, int y, int cx, int cy) { return DIALOGEX(x, y, cx, cy); }

Ui::DialogItem LTEXT(const wchar_t* text, int id, int x, int y, int cx, int cy, Ui::RcStyle style = {}, DWORD exStyle = 0);
Ui::DialogItem RTEXT(const wchar_t* text, int id, int x, int y, int cx, int cy, Ui::RcStyle style = {}, DWORD exStyle = 0);
Ui::DialogItem CTEXT(const wchar_t* text, int id, int x, int y, int cx, int cy, Ui::RcStyle style = {}, DWORD exStyle = 0);
Ui::DialogItem EDITTEXT(int id, int x, int y, int cx, int cy, Ui::RcStyle style = {}, DWORD exStyle = 0);
Ui::DialogItem PUSHBUTTON(const wchar_t* text, int id, int x, int y, int cx, int cy, Ui::RcStyle style = {}, DWORD exStyle = 0);
Ui::DialogItem DEFPUSHBUTTON(const wchar_t* text, int id, int x, int y, int cx, int cy, Ui::RcStyle style = {}, DWORD exStyle = 0);
Ui::DialogItem CHECKBOX(const wchar_t* text, int id, int x, int y, int cx, int cy, Ui::RcStyle style = {}, DWORD exStyle = 0);
Ui::DialogItem AUTOCHECKBOX(const wchar_t* text, int id, int x, int y, int cx, int cy, Ui::RcStyle style = {}, DWORD exStyle = 0);
Ui::DialogItem RADIOBUTTON(const wchar_t* text, int id, int x, int y, int cx, int cy, Ui::RcStyle style = {}, DWORD exStyle = 0);
Ui::DialogItem AUTORADIOBUTTON(const wchar_t* text, int id, int x, int y, int cx, int cy, Ui::RcStyle style = {}, DWORD exStyle = 0);
Ui::DialogItem GROUPBOX(const wchar_t* text, int id, int x, int y, int cx, int cy, Ui::RcStyle style = {}, DWORD exStyle = 0);
Ui::DialogItem COMBOBOX(int id, int x, int y, int cx, int cy, Ui::RcStyle style = {}, DWORD exStyle = 0);
// iconId: the icon resource shown by the picture static.
Ui::DialogItem ICON(WORD iconId, int id, int x, int y, int cx = 0, int cy = 0, Ui::RcStyle style = {}, DWORD exStyle = 0);
Ui::DialogItem CONTROL(const wchar_t* text, int id, const wchar_t* windowClass, Ui::RcStyle style, int x, int y, int cx, int cy,
                       DWORD exStyle = 0);
// A picture control whose text is a resource id.
Ui::DialogItem CONTROL(WORD textId, int id, const wchar_t* windowClass, Ui::RcStyle style, int x, int y, int cx, int cy,
                       DWORD exStyle = 0);
