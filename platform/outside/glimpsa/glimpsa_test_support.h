#pragma once
// For the preview window's tests: a user-interface thread holding a parent
// window with the preview child, and samples of every shown format built in
// memory.

#include "platform/outside/glimpsa/glimpsa_window.h"

#include "platform/com/comptr.h"
#include "platform/mf/mfapi.h"
#include "platform/ui/test_api.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <thread>

namespace GlimpsaTest {

// A thread with a message loop and a 400 x 300 window holding a 200 x 150 child at (10, 10).
class UiThread {
public:
    UiThread();
    ~UiThread();
    UiThread(const UiThread&) = delete;
    UiThread& operator=(const UiThread&) = delete;

    // Runs on the thread and waits for it.
    void Invoke(const std::function<void()>& work);
    // Runs on the thread without waiting.
    void Post(std::function<void()> work);
    // Waits until the thread has nothing to do.
    bool Idle();

    HWND parent = nullptr;
    HWND child = nullptr;
    DWORD threadId = 0;

private:
    std::thread m_thread;
};

// Pixels as 0x00RRGGBB.
struct Rgb {
    int r, g, b;
};
Rgb RgbOf(std::uint32_t pixel);
// Each channel within tolerance.
bool Near(std::uint32_t pixel, Rgb expected, int tolerance);

// A picture of width x height whose top half is top and bottom half bottom,
// in format (YUY2, NV12, I420: BT.601 limited range) with pitch bytes a row
// (0: the minimum); bottomUp stores the last row first.
struct TestPicture {
    GUID subtype;
    UINT32 width = 64, height = 48;
    int pitch = 0;
    std::optional<INT32> strideAttribute; // MF_MT_DEFAULT_STRIDE
    bool bottomUp = false;
    Rgb top{255, 0, 0}, bottom{0, 0, 255};
};
CComPtr<IMFSample> MakeSample(const TestPicture& picture, DWORD* bytes = nullptr);
CComPtr<IMFMediaType> MakeType(const TestPicture& picture);
// The picture in a picture buffer whose rows are padded to its own pitch
// (picture.pitch is not used); bottomUp stores RGB rows bottom-up.
CComPtr<IMFSample> MakePictureSample(const TestPicture& picture);

} // namespace GlimpsaTest
