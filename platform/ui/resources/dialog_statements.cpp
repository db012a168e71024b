/*
 * Builds dialog templates in memory from calls that read like resource statements. Each control
 * function combines its default style with the caller's RcStyle and hands the result to Item,
 * which fills a DialogItem. DIALOGEX starts a DialogBuilder, whose option calls write into one
 * template and return the builder for chaining; Controls adds the finished items. The conversion
 * to DialogTemplate comes last and adds the style bits that a caption or a font calls for, so the
 * option calls may come in any order.
 */
#include "platform/ui/resources/dialog_statements.h"

#include <algorithm>

namespace {

// Part of every control's defaults, so NOT(WS_VISIBLE) is what makes a control start hidden.
constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;

// Limits the value to what a short can hold: 40000 becomes 32767, where a bare cast would wrap to
// -25536.
short Unit(int value) { return static_cast<short>(std::clamp(value, -32768, 32767)); }

// Expects the final style, with the defaults already applied. Null text becomes empty, but
// windowClass is passed on unchecked, so callers must not give null.
Ui::DialogItem Item(const wchar_t* windowClass, const wchar_t* text, int id, int x, int y, int cx, int cy, DWORD style,
                    DWORD exStyle)
{
    Ui::DialogItem item;
    item.style = style;
    item.exStyle = exStyle;
    item.x = Unit(x);
    item.y = Unit(y);
    item.cx = Unit(cx);
    item.cy = Unit(cy);
    item.id = id;
    item.windowClass = windowClass;
    item.text = text ? text : L"";
    return item;
}

} // namespace

namespace Ui {

DialogBuilder::DialogBuilder(int x, int y, int cx, int cy)
{
    m_template.style = WS_POPUP | WS_BORDER | WS_SYSMENU;
    m_template.x = Unit(x);
    m_template.y = Unit(y);
    m_template.cx = Unit(cx);
    m_template.cy = Unit(cy);
}

// Assigns the style instead of adding to it, so a second call discards the first. The bits for
// CAPTION and FONT are not lost, because they are added only on conversion.
DialogBuilder& DialogBuilder::STYLE(DWORD style)
{
    m_template.style = style;
    m_styled = true;
    return *this;
}

DialogBuilder& DialogBuilder::EXSTYLE(DWORD exStyle)
{
    m_template.exStyle = exStyle;
    return *this;
}

// The flag is set for null or empty text too, so such a dialog still gets WS_CAPTION.
DialogBuilder& DialogBuilder::CAPTION(const wchar_t* caption)
{
    m_template.caption = caption ? caption : L"";
    m_caption = true;
    return *this;
}

// Out-of-range sizes and weights are limited, not rejected: a weight of 1200 is stored as 1000.
// Any nonzero italic becomes 1, and charSet keeps its low 8 bits.
DialogBuilder& DialogBuilder::FONT(int pointSize, const wchar_t* typeface, int weight, int italic, int charSet)
{
    m_template.pointSize = static_cast<WORD>(std::clamp(pointSize, 0, 0xFFFF));
    m_template.typeface = typeface ? typeface : L"";
    m_template.weight = static_cast<WORD>(std::clamp(weight, 0, 1000));
    m_template.italic = italic ? 1 : 0;
    m_template.charSet = static_cast<BYTE>(charSet);
    m_font = true;
    return *this;
}

DialogBuilder& DialogBuilder::CLASS(const wchar_t* windowClass)
{
    m_template.windowClass = windowClass ? windowClass : L"";
    return *this;
}

DialogBuilder& DialogBuilder::MENU(const wchar_t* menu)
{
    m_template.menu = menu ? menu : L"";
    return *this;
}

// Appends, so several calls add up and the items stay in the order given.
DialogBuilder& DialogBuilder::Controls(std::initializer_list<DialogItem> items)
{
    m_template.items.insert(m_template.items.end(), items.begin(), items.end());
    return *this;
}

// Changes a copy, so the builder stays as it was and can be extended and converted again.
DialogBuilder::operator DialogTemplate() const
{
    DialogTemplate t = m_template;
    if (m_caption)
        t.style |= WS_CAPTION;
    if (m_font)
        t.style |= DS_SETFONT;
    return t;
}

} // namespace Ui

Ui::DialogBuilder DIALOGEX(int x, int y, int cx, int cy) { return Ui::DialogBuilder(x, y, cx, cy); }

Ui::DialogItem LTEXT(const wchar_t* text, int id, int x, int y, int cx, int cy, Ui::RcStyle style, DWORD exStyle)
{
    return Item(WC_STATIC, text, id, x, y, cx, cy, style.Apply(kChild | SS_LEFT | WS_GROUP), exStyle);
}

Ui::DialogItem RTEXT(const wchar_t* text, int id, int x, int y, int cx, int cy, Ui::RcStyle style, DWORD exStyle)
{
    return Item(WC_STATIC, text, id, x, y, cx, cy, style.Apply(kChild | SS_RIGHT | WS_GROUP), exStyle);
}

Ui::DialogItem CTEXT(const wchar_t* text, int id, int x, int y, int cx, int cy, Ui::RcStyle style, DWORD exStyle)
{
    return Item(WC_STATIC, text, id, x, y, cx, cy, style.Apply(kChild | SS_CENTER | WS_GROUP), exStyle);
}

// A borderless edit needs NOT(WS_BORDER) in the style; leaving the bit out of the argument does
// not remove the default.
Ui::DialogItem EDITTEXT(int id, int x, int y, int cx, int cy, Ui::RcStyle style, DWORD exStyle)
{
    return Item(WC_EDIT, L"", id, x, y, cx, cy, style.Apply(kChild | ES_LEFT | WS_BORDER | WS_TABSTOP), exStyle);
}

Ui::DialogItem PUSHBUTTON(const wchar_t* text, int id, int x, int y, int cx, int cy, Ui::RcStyle style, DWORD exStyle)
{
    return Item(WC_BUTTON, text, id, x, y, cx, cy, style.Apply(kChild | BS_PUSHBUTTON | WS_TABSTOP), exStyle);
}

Ui::DialogItem DEFPUSHBUTTON(const wchar_t* text, int id, int x, int y, int cx, int cy, Ui::RcStyle style, DWORD exStyle)
{
    return Item(WC_BUTTON, text, id, x, y, cx, cy, style.Apply(kChild | BS_DEFPUSHBUTTON | WS_TABSTOP), exStyle);
}

// Button types are numbers in the low bits, not separate flags, and a type in the style is ORed
// with the default one. BS_CHECKBOX (2) with BS_RADIOBUTTON (4) would give 6, a different type, so
// choose the type by the statement.
Ui::DialogItem CHECKBOX(const wchar_t* text, int id, int x, int y, int cx, int cy, Ui::RcStyle style, DWORD exStyle)
{
    return Item(WC_BUTTON, text, id, x, y, cx, cy, style.Apply(kChild | BS_CHECKBOX | WS_TABSTOP), exStyle);
}

Ui::DialogItem AUTOCHECKBOX(const wchar_t* text, int id, int x, int y, int cx, int cy, Ui::RcStyle style, DWORD exStyle)
{
    return Item(WC_BUTTON, text, id, x, y, cx, cy, style.Apply(kChild | BS_AUTOCHECKBOX | WS_TABSTOP), exStyle);
}

Ui::DialogItem RADIOBUTTON(const wchar_t* text, int id, int x, int y, int cx, int cy, Ui::RcStyle style, DWORD exStyle)
{
    return Item(WC_BUTTON, text, id, x, y, cx, cy, style.Apply(kChild | BS_RADIOBUTTON | WS_TABSTOP), exStyle);
}

Ui::DialogItem AUTORADIOBUTTON(const wchar_t* text, int id, int x, int y, int cx, int cy, Ui::RcStyle style,
                               DWORD exStyle)
{
    return Item(WC_BUTTON, text, id, x, y, cx, cy, style.Apply(kChild | BS_AUTORADIOBUTTON | WS_TABSTOP), exStyle);
}

Ui::DialogItem GROUPBOX(const wchar_t* text, int id, int x, int y, int cx, int cy, Ui::RcStyle style, DWORD exStyle)
{
    return Item(WC_BUTTON, text, id, x, y, cx, cy, style.Apply(kChild | BS_GROUPBOX), exStyle);
}

Ui::DialogItem COMBOBOX(int id, int x, int y, int cx, int cy, Ui::RcStyle style, DWORD exStyle)
{
    // The combo type comes from the style when it names one.
    const DWORD type = (style.add & 0x3u) ? 0u : static_cast<DWORD>(CBS_SIMPLE);
    // Combo types share two bits, so a default CBS_SIMPLE (1) ORed with CBS_DROPDOWN (2) would
    // give 3, which is CBS_DROPDOWNLIST.
    return Item(WC_COMBOBOX, L"", id, x, y, cx, cy, style.Apply(kChild | type | WS_TABSTOP), exStyle);
}

Ui::DialogItem ICON(WORD iconId, int id, int x, int y, int cx, int cy, Ui::RcStyle style, DWORD exStyle)
{
    Ui::DialogItem item = Item(WC_STATIC, L"", id, x, y, cx, cy, style.Apply(kChild | SS_ICON), exStyle);
    // The icon is named by number in textId, while the text stays empty.
    item.textId = iconId;
    return item;
}

Ui::DialogItem CONTROL(const wchar_t* text, int id, const wchar_t* windowClass, Ui::RcStyle style, int x, int y, int cx,
                       int cy, DWORD exStyle)
{
    // Replaces a null class here because Item does not check for it.
    return Item(windowClass ? windowClass : L"", text, id, x, y, cx, cy, style.Apply(kChild), exStyle);
}

Ui::DialogItem CONTROL(WORD textId, int id, const wchar_t* windowClass, Ui::RcStyle style, int x, int y, int cx, int cy,
                       DWORD exStyle)
{
    // The empty wide string selects the text overload above, which does the rest; only the id is
    // added afterwards.
    Ui::DialogItem item = CONTROL(L"", id, windowClass, style, x, y, cx, cy, exStyle);
    item.textId = textId;
    return item;
}
