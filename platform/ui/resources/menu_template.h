#pragma once
// Menu resources as C++ tables. A static Ui::MenuResource puts a template
// into its module's resource table as type RT_MENU, where LoadMenuW (and the
// framework's CMenu::LoadMenu) builds a menu from it. The helpers are named
// after the resource statements and take their arguments in the same order:
//
//   const Ui::MenuResource trayMenu(197, MENU({
//       POPUP(L"Tray", {MENUITEM(L"Show Recorder", 32778),
//                       SEPARATOR(),
//                       MENUITEM(L"Stop", 32774, MF_GRAYED)})}));

#include "platform/win32/types.h"

#include <initializer_list>
#include <string>
#include <vector>

namespace Ui {

// One item: a command (flags MF_STRING with MF_GRAYED / MF_CHECKED), a
// separator (MF_SEPARATOR) or a submenu (MF_POPUP, with its items).
struct MenuItemTemplate {
    UINT flags = 0;
    UINT id = 0;
    std::wstring text;
    std::vector<MenuItemTemplate> items;
};

struct MenuTemplate {
    std::vector<MenuItemTemplate> items;
};

// Registers a template under its module (the module that holds the object).
class MenuResource {
public:
    MenuResource(UINT id, MenuTemplate menu);
    MenuResource(const wchar_t* name, MenuTemplate menu);
    const MenuTemplate& Template() const { return *m_template; }

private:
    const MenuTemplate* m_template;
};

} // namespace Ui

Ui::MenuTemplate MENU(std::initializer_list<Ui::MenuItemTemplate> items);
// flags: MF_GRAYED, MF_CHECKED (MF_POPUP is added).
Ui::MenuItemTemplate POPUP(const wchar_t* text, std::initializer_list<Ui::MenuItemTemplate> items, UINT flags = 0);
Ui::MenuItemTemplate MENUITEM(const wchar_t* text, UINT id, UINT flags = 0);
// MENUITEM SEPARATOR.
Ui::MenuItemTemplate SEPARATOR();
