#pragma once
// CMenu: a popup menu held by handle, destroyed with the object. The
// submenus GetSubMenu hands out belong to the menu (their objects live as
// long as this one and never destroy their handles).

#include "platform/mfc/wnd.h"
#include "platform/ui/menus.h"
#include "platform/win32/resources.h"

#include <map>
#include <memory>

// The framework's standard edit commands.
#define ID_EDIT_COPY 0xE122u

class CMenu {
public:
    CMenu() = default;
    virtual ~CMenu() { DestroyMenu(); }
    CMenu(const CMenu&) = delete;
    CMenu& operator=(const CMenu&) = delete;

    BOOL CreatePopupMenu() { return Attach(::CreatePopupMenu()); }
    // The menu resource of the resource module.
    BOOL LoadMenu(UINT id) { return LoadMenu(MAKEINTRESOURCEW(id)); }
    BOOL LoadMenu(LPCTSTR name)
    {
        if (m_hMenu)
            return FALSE;
        return Attach(::LoadMenuW(AfxGetResourceHandle(), name));
    }
    // An object for a menu held elsewhere; it never destroys the handle and
    // lives as long as this thread.
    static CMenu* FromHandle(HMENU menu);
    BOOL DestroyMenu()
    {
        m_subMenus.clear();
        if (!m_hMenu)
            return FALSE;
        const BOOL destroyed = m_borrowed ? TRUE : ::DestroyMenu(m_hMenu);
        m_hMenu = nullptr;
        m_borrowed = false;
        return destroyed;
    }
    BOOL Attach(HMENU menu)
    {
        if (m_hMenu || !menu)
            return FALSE;
        m_hMenu = menu;
        return TRUE;
    }
    HMENU Detach()
    {
        m_subMenus.clear();
        const HMENU menu = m_hMenu;
        m_hMenu = nullptr;
        m_borrowed = false;
        return menu;
    }
    // Null when the item at position opens no submenu.
    CMenu* GetSubMenu(int position) const;
    HMENU GetSafeHmenu() const { return m_hMenu; }
    operator HMENU() const { return m_hMenu; }

    BOOL AppendMenu(UINT flags, UINT_PTR id = 0, LPCTSTR text = nullptr) { return ::AppendMenuW(m_hMenu, flags, id, text); }
    UINT GetMenuItemCount() const { return static_cast<UINT>(::GetMenuItemCount(m_hMenu)); }
    UINT GetMenuItemID(int position) const { return ::GetMenuItemID(m_hMenu, position); }
    UINT GetMenuState(UINT id, UINT flags) const { return ::GetMenuState(m_hMenu, id, flags); }
    UINT EnableMenuItem(UINT id, UINT enable) { return ::EnableMenuItem(m_hMenu, id, enable); }
    UINT CheckMenuItem(UINT id, UINT check) { return static_cast<UINT>(::CheckMenuItem(m_hMenu, id, check)); }
    BOOL CheckMenuRadioItem(UINT first, UINT last, UINT check, UINT flags)
    {
        return ::CheckMenuRadioItem(m_hMenu, first, last, check, flags);
    }
    BOOL ModifyMenu(UINT position, UINT flags, UINT_PTR id = 0, LPCTSTR text = nullptr)
    {
        return ::ModifyMenuW(m_hMenu, position, flags, id, text);
    }
    int GetMenuString(UINT id, CString& text, UINT flags) const;
    // With TPM_RETURNCMD the chosen command, else whether one was chosen
    // (the owner then gets WM_COMMAND).
    BOOL TrackPopupMenu(UINT flags, int x, int y, CWnd* owner, LPCRECT rect = nullptr)
    {
        return ::TrackPopupMenu(m_hMenu, flags, x, y, 0, owner ? owner->GetSafeHwnd() : nullptr, rect);
    }
    BOOL TrackPopupMenuEx(UINT flags, int x, int y, CWnd* owner, LPTPMPARAMS params)
    {
        return ::TrackPopupMenuEx(m_hMenu, flags, x, y, owner ? owner->GetSafeHwnd() : nullptr, params);
    }

    HMENU m_hMenu = nullptr;

private:
    bool m_borrowed = false;   // a submenu's object: its parent frees the handle
    mutable std::map<HMENU, std::unique_ptr<CMenu>> m_subMenus;
};

inline CMenu* CMenu::GetSubMenu(int position) const
{
    const HMENU sub = ::GetSubMenu(m_hMenu, position);
    if (!sub)
        return nullptr;
    std::unique_ptr<CMenu>& held = m_subMenus[sub];
    if (!held) {
        held = std::make_unique<CMenu>();
        held->m_hMenu = sub;
        held->m_borrowed = true;
    }
    return held.get();
}

inline CMenu* CMenu::FromHandle(HMENU menu)
{
    if (!menu)
        return nullptr;
    thread_local std::map<HMENU, std::unique_ptr<CMenu>> held;
    std::unique_ptr<CMenu>& object = held[menu];
    if (!object) {
        object = std::make_unique<CMenu>();
        object->m_hMenu = menu;
        object->m_borrowed = true;
    }
    return object.get();
}

inline int CMenu::GetMenuString(UINT id, CString& text, UINT flags) const
{
    const int length = ::GetMenuStringW(m_hMenu, id, nullptr, 0, flags);
    std::wstring buffer(static_cast<std::size_t>(length) + 1, L'\0');
    const int copied = ::GetMenuStringW(m_hMenu, id, buffer.data(), length + 1, flags);
    buffer.resize(static_cast<std::size_t>(copied));
    text = buffer.c_str();
    return copied;
}
