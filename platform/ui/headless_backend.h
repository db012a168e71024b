#pragma once
// The headless backend: nothing is shown; surfaces stay in memory for the
// test API to render, monitors are the simulated set, hot keys are limited
// only by the per-user table and the test API's "taken elsewhere" list.

#include "platform/ui/backend.h"

namespace Ui {

class HeadlessBackend : public Backend {
public:
    const char* Name() const override { return "headless"; }
    void WindowShown(HWND, const BackendWindow&) override {}
    void WindowHidden(HWND) override {}
    void SurfaceChanged(HWND, const RECT&) override {}
    std::vector<BackendMonitor> Monitors() override { return {}; }
    void ShowCursorShape(ULONG_PTR) override {}
    void ClipboardChanged(const std::wstring&) override {}
    bool GrabHotKey(UINT modifiers, UINT virtualKey) override;
    void UngrabHotKey(UINT, UINT) override {}
};

namespace Detail {
// Combinations another program holds, as the test API set them.
bool HotKeyTakenElsewhere(UINT modifiers, UINT virtualKey);
} // namespace Detail

} // namespace Ui
