#pragma once
// The display selector: a live thumbnail of every monitor in a row, left to
// right, a red frame around the real monitor whose button is highlighted, and
// a fading "Selected display" box on the chosen one.

#include "recorder/app/dialogs/selection_dlg.h"

#include "foundation/settings/display_information.h"

#include <list>
#include <memory>

class OverlayLayeredSelectedWindow;

// The thumbnails' refresh.
inline constexpr UINT_PTR kMonitorRefreshTimer = 999;
inline constexpr UINT kMonitorRefreshMs = 2000;

class CMonitorSelectionButton : public CSelectionButton {
public:
    CMonitorSelectionButton();
    ~CMonitorSelectionButton() override;

    void DrawItem(LPDRAWITEMSTRUCT item) override;
    void ResizeToContent() override;
    // Shows the red frame around this button's monitor (and takes the focus),
    // or hides it.
    void ShowMonitorFrame(bool show);

    std::unique_ptr<Gdiplus::Bitmap> thumbnail;
    OverlayLayeredSelectedWindow* monitorFrame = nullptr;
};

class CMonitorSelectorDlg : public CSelectionDlg {
public:
    CMonitorSelectorDlg(CWnd* parent, bool showSelectionBox, int preferredDisplay);
    ~CMonitorSelectorDlg() override;

    // The chosen monitor's index in the system's order now, -1 when it went away.
    int GetSelectedDisplayIndex();
    // The screen under rect (from the virtual screen's origin) scaled into a
    // new DIB of size; null when the screen or a bitmap cannot be had.
    HBITMAP CaptureThumbnail(const RECT& rect, SIZE size);

    std::unique_ptr<IDisplayInformation> displayInfo;
    UINT_PTR refreshTimer = 0;
    std::list<HBITMAP> thumbnails;
    bool showSelectionBox;
    int preferredDisplay;

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnButtonClicked(int index) override;
    void OnTimer(UINT_PTR id);
    LRESULT OnDisplayChange(WPARAM wParam, LPARAM lParam);
    void OnDestroy();

    DECLARE_MESSAGE_MAP()

private:
    void RefreshMonitors();
    void CaptureThumbnails();
    void CreateButtons(const RECT& windowRect);
    void MarkPreferredDisplay(int index);
    void DeleteThumbnails();
    // The row made again for the monitors there are now; false (the dialog
    // then ends) with fewer than two.
    bool BuildRow();
    void ShowSelectedBox(int index);
};
