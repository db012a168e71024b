/*
 * Stores how far a control stands from its parent's right and bottom edges and from its centre,
 * then places it by these distances whenever the parent's size changes. The distances are taken
 * once, in AddWindow, so controls have to be added while the layout has its intended size. The
 * control's present rectangle is read again at each Resize and supplies the sides that no flag
 * governs. Handles are kept but not owned.
 */
#include "recorder/app/shared/resize_manager.h"

#include "platform/ui/window.h"

namespace {

// The control's rectangle in the parent's client coordinates; empty for an
// absent control.
RECT ControlRect(HWND control, HWND parent)
{
    RECT rect{};
    if (!control || !::IsWindow(control) || !::GetWindowRect(control, &rect))
        return RECT{};
    ::MapWindowPoints(nullptr, parent, reinterpret_cast<LPPOINT>(&rect), 2);
    return rect;
}

} // namespace

void CResizeManager::Resizer::Resize(int left, int top, int right, int bottom) const
{
    // A control destroyed since it was added measures as empty and MoveWindow fails on it; the
    // loop goes on with the others.
    const RECT current = ControlRect(control, parent);
    const int width = current.right - current.left;
    const int height = current.bottom - current.top;

    // A right edge at 70 in a client 200 wide has offset 130; at width 300 it moves to 170.
    const int newRight = anchorRight ? right - rightOffset - left : current.right;
    const int newBottom = anchorBottom ? bottom - bottomOffset - top : current.bottom;

    // Centring goes before the edge anchors. A right anchor without a left one carries the width
    // along: 170 - 50 = 120.
    int newLeft = current.left;
    if (centreHorizontally)
        newLeft = (right - left) / 2 - centreXOffset;
    else if (!anchorLeft && anchorRight)
        newLeft = newRight - width;

    int newTop = current.top;
    if (centreVertically)
        newTop = (bottom - top) / 2 - centreYOffset;
    else if (!anchorTop && anchorBottom)
        newTop = newBottom - height;

    // The size changes only when both opposite edges are anchored.
    const int newWidth = anchorLeft && anchorRight ? newRight - newLeft : width;
    const int newHeight = anchorTop && anchorBottom ? newBottom - newTop : height;
    ::MoveWindow(control, newLeft, newTop, newWidth, newHeight, TRUE);
}

CResizeManager::CResizeManager(CWnd* parent) : m_parent(parent)
{
    m_resizers.reserve(10);
}

CResizeManager::~CResizeManager()
{
    // Drops the records; the windows themselves stay.
    RemoveAll();
}

void CResizeManager::AddWindow(CWnd* control, UINT flags)
{
    AddWindow(control ? control->GetSafeHwnd() : nullptr, flags);
}

void CResizeManager::AddWindow(HWND control, UINT flags)
{
    auto resizer = std::make_unique<Resizer>();
    resizer->control = control;
    // The handle is fixed here, so a later SetParentWindow affects just the controls added after
    // it.
    resizer->parent = ParentHwnd();
    RECT client{};
    // Without a parent window the client size counts as 0 x 0.
    if (resizer->parent)
        ::GetClientRect(resizer->parent, &client);
    const RECT rect = ControlRect(control, resizer->parent);
    resizer->rightOffset = client.right - rect.right;
    resizer->bottomOffset = client.bottom - rect.bottom;
    resizer->centreXOffset = (client.right - client.left) / 2 - rect.left;
    resizer->centreYOffset = (client.bottom - client.top) / 2 - rect.top;
    resizer->anchorLeft = (flags & kAnchorLeft) != 0;
    resizer->anchorTop = (flags & kAnchorTop) != 0;
    resizer->anchorRight = (flags & kAnchorRight) != 0;
    resizer->anchorBottom = (flags & kAnchorBottom) != 0;
    resizer->centreHorizontally = (flags & kCentreHorizontally) != 0;
    resizer->centreVertically = (flags & kCentreVertically) != 0;
    if (m_resizers.size() == m_resizers.capacity())
        m_resizers.reserve(m_resizers.size() + 10);
    m_resizers.push_back(std::move(resizer));
}

void CResizeManager::AddControl(int controlId, UINT flags)
{
    const HWND parent = ParentHwnd();
    const HWND control = parent ? ::GetDlgItem(parent, controlId) : nullptr;
    if (control)
        AddWindow(control, flags);
}

void CResizeManager::Resize(int left, int top, int right, int bottom)
{
    for (const auto& resizer : m_resizers)
        resizer->Resize(left, top, right, bottom);
}

void CResizeManager::RemoveAll()
{
    m_resizers.clear();
}
