/*
 * Gives preview tests a live window and media samples whose shown colours can be predicted. Work
 * reaches the window's thread as a heap-allocated function inside a posted thread message, and the
 * message loop there runs and frees it. Samples are painted into a plain byte array, one colour
 * above the other, then copied into a Media Foundation buffer. The picture-buffer variant reuses
 * that painter with the pitch the buffer reports. Pixels read back are compared channel by
 * channel.
 */
#include "platform/outside/glimpsa/glimpsa_test_support.h"

#include "platform/mmtypes/mf_guids.h"
#include "platform/ui/ui.h"
#include "platform/win32/sync.h"
#include "platform/win32/thread.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <future>
#include <vector>

namespace GlimpsaTest {

namespace {

constexpr UINT kRun = WM_APP + 17;

LRESULT HostProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_ERASEBKGND) {
        // Grey, so that what the preview leaves unpainted shows.
        RECT client;
        GetClientRect(window, &client);
        HBRUSH brush = CreateSolidBrush(RGB(128, 128, 128));
        FillRect(reinterpret_cast<HDC>(wParam), &client, brush);
        DeleteObject(brush);
        return 1;
    }
    return DefWindowProc(window, message, wParam, lParam);
}

} // namespace

// Returns only after the thread has created both windows and stored threadId, so the public fields
// can be used as soon as construction ends. The windows are created inside the thread because
// Windows delivers a window's messages to the thread that created it.
UiThread::UiThread()
{
    std::promise<void> ready;
    m_thread = std::thread([this, &ready] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = &HostProcedure;
        wc.lpszClassName = L"GlimpsaTestHost";
        RegisterClassEx(&wc);
        parent = CreateWindowEx(0, L"GlimpsaTestHost", L"Preview host", WS_POPUP | WS_VISIBLE, 50, 50, 400, 300,
                                nullptr, nullptr, nullptr, nullptr);
        child = CreateWindowEx(0, L"GlimpsaTestHost", L"", WS_CHILD | WS_VISIBLE, 10, 10, 200, 150, parent, nullptr,
                               nullptr, nullptr);
        threadId = GetCurrentThreadId();
        MSG msg;
        // Peeking makes sure this thread has a message queue before the constructor is released;
        // PostThreadMessage fails for a thread without one.
        PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE);
        ready.set_value();
        while (GetMessage(&msg, nullptr, 0, 0) > 0) {
            // Thread messages carry no window handle, so DispatchMessage could not deliver them
            // and they are picked out here.
            if (!msg.hwnd && msg.message == kRun) {
                auto* work = reinterpret_cast<std::function<void()>*>(msg.lParam);
                (*work)();
                delete work;
                continue;
            }
            DispatchMessage(&msg);
        }
        if (IsWindow(parent))
            DestroyWindow(parent);
    });
    ready.get_future().wait();
}

// WM_QUIT makes GetMessage return 0, which ends the loop. Has to run on another thread, since a
// thread cannot join itself.
UiThread::~UiThread()
{
    PostThreadMessage(threadId, WM_QUIT, 0, 0);
    m_thread.join();
}

void UiThread::Post(std::function<void()> work)
{
    PostThreadMessage(threadId, kRun, 0, reinterpret_cast<LPARAM>(new std::function<void()>(std::move(work))));
}

// The wrapper may capture locals by reference because this waits until it has run. Calling it on
// the window's own thread would block the very loop that has to run the work.
void UiThread::Invoke(const std::function<void()>& work)
{
    std::promise<void> done;
    Post([&] {
        work();
        done.set_value();
    });
    done.get_future().wait();
}

bool UiThread::Idle() { return Ui::Test::WaitForIdle(threadId, 10000); }

Rgb RgbOf(std::uint32_t pixel)
{
    return {static_cast<int>((pixel >> 16) & 255), static_cast<int>((pixel >> 8) & 255),
            static_cast<int>(pixel & 255)};
}

// The bounds are inclusive: expected 255 with tolerance 3 accepts 252 and rejects 251.
bool Near(std::uint32_t pixel, Rgb expected, int tolerance)
{
    const Rgb got = RgbOf(pixel);
    return std::abs(got.r - expected.r) <= tolerance && std::abs(got.g - expected.g) <= tolerance &&
           std::abs(got.b - expected.b) <= tolerance;
}

namespace {

struct Yuv {
    std::uint8_t y, u, v;
};

// Clamps before narrowing, so that 256 becomes 255 instead of wrapping to 0.
std::uint8_t Clamp(double value) { return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L)); }

// Pure red gives Y 81, U 90, V 240; pure blue gives Y 41, U 240, V 110.
Yuv YuvOf(Rgb c)
{
    return {Clamp(16 + (65.481 * c.r + 128.553 * c.g + 24.966 * c.b) / 255),
            Clamp(128 + (-37.797 * c.r - 74.203 * c.g + 112.0 * c.b) / 255),
            Clamp(128 + (112.0 * c.r - 93.786 * c.g - 18.214 * c.b) / 255)};
}

// YUY2 stores pixels in pairs of four bytes, so width 5 rounds up to three pairs, 12 bytes. RGB24
// rows are padded to a multiple of four, so width 5 needs 15 bytes and takes 16.
int MinimumPitch(const TestPicture& picture)
{
    const int w = static_cast<int>(picture.width);
    if (IsEqualGUID(picture.subtype, MFVideoFormat_YUY2))
        return (w + 1) / 2 * 4;
    if (IsEqualGUID(picture.subtype, MFVideoFormat_RGB24))
        return (w * 3 + 3) / 4 * 4;
    if (IsEqualGUID(picture.subtype, MFVideoFormat_RGB32) || IsEqualGUID(picture.subtype, MFVideoFormat_ARGB32))
        return w * 4;
    return w;
}

} // namespace

CComPtr<IMFSample> MakeSample(const TestPicture& picture, DWORD* bytesOut)
{
    const int w = static_cast<int>(picture.width), h = static_cast<int>(picture.height);
    const int pitch = picture.pitch ? picture.pitch : MinimumPitch(picture);
    const bool nv12 = IsEqualGUID(picture.subtype, MFVideoFormat_NV12);
    const bool i420 = IsEqualGUID(picture.subtype, MFVideoFormat_I420);
    // Halves round up so that an odd last row or column still has chroma. At 64 x 48 and pitch 64,
    // NV12 takes 3072 + 64 * 24 = 4608 bytes; I420 splits the same 1536 chroma bytes into two
    // planes.
    const int chromaRows = (h + 1) / 2, chromaPitch = (pitch + 1) / 2;
    std::size_t size = static_cast<std::size_t>(pitch) * h;
    if (nv12)
        size += static_cast<std::size_t>(pitch) * chromaRows;
    if (i420)
        size += 2 * static_cast<std::size_t>(chromaPitch) * chromaRows;
    // The filler survives in the padding after each row, so a reader that confuses width with
    // pitch picks it up.
    std::vector<std::uint8_t> bytes(size, 0x55);
    auto colourOf = [&](int y) { return y < h / 2 ? picture.top : picture.bottom; };
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = bytes.data() + static_cast<std::size_t>(picture.bottomUp ? h - 1 - y : y) * pitch;
        const Rgb c = colourOf(y);
        const Yuv yuv = YuvOf(c);
        for (int x = 0; x < w; ++x) {
            if (IsEqualGUID(picture.subtype, MFVideoFormat_YUY2)) {
                row[x * 2] = yuv.y;
                row[x * 2 + 1] = x % 2 == 0 ? yuv.u : yuv.v;
            } else if (nv12 || i420) {
                row[x] = yuv.y;
            } else if (IsEqualGUID(picture.subtype, MFVideoFormat_RGB24)) {
                row[x * 3] = static_cast<std::uint8_t>(c.b);
                row[x * 3 + 1] = static_cast<std::uint8_t>(c.g);
                row[x * 3 + 2] = static_cast<std::uint8_t>(c.r);
            } else {
                row[x * 4] = static_cast<std::uint8_t>(c.b);
                row[x * 4 + 1] = static_cast<std::uint8_t>(c.g);
                row[x * 4 + 2] = static_cast<std::uint8_t>(c.r);
                row[x * 4 + 3] = IsEqualGUID(picture.subtype, MFVideoFormat_ARGB32) ? 0x40 : 0;
            }
        }
    }
    for (int y = 0; y < chromaRows; ++y) {
        // One chroma row serves two picture rows and takes the colour of the upper one: at height
        // 48, chroma row 12 reads row 24, the first of the bottom half.
        const Yuv yuv = YuvOf(colourOf(y * 2));
        std::uint8_t* plane = bytes.data() + static_cast<std::size_t>(pitch) * h;
        for (int x = 0; x < (w + 1) / 2; ++x) {
            if (nv12) {
                plane[static_cast<std::size_t>(y) * pitch + x * 2] = yuv.u;
                plane[static_cast<std::size_t>(y) * pitch + x * 2 + 1] = yuv.v;
            } else if (i420) {
                plane[static_cast<std::size_t>(y) * chromaPitch + x] = yuv.u;
                plane[static_cast<std::size_t>(chromaPitch) * chromaRows + static_cast<std::size_t>(y) * chromaPitch + x] = yuv.v;
            }
        }
    }
    CComPtr<IMFMediaBuffer> buffer;
    MFCreateMemoryBuffer(static_cast<DWORD>(bytes.size()), &buffer);
    BYTE* data = nullptr;
    buffer->Lock(&data, nullptr, nullptr);
    std::memcpy(data, bytes.data(), bytes.size());
    buffer->Unlock();
    // A new memory buffer reports a current length of zero until this is set.
    buffer->SetCurrentLength(static_cast<DWORD>(bytes.size()));
    CComPtr<IMFSample> sample;
    MFCreateSample(&sample);
    sample->AddBuffer(buffer);
    if (bytesOut)
        *bytesOut = static_cast<DWORD>(bytes.size());
    return sample;
}

CComPtr<IMFMediaType> MakeType(const TestPicture& picture)
{
    CComPtr<IMFMediaType> type;
    MFCreateMediaType(&type);
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID(MF_MT_SUBTYPE, picture.subtype);
    MFSetAttributeSize(type, MF_MT_FRAME_SIZE, picture.width, picture.height);
    // A negative stride keeps its bit pattern in the unsigned attribute: -192 is stored as
    // 0xFFFFFF40.
    if (picture.strideAttribute)
        type->SetUINT32(MF_MT_DEFAULT_STRIDE, static_cast<UINT32>(*picture.strideAttribute));
    return type;
}

CComPtr<IMFSample> MakePictureSample(const TestPicture& picture)
{
    CComPtr<IMFMediaBuffer> buffer;
    CComPtr<IMF2DBuffer2> pictureBuffer;
    if (FAILED(MFCreate2DMediaBuffer(picture.width, picture.height, picture.subtype.Data1, picture.bottomUp,
                                     &buffer)) ||
        FAILED(buffer->QueryInterface(IID_PPV_ARGS(&pictureBuffer))))
        return nullptr;
    BYTE* scanline0 = nullptr;
    BYTE* start = nullptr;
    LONG pitch = 0;
    DWORD length = 0;
    if (FAILED(pictureBuffer->Lock2DSize(MF2DBuffer_LockFlags_Write, &scanline0, &pitch, &start, &length)))
        return nullptr;
    // The memory sample at the same pitch has the same layout.
    TestPicture same = picture;
    // Bottom-up buffers report a negative pitch. MakeSample wants the size alone, -256 becoming
    // 256, and takes the direction from bottomUp.
    same.pitch = pitch < 0 ? -pitch : pitch;
    DWORD bytes = 0;
    CComPtr<IMFSample> memory = MakeSample(same, &bytes);
    CComPtr<IMFMediaBuffer> source;
    BYTE* data = nullptr;
    // Differing lengths mean the layouts do not match, and the result is then null.
    const bool copied = bytes == length && SUCCEEDED(memory->GetBufferByIndex(0, &source)) &&
                        SUCCEEDED(source->Lock(&data, nullptr, nullptr));
    if (copied) {
        // start is the lowest address for either row direction, while scanline0 points at the last
        // stored row when the pitch is negative.
        std::memcpy(start, data, length);
        source->Unlock();
    }
    pictureBuffer->Unlock2D();
    CComPtr<IMFSample> sample;
    if (!copied || FAILED(MFCreateSample(&sample)) || FAILED(sample->AddBuffer(buffer)))
        return nullptr;
    return sample;
}

} // namespace GlimpsaTest
