// Layered window attributes and window regions.

#include "platform/ui/window_shape.h"

#include "platform/ui/backend.h"
#include "platform/ui/paint.h"
#include "platform/ui/paint_internal.h"
#include "platform/ui/window.h"
#include "platform/win32/errors.h"

#include <log4cxx/logger.h>

namespace {

using namespace Ui::Detail;

log4cxx::LoggerPtr WindowShapeLog() { return log4cxx::Logger::getLogger("Ui.WindowShape"); }

// Lets a caller set the error and return FALSE in one statement.
BOOL Fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

// Repaints the window and, for a child, what it uncovered in its parent.
void Redraw(HWND handle)
{
    // Looked up anew because SetWindowRgn has released the lock by now, so the window may be gone;
    // then there is nothing to repaint.
    WindowPtr w = Find(handle);
    if (!w)
        return;
    {
        UiLock lock;
        // A child that shrinks to its region uncovers parent pixels, so its whole rectangle, in
        // the parent's client coordinates, is exposed there.
        if (w->parent && ReallyVisibleLocked(*w))
            ExposeLocked(*w, w->rect);
    }
    RedrawWindow(handle, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_ERASE | RDW_ALLCHILDREN);
}

} // namespace

BOOL SetLayeredWindowAttributes(HWND handle, COLORREF, BYTE alpha, DWORD flags)
{
    WindowPtr w = Find(handle);
    if (!w)
        return FALSE;
    // Tested before the unknown bits, so a colour key combined with an unknown flag still reports
    // ERROR_NOT_SUPPORTED.
    if (flags & LWA_COLORKEY) {
        LOG4CXX_WARN(WindowShapeLog(), "SetLayeredWindowAttributes(): colour keys are not supported");
        return Fail(ERROR_NOT_SUPPORTED);
    }
    if (flags & ~(LWA_ALPHA | LWA_COLORKEY))
        return Fail(ERROR_INVALID_PARAMETER);
    {
        UiLock lock;
        // The style is a window field, so it is read under the same lock that guards the change
        // below.
        if (!(w->exStyle & WS_EX_LAYERED))
            return Fail(ERROR_INVALID_PARAMETER);
        w->layeredAlphaSet = (flags & LWA_ALPHA) != 0;
        // Without LWA_ALPHA the alpha argument is ignored and the window is opaque again: flags 0
        // with alpha 100 stores 255.
        w->alpha = w->layeredAlphaSet ? alpha : 255;
        MirrorToBackendLocked();
    }
    return TRUE;
}

BOOL GetLayeredWindowAttributes(HWND handle, COLORREF* key, BYTE* alpha, DWORD* flags)
{
    WindowPtr w = Find(handle);
    if (!w)
        return FALSE;
    UiLock lock;
    if (!(w->exStyle & WS_EX_LAYERED))
        return Fail(ERROR_INVALID_PARAMETER);
    // Each output pointer may be null. The key is reported as 0, since no colour key is ever
    // stored.
    if (key)
        *key = 0;
    if (alpha)
        *alpha = w->layeredAlphaSet ? w->alpha : 255;
    if (flags)
        *flags = w->layeredAlphaSet ? LWA_ALPHA : 0;
    return TRUE;
}

int SetWindowRgn(HWND handle, HRGN region, BOOL redraw)
{
    WindowPtr w = Find(handle);
    if (!w)
        return RGN_ERROR;
    // Stays empty for a null region; hasRegion is what tells "no region" from a region that
    // happens to be empty.
    Gdi::Region shape;
    if (region) {
        auto object = Gdi::LookupObjectAs<Gdi::RegionObject>(region);
        if (!object) {
            LOG4CXX_WARN(WindowShapeLog(), "SetWindowRgn(): not a region handle");
            SetLastError(ERROR_INVALID_HANDLE);
            return RGN_ERROR;
        }
        shape = object->region;
        // The window owns it now: the handle stops resolving, so the caller's
        // later DeleteObject is a handle error, never a region freed under us.
        Gdi::RemoveObject(region);
    }
    bool visible;
    {
        UiLock lock;
        // The reference from Find keeps the record alive but not the window, which may have been
        // destroyed before the lock was taken.
        if (w->dead)
            return RGN_ERROR;
        w->hasRegion = region != nullptr;
        w->windowRegion = std::move(shape);
        // Taken under the lock and kept for the redraw, which runs after the lock is released.
        visible = ReallyVisibleLocked(*w);
        MirrorToBackendLocked();
    }
    if (redraw && visible)
        Redraw(handle);
    return 1;
}

int GetWindowRgn(HWND handle, HRGN region)
{
    WindowPtr w = Find(handle);
    if (!w)
        return RGN_ERROR;
    auto object = Gdi::LookupObjectAs<Gdi::RegionObject>(region);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return RGN_ERROR;
    }
    UiLock lock;
    if (!w->hasRegion)
        return RGN_ERROR;
    // A copy goes into the caller's object, so later changes to either region leave the other
    // alone.
    object->region = w->windowRegion;
    return object->region.Kind();
}
