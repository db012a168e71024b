/*
 * Checks picture loading from end to end, from resource or file bytes to the pixels of bitmaps,
 * icons and painted windows. The loading tests use small embedded pictures with known colours, so
 * a wrong size choice or a lost alpha value shows up as a wrong pixel. The later tests cover the
 * drawing around pictures: a static control with an icon, a partial repaint through a memory DC
 * and a DC marked as printing. Tests that write files need the root folder's environment variable
 * to be set.
 */
#include "platform/ui/pictures.h"

#include "platform/ui/controls/control_constants.h"
#include "platform/ui/resources/raw_resources.h"
#include "platform/ui/ui_test_support.h"
#include "platform/win32/errors.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using UiTest::Recorder;

// Resources of this program (see bitmaps.cmake).
constexpr int kPicture = 501;      // PNG and RT_BITMAP: 3 x 2 exact pixels
// The two colours tell which stored size was used, even after scaling.
constexpr int kIconGroup = 502;    // 16 x 16 green and 32 x 32 blue, first column transparent
// Stored as RT_BITMAP only, so asking for it as an icon finds no resource, while asking for it as
// a bitmap finds bytes that don't decode.
constexpr int kNotImage = 503;
constexpr int kEmpty = 504;

// Reads one pixel of a 32 bpp bitmap as 0xAARRGGBB, from bytes stored B, G, R, A. Unlike a colour
// read as COLORREF, this keeps the alpha. Rows are bmWidthBytes apart.
std::uint32_t Argb(HBITMAP bitmap, int x, int y)
{
    BITMAP bm{};
    GetObject(bitmap, sizeof bm, &bm);
    std::vector<std::uint8_t> bits(static_cast<size_t>(bm.bmWidthBytes) * bm.bmHeight);
    GetBitmapBits(bitmap, static_cast<LONG>(bits.size()), bits.data());
    const std::uint8_t* p = &bits[static_cast<size_t>(y) * bm.bmWidthBytes + x * 4];
    return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}

TEST(PicturesTest, PngResourcesComeBackAsTheirBytesAndAsExactBitmaps)
{
    HRSRC png = FindResource(nullptr, MAKEINTRESOURCE(kPicture), L"PNG");
    ASSERT_TRUE(png);
    const auto* bytes = static_cast<const unsigned char*>(LockResource(LoadResource(nullptr, png)));
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes[1], 'P') << "the file's bytes, unchanged";

    HBITMAP bitmap = LoadBitmap(nullptr, MAKEINTRESOURCE(kPicture));
    ASSERT_TRUE(bitmap);
    BITMAP bm{};
    GetObject(bitmap, sizeof bm, &bm);
    EXPECT_EQ(bm.bmWidth, 3);
    EXPECT_EQ(bm.bmHeight, 2);
    EXPECT_EQ(bm.bmBitsPixel, 32);
    // Row by row: index 3 is x 0, y 1. The last three include a half transparent pixel and a fully
    // transparent white one. Its colour would come back as zero if colours were multiplied by
    // alpha on the way.
    const std::uint32_t expected[6] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0x800A141Eu, 0x00FFFFFFu, 0xFF010203u};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(Argb(bitmap, i % 3, i / 3), expected[i]) << i;
    DeleteObject(bitmap);
}

TEST(PicturesTest, BadPictureRequestsFailWithTheirErrors)
{
    struct Case {
        const char* what;
        int id;
        UINT type;
        DWORD error;
    } cases[] = {
        {"a missing id", 999, IMAGE_ICON, ERROR_RESOURCE_NAME_NOT_FOUND},
        {"the wrong type", kNotImage, IMAGE_ICON, ERROR_RESOURCE_NAME_NOT_FOUND},
        {"bytes that are no picture", kNotImage, IMAGE_BITMAP, ERROR_INVALID_DATA},
        {"an empty resource", kEmpty, IMAGE_BITMAP, ERROR_INVALID_DATA},
    };
    for (const Case& c : cases) {
        // Cleared so that an error left by the case before can't pass for this one's.
        SetLastError(0);
        EXPECT_EQ(LoadImage(nullptr, MAKEINTRESOURCE(c.id), c.type, 0, 0, 0), nullptr) << c.what;
        // A missing resource may be reported by name or by type, so those cases only require that
        // some error is set.
        if (c.error != ERROR_RESOURCE_NAME_NOT_FOUND)
            EXPECT_EQ(GetLastError(), c.error) << c.what;
        else
            EXPECT_NE(GetLastError(), 0u) << c.what;
    }
    EXPECT_EQ(LoadImage(nullptr, L"/no/such/file.ico", IMAGE_ICON, 0, 0, LR_LOADFROMFILE), nullptr);
}

TEST(PicturesTest, IconsPickTheNearestStoredSize)
{
    struct Case {
        int asked;
        int size;
        // 20 is 8 away from the 16 x 16 picture and 24 from the 32 x 32 one, so it is the green
        // one enlarged; 30 is 28 and 4 away, so it is the blue one reduced.
        COLORREF colour;
    } cases[] = {{16, 16, RGB(0, 160, 0)}, {32, 32, RGB(0, 0, 200)}, {20, 20, RGB(0, 160, 0)}, {30, 30, RGB(0, 0, 200)}};
    for (const Case& c : cases) {
        HICON icon = static_cast<HICON>(LoadImage(nullptr, MAKEINTRESOURCE(kIconGroup), IMAGE_ICON, c.asked, c.asked,
                                                  LR_DEFAULTCOLOR));
        ASSERT_TRUE(icon) << c.asked;
        ICONINFO info{};
        ASSERT_TRUE(GetIconInfo(icon, &info));
        BITMAP bm{};
        GetObject(info.hbmColor, sizeof bm, &bm);
        EXPECT_EQ(bm.bmWidth, c.size);
        // An icon's hotspot is its centre, also after scaling.
        EXPECT_EQ(static_cast<int>(info.xHotspot), c.size / 2);
        EXPECT_EQ(Gdi::BitmapPixel(info.hbmColor, c.size / 2, c.size / 2), c.colour) << c.asked;
        // In the mask white is transparent and black is opaque, so columns 0 and 1 show the edge
        // of the picture.
        EXPECT_EQ(Gdi::BitmapPixel(info.hbmMask, 0, 0), RGB(255, 255, 255)) << "transparent column";
        EXPECT_EQ(Gdi::BitmapPixel(info.hbmMask, 1, 0), RGB(0, 0, 0));
        // GetIconInfo hands out new bitmaps, which the caller has to delete apart from the icon.
        DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
        DestroyIcon(icon);
    }
    // Shared handles, so they are not destroyed here.
    HICON shared = LoadIcon(nullptr, MAKEINTRESOURCE(kIconGroup));
    EXPECT_EQ(LoadIcon(nullptr, MAKEINTRESOURCE(kIconGroup)), shared) << "LoadIcon shares";
    EXPECT_TRUE(LoadIcon(nullptr, IDI_WARNING)) << "standard icons are drawn by the layer";
}

TEST(PicturesTest, IcoFilesLoadFromDisk)
{
    // An .ico holding one 16 x 16 PNG entry.
    HRSRC group = FindResource(nullptr, MAKEINTRESOURCE(kIconGroup), RT_GROUP_ICON);
    const auto* png = static_cast<const unsigned char*>(LockResource(LoadResource(nullptr, group)));
    // The first PNG of the group ends after its IEND chunk.
    std::string first(reinterpret_cast<const char*>(png), SizeofResource(nullptr, group));
    // Eight more bytes take in the chunk's four letter type and its four byte checksum; IEND
    // carries no data.
    first = first.substr(0, first.find("IEND") + 8);
    // The length is given because the text holds zero bytes, which would otherwise end it.
    std::string ico("\0\0\1\0\1\0", 6);
    // The picture starts after everything written before it: 6 + 8 + 4 + 4 = 22 bytes.
    const std::uint32_t size = static_cast<std::uint32_t>(first.size()), offset = 22;
    ico += std::string("\x10\x10\0\0\1\0\x20\0", 8);
    ico.append(reinterpret_cast<const char*>(&size), 4);
    ico.append(reinterpret_cast<const char*>(&offset), 4);
    ico += first;
    const std::string path = std::string(std::getenv("VORLANE_ROOT")) + "/test.ico";
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(ico.data(), 1, ico.size(), f);
    std::fclose(f);
    // Widened char by char, which is right only for an ASCII path.
    const std::wstring wide(path.begin(), path.end());
    // With 0 x 0 and no LR_DEFAULTSIZE the stored size is kept, so 16 is expected below and not
    // 32.
    HICON icon = static_cast<HICON>(LoadImage(nullptr, wide.c_str(), IMAGE_ICON, 0, 0, LR_LOADFROMFILE));
    ASSERT_TRUE(icon);
    SIZE s{};
    Gdi::GetIconSize(icon, &s);
    EXPECT_EQ(s.cx, 16);
    DestroyIcon(icon);
}

TEST(PicturesTest, AStaticControlDrawsItsIcon)
{
    Recorder recorder;
    HWND top = recorder.Create(WS_POPUP | WS_VISIBLE, nullptr, RECT{0, 0, 100, 100});
    HWND picture = CreateWindowEx(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_ICON, 10, 10, 40, 40, top, nullptr,
                                  nullptr, nullptr);
    ASSERT_TRUE(picture);
    // Not shared: the test keeps ownership and destroys it once the window is gone.
    HICON icon = static_cast<HICON>(LoadImage(nullptr, MAKEINTRESOURCE(kIconGroup), IMAGE_ICON, 32, 32, 0));
    SendMessage(picture, STM_SETICON, reinterpret_cast<WPARAM>(icon), 0);
    EXPECT_EQ(reinterpret_cast<HICON>(SendMessage(picture, STM_GETICON, 0, 0)), icon);
    // Lets the pending paint run before the window is captured.
    Ui::Test::PumpMessages();
    const Ui::Test::Image image = Ui::Test::RenderWindow(picture);
    EXPECT_EQ(image.At(16, 16), RGB(0, 0, 200));
    EXPECT_NE(image.At(0, 0), RGB(0, 0, 200)) << "the transparent column shows the background";
    DestroyWindow(top);
    DestroyIcon(icon);
}

// The off-screen repaint of a window: a memory DC for the clip box whose
// window origin is the box's top-left corner, copied back at the end.
void PaintOffScreen(HDC target, COLORREF colour)
{
    // While a window is being painted this is the part that needs repainting, not the whole client
    // area.
    RECT area{};
    GetClipBox(target, &area);
    HDC memory = CreateCompatibleDC(target);
    // Made from target, not from memory: a new memory DC holds a monochrome bitmap, and one
    // compatible with it would lose the colour.
    HBITMAP bitmap = CreateCompatibleBitmap(target, area.right - area.left, area.bottom - area.top);
    HGDIOBJ old = SelectObject(memory, bitmap);
    // Lets the drawing use the window's own coordinates. For the box 10, 5, 30, 25 the bitmap is
    // 20 x 20 and the point (10, 5) lands on its first pixel.
    SetWindowOrgEx(memory, area.left, area.top, nullptr);
    HBRUSH brush = CreateSolidBrush(colour);
    RECT everything{0, 0, 1000, 1000};
    FillRect(memory, &everything, brush);   // drawn everywhere, lands only in the area
    DeleteObject(brush);
    BitBlt(target, area.left, area.top, area.right - area.left, area.bottom - area.top, memory, area.left, area.top,
           SRCCOPY);
    // The bitmap has to be out of the DC before it can be deleted.
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
}

TEST(PicturesTest, APartialRepaintThroughAMemoryDcChangesOnlyItsClipBox)
{
    Recorder recorder;
    HWND w = recorder.Create(WS_POPUP | WS_VISIBLE, nullptr, RECT{0, 0, 60, 40});
    // The handler below captures this by reference, so changing it later changes the next paint.
    COLORREF colour = RGB(0, 128, 0);
    recorder.OnMessage([&](HWND h, UINT m, WPARAM, LPARAM, LRESULT* r) {
        if (m != WM_PAINT)
            return false;
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(h, &ps);
        PaintOffScreen(dc, colour);
        EndPaint(h, &ps);
        *r = 0;
        return true;
    });
    // A full green paint first, to have something to compare the partial one with.
    InvalidateRect(w, nullptr, TRUE);
    Ui::Test::PumpMessages();
    const Ui::Test::Image before = Ui::Test::RenderWindow(w);
    const std::string root = std::getenv("VORLANE_ROOT");
    ASSERT_TRUE(Ui::Test::SavePng(before, root + "/before.png"));
    colour = RGB(200, 0, 0);
    RECT part{10, 5, 30, 25};
    InvalidateRect(w, &part, FALSE);
    Ui::Test::PumpMessages();
    ASSERT_TRUE(Ui::Test::SavePng(Ui::Test::RenderWindow(w), root + "/after.png"));
    const Ui::Test::Image a = Ui::Test::LoadPng(root + "/before.png");
    const Ui::Test::Image b = Ui::Test::LoadPng(root + "/after.png");
    ASSERT_EQ(a.width, b.width);
    // The box is 20 wide (30 - 10) and 20 high (25 - 5). All of its pixels turn from green to red,
    // so 400 must differ: fewer means a lost part, more means paint outside the box.
    EXPECT_EQ(Ui::Test::CountDifferentPixels(a, b), 20 * 20) << "exactly the invalidated box";
    EXPECT_EQ(b.At(10, 5), RGB(200, 0, 0));
    // The last pixel inside, as the right and bottom edges of a rectangle are excluded; x 30 just
    // below is the first one outside.
    EXPECT_EQ(b.At(29, 24), RGB(200, 0, 0));
    EXPECT_EQ(b.At(30, 24), RGB(0, 128, 0));
    DestroyWindow(w);
}

TEST(PicturesTest, APrinterDcIsDrawnOnDirectly)
{
    HDC printer = CreateCompatibleDC(nullptr);
    HBITMAP page = CreateCompatibleBitmap(nullptr, 20, 20);
    HGDIOBJ old = SelectObject(printer, page);
    // Marks an ordinary memory DC as printing, so no printer is needed and the page can be read
    // back.
    Gdi::SetPrinting(printer, TRUE);
    ASSERT_TRUE(Gdi::IsPrintingDC(printer));
    // What a painter does for a printer: no memory DC, straight onto the target.
    if (Gdi::IsPrintingDC(printer)) {
        HBRUSH brush = CreateSolidBrush(RGB(0, 0, 255));
        RECT r{2, 2, 6, 6};
        FillRect(printer, &r, brush);
        DeleteObject(brush);
    }
    EXPECT_EQ(Gdi::BitmapPixel(page, 3, 3), RGB(0, 0, 255));
    SelectObject(printer, old);
    DeleteObject(page);
    DeleteDC(printer);
}

} // namespace
