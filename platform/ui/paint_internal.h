#pragma once
// Update regions (internal). With the UI lock held.

#include "platform/gdi/region.h"
#include "platform/ui/window_table.h"

namespace Ui::Detail {

// Adds to the update region (client coordinates; null: the whole client
// area), and to the visible children under it when withChildren.
void InvalidateLocked(Window& window, const Gdi::Region* region, bool erase, bool withChildren);
// Marks the frame for WM_NCPAINT (and the whole window for repainting).
void InvalidateFrameLocked(Window& window);
void ValidateLocked(Window& window, const Gdi::Region* region);
// Repaints what a window covered in its parent (or, for a top-level, nothing:
// the screen is composed from surfaces).
void ExposeLocked(Window& window, const RECT& rectInParent);
// Sends WM_NCPAINT when the frame is due (own thread, without the lock).
void PaintFrameIfDirty(const WindowPtr& window);
// Keeps the queue's count of windows with something to paint right.
void UpdatePaintCountLocked(Window& window);
// The window is the one LockWindowUpdate holds, or lies inside it.
bool UnderLockedWindowLocked(const Window& window);
// A window that goes releases the lock it held.
void ForgetLockedWindowLocked(HWND handle);

} // namespace Ui::Detail
