/*
 * Tests the dialog base classes on real windows made from two small templates: where a header
 * image goes, how one dialog's position reaches the next, the background colour and the reading of
 * the image file. The position passes through the global LastDialogPosition, so its test resets
 * that before and after. The image test takes one file on disk through missing, broken and valid
 * states in that order, between the start and the shutdown of GDI+.
 */
#include "plugin/base_dlg.h"
#include "plugin/controller.h"
#include "plugin/dialog_position.h"

#include "platform/gdi/gdi.h"
#include "platform/mfc/mfc_test_support.h"
#include "platform/ui/sys_colors.h"
#include "platform/win32/text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <vector>

namespace {

constexpr UINT kHeaderDialog = 7811;
constexpr UINT kPlainDialog = 7812;

// The bitmap static is 10 by 10 dialog units here, so the 100 by 20 pixels measured in the image
// test must come from the dialog sizing it to the image.
const Ui::DialogResource g_header(kHeaderDialog, DIALOGEX(20, 20, 200, 100)
                                                     .STYLE(DS_SETFONT | WS_POPUP | WS_CAPTION | WS_VISIBLE)
                                                     .CAPTION(L"Header")
                                                     .FONT(8, L"MS Shell Dlg")
                                                     .Controls({
                                                         CONTROL(L"", 8027, L"Static", SS_BITMAP, 0, 0, 10, 10),
                                                         EDITTEXT(3001, 7, 60, 100, 14),
                                                     }));
const Ui::DialogResource g_plain(kPlainDialog, DIALOGEX(20, 20, 120, 60)
                                                   .STYLE(DS_SETFONT | WS_POPUP | WS_CAPTION | WS_VISIBLE)
                                                   .CAPTION(L"Plain")
                                                   .FONT(8, L"MS Shell Dlg"));

class CHeaderDlg : public CBaseDlgWithHeaderImg {
public:
    explicit CHeaderDlg(Controller* controller = nullptr) : CBaseDlgWithHeaderImg(kHeaderDialog, controller, nullptr) {}
    CStatic& Placeholder() { return m_headerPlaceholder; }
};

// Like the results dialog: restores the position but does not record it.
class CPlainDlg : public CBaseDlg {
public:
    CPlainDlg() : CBaseDlg(kPlainDialog, nullptr, nullptr) {}
};

POINT WindowOrigin(CWnd& window)
{
    CRect rect;
    window.GetWindowRect(&rect);
    return {rect.left, rect.top};
}

TEST(BaseDlg, HeaderImageIsCentredWhenNearlyAsWideElseStretched)
{
    struct Case {
        int clientWidth, clientHeight, imageWidth, imageHeight;
        RECT expected;
    };
    // An image 4 pixels off the client width keeps its size and is centred: 296 in 300 gives left
    // (300 - 296) / 2 = 2, and 304 gives -2, cut at both sides. At 5 pixels narrower the width
    // becomes 300 and the height follows: 59 * 300 / 295 = 60. A size of 0 by 0 has no ratio to
    // keep and yields the whole client area.
    const Case cases[] = {
        {300, 200, 300, 50, {0, 0, 300, 50}},
        {300, 200, 296, 40, {2, 0, 298, 40}},
        {300, 200, 304, 38, {-2, 0, 302, 38}},
        {300, 200, 295, 59, {0, 0, 300, 60}},  // 5 px narrower: stretched, aspect kept
        {300, 200, 150, 25, {0, 0, 300, 50}},
        {300, 200, 600, 100, {0, 0, 300, 50}}, // wider: shrunk
        {300, 200, 0, 0, {0, 0, 300, 200}},
    };
    for (const Case& c : cases) {
        const RECT r = CBaseDlgWithHeaderImg::HeaderRect(c.clientWidth, c.clientHeight, c.imageWidth, c.imageHeight);
        EXPECT_EQ(r.left, c.expected.left) << c.imageWidth;
        EXPECT_EQ(r.right, c.expected.right) << c.imageWidth;
        EXPECT_EQ(r.top, c.expected.top) << c.imageWidth;
        EXPECT_EQ(r.bottom, c.expected.bottom) << c.imageWidth;
    }
}

TEST(BaseDlg, EachDialogOpensWhereTheLastOneWasMoved)
{
    CWinApp app(L"Base Dialog Test");
    LastDialogPosition = DialogPosition();
    Controller controller;
    {
        CHeaderDlg first(&controller);
        ASSERT_TRUE(first.Create(kHeaderDialog, nullptr));
        EXPECT_EQ(controller.GetCurrentDialog(), first.m_hWnd);
        first.SetWindowPos(nullptr, 123, 77, 0, 0, SWP_NOZORDER | SWP_NOSIZE);
        MfcTest::Pump();
        EXPECT_EQ(LastDialogPosition.x, 123);
        EXPECT_EQ(LastDialogPosition.y, 77);
        first.DestroyWindow();
    }
    {
        CHeaderDlg second(&controller);
        ASSERT_TRUE(second.Create(kHeaderDialog, nullptr));
        EXPECT_EQ(WindowOrigin(second).x, 123);
        EXPECT_EQ(WindowOrigin(second).y, 77);
        EXPECT_EQ(controller.GetCurrentDialog(), second.m_hWnd);
        second.DestroyWindow();
    }
    {
        CPlainDlg plain;
        ASSERT_TRUE(plain.Create(kPlainDialog, nullptr));
        EXPECT_EQ(WindowOrigin(plain).x, 123);
        plain.SetWindowPos(nullptr, 5, 6, 0, 0, SWP_NOZORDER | SWP_NOSIZE);
        // Pending messages are run before the check, so a recording that came late would still be
        // caught.
        MfcTest::Pump();
        EXPECT_EQ(LastDialogPosition.x, 123); // not recorded
        plain.DestroyWindow();
    }
    LastDialogPosition = DialogPosition();
}

TEST(BaseDlg, PaintsTheGreyBackground)
{
    CWinApp app(L"Base Dialog Test");
    CHeaderDlg dialog;
    ASSERT_TRUE(dialog.Create(kHeaderDialog, nullptr));
    HDC dc = ::CreateCompatibleDC(nullptr);
    HBITMAP bitmap = ::CreateBitmap(16, 16, 1, 32, nullptr);
    // A new memory DC holds a 1 by 1 bitmap, so this one is selected to make the pixel at 15, 15
    // readable. The old one goes back before the delete, because GDI does not delete a selected
    // bitmap.
    HGDIOBJ old = ::SelectObject(dc, bitmap);
    EXPECT_EQ(::SendMessageW(dialog.m_hWnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0), TRUE);
    EXPECT_EQ(::GetPixel(dc, 0, 0), RGB(247, 247, 247));
    EXPECT_EQ(::GetPixel(dc, 15, 15), RGB(247, 247, 247));
    ::SelectObject(dc, old);
    ::DeleteObject(bitmap);
    ::DeleteDC(dc);
    dialog.DestroyWindow();
}

CLSID PngEncoder()
{
    UINT count = 0, size = 0;
    Gdiplus::GetImageEncodersSize(&count, &size);
    // The size in bytes covers the codec records and the texts they point to, so it is more than
    // count records. Those pointers lead into buffer, which must live as long as encoders is read;
    // the CLSID returned is a copy.
    std::vector<BYTE> buffer(size);
    auto* encoders = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buffer.data());
    Gdiplus::GetImageEncoders(count, size, encoders);
    for (UINT i = 0; i < count; ++i)
        if (std::wstring(encoders[i].MimeType) == L"image/png")
            return encoders[i].Clsid;
    return CLSID{};
}

// The image file lives beside the test program, so one test owns it.
TEST(BaseDlg, ReadsTheHeaderImageBesideTheModuleAndWorksWithoutOne)
{
    CWinApp app(L"Base Dialog Test");
    ULONG_PTR token = 0;
    Gdiplus::GdiplusStartupInput input;
    ASSERT_EQ(Gdiplus::GdiplusStartup(&token, &input, nullptr), Gdiplus::Ok);
    const CString path = CBaseDlgWithHeaderImg::HeaderImagePath();
    ASSERT_FALSE(path.IsEmpty());
    EXPECT_EQ(path.Right(16), CString(L"/Ovanta_Logo.png"));
    const std::string file = Win32::ToUtf8(path.GetString());

    // A failed ASSERT ends the test early and can leave the file behind, so it is removed first.
    // The result is ignored because there is usually nothing to remove.
    std::remove(file.c_str());
    {
        CHeaderDlg missing;
        EXPECT_EQ(missing.HeaderImage(), nullptr);
        ASSERT_TRUE(missing.Create(kHeaderDialog, nullptr));
        missing.UpdateWindow();
        missing.DestroyWindow();
    }
    // The temporary stream closes at the end of this statement, so the file is complete when the
    // next dialog reads it. It has the PNG signature but no valid image data after it.
    std::ofstream(file, std::ios::binary) << "\x89PNG\r\n\x1a\n broken";
    {
        CHeaderDlg broken;
        EXPECT_EQ(broken.HeaderImage(), nullptr);
    }
    {
        Gdiplus::Bitmap logo(100, 20);
        const CLSID png = PngEncoder();
        ASSERT_EQ(logo.Save(path.GetString(), &png), Gdiplus::Ok);
    }
    {
        // The dialog and the image it holds end with this block, because GDI+ objects must not
        // outlive GdiplusShutdown below.
        CHeaderDlg dialog;
        ASSERT_NE(dialog.HeaderImage(), nullptr);
        EXPECT_EQ(dialog.HeaderImage()->GetWidth(), 100u);
        ASSERT_TRUE(dialog.Create(kHeaderDialog, nullptr));
        CRect window;
        dialog.GetWindowRect(&window);
        dialog.ScreenToClient(&window);
        CRect placeholder;
        dialog.Placeholder().GetWindowRect(&placeholder);
        dialog.ScreenToClient(&placeholder);
        // The window width less its two side frames is the client width, and the image is centred
        // in that: a client width of 300 would give (300 - 100) / 2 = 100. In client coordinates
        // window.top is negative, so adding the frame and the caption leads back to the top of the
        // client area.
        EXPECT_EQ(placeholder.left, (window.Width() - 2 * GetSystemMetrics(SM_CYDLGFRAME) - 100) / 2);
        EXPECT_EQ(placeholder.top, window.top + GetSystemMetrics(SM_CXDLGFRAME) + GetSystemMetrics(SM_CYCAPTION));
        EXPECT_EQ(placeholder.Width(), 100);
        EXPECT_EQ(placeholder.Height(), 20);
        dialog.DestroyWindow();
    }
    std::remove(file.c_str());
    Gdiplus::GdiplusShutdown(token);
}

} // namespace
