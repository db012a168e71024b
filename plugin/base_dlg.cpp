/*
 * Gives dialogs a shared background, a remembered position and, in the derived class, a header
 * image. Construction loads the image, OnInitDialog registers the window with the controller and
 * places it, and OnPaint scales the image to the current client width. LastDialogPosition is
 * shared by all these dialogs: each move writes it and the next dialog to open reads it. A null
 * m_headerImage is the one sign that there is nothing to draw, and the code using the image tests
 * for it.
 */
#include "plugin/base_dlg.h"

#include "plugin/controller.h"
#include "plugin/dialog_position.h"

#include "platform/mfc/dc.h"
#include "platform/ui/sys_colors.h"
#include "platform/win32/module.h"
#include "platform/win32/text.h"

#include <log4cxx/logger.h>

#include <algorithm>
#include <cstdlib>

namespace {

log4cxx::LoggerPtr BaseDlgLog()
{
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("YarbekPlugin.BaseDlg");
    return logger;
}

constexpr int kHeaderPlaceholder = 8027;
constexpr wchar_t kHeaderImageFile[] = L"Ovanta_Logo.png";

} // namespace

CBaseDlg::CBaseDlg(UINT templateId, Controller* controller, CWnd* parent)
    : CDialog(templateId, parent), m_backgroundBrush(kDialogBackground), m_controller(controller)
{
}

void CBaseDlg::RegisterAndRestorePosition()
{
    if (m_controller)
        m_controller->SetCurrentDialog(m_hWnd);
    if (LastDialogPosition.IsSet())
        SetWindowPos(nullptr, LastDialogPosition.x, LastDialogPosition.y, 0, 0, SWP_NOZORDER | SWP_NOSIZE);
}

BOOL CBaseDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    RegisterAndRestorePosition();
    return TRUE;
}

BOOL CBaseDlg::OnEraseBkgnd(CDC* dc)
{
    CRect clip;
    dc->GetClipBox(&clip);
    // The old brush goes back before returning, so the DC does not keep a member brush selected
    // that dies with the dialog.
    CBrush* old = dc->SelectObject(&m_backgroundBrush);
    dc->PatBlt(clip.left, clip.top, clip.Width(), clip.Height(), PATCOPY);
    dc->SelectObject(old);
    return TRUE;
}

void CBaseDlg::OnWindowPosChanged(WINDOWPOS* position)
{
    if (position) {
        LastDialogPosition.x = position->x;
        LastDialogPosition.y = position->y;
    }
    CDialog::OnWindowPosChanged(position);
}

BEGIN_MESSAGE_MAP(CBaseDlgWithHeaderImg, CBaseDlg)
    ON_WM_ERASEBKGND()
    ON_WM_WINDOWPOSCHANGED()
    ON_WM_PAINT()
END_MESSAGE_MAP()

CBaseDlgWithHeaderImg::CBaseDlgWithHeaderImg(UINT templateId, Controller* controller, CWnd* parent)
    : CBaseDlg(templateId, controller, parent)
{
    Gdiplus::GdiplusStartupInput input;
    if (Gdiplus::GdiplusStartup(&m_gdiplusToken, &input, nullptr) != Gdiplus::Ok) {
        // Zero marks GDI+ as not started, so the destructor skips the shutdown. The later early
        // returns keep the token, and GDI+ is still shut down.
        m_gdiplusToken = 0;
        return;
    }
    const CString path = HeaderImagePath();
    if (path.IsEmpty())
        return;
    auto image = std::make_unique<Gdiplus::Bitmap>(path.GetString());
    // Only a readable image with nonzero sides reaches m_headerImage, so HeaderRect gets a usable
    // aspect ratio from OnPaint.
    if (image->GetLastStatus() != Gdiplus::Ok || image->GetWidth() == 0 || image->GetHeight() == 0) {
        LOG4CXX_WARN(BaseDlgLog(), "CBaseDlgWithHeaderImg(): no header image in " << Win32::ToUtf8(path.GetString()));
        return;
    }
    m_headerImage = std::move(image);
}

CBaseDlgWithHeaderImg::~CBaseDlgWithHeaderImg()
{
    // GDI+ objects must be gone before GdiplusShutdown; left to member destruction, the bitmap
    // would outlive it.
    m_headerImage.reset();
    if (m_gdiplusToken)
        Gdiplus::GdiplusShutdown(m_gdiplusToken);
}

CString CBaseDlgWithHeaderImg::HeaderImagePath()
{
    static const int kAnchor = 0;
    HMODULE module = Win32::ModuleFromAddress(&kAnchor);
    wchar_t path[MAX_PATH + 1] = {};
    const DWORD length = GetModuleFileNameW(module, path, MAX_PATH + 1);
    // A truncated path returns the buffer size, 261, and is refused; a length of 260 still fits
    // with its NUL.
    if (length == 0 || length > MAX_PATH)
        return CString();
    CString folder(path);
    const int slash = std::max(folder.ReverseFind(L'/'), folder.ReverseFind(L'\\'));
    if (slash < 0)
        return CString();
    return folder.Left(slash + 1) + kHeaderImageFile;
}

BOOL CBaseDlgWithHeaderImg::OnInitDialog()
{
    // Calls CDialog directly, not CBaseDlg, so that registration and position restore run once.
    CDialog::OnInitDialog();
    RegisterAndRestorePosition();
    // The placeholder is subclassed even without an image; only the move depends on one.
    if (m_headerPlaceholder.SubclassDlgItem(kHeaderPlaceholder, this) && m_headerImage) {
        CRect window;
        GetWindowRect(&window);
        ScreenToClient(&window);
        const int imageWidth = static_cast<int>(m_headerImage->GetWidth());
        const int imageHeight = static_cast<int>(m_headerImage->GetHeight());
        const int x = (window.Width() - 2 * GetSystemMetrics(SM_CYDLGFRAME) - imageWidth) / 2;
        // The window's top is negative in client coordinates, so the frame and caption bring it
        // back: -26 + 3 + 23 gives 0.
        const int y = window.top + GetSystemMetrics(SM_CXDLGFRAME) + GetSystemMetrics(SM_CYCAPTION);
        m_headerPlaceholder.SetWindowPos(nullptr, x, y, imageWidth, imageHeight, SWP_NOZORDER | SWP_NOACTIVATE);
    }
    return TRUE;
}

RECT CBaseDlgWithHeaderImg::HeaderRect(int clientWidth, int clientHeight, int imageWidth, int imageHeight)
{
    RECT rect{0, 0, clientWidth, 0};
    // A 402 by 50 image in a width of 400 gets left -1, right 401 and bottom 50, so it is not
    // rescaled. An 800 by 100 image is stretched to 400 by 50.
    if (std::abs(imageWidth - clientWidth) <= 4) {
        rect.left = (clientWidth - imageWidth) / 2;
        rect.right = rect.left + imageWidth;
    }
    const int width = rect.right - rect.left;
    // The product is formed in 64 bits so that large sizes do not overflow before the division. A
    // zero image width falls back to the client height.
    rect.bottom = imageWidth == 0 ? clientHeight : static_cast<int>(static_cast<long long>(width) * imageHeight / imageWidth);
    return rect;
}

void CBaseDlgWithHeaderImg::OnPaint()
{
    // Constructed even when there is no image, because it validates the update region; without
    // that, Windows would keep sending WM_PAINT.
    CPaintDC dc(this);
    if (!m_headerImage)
        return;
    CRect client;
    GetClientRect(&client);
    const RECT at = HeaderRect(client.Width(), client.Height(), static_cast<int>(m_headerImage->GetWidth()),
                               static_cast<int>(m_headerImage->GetHeight()));
    Gdiplus::Graphics graphics(dc.GetSafeHdc());
    graphics.DrawImage(m_headerImage.get(), static_cast<INT>(at.left), static_cast<INT>(client.top + at.top),
                       static_cast<INT>(at.right - at.left), static_cast<INT>(at.bottom - at.top));
}
