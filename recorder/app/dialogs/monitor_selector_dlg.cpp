/*
 * Runs a modal row of live monitor pictures from which the user picks one display. The row is
 * built at opening and again after a display change, while a timer replaces only the pictures.
 * itemRects, thumbnails and buttons run in parallel, so one index means the same monitor in each.
 * That row index is not the system's index, which preferredDisplay and GetSelectedDisplayIndex
 * use, so the two are matched by rectangle. itemRects count from the virtual screen's origin, but
 * a button's itemRect is in desktop coordinates.
 */
#include "recorder/app/dialogs/monitor_selector_dlg.h"

#include "recorder/app/dialogs/dialogs_resources.h"
#include "recorder/app/dialogs/selection_overlays.h"

#include "foundation/controls/mem_dc.h"
#include "platform/gdi/gdi.h"
#include "platform/mfc/dc.h"
#include "platform/mfc/message_map.h"
#include "platform/ui/ui.h"

#include <log4cxx/logger.h>

#include <algorithm>
#include <cstdio>

namespace {

log4cxx::LoggerPtr MonitorSelectorDlgLog()
{
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("CMonitorSelectorDlg");
    return logger;
}

bool SameRect(const RECT& a, const RECT& b) { return ::EqualRect(&a, &b) != FALSE; }

} // namespace

// --- CMonitorSelectionButton -----------------------------------------------------

CMonitorSelectionButton::CMonitorSelectionButton() = default;

// The button owns its frame through a raw pointer, so the window is destroyed here before the
// object is deleted.
CMonitorSelectionButton::~CMonitorSelectionButton()
{
    if (monitorFrame) {
        if (monitorFrame->GetSafeHwnd()) {
            monitorFrame->ShowWindow(SW_HIDE);
            monitorFrame->DestroyWindow();
        }
        delete monitorFrame;
        monitorFrame = nullptr;
    }
}

void CMonitorSelectionButton::DrawItem(LPDRAWITEMSTRUCT item)
{
    if (!item || item->CtlType != ODT_BUTTON || item->hwndItem != m_hWnd || !item->hDC)
        return;
    const CRect rect(item->rcItem);
    CDC* target = CDC::FromHandle(item->hDC);
    {
        // The inner block makes graphics and then memory end before ShowMonitorFrame runs, so no
        // drawing object is alive while windows are shown and the focus moves.
        QVXCtrl::CMemDC memory(target, &rect);
        Gdiplus::Graphics graphics(memory.GetSafeHdc());
        graphics.Clear(Gdiplus::Color(0xFF000000));
        if (!thumbnail)
            return;
        graphics.DrawImage(thumbnail.get(), rect.left, rect.top, rect.Width(), rect.Height());
        if (highlighted)
            DrawHighlightFrame(graphics, rect);
    }
    // Painting drives the frame: whoever changes highlighted has to invalidate the button for the
    // frame to follow.
    ShowMonitorFrame(highlighted);
}

void CMonitorSelectionButton::ShowMonitorFrame(bool show)
{
    if (!show) {
        if (monitorFrame && monitorFrame->GetSafeHwnd())
            monitorFrame->ShowWindow(SW_HIDE);
        return;
    }
    // The frame is made on first use and then only hidden and shown again. If Create fails the
    // object is still kept, so later calls do not try again.
    if (!monitorFrame) {
        monitorFrame = new OverlayLayeredSelectedWindow(L"OverlayLayeredWindow", itemRect);
        if (!monitorFrame->Create())
            LOG4CXX_WARN(MonitorSelectorDlgLog(), "ShowMonitorFrame(): The monitor frame could not be made");
    }
    // SW_SHOWNA shows the frame without activating it, so the dialog stays the active window.
    if (monitorFrame->GetSafeHwnd())
        monitorFrame->ShowWindow(SW_SHOWNA);
    // The highlighted button must hold the focus, because OnOK finds the choice by looking for the
    // focused button. The test avoids setting a focus that is already there.
    if (::GetFocus() != m_hWnd)
        SetFocus();
}

// Sets the size only and leaves the position from CreateButtons. A 460 pixel wide thumbnail at a
// dpiScale of 1.5 gives a 690 pixel wide button.
void CMonitorSelectionButton::ResizeToContent()
{
    if (!GetSafeHwnd() || !thumbnail)
        return;
    SetWindowPos(nullptr, 0, 0, static_cast<int>(thumbnail->GetWidth() * dpiScale),
                 static_cast<int>(thumbnail->GetHeight() * dpiScale), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// --- CMonitorSelectorDlg ---------------------------------------------------------

BEGIN_MESSAGE_MAP(CMonitorSelectorDlg, CSelectionDlg)
    ON_WM_TIMER()
    ON_MESSAGE(WM_DISPLAYCHANGE, &CMonitorSelectorDlg::OnDisplayChange)
    ON_WM_DESTROY()
END_MESSAGE_MAP()

CMonitorSelectorDlg::CMonitorSelectorDlg(CWnd* parent, bool showSelectionBox, int preferredDisplay)
    : CSelectionDlg(parent),
      displayInfo(std::make_unique<COvantaDisplayInformation>()),
      showSelectionBox(showSelectionBox),
      preferredDisplay(preferredDisplay)
{
}

// The buttons go before the bitmap handles, because their GDI+ pictures were made from those
// handles.
CMonitorSelectorDlg::~CMonitorSelectorDlg()
{
    DeleteButtons();
    DeleteThumbnails();
}

void CMonitorSelectorDlg::DeleteThumbnails()
{
    for (HBITMAP bitmap : thumbnails)
        if (bitmap)
            ::DeleteObject(bitmap);
    thumbnails.clear();
}

void CMonitorSelectorDlg::RefreshMonitors()
{
    std::vector<RECT> monitors;
    displayInfo->GetMonitorRects(monitors);
    displayInfo->ToVirtualScreenOrigin(monitors);
    // Sorts by left edge, then by top edge, so stacked monitors get a fixed order too. Being
    // stable, the sort keeps the system's order for equal rectangles.
    std::stable_sort(monitors.begin(), monitors.end(), [](const RECT& a, const RECT& b) {
        if (a.left != b.left)
            return a.left < b.left;
        return a.top < b.top;
    });
    itemRects = std::move(monitors);
    DeleteButtons();
    DeleteThumbnails();
}

// The caller owns the returned bitmap and must free it with DeleteObject; for this dialog
// DeleteThumbnails does so. A monitor scaled down to zero width or height yields null.
HBITMAP CMonitorSelectorDlg::CaptureThumbnail(const RECT& rect, SIZE size)
{
    if (size.cx <= 0 || size.cy <= 0)
        return nullptr;
    HDC screen = ::GetDC(nullptr);
    if (!screen)
        return nullptr;
    HDC memory = ::CreateCompatibleDC(screen);
    if (!memory) {
        ::ReleaseDC(nullptr, screen);
        return nullptr;
    }
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = size.cx;
    info.bmiHeader.biHeight = size.cy;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP dib = ::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (dib) {
        RECT desktop = rect;
        // rect counts from the virtual screen's origin, but the screen DC is addressed in desktop
        // coordinates, which are negative for a monitor left of or above the primary one.
        displayInfo->FromVirtualScreenOrigin(desktop);
        // The previous object is selected back before the DC is deleted, so the returned bitmap is
        // free for other uses. CAPTUREBLT brings layered windows into the picture.
        HGDIOBJ old = ::SelectObject(memory, dib);
        ::SetStretchBltMode(memory, HALFTONE);
        ::StretchBlt(memory, 0, 0, size.cx, size.cy, screen, desktop.left, desktop.top, desktop.right - desktop.left,
                     desktop.bottom - desktop.top, SRCCOPY | CAPTUREBLT);
        ::SelectObject(memory, old);
    }
    ::DeleteDC(memory);
    ::ReleaseDC(nullptr, screen);
    return dib;
}

void CMonitorSelectorDlg::CaptureThumbnails()
{
    // The larger of the two scales makes the row fit both ways and keeps each picture's
    // proportions. With scales 3.6 and about 4.17, a 1920 by 1080 monitor becomes about 460 by
    // 258.
    const double scale = std::max(horizontalScale, verticalScale);
    for (const RECT& r : itemRects) {
        const SIZE size{static_cast<LONG>((r.right - r.left) / scale), static_cast<LONG>((r.bottom - r.top) / scale)};
        // A failed capture is stored as null, so the thumbnails stay in step with itemRects.
        thumbnails.push_back(CaptureThumbnail(r, size));
    }
}

void CMonitorSelectorDlg::CreateButtons(const RECT& windowRect)
{
    const int width = windowRect.right - windowRect.left, height = windowRect.bottom - windowRect.top;
    const int n = static_cast<int>(thumbnails.size());
    int total = 0;
    for (HBITMAP bitmap : thumbnails) {
        BITMAP info{};
        if (bitmap && ::GetObject(bitmap, sizeof info, &info))
            total += info.bmWidth;
    }
    // Shares out the width left after the pictures, 20 pixels per item and 40 for the sides. For
    // two pictures of 300 in a width of 1000, gap is 160, so they start at 110 and 590, and the
    // second ends at 890, again 110 from the edge. With no items the division is skipped.
    const int gap = n == 0 ? 0 : (width - total - 20 * n - 40) / n;
    int x = gap / 2 + 30;
    int i = 0;
    auto rect = itemRects.begin();
    for (HBITMAP bitmap : thumbnails) {
        // Stays zeroed for a null bitmap, so that monitor still gets a button, of no size, and the
        // indexes keep matching.
        BITMAP info{};
        if (bitmap)
            ::GetObject(bitmap, sizeof info, &info);
        // Centres the picture in the height less 90, then moves it down by 50. A height of 390 and
        // a picture of 200 give a top of 100.
        const int top = (height - 90) / 2 - info.bmHeight / 2 + 50;
        auto* button = new CMonitorSelectionButton;
        wchar_t name[32];
        std::swprintf(name, 32, L"Button %d", i + 1);
        button->Create(name, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW,
                       CRect(x, top, x + info.bmWidth, top + info.bmHeight), this, kFirstSelectionButtonId + i);
        RECT desktop = *rect;
        displayInfo->FromVirtualScreenOrigin(desktop);
        button->itemRect = desktop;
        if (bitmap)
            button->thumbnail.reset(new Gdiplus::Bitmap(bitmap, nullptr));
        button->ResizeToContent();
        button->ShowWindow(SW_SHOW);
        buttons.push_back(button);
        x += info.bmWidth + gap + 20;
        ++i;
        ++rect;
    }
    MarkPreferredDisplay(preferredDisplay);
}

// index is in the system's order. When it is out of range, selectedIndex is used instead, which
// counts along the row. Earlier highlights are not cleared, so this relies on newly made buttons.
void CMonitorSelectorDlg::MarkPreferredDisplay(int index)
{
    std::vector<RECT> monitors;
    displayInfo->GetMonitorRects(monitors);
    displayInfo->ToVirtualScreenOrigin(monitors);
    RECT wanted{};
    if (index >= 0 && index < static_cast<int>(monitors.size()))
        wanted = monitors[static_cast<std::size_t>(index)];
    else if (selectedIndex >= 0 && selectedIndex < static_cast<int>(itemRects.size()))
        wanted = itemRects[static_cast<std::size_t>(selectedIndex)];
    else
        return;
    // Buttons hold desktop coordinates, so the wanted rectangle is converted before the
    // comparison.
    displayInfo->FromVirtualScreenOrigin(wanted);
    for (CSelectionButton* button : buttons)
        if (SameRect(button->itemRect, wanted)) {
            button->highlighted = true;
            button->Invalidate(TRUE);
            return;
        }
}

// The order matters: the scale needs itemRects, the captures need the scale, and the buttons need
// the size of the captures. On false, itemRects already holds the new monitors.
bool CMonitorSelectorDlg::BuildRow()
{
    RefreshMonitors();
    if (itemRects.size() < 2)
        return false;
    RECT window{};
    GetWindowRect(&window);
    ComputeScale(window);
    CaptureThumbnails();
    CreateButtons(window);
    ApplyButtonRegion();
    return true;
}

BOOL CMonitorSelectorDlg::OnInitDialog()
{
    // Comes before BuildRow, which works out scale and positions from the window's size.
    FitToParentMonitor();
    if (!BuildRow()) {
        // With fewer than two monitors the dialog ends with IDOK before the timer is started.
        OnOK();
        return TRUE;
    }
    const BOOL result = CSelectionDlg::OnInitDialog();
    if (!refreshTimer)
        refreshTimer = SetTimer(kMonitorRefreshTimer, kMonitorRefreshMs, nullptr);
    background.title = LoadDialogsString(IDS_SELECT_DISPLAY_TITLE);
    background.Invalidate(TRUE);
    SetWindowText(L"MonitorSelectorDialog");
    return result;
}

void CMonitorSelectorDlg::ShowSelectedBox(int index)
{
    if (index < 0 || index >= static_cast<int>(buttons.size()))
        return;
    // A box that was created is not deleted here, as it stays on screen after the dialog has
    // closed; only a failed one is freed.
    auto* box = new CSelectedMiniBoxOverlay(buttons[static_cast<std::size_t>(index)]->itemRect);
    if (!box->Create()) {
        LOG4CXX_WARN(MonitorSelectorDlgLog(), "ShowSelectedBox(): The selected display box could not be made");
        delete box;
    }
}

void CMonitorSelectorDlg::OnButtonClicked(int index)
{
    if (index < 0 || index >= static_cast<int>(itemRects.size()))
        return;
    selectedIndex = index;
    if (showSelectionBox)
        ShowSelectedBox(index);
    // Calls the CDialog version on purpose of the flag: this class's OnOK would show a box for the
    // focused button whatever showSelectionBox says.
    CDialog::OnOK();
}

void CMonitorSelectorDlg::OnOK()
{
    const HWND focus = ::GetFocus();
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        // The check for a null focus matters because a button without a window also has a null
        // handle and would match it. If no button has the focus, selectedIndex keeps its value.
        if (!focus || buttons[i]->GetSafeHwnd() != focus)
            continue;
        selectedIndex = i < itemRects.size() ? static_cast<int>(i) : 0;
        ShowSelectedBox(static_cast<int>(i));
    }
    CDialog::OnOK();
}

void CMonitorSelectorDlg::OnTimer(UINT_PTR id)
{
    if (id == kMonitorRefreshTimer) {
        // Only the pictures are renewed, at the scale BuildRow computed. The buttons stay, and
        // with them the highlight and the focus.
        DeleteThumbnails();
        CaptureThumbnails();
        std::size_t i = 0;
        for (HBITMAP bitmap : thumbnails) {
            if (i >= buttons.size())
                break;
            auto* button = static_cast<CMonitorSelectionButton*>(buttons[i++]);
            button->thumbnail.reset(bitmap ? new Gdiplus::Bitmap(bitmap, nullptr) : nullptr);
            button->ResizeToContent();
            button->RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE);
        }
    }
    CSelectionDlg::OnTimer(id);
}

LRESULT CMonitorSelectorDlg::OnDisplayChange(WPARAM, LPARAM)
{
    // When the row cannot be rebuilt there is no button left to take the choice from, so OnOK ends
    // the dialog with selectedIndex unchanged.
    if (!BuildRow())
        OnOK();
    return 1;
}

void CMonitorSelectorDlg::OnDestroy()
{
    if (refreshTimer) {
        KillTimer(kMonitorRefreshTimer);
        // Zeroed so that OnInitDialog starts a timer again if the dialog is run once more.
        refreshTimer = 0;
    }
    CSelectionDlg::OnDestroy();
}

// Reads the monitors anew and looks for the chosen rectangle among them, so it also works after
// the dialog has closed. A monitor whose rectangle has changed counts as gone.
int CMonitorSelectorDlg::GetSelectedDisplayIndex()
{
    if (selectedIndex < 0 || selectedIndex >= static_cast<int>(itemRects.size()))
        return -1;
    std::vector<RECT> monitors;
    displayInfo->GetMonitorRects(monitors);
    displayInfo->ToVirtualScreenOrigin(monitors);
    for (std::size_t i = 0; i < monitors.size(); ++i)
        if (SameRect(monitors[i], itemRects[static_cast<std::size_t>(selectedIndex)]))
            return static_cast<int>(i);
    return -1;
}
