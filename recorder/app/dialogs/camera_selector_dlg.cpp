/*
 * Offers the cameras as a row of owner-drawn buttons, each with a live preview of its own, led by
 * an entry without a device path that means "no camera". LoadCameras fills devices and itemRects
 * in step and CreateButtons makes one button for each, so one index names the same choice in all
 * three lists. Rebuild runs this chain when the dialog opens and again when a video device comes
 * or goes. A button starts its preview at its first draw; from then on the state of the preview
 * decides what is drawn, how the caption reads and whether OnOK accepts the choice.
 */
#include "recorder/app/dialogs/camera_selector_dlg.h"

#include "recorder/app/dialogs/camera_preview.h"
#include "recorder/app/dialogs/dialogs_resources.h"

#include "foundation/controls/mem_dc.h"
#include "media/devices/media_src_config.h"
#include "platform/gdi/gdi.h"
#include "platform/mfc/dc.h"
#include "platform/mfc/message_map.h"
#include "platform/ui/message_box.h"
#include "platform/ui/ui.h"
#include "recording/camera/camera.h"

#include <log4cxx/logger.h>

#include <algorithm>

namespace {

log4cxx::LoggerPtr CameraSelectorDlgLog()
{
    // Created on the first call, so it does not depend on the order in which global objects are
    // set up.
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("CCameraSelectorDlg");
    return logger;
}

constexpr Gdiplus::ARGB kButtonGround = 0xFF242424;

// The text is centred across the rectangle in both modes. The flag chooses between its middle,
// used for messages on a button, and its top edge, used for captions.
void DrawCentredText(Gdiplus::Graphics& graphics, const CString& text, const RECT& rect, bool verticallyCentred)
{
    Gdiplus::Font font(L"Segoe UI", 12.0f, Gdiplus::FontStyleRegular, Gdiplus::UnitPoint);
    Gdiplus::StringFormat format;
    format.SetAlignment(Gdiplus::StringAlignmentCenter);
    format.SetLineAlignment(verticallyCentred ? Gdiplus::StringAlignmentCenter : Gdiplus::StringAlignmentNear);
    Gdiplus::SolidBrush white(Gdiplus::Color(0xFFFFFFFF));
    graphics.DrawString(text.GetString(), text.GetLength(), &font,
                        Gdiplus::RectF(Gdiplus::REAL(rect.left), Gdiplus::REAL(rect.top),
                                       Gdiplus::REAL(rect.right - rect.left), Gdiplus::REAL(rect.bottom - rect.top)),
                        &format, &white);
}

} // namespace

// --- CCameraSelectionButton ------------------------------------------------------

BEGIN_MESSAGE_MAP(CCameraSelectionButton, CSelectionButton)
    ON_WM_ERASEBKGND()
    ON_WM_DESTROY()
END_MESSAGE_MAP()

CCameraSelectionButton::CCameraSelectionButton() = default;

// Usually OnDestroy has stopped the preview already and left the pointer null, so this second call
// does nothing.
CCameraSelectionButton::~CCameraSelectionButton() { StopPreview(); }

void CCameraSelectionButton::StartPreview()
{
    preview = new CCameraPreview(devicePath, m_hWnd);
    preview->Start();
}

// Stop clears the pointer first and then serves sent messages while it waits for the thread. A
// draw that arrives meanwhile finds no preview and returns, and previewStarted keeps it from
// starting another.
void CCameraSelectionButton::StopPreview()
{
    if (preview)
        preview->Stop(&preview);
}

// Only a failure makes the button unavailable. A preview that is not started or still loading can
// be chosen, and a failed camera can be chosen again once a retry succeeds.
bool CCameraSelectionButton::IsAvailable() const { return !preview || !preview->HasFailed(); }

CString CCameraSelectionButton::GetCaption() const
{
    CString text = caption;
    if (preview && preview->HasFailed())
        text += L" " + LoadDialogsString(IDS_CAMERA_IN_USE_MARK);
    return text;
}

void CCameraSelectionButton::DrawMessage(HDC dc, const CString& text)
{
    Gdiplus::Graphics graphics(dc);
    graphics.Clear(Gdiplus::Color(kButtonGround));
    DrawCentredText(graphics, text, itemRect, true);
    if (highlighted) {
        DrawHighlightFrame(graphics, itemRect);
        // Asked first because a change of focus redraws the button; setting it on every draw would
        // cause needless drawing.
        if (::GetFocus() != m_hWnd)
            SetFocus();
    }
}

void CCameraSelectionButton::DrawPreview(HDC dc)
{
    {
        CDC* target = CDC::FromHandle(dc);
        QVXCtrl::CMemDC memory(target, &itemRect);
        // Declared after the memory DC and so destroyed before it. The block also ends all drawing
        // objects before the focus is moved below.
        Gdiplus::Graphics graphics(memory.GetSafeHdc());
        graphics.Clear(Gdiplus::Color(kButtonGround));
        // Leaves a 5 pixel border for the highlight frame: a 320 x 240 item gives the preview 310
        // x 230.
        RECT inner = itemRect;
        ::InflateRect(&inner, -5, -5);
        preview->Draw(memory.GetSafeHdc(), inner);
        if (highlighted)
            DrawHighlightFrame(graphics, itemRect);
    }
    if (highlighted && ::GetFocus() != m_hWnd)
        SetFocus();
}

void CCameraSelectionButton::DrawItem(LPDRAWITEMSTRUCT item)
{
    if (!item || item->CtlType != ODT_BUTTON || item->hwndItem != m_hWnd || !item->hDC)
        return;
    // The flag is set before anything else because DrawMessage may move the focus and so bring in
    // another draw, which must not start a second preview.
    if (!previewStarted) {
        previewStarted = true;
        DrawMessage(item->hDC, LoadDialogsString(IDS_LOADING));
        StartPreview();
    }
    if (!preview)
        return;
    // Failure is asked first. The empty path needs its own test because a "no camera" preview
    // never runs and would otherwise show the loading text for ever.
    if (preview->HasFailed())
        DrawMessage(item->hDC, LoadDialogsString(IDS_NO_PREVIEW_AVAILABLE));
    else if (devicePath.IsEmpty() || preview->IsRunning())
        DrawPreview(item->hDC);
    else
        DrawMessage(item->hDC, LoadDialogsString(IDS_LOADING));
}

void CCameraSelectionButton::ResizeToContent()
{
    if (!GetSafeHwnd())
        return;
    // The scaled sides are cut to whole pixels: 320 x 240 at a scale of 1.5 becomes 480 x 360.
    SetWindowPos(nullptr, 0, 0, static_cast<int>((itemRect.right - itemRect.left) * dpiScale),
                 static_cast<int>((itemRect.bottom - itemRect.top) * dpiScale),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

BOOL CCameraSelectionButton::OnEraseBkgnd(CDC*)
{
    // The erase message serves to notice that the preview began or ceased to fail. The parent is
    // invalidated only on such a change, and the new state is stored first; otherwise each redraw
    // could ask for the next one.
    const bool failedNow = preview && preview->HasFailed();
    if (failedNow != previewFailedShown) {
        previewFailedShown = failedNow;
        // The dialog draws the captions again.
        if (CWnd* parent = GetParent())
            parent->Invalidate(TRUE);
    }
    // Nothing is erased here, since both ways of drawing clear the whole item themselves, which
    // avoids flicker.
    return TRUE;
}

void CCameraSelectionButton::OnDestroy()
{
    CSelectionButton::OnDestroy();
    // WM_DESTROY reaches a window before its children are destroyed, so the preview can still take
    // down its own child window.
    StopPreview();
}

// --- CCameraSelectorDlg ----------------------------------------------------------

BEGIN_MESSAGE_MAP(CCameraSelectorDlg, CSelectionDlg)
    ON_WM_ERASEBKGND()
    ON_WM_PAINT()
END_MESSAGE_MAP()

CCameraSelectorDlg::CCameraSelectorDlg(const CString& currentDevicePath, CWnd* parent)
    : CSelectionDlg(parent),
      mediaSourceManager(std::make_unique<CMediaSourceManager>()),
      currentDevicePath(currentDevicePath)
{
    // Notifications may come from now on, before the dialog has a window; the handlers check for
    // that.
    mediaSourceManager->AddListener(this);
}

CCameraSelectorDlg::~CCameraSelectorDlg()
{
    // Removed first, so that no notification can rebuild the buttons while they are being deleted.
    mediaSourceManager->RemoveListener(this);
    DeleteButtons();
}

void CCameraSelectorDlg::ListCameras(DunveyDsUtils::DeviceArray& out)
{
    // A failed listing is only logged. LoadCameras still adds the entry for no camera.
    if (!GetVideoCaptureDevices(out, true, false, true, false))
        LOG4CXX_WARN(CameraSelectorDlgLog(), "ListCameras(): The cameras could not be listed");
}

void CCameraSelectorDlg::LoadCameras()
{
    itemRects.clear();
    devices.RemoveAll();
    DunveyDsUtils::DeviceArray listed;
    ListCameras(listed);
    for (INT_PTR i = 0; i < listed.GetSize(); ++i) {
        // Compares with the last device kept, ignoring case, so it drops repeats that are listed
        // one after the other: A, a, B becomes A, B.
        if (devices.GetSize() > 0 &&
            devices[devices.GetSize() - 1].m_strDevicePath.CompareNoCase(listed[i].m_strDevicePath) == 0)
            continue;
        devices.Add(listed[i]);
    }
    const CString none = LoadDialogsString(IDS_DO_NOT_RECORD_CAMERA);
    // Index 0 thus means "no camera" throughout, and its empty path is what other code recognises
    // it by.
    devices.InsertAt(0, DunveyDsUtils::CSystemDevice(none, L"", L"", none.GetString(), DunveyDsUtils::kDeviceVideoPath));
    if (devices.GetSize() == 1) {
        selectedIndex = 0;
        OnOK();
    }
    for (INT_PTR i = 0; i < devices.GetSize(); ++i) {
        SIZE size{CCamera::kMaxWidth, CCamera::kMaxHeight};
        if (!devices[i].m_strDevicePath.IsEmpty()) {
            DunveyDsUtils::CSystemDevice found;
            CCamera::ChooseCaptureResolution(*mediaSourceManager, devices[i].m_strDevicePath, found,
                                             SIZE{CCamera::kMaxWidth, CCamera::kMaxHeight}, size);
            // Without a usable size the largest one is taken, so that the button does not end up
            // with an empty area.
            if (size.cx <= 0 || size.cy <= 0)
                size = SIZE{CCamera::kMaxWidth, CCamera::kMaxHeight};
        }
        itemRects.push_back(RECT{0, 0, size.cx, size.cy});
        // An empty current path would match the first entry; the guard leaves the selection as it
        // stands instead.
        if (!currentDevicePath.IsEmpty() && devices[i].m_strDevicePath.CompareNoCase(currentDevicePath) == 0)
            selectedIndex = static_cast<int>(i);
    }
    // CreateButtons appends to the list, so it must start empty for button i to belong to
    // devices[i].
    DeleteButtons();
}

void CCameraSelectorDlg::CreateButtons(const RECT& windowRect)
{
    const int width = windowRect.right - windowRect.left, height = windowRect.bottom - windowRect.top;
    const int n = static_cast<int>(itemRects.size());
    // One scale for both directions keeps the proportions of the pictures; the larger one makes
    // them fit both ways.
    const double scale = std::max(horizontalScale, verticalScale);
    long total = 0;
    for (const RECT& r : itemRects)
        total += r.right - r.left;
    // Shares the free width among the buttons. For a width of 1920, scale 1 and two items of 640:
    // (1920 - 1280 - 40 - 40) / 2 = 280. The buttons then start at 170 and 1110, and the last ends
    // at 1750, which leaves 170 on the right as on the left.
    const int gap = n == 0 ? 0 : (width - static_cast<int>(total / scale) - 20 * n - 40) / n;
    captionTop = 0;
    int x = gap / 2 + 30;
    for (int i = 0; i < n; ++i) {
        const RECT& item = itemRects[static_cast<std::size_t>(i)];
        const int w = static_cast<int>((item.right - item.left) / scale);
        const int h = static_cast<int>((item.bottom - item.top) / scale);
        // Centres each button by its own height: with 1080 and a button of 480, (1080 - 480 - 100)
        // / 2 + 50 = 300, and 300 remain below it.
        const int top = (height - h - 100) / 2 + 50;
        // The lowest bottom edge of all buttons, so that every caption starts at the same height
        // under buttons of different heights.
        captionTop = std::max(captionTop, top + h);
        auto* button = new CCameraSelectionButton;
        // Filled in before Create, so that the first draw finds the path it starts the preview
        // with and the area it paints.
        button->devicePath = devices[i].m_strDevicePath;
        button->caption = devices[i].m_strFriendlyName;
        button->itemRect = RECT{0, 0, w, h};
        button->highlighted = i == selectedIndex;
        button->Create(button->caption, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW, CRect(x, top, x + w, top + h),
                       this, kFirstSelectionButtonId + static_cast<UINT>(i));
        buttons.push_back(button);
        x += gap + w + 20;
    }
}

void CCameraSelectorDlg::Rebuild()
{
    LoadCameras();
    Invalidate(TRUE);
    RECT window{};
    GetWindowRect(&window);
    // The scales must be ready before CreateButtons divides by them, and CreateButtons in turn
    // sets the captionTop used in the last step.
    ComputeScale(window);
    CreateButtons(window);
    ApplyButtonRegion(captionTop);
}

BOOL CCameraSelectorDlg::OnInitDialog()
{
    CSelectionDlg::OnInitDialog();
    background.title = LoadDialogsString(IDS_SELECT_CAMERA_TITLE);
    background.Invalidate(TRUE);
    Rebuild();
    // The focus follows the highlight.
    return FALSE;
}

// The index is not needed: clicking a button gives it the focus, and OnOK takes the focused
// button.
void CCameraSelectorDlg::OnButtonClicked(int) { OnOK(); }

void CCameraSelectorDlg::OnOK()
{
    // The choice follows the focus, not selectedIndex, which is set only once the choice is
    // accepted. Without a focused button the dialog stays open.
    const int i = FocusedButton();
    if (i < 0)
        return;
    auto* button = static_cast<CCameraSelectionButton*>(buttons[static_cast<std::size_t>(i)]);
    if (button->IsAvailable()) {
        selectedIndex = i < static_cast<int>(itemRects.size()) ? i : 0;
        CDialog::OnOK();
        return;
    }
    ::MessageBox(m_hWnd, LoadDialogsString(IDS_CAMERA_IN_USE_TEXT), LoadDialogsString(IDS_CAMERA_IN_USE_CAPTION),
                 MB_OK | MB_ICONINFORMATION);
}

BOOL CCameraSelectorDlg::OnEraseBkgnd(CDC* dc)
{
    CSelectionDlg::OnEraseBkgnd(dc);
    CRect client;
    GetClientRect(&client);
    {
        Gdiplus::Graphics graphics(dc->GetSafeHdc());
        Gdiplus::SolidBrush ground{Gdiplus::Color(kButtonGround)};
        graphics.FillRectangle(&ground, client.left, client.top, client.Width(), client.Height());
    }
    if (background.GetSafeHwnd()) {
        // UpdateWindow paints the background at once, so it is finished before OnPaint draws the
        // captions.
        background.Invalidate(TRUE);
        background.UpdateWindow();
    }
    return TRUE;
}

void CCameraSelectorDlg::OnPaint()
{
    {
        CPaintDC paint(this);
    }
    // CPaintDC above has the background erased and marks the window as valid. The captions are
    // then drawn through a client DC, which is not limited to the invalid region, so they all
    // appear again.
    CClientDC dc(this);
    CRect client;
    GetClientRect(&client);
    Gdiplus::Graphics graphics(dc.GetSafeHdc());
    for (CSelectionButton* button : buttons) {
        if (!button->GetSafeHwnd())
            continue;
        RECT r{};
        button->GetWindowRect(&r);
        ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&r), 2);
        // As wide as the button and reaching down to the bottom of the dialog, so a long name can
        // wrap within its own column.
        const RECT band{r.left, captionTop, r.right, client.bottom};
        DrawCentredText(graphics, static_cast<CCameraSelectionButton*>(button)->GetCaption(), band, false);
    }
}

void CCameraSelectorDlg::GetSelectedDevice(DunveyDsUtils::CSystemDevice& out) const
{
    // With no valid selection the caller's record stays as it was.
    if (selectedIndex >= 0 && selectedIndex < devices.GetSize())
        out = devices[selectedIndex];
}

void CCameraSelectorDlg::OnMediaSourceArrived(const DunveyDsUtils::CSystemDevice& record, int)
{
    // Other kinds of device do not change the row. Before the window exists there is nothing to
    // rebuild, since OnInitDialog loads the list itself.
    if (!(record.m_nDeviceType & DunveyDsUtils::kDeviceVideoPath) || !GetSafeHwnd())
        return;
    Rebuild();
}

void CCameraSelectorDlg::OnMediaSourceRemoved(const DunveyDsUtils::CSystemDevice& record, int)
{
    if (!(record.m_nDeviceType & DunveyDsUtils::kDeviceVideoPath) || !GetSafeHwnd())
        return;
    // Falls back to "no camera" before the rebuild, which highlights selectedIndex. The path is
    // kept, so LoadCameras selects the camera again if it is listed later.
    if (!currentDevicePath.IsEmpty() && record.m_strDevicePath.CompareNoCase(currentDevicePath) == 0)
        selectedIndex = 0;
    Rebuild();
}
