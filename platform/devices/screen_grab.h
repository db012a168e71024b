#pragma once
// The desktop's pixels for the capture engine: what reading the screen DC
// gives (monitor pictures, black outside monitors, our windows), or the X
// screen directly when it is shown and the display shows our windows too.

#include "platform/win32/errors.h"
#include "platform/gdi/gdi_types.h"
#include "platform/win32/types.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Devices {

namespace X11 {
class Frame;
}

// B, G, R and a fourth byte that is no alpha (255, or X's padding when read
// from the X screen), top row first; read-only, valid until the grabber's next Grab.
struct ScreenView {
    const std::uint8_t* bgra = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;   // bytes
};

class ScreenGrabber {
public:
    ScreenGrabber();
    ~ScreenGrabber();
    ScreenGrabber(const ScreenGrabber&) = delete;
    ScreenGrabber& operator=(const ScreenGrabber&) = delete;

    // rect in virtual-screen coordinates. S_OK; S_FALSE and an empty view
    // for an empty rectangle; E_INVALIDARG for one over 32767 a side.
    HRESULT Grab(const RECT& rect, ScreenView& view);

private:
    struct Dib;
    std::unique_ptr<Dib> m_dib;
    std::unique_ptr<X11::Frame> m_frame;
};

} // namespace Devices
