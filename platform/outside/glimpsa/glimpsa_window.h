#pragma once
// Glimpsa: a preview window object that draws camera samples into a window,
// scaled to it, from any thread.
//
// CreateInstance runs on the window's own thread and hooks the window's
// painting. PreviewSample may be called from any thread: it converts the
// sample to the window's client size and asks the window to repaint, without
// ever sending to the window's thread or waiting for it. The object may be
// released on any thread; the window's hook then passes every message on and
// lets go of what it held when the window is destroyed. Rendering is done in
// software.

#include "platform/mf/mfobjects.h"
#include "platform/outside/mfutils/mfutils.h"
#include "platform/ui/ui_types.h"

#include <memory>

namespace Vorlane::Glimpsa {

class GlimpsaWindow {
public:
    // target: the window drawn into; sizeWindow: the window whose client
    // area gives the picture's size. deviceSettings is neither used nor kept.
    // Null when either window is null or gone, or when called on a thread
    // other than target's.
    static std::shared_ptr<GlimpsaWindow> CreateInstance(HWND target, HWND sizeWindow,
                                                         Vorlane::MFUtils::IDXGIDeviceSettings* deviceSettings);
    ~GlimpsaWindow();
    GlimpsaWindow(const GlimpsaWindow&) = delete;
    GlimpsaWindow& operator=(const GlimpsaWindow&) = delete;

    // Shows the sample's picture (YUY2, NV12, I420, RGB24, RGB32, ARGB32). A
    // malformed sample is dropped and the last picture stays; once the
    // window is gone nothing happens.
    void PreviewSample(IMFSample* sample, IMFMediaType* mediaType);

    struct State;

private:
    explicit GlimpsaWindow(std::shared_ptr<State> state);
    std::shared_ptr<State> m_state;
};

} // namespace Vorlane::Glimpsa
