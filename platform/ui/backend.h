#pragma once
// The display backend seam. Everything above it (windows, messages, painting)
// is the same for every backend; a backend shows window surfaces, feeds native
// input into the injection path (Ui::Test's functions), reports monitors and
// takes the cursor, the clipboard and hot-key grabs to the real display.
//
// VORLANE_DISPLAY picks it: unset, empty or "headless" gives the headless
// backend; "x11" is not built yet and fails clearly (windows cannot be
// created, ERROR_NOT_SUPPORTED, with a message on stderr and in the log).

#include "platform/ui/ui_types.h"

#include <memory>
#include <string>
#include <vector>

namespace Ui {

struct BackendMonitor {
    RECT rect;
    RECT work;
    UINT dpi;
    bool primary;
};

class Backend {
public:
    virtual ~Backend() = default;
    virtual const char* Name() const = 0;

    // Window surfaces: a top-level window appeared, moved, changed or went away.
    virtual void WindowShown(HWND window, const RECT& screenRect) = 0;
    virtual void WindowHidden(HWND window) = 0;
    virtual void SurfaceChanged(HWND window, const RECT& dirty) = 0;

    // The display's monitors; empty: the layer's simulated set.
    virtual std::vector<BackendMonitor> Monitors() = 0;
    // The cursor shown (its identity, see Ui::CursorIdentity).
    virtual void ShowCursorShape(ULONG_PTR identity) = 0;
    // Text placed on the process's clipboard.
    virtual void ClipboardChanged(const std::wstring& text) = 0;
    // Whether the display lets us have a hot key (false: taken by another program).
    virtual bool GrabHotKey(UINT modifiers, UINT virtualKey) = 0;
    virtual void UngrabHotKey(UINT modifiers, UINT virtualKey) = 0;
};

// The backend in use, chosen on first use from VORLANE_DISPLAY; null when
// none could be set up.
Backend* CurrentBackend();
// The backend a VORLANE_DISPLAY value names; null with *error set for one
// that does not exist.
std::unique_ptr<Backend> MakeBackend(const char* display, std::string* error);

namespace Detail {
// Whether a backend is available (the error has been reported once if not).
bool BackendReady();
} // namespace Detail

} // namespace Ui
