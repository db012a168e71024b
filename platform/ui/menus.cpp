// Popup menus: a process-wide table of menus by handle, and a popup window
// that draws the items and takes the mouse and keys while the menu is shown.
#include "platform/ui/menus.h"

#include "platform/gdi/gdi.h"
#include "platform/ui/controls/control_common.h"
#include "platform/ui/modal_loop.h"
#include "platform/ui/monitors.h"
#include "platform/ui/resources/menu_template.h"
#include "platform/ui/resources/raw_resources.h"
#include "platform/ui/ui.h"

#include <log4cxx/logger.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

log4cxx::LoggerPtr MenusLog()
{
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("Ui.Menus");
    return logger;
}

constexpr int kItemHeight = 22;
constexpr int kSeparatorHeight = 9;
constexpr int kTextLeft = 24;     // room for the check mark
constexpr int kTextRight = 16;
constexpr int kMinimumWidth = 80;

// MakeItem sets the forms the lookups rely on: a submenu item has id -1 and its handle in popup, a
// separator has id 0 and no text.
struct Item {
    UINT flags = 0;
    UINT_PTR id = 0;
    std::wstring text;
    HMENU popup = nullptr;   // the submenu of an MF_POPUP item
};

struct Menu {
    std::vector<Item> items;
};

// Guards g_menus, g_nextMenu and the items of each Menu in the table. It is not recursive, and
// Find takes it, so callers must call Find before they lock.
std::mutex g_mutex;
// Shared ownership keeps a Menu alive for a function that has found it, even if the handle is
// destroyed meanwhile.
std::map<HMENU, std::shared_ptr<Menu>> g_menus;
// Handles are counted up, not pointers, so the handle of a destroyed menu is not given out again
// and simply finds nothing.
UINT_PTR g_nextMenu = 0x4D00;

std::shared_ptr<Menu> Find(HMENU menu)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    const auto it = g_menus.find(menu);
    return it == g_menus.end() ? nullptr : it->second;
}

// The position of an item by command or position; -1 when there is none.
int Position(const Menu& menu, UINT item, UINT flags)
{
    if (flags & MF_BYPOSITION)
        return item < menu.items.size() ? static_cast<int>(item) : -1;
    // Separators and submenu items cannot be found by command, so id 0 never matches a separator.
    // With duplicate ids the first item wins.
    for (std::size_t i = 0; i < menu.items.size(); ++i)
        if (!(menu.items[i].flags & (MF_SEPARATOR | MF_POPUP)) && menu.items[i].id == item)
            return static_cast<int>(i);
    return -1;
}

bool Selectable(const Item& item) { return !(item.flags & (MF_SEPARATOR | MF_POPUP | MF_GRAYED | MF_DISABLED)); }

// What a shown menu's window keeps.
struct Shown {
    // A copy of the menu's items, so changes made to the menu while it is shown have no effect on
    // this window.
    std::vector<Item> items;
    // One client rectangle for each item, at the same index.
    std::vector<RECT> rects;
    UINT flags = 0;
    int hot = -1;
    bool done = false;
    UINT_PTR chosen = 0;
    // Kept apart from chosen because 0 can be a real command id.
    bool chose = false;
};

int HitTest(const Shown& shown, POINT point)
{
    // Separators and grey items are hit too, so callers check Selectable. The frame around the
    // items gives -1.
    for (std::size_t i = 0; i < shown.rects.size(); ++i)
        if (PtInRect(&shown.rects[i], point))
            return static_cast<int>(i);
    return -1;
}

// Ends the modal loop through done. An index of -1 leaves the menu without a choice and does not
// undo one already made.
void Finish(Shown& shown, int index)
{
    shown.done = true;
    if (index >= 0 && Selectable(shown.items[static_cast<std::size_t>(index)])) {
        shown.chose = true;
        shown.chosen = shown.items[static_cast<std::size_t>(index)].id;
    }
}

void MoveHot(HWND window, Shown& shown, int step)
{
    const int count = static_cast<int>(shown.items.size());
    // From no item, Down starts at the first and Up at the last.
    for (int n = 0, i = shown.hot < 0 && step < 0 ? count : shown.hot; n < count; ++n) {
        // Adding count keeps the remainder from going negative. With 3 items and none hot, Down
        // gives (-1 + 1 + 3) % 3 = 0 and Up gives (3 - 1 + 3) % 3 = 2. After count steps without a
        // selectable item, hot stays as it was.
        i = (i + step + count) % count;
        if (Selectable(shown.items[static_cast<std::size_t>(i)])) {
            shown.hot = i;
            InvalidateRect(window, nullptr, TRUE);
            return;
        }
    }
}

void Paint(HWND window, const Shown& shown, HDC dc)
{
    RECT client{};
    GetClientRect(window, &client);
    FillRect(dc, &client, GetSysColorBrush(COLOR_MENU));
    FrameRect(dc, &client, GetSysColorBrush(COLOR_BTNSHADOW));
    const HFONT font = Ui::Controls::FontOrDefault(nullptr);
    for (std::size_t i = 0; i < shown.items.size(); ++i) {
        const Item& item = shown.items[i];
        RECT rect = shown.rects[i];
        if (item.flags & MF_SEPARATOR) {
            // A line one pixel high in the middle: for a separator from 24 to 33 it covers y 28 to
            // 29.
            RECT line{rect.left + 4, (rect.top + rect.bottom) / 2, rect.right - 4, (rect.top + rect.bottom) / 2 + 1};
            FillRect(dc, &line, GetSysColorBrush(COLOR_BTNSHADOW));
            continue;
        }
        const bool hot = static_cast<int>(i) == shown.hot;
        if (hot)
            FillRect(dc, &rect, GetSysColorBrush(COLOR_HIGHLIGHT));
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, GetSysColor(hot ? COLOR_HIGHLIGHTTEXT : COLOR_MENUTEXT));
        if (item.flags & MF_CHECKED) {
            // A 6 by 6 square, 8 pixels in from the left, which fits inside the kTextLeft margin.
            // Radio-checked items carry MF_CHECKED as well and get the same mark.
            RECT mark{rect.left + 8, rect.top + kItemHeight / 2 - 3, rect.left + 14, rect.top + kItemHeight / 2 + 3};
            FillRect(dc, &mark, GetSysColorBrush(hot ? COLOR_HIGHLIGHTTEXT : COLOR_MENUTEXT));
        }
        RECT text{rect.left + kTextLeft, rect.top, rect.right - kTextRight, rect.bottom};
        Ui::Controls::DrawControlText(dc, font, item.text, text, DT_LEFT | DT_VCENTER | DT_SINGLELINE,
                                      Selectable(item));
    }
}

LRESULT CALLBACK MenuProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* shown = reinterpret_cast<Shown*>(GetWindowLongPtr(window, GWLP_USERDATA));
    // The pointer is null while the window is being created and again once TrackPopupMenuEx has
    // detached its state.
    if (!shown)
        return DefWindowProc(window, message, wParam, lParam);
    // Meaningful just for the mouse messages. The signed macros matter: under capture, points left
    // of or above the menu arrive as negative coordinates.
    const POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    switch (message) {
    case WM_PAINT:
        return Ui::Controls::PaintControl(window, [&](HDC dc) { Paint(window, *shown, dc); });
    case WM_ERASEBKGND:
        // Paint fills the whole client area, so erasing first would only add flicker.
        return 1;
    case WM_MOUSEMOVE: {
        const int index = HitTest(*shown, point);
        // Moving onto a separator, a grey item or out of the menu clears the highlight.
        const int hot = index >= 0 && Selectable(shown->items[static_cast<std::size_t>(index)]) ? index : -1;
        if (hot != shown->hot) {
            shown->hot = hot;
            InvalidateRect(window, nullptr, TRUE);
        }
        return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN: {
        RECT client{};
        GetClientRect(window, &client);
        // Clicks outside reach this window because it holds the capture. A press inside does
        // nothing yet; the choice is made on release.
        if (!PtInRect(&client, point))
            Finish(*shown, -1);   // a click outside leaves the menu
        return 0;
    }
    case WM_LBUTTONUP:
    case WM_RBUTTONUP: {
        if (message == WM_RBUTTONUP && !(shown->flags & TPM_RIGHTBUTTON))
            return 0;
        const int index = HitTest(*shown, point);
        // A release over nothing selectable leaves the menu open, so letting go of the button that
        // opened it outside the items does not close it.
        if (index >= 0 && Selectable(shown->items[static_cast<std::size_t>(index)]))
            Finish(*shown, index);
        return 0;
    }
    case WM_KEYDOWN:
        switch (wParam) {
        case VK_ESCAPE:
            Finish(*shown, -1);
            return 0;
        case VK_UP:
            MoveHot(window, *shown, -1);
            return 0;
        case VK_DOWN:
            MoveHot(window, *shown, 1);
            return 0;
        case VK_RETURN:
        case VK_SPACE:
            if (shown->hot >= 0)
                Finish(*shown, shown->hot);
            return 0;
        default:
            return 0;
        }
    case WM_CAPTURECHANGED:
    case WM_CANCELMODE:
        // For WM_CAPTURECHANGED lParam is the window that gains the capture, and the menu ends
        // unless that is itself. WM_CANCELMODE carries 0 there, so it ends the menu too.
        if (reinterpret_cast<HWND>(lParam) != window)
            Finish(*shown, -1);
        return 0;
    default:
        return DefWindowProc(window, message, wParam, lParam);
    }
}

bool RegisterMenuClass()
{
    // The static initialiser runs once for the process, even with several threads calling, and a
    // failed registration is remembered as well.
    static const bool registered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.style = CS_SAVEBITS | CS_DROPSHADOW;
        wc.lpfnWndProc = &MenuProc;
        wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
        wc.lpszClassName = POPUPMENU_CLASS;
        return RegisterClassExW(&wc) != 0;
    }();
    return registered;
}

SIZE TextSize(const std::wstring& text)
{
    // Measures with the screen's DC, since the sizes are needed before the menu window exists.
    const HDC dc = GetDC(nullptr);
    const SIZE size = Ui::Controls::TextExtent(dc, Ui::Controls::FontOrDefault(nullptr), text);
    ReleaseDC(nullptr, dc);
    return size;
}

} // namespace

HMENU CreatePopupMenu()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    const HMENU menu = reinterpret_cast<HMENU>(g_nextMenu++);
    g_menus[menu] = std::make_shared<Menu>();
    return menu;
}

namespace {

// Frees menu and the submenus it owns; g_mutex is held.
bool DestroyLocked(HMENU menu)
{
    const auto it = g_menus.find(menu);
    if (it == g_menus.end())
        return false;
    // Holds the items for the loop after the table entry is gone. Erasing before the recursion
    // also means that a chain of submenus leading back to this menu ends at the failed lookup.
    const std::shared_ptr<Menu> found = it->second;
    g_menus.erase(it);
    for (const Item& item : found->items)
        if (item.popup)
            DestroyLocked(item.popup);
    return true;
}

Item MakeItem(UINT flags, UINT_PTR id, LPCWSTR text)
{
    Item item;
    item.flags = flags;
    if (flags & MF_POPUP) {
        // For MF_POPUP the id argument is really the submenu's handle. The stored id of -1 is what
        // GetMenuItemID then reports.
        item.popup = reinterpret_cast<HMENU>(id);
        item.id = static_cast<UINT_PTR>(-1);
    } else {
        item.id = (flags & MF_SEPARATOR) ? 0 : id;
    }
    if (!(flags & MF_SEPARATOR) && text)
        item.text = text;
    return item;
}

} // namespace

BOOL DestroyMenu(HMENU menu)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return DestroyLocked(menu) ? TRUE : FALSE;
}

BOOL IsMenu(HMENU menu) { return Find(menu) != nullptr; }

BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR id, LPCWSTR text)
{
    const auto found = Find(menu);
    if (!found) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // A submenu must be a live menu and not the menu itself, since DestroyMenu will free it along
    // with its parent.
    if ((flags & MF_POPUP) && (reinterpret_cast<HMENU>(id) == menu || !Find(reinterpret_cast<HMENU>(id)))) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const Item item = MakeItem(flags, id, text);
    std::lock_guard<std::mutex> lock(g_mutex);
    found->items.push_back(item);
    return TRUE;
}

BOOL ModifyMenuW(HMENU menu, UINT item, UINT flags, UINT_PTR id, LPCWSTR text)
{
    const auto found = Find(menu);
    if (!found) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // MF_BYPOSITION says how to find the item and is no property of it, so it is taken out before
    // the flags are stored.
    const UINT by = flags & MF_BYPOSITION;
    const Item replacement = MakeItem(flags & ~MF_BYPOSITION, id, text);
    std::lock_guard<std::mutex> lock(g_mutex);
    const int at = Position(*found, item, by);
    if (at < 0)
        return FALSE;
    Item& old = found->items[static_cast<std::size_t>(at)];
    // The replaced submenu is owned by this menu and would otherwise stay in the table. It is kept
    // when the new item names the same handle, as when just the text changes.
    if (old.popup && old.popup != replacement.popup)
        DestroyLocked(old.popup);
    old = replacement;
    return TRUE;
}

HMENU GetSubMenu(HMENU menu, int position)
{
    const auto found = Find(menu);
    if (!found)
        return nullptr;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (position < 0 || position >= static_cast<int>(found->items.size()))
        return nullptr;
    return found->items[static_cast<std::size_t>(position)].popup;
}

BOOL CheckMenuRadioItem(HMENU menu, UINT first, UINT last, UINT check, UINT flags)
{
    const auto found = Find(menu);
    if (!found)
        return FALSE;
    std::lock_guard<std::mutex> lock(g_mutex);
    bool checked = false;
    for (std::size_t i = 0; i < found->items.size(); ++i) {
        Item& item = found->items[i];
        if (item.flags & (MF_SEPARATOR | MF_POPUP))
            continue;
        // Positions count separators and submenu items, although those are skipped above and never
        // checked.
        const UINT key = (flags & MF_BYPOSITION) ? static_cast<UINT>(i) : static_cast<UINT>(item.id);
        if (key < first || key > last)
            continue;
        // With first 10, last 12 and check 11, item 11 gets the mark and 10 and 12 lose theirs. A
        // check outside the range still clears the range, and the result is FALSE.
        if (key == check) {
            item.flags |= MF_CHECKED | MFT_RADIOCHECK;
            checked = true;
        } else {
            item.flags &= ~(MF_CHECKED | MFT_RADIOCHECK);
        }
    }
    return checked ? TRUE : FALSE;
}

namespace {

// Works depth first: a submenu is built completely before its handle is passed to AppendMenuW,
// which accepts live menus only.
HMENU Build(const std::vector<Ui::MenuItemTemplate>& items)
{
    const HMENU menu = CreatePopupMenu();
    for (const Ui::MenuItemTemplate& item : items) {
        if (item.flags & MF_POPUP)
            AppendMenuW(menu, item.flags, reinterpret_cast<UINT_PTR>(Build(item.items)), item.text.c_str());
        else
            AppendMenuW(menu, item.flags, item.id, item.text.c_str());
    }
    return menu;
}

} // namespace

HMENU LoadMenuW(HINSTANCE instance, LPCWSTR name)
{
    const HRSRC resource = FindResourceW(instance, name, RT_MENU);
    if (!resource)
        return nullptr;
    const auto* menu = static_cast<const Ui::MenuTemplate*>(LockResource(LoadResource(instance, resource)));
    // The resource's data is used as a MenuTemplate object in memory, so a size other than that of
    // the struct is refused before the pointer is read.
    if (!menu || SizeofResource(instance, resource) != sizeof(Ui::MenuTemplate)) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    return Build(menu->items);
}

int GetMenuItemCount(HMENU menu)
{
    const auto found = Find(menu);
    if (!found)
        return -1;
    std::lock_guard<std::mutex> lock(g_mutex);
    return static_cast<int>(found->items.size());
}

UINT GetMenuItemID(HMENU menu, int position)
{
    const auto found = Find(menu);
    if (!found)
        return static_cast<UINT>(-1);
    std::lock_guard<std::mutex> lock(g_mutex);
    if (position < 0 || position >= static_cast<int>(found->items.size()))
        return static_cast<UINT>(-1);
    return static_cast<UINT>(found->items[static_cast<std::size_t>(position)].id);
}

UINT GetMenuState(HMENU menu, UINT item, UINT flags)
{
    const auto found = Find(menu);
    if (!found)
        return static_cast<UINT>(-1);
    std::lock_guard<std::mutex> lock(g_mutex);
    const int at = Position(*found, item, flags);
    return at < 0 ? static_cast<UINT>(-1) : found->items[static_cast<std::size_t>(at)].flags;
}

int GetMenuStringW(HMENU menu, UINT item, LPWSTR text, int size, UINT flags)
{
    const auto found = Find(menu);
    if (!found)
        return 0;
    std::lock_guard<std::mutex> lock(g_mutex);
    const int at = Position(*found, item, flags);
    if (at < 0)
        return 0;
    const std::wstring& s = found->items[static_cast<std::size_t>(at)].text;
    // Without a buffer the full length is returned, so a caller can ask for it first and add one
    // for the terminator.
    if (!text || size <= 0)
        return static_cast<int>(s.size());
    // One place is kept for the terminator: with size 5, "Copy all" gives "Copy" and the result is
    // 4.
    const std::size_t count = std::min(s.size(), static_cast<std::size_t>(size - 1));
    std::copy_n(s.c_str(), count, text);
    text[count] = L'\0';
    return static_cast<int>(count);
}

namespace {

UINT ChangeFlags(HMENU menu, UINT item, UINT flags, UINT bits, bool on)
{
    const auto found = Find(menu);
    if (!found)
        return static_cast<UINT>(-1);
    std::lock_guard<std::mutex> lock(g_mutex);
    const int at = Position(*found, item, flags);
    if (at < 0)
        return static_cast<UINT>(-1);
    UINT& f = found->items[static_cast<std::size_t>(at)].flags;
    // Just the bits being changed are reported, as they were before the change.
    const UINT previous = f & bits;
    f = on ? (f | bits) : (f & ~bits);
    return previous;
}

} // namespace

UINT EnableMenuItem(HMENU menu, UINT item, UINT enable)
{
    // The one argument carries both the lookup mode and the new state. Either MF_GRAYED or
    // MF_DISABLED sets both bits, and MF_ENABLED, being 0, clears both.
    return ChangeFlags(menu, item, enable, MF_GRAYED | MF_DISABLED, (enable & (MF_GRAYED | MF_DISABLED)) != 0);
}

DWORD CheckMenuItem(HMENU menu, UINT item, UINT check)
{
    return ChangeFlags(menu, item, check, MF_CHECKED, (check & MF_CHECKED) != 0);
}

BOOL TrackPopupMenuEx(HMENU menu, UINT flags, int x, int y, HWND owner, LPTPMPARAMS)
{
    const auto found = Find(menu);
    if (!found || !RegisterMenuClass()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The owner brings the items up to date first.
    if (owner && IsWindow(owner) && !(flags & TPM_NONOTIFY))
        SendMessage(owner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu), MAKELPARAM(0, FALSE));
    Shown shown;
    shown.flags = flags;
    {
        // The items are copied after the owner's WM_INITMENUPOPUP handler has run, so its changes
        // show. The lock is not held during that call, because the handler's own menu calls take
        // it.
        std::lock_guard<std::mutex> lock(g_mutex);
        shown.items = found->items;
    }
    if (shown.items.empty())
        return FALSE;
    // The widest text decides: 100 pixels of text give 100 + 24 + 16 + 4 = 144, and short texts
    // fall back to the minimum.
    int width = kMinimumWidth;
    for (const Item& item : shown.items)
        if (!(item.flags & MF_SEPARATOR))
            width = std::max<int>(width, TextSize(item.text).cx + kTextLeft + kTextRight + 4);   // the 2 px frame each side
    // Rows are stacked below the 2 pixel frame. Item, separator, item start at 2, 24 and 33 and
    // end at 55, which makes the height 57.
    int top = 2;
    for (const Item& item : shown.items) {
        const int height = (item.flags & MF_SEPARATOR) ? kSeparatorHeight : kItemHeight;
        shown.rects.push_back(RECT{2, top, width - 2, top + height});
        top += height;
    }
    const int height = top + 2;
    if (flags & TPM_RIGHTALIGN)
        x -= width;
    else if (flags & TPM_CENTERALIGN)
        x -= width / 2;
    if (flags & TPM_BOTTOMALIGN)
        y -= height;
    else if (flags & TPM_VCENTERALIGN)
        y -= height / 2;
    // On the monitor of the point: a menu that would leave it opens on the
    // point's other side, and is pushed back inside when that leaves it too.
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (GetMonitorInfo(MonitorFromPoint(POINT{x, y}, MONITOR_DEFAULTTONEAREST), &monitor)) {
        const RECT& bounds = monitor.rcMonitor;
        // With a bottom edge of 1000 and a height of 57, a menu at y 980 would reach 1037, so it
        // opens upwards from 923. Explicit bottom or centre alignment is not flipped, just pushed
        // inside below.
        if (y + height > bounds.bottom && !(flags & (TPM_BOTTOMALIGN | TPM_VCENTERALIGN)))
            y -= height;
        if (x + width > bounds.right && !(flags & (TPM_RIGHTALIGN | TPM_CENTERALIGN)))
            x -= width;
        // The left and top limits are applied last, so a menu larger than the monitor shows its
        // upper left part.
        x = std::max<int>(bounds.left, std::min<int>(x, bounds.right - width));
        y = std::max<int>(bounds.top, std::min<int>(y, bounds.bottom - height));
    }

    const HWND window = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, POPUPMENU_CLASS, nullptr, WS_POPUP, x, y,
                                        width, height, owner, nullptr, nullptr, nullptr);
    if (!window) {
        LOG4CXX_ERROR(MenusLog(), "TrackPopupMenuEx(): The menu's window could not be made");
        return FALSE;
    }
    // Attached before the window is shown, because painting and input need it.
    SetWindowLongPtr(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&shown));
    const HWND focus = GetFocus();
    ShowWindow(window, SW_SHOWNA);
    // The focus brings the keys to the menu and the capture brings clicks made anywhere on the
    // thread's windows, which is how a click outside is noticed.
    SetFocus(window);
    SetCapture(window);
    // The second condition ends the loop when the window is destroyed from elsewhere, for instance
    // together with its owner.
    Ui::RunModalLoop(nullptr, window, [&] { return shown.done || !IsWindow(window); });
    // Releasing sends WM_CAPTURECHANGED, so Finish runs once more with -1; a choice already made
    // survives that.
    if (GetCapture() == window)
        ReleaseCapture();
    // Detached first, so that the messages of the destruction no longer reach shown.
    SetWindowLongPtr(window, GWLP_USERDATA, 0);
    DestroyWindow(window);
    if (focus && IsWindow(focus))
        SetFocus(focus);

    // With TPM_RETURNCMD the caller gets the id itself and no WM_COMMAND is posted.
    if (flags & TPM_RETURNCMD)
        return shown.chose ? static_cast<BOOL>(shown.chosen) : 0;
    // Posted rather than sent, so the owner handles the command after this function has returned.
    // The id is cut to 16 bits, and the high word 0 marks a menu command.
    if (shown.chose && owner && !(flags & TPM_NONOTIFY))
        PostMessage(owner, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(shown.chosen), 0), 0);
    return shown.chose ? TRUE : FALSE;
}

BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, const RECT*)
{
    // The reserved argument and the rectangle are ignored.
    return TrackPopupMenuEx(menu, flags, x, y, owner, nullptr);
}
