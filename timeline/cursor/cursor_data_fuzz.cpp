// libFuzzer target: any bytes as a cursor data file, every lookup and one draw.
#include "timeline/cursor/byte_source.h"
#include "timeline/cursor/cursor_data.h"

#include "platform/gdi/gdi.h"
#include "platform/gdi/gdiplus/gdiplus.h"
#include "platform/ui/messages.h"
#include "platform/ui/test_api.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

// State shared by all inputs, built once by the static in the target: GDI+, an answer for message
// boxes and one icon to copy.
struct Setup {
    Setup()
    {
        Gdiplus::GdiplusStartupInput input;
        Gdiplus::GdiplusStartup(&token, &input, nullptr);
        // A version 1 input makes Read show a message box; the standing answer keeps the run from
        // waiting on it.
        responder.AnswerAll(IDOK);
        std::vector<std::uint32_t> pixels(16 * 16, 0xFF336699u);
        pixels[0] = 0;
        icon = Gdi::CreateIconFromPixels(16, 16, pixels.data(), true);
    }
    ULONG_PTR token = 0;
    Ui::Test::MessageBoxResponder responder;
    HICON icon = nullptr;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Setup setup;
    CursorData::CCursorDataBase cursor;
    CursorData::CMemoryByteSource source(data, size);
    cursor.Read(source);
    // A small icon table so that icon records can draw.
    cursor.m_icons.resize(4);
    // Each entry needs its own copy because CIcon destroys its handle; a shared setup.icon would
    // be gone after the first input.
    for (CursorData::CIcon& entry : cursor.m_icons)
        entry.icon = CopyIcon(setup.icon);

    // 64 x 48 pixels of 4 bytes, as info describes. The bitmap draws straight into this memory, so
    // frame has to outlive it.
    BYTE frame[64 * 48 * 4] = {};
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = 64;
    info.bmiHeader.biHeight = 48;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    Gdiplus::Bitmap bitmap(&info, frame);
    // The sentinel, a time that truncates to 0 ms, 0 itself, 1500 ms, and one that saturates to
    // INT32_MAX.
    for (const std::int64_t time : {CursorData::kNoTime, std::int64_t{-1}, std::int64_t{0}, std::int64_t{15000000},
                                    INT64_MAX}) {
        cursor.GetPosAt(time);
        cursor.GetPanAt(time);
        int hx = 0, hy = 0;
        if (HICON icon = cursor.GetIconAt(time, hx, hy)) {
            const CursorData::CursorPos* position = cursor.GetPosAt(time);
            if (position != nullptr && bitmap.GetLastStatus() == Gdiplus::Ok)
                CursorData::DrawCursorIcon(bitmap, icon, hx, hy, position->x, position->y);
            DestroyIcon(icon);
        }
    }
    return 0;
}
