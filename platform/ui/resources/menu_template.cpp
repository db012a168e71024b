/*
 * Turns nested helper calls into menu trees and enters each tree in its module's resource table as
 * an RT_MENU entry. MENUITEM, SEPARATOR and POPUP return items by value, and POPUP and MENU copy
 * them into their own vectors, so a tree owns its texts and submenus. A MenuResource moves the
 * finished tree to the heap and registers that pointer.
 */
#include "platform/ui/resources/menu_template.h"

#include "platform/ui/menus.h"
#include "platform/ui/resources/raw_resources.h"
#include "platform/win32/module.h"

namespace Ui {

namespace {

// The copy is never freed: resource pointers stay valid for the process.
const MenuTemplate* Keep(MenuTemplate menu) { return new MenuTemplate(std::move(menu)); }

} // namespace

MenuResource::MenuResource(UINT id, MenuTemplate menu) : m_template(Keep(std::move(menu)))
{
    // The entry's data is the C++ MenuTemplate object itself, so its size is that of the struct
    // and not of a serialized menu.
    RegisterResource(Win32::ModuleFromAddress(this), RT_MENU, MAKEINTRESOURCEW(id), m_template, sizeof(MenuTemplate));
}

MenuResource::MenuResource(const wchar_t* name, MenuTemplate menu) : m_template(Keep(std::move(menu)))
{
    RegisterResource(Win32::ModuleFromAddress(this), RT_MENU, name, m_template, sizeof(MenuTemplate));
}

} // namespace Ui

Ui::MenuTemplate MENU(std::initializer_list<Ui::MenuItemTemplate> items)
{
    Ui::MenuTemplate menu;
    menu.items.assign(items.begin(), items.end());
    return menu;
}

Ui::MenuItemTemplate POPUP(const wchar_t* text, std::initializer_list<Ui::MenuItemTemplate> items, UINT flags)
{
    Ui::MenuItemTemplate item;
    // The kind bits are forced, so a submenu cannot also be marked as a separator.
    item.flags = (flags & ~MF_SEPARATOR) | MF_POPUP;
    item.text = text ? text : L"";
    item.items.assign(items.begin(), items.end());
    return item;
}

Ui::MenuItemTemplate MENUITEM(const wchar_t* text, UINT id, UINT flags)
{
    Ui::MenuItemTemplate item;
    item.flags = flags & ~(MF_POPUP | MF_SEPARATOR);
    item.id = id;
    item.text = text ? text : L"";
    return item;
}

Ui::MenuItemTemplate SEPARATOR()
{
    Ui::MenuItemTemplate item;
    item.flags = MF_SEPARATOR;
    return item;
}
