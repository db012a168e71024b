/*
 * Builds the recorder frame's top bar from a rebar window carrying two toolbars, one for the
 * page's commands and one for the connection status. Create comes first: it fixes the scale, makes
 * both band windows and adds them to the rebar, main band first. Rebuild then empties and refills
 * the main band for the user, page and edition, while ShowConnectionState swaps only the status
 * picture. Tips take a separate path, stored in a map by command and read back through GetTipText.
 * The later calls test the window handles, so a failed Create leaves them with nothing to draw on.
 */
#include "recorder/app/frame/ovanta_tool_bar.h"

#include "recorder/app/frame/frame_strings.h"
#include "recorder/app/frame/main_frame.h"
#include "recorder/app/shared/toolbar_background.h"
#include "foundation/settings/app_locations.h"
#include "foundation/settings/user_info.h"
#include "foundation/util/dpi_scale.h"

#include "platform/mfc/dc.h"

#include <log4cxx/logger.h>

namespace {

log4cxx::LoggerPtr OvantaToolBarLog()
{
    // A function-local static is set up on the first call, so the logger is fetched once and not
    // during program start-up.
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("COvantaToolBar");
    return logger;
}

constexpr int kButtonWidth = 31;
constexpr int kButtonHeight = 54;
constexpr int kImageSize = 24;
constexpr int kStatusMinHeight = 54;

} // namespace

IMPLEMENT_DYNAMIC(COvantaToolBar, CReBar)

BEGIN_MESSAGE_MAP(COvantaToolBar, CReBar)
    ON_NOTIFY_REFLECT(NM_CUSTOMDRAW, &COvantaToolBar::OnCustomDraw)
    ON_WM_ERASEBKGND()
END_MESSAGE_MAP()

COvantaToolBar::COvantaToolBar(bool portable) : m_portable(portable) { RegisterFrameStrings(); }

// The edition is read once, here, and stays fixed for the bar's life. Delegating also runs the
// string registration that LoadFrameString relies on.
COvantaToolBar::COvantaToolBar() : COvantaToolBar(IsPortableMode()) {}

COvantaToolBar::~COvantaToolBar() = default;

// Multiplies before dividing and drops the fraction toward zero: at 150 percent a width of 31
// gives 4650 / 100 = 46.
int COvantaToolBar::Scaled(int size) const { return size * m_scalePercent / 100; }

BOOL COvantaToolBar::Create(CMainFrame* frame, CDpiScale* dpi)
{
    // Must be set before CreateBand runs, since the button, image and font sizes there go through
    // Scaled.
    m_scalePercent = dpi ? dpi->ScalePercent() : 100;
    if (!CReBar::Create(frame, RBS_BANDBORDERS,
                        WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | CBRS_TOP, AFX_IDW_REBAR)) {
        LOG4CXX_ERROR(OvantaToolBarLog(), "Create(): the rebar could not be created");
        return FALSE;
    }
    CreateBand(mainBand, frame);
    CreateBand(statusBand, frame);

    const UINT statusImage = m_portable ? IDB_TOOLBAR_PORTABLE_ONLINE : IDB_TOOLBAR_ONLINE;
    // Both status buttons send the same command and start with the same picture; only the first is
    // visible, the drop-down one starts hidden.
    statusBand.AddButton(0, TBSTATE_ENABLED, IDS_BUTTON_STATUS, ID_RECORDER_REFRESH_SERVER, statusImage);
    statusBand.AddButton(BTNS_DROPDOWN, TBSTATE_HIDDEN, IDS_BUTTON_STATUS, ID_RECORDER_REFRESH_SERVER, statusImage);
    // Stored directly, because this class's AddButton would also put a button into the main band.
    tipTexts[ID_RECORDER_REFRESH_SERVER] = LoadFrameString(IDS_TIP_STATUS);
    if (statusBand.m_hWnd) {
        // The first button's measured rectangle becomes the size for the status band's buttons,
        // replacing the one CreateBand set.
        CRect first;
        statusBand.GetItemRect(0, &first);
        statusBand.GetToolBarCtrl().SetButtonSize(first.Size());
        statusBand.GetToolBarCtrl().SetBitmapSize(CSize(Scaled(kImageSize), Scaled(kImageSize)));
        statusBand.minHeight = Scaled(kStatusMinHeight);
    }
    // The order matters: the main band becomes index 0, the index Rebuild resizes. A band without
    // a window is skipped, and a failed add is only logged, so Create still returns TRUE.
    for (CGradientToolBar* band : {&mainBand, &statusBand})
        if (band->m_hWnd && !AddBar(band, nullptr, nullptr, RBBS_FIXEDSIZE | RBBS_NOGRIPPER))
            LOG4CXX_WARN(OvantaToolBarLog(), "Create(): a band could not be added");
    return TRUE;
}

BOOL COvantaToolBar::CreateBand(CGradientToolBar& band, CWnd* frame)
{
    if (band.m_hWnd)
        band.DestroyWindow();
    // The frame is only the first parent; adding the band to the rebar moves it under the rebar.
    if (!band.CreateEx(frame, TBSTYLE_FLAT | TBSTYLE_TRANSPARENT, WS_CHILD | CBRS_ALIGN_TOP | CBRS_TOOLTIPS,
                       CRect(0, 0, 0, 0), AFX_IDW_TOOLBAR)) {
        LOG4CXX_ERROR(OvantaToolBarLog(), "CreateBand(): a band could not be created");
        return FALSE;
    }
    CToolBarCtrl& control = band.GetToolBarCtrl();
    control.SetExtendedStyle(control.GetExtendedStyle() | TBSTYLE_EX_DRAWDDARROWS);
    band.EnableDocking(CBRS_ALIGN_TOP);
    control.SetButtonSize(CSize(Scaled(kButtonWidth), Scaled(kButtonHeight)));
    control.SetBitmapSize(CSize(Scaled(kImageSize), Scaled(kImageSize)));
    // Both bands share one font, made for the first band and kept, so the scaling is applied once
    // and not again for the second.
    if (!bandFont.m_hObject) {
        HFONT current = reinterpret_cast<HFONT>(band.SendMessage(WM_GETFONT));
        // A control answers WM_GETFONT with null while it uses the system font, so a stock font
        // serves as the model.
        if (!current)
            current = static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
        LOGFONT font{};
        ::GetObject(current, sizeof font, &font);
        // The sign survives scaling, and a negative height means character height: -11 at 150
        // percent becomes -16. The zero width below lets GDI choose one to match.
        font.lfHeight = Scaled(font.lfHeight);
        font.lfWidth = 0;
        bandFont.CreateFontIndirect(&font);
    }
    band.SetFont(&bandFont, TRUE);
    return TRUE;
}

void COvantaToolBar::AddButton(BYTE style, UINT textId, UINT tipId, UINT command, UINT imageId)
{
    AddButton(style, textId, LoadFrameString(tipId), command, imageId);
}

void COvantaToolBar::AddButton(BYTE style, UINT textId, const CString& tip, UINT command, UINT imageId)
{
    // The tip is stored even when the main band has no window. A command added again overwrites
    // its tip, and removing buttons leaves the tips in place.
    tipTexts[static_cast<int>(command)] = tip;
    if (mainBand.m_hWnd)
        mainBand.AddButton(style, TBSTATE_ENABLED, textId, command, imageId);
}

void COvantaToolBar::Rebuild(const CString& userName, bool signedIn, bool advancedAudio, int page, bool updateAvailable)
{
    if (!mainBand.m_hWnd)
        return;
    mainBand.RemoveAllButtons();
    // The hotkeys are read afresh on each rebuild, so a changed hotkey reaches the Settings tip
    // only after the next one.
    CUserInfo user(userName);
    HotkeySetting recPause, stop;
    user.GetHotkey(kHotkeyRecPause, recPause);
    user.GetHotkey(kHotkeyStop, stop);
    CString hint;
    hint.Format(LoadFrameString(IDS_HOTKEYS_HINT).GetString(), recPause.GetDisplayText().GetString(),
                stop.GetDisplayText().GetString());

    if (!m_portable) {
        // One string serves as both caption and tip, so the two change together with the sign-in
        // state.
        const UINT text = signedIn ? IDS_LOG_OUT : IDS_LOG_IN;
        AddButton(0, text, text, ID_RECORDER_LOGIN, signedIn ? IDB_TOOLBAR_SIGNED_IN : IDB_TOOLBAR_SIGNED_OUT);
    }
    if (page == 0) {
        if (!m_portable)
            AddButton(0, IDS_BUTTON_UPLOAD_MEDIA, IDS_TIP_UPLOAD_MEDIA, ID_RECORDER_UPLOAD_MEDIA, IDB_TOOLBAR_UPLOAD_MEDIA);
        // With advanced audio the button is a plain command; otherwise the whole button opens a
        // drop-down.
        AddButton(advancedAudio ? 0 : BTNS_WHOLEDROPDOWN, IDS_BUTTON_AUDIO, IDS_TIP_AUDIO, ID_RECORDER_AUDIO_DEVICE,
                  IDB_TOOLBAR_AUDIO);
        AddButton(0, IDS_BUTTON_CAMERA, IDS_TIP_CAMERA, ID_RECORDER_CAMERA, IDB_TOOLBAR_CAMERA);
        if (m_portable)
            AddButton(0, IDS_BUTTON_UPLOAD_LIST, IDS_TIP_UPLOAD_LIST, ID_RECORDER_PORTABLE_UPLOAD,
                      IDB_TOOLBAR_UPLOAD_LIST);
        AddButton(0, IDS_BUTTON_SETTINGS, hint, ID_RECORDER_HOTKEYS, IDB_TOOLBAR_SETTINGS);
    }
    AddButton(BTNS_DROPDOWN, IDS_BUTTON_HELP, IDS_TIP_HELP, ID_RECORDER_HELP, IDB_TOOLBAR_HELP);
    int index = 0;
    // Added last, so the Update button stands at the right end, and only on page 0.
    if (page == 0 && updateAvailable && !FindUpdateButton(&index))
        AddButton(0, IDS_BUTTON_UPDATE, IDS_TIP_UPDATE, ID_RECORDER_UPDATE, IDB_TOOLBAR_UPDATE);

    // The band takes the width of its new buttons.
    if (m_hWnd) {
        const CSize size = mainBand.CalcFixedLayout(FALSE, TRUE);
        REBARBANDINFO band{};
        band.cbSize = sizeof band;
        // The mask limits the change to the child size, leaving the band's style and the rest as
        // AddBar set them.
        band.fMask = RBBIM_CHILDSIZE;
        band.cxMinChild = static_cast<UINT>(size.cx);
        band.cyMinChild = static_cast<UINT>(size.cy);
        GetReBarCtrl().SetBandInfo(0, &band);
    }
}

void COvantaToolBar::ShowConnectionState(int state)
{
    UINT image;
    // The portable edition has two pictures, so reconnecting (2) looks offline there; in the other
    // edition states 0 and 3 share the offline one.
    if (m_portable)
        image = state == 1 ? IDB_TOOLBAR_PORTABLE_ONLINE : IDB_TOOLBAR_PORTABLE_OFFLINE;
    else
        image = state == 1 ? IDB_TOOLBAR_ONLINE : state == 2 ? IDB_TOOLBAR_RECONNECTING : IDB_TOOLBAR_OFFLINE;
    statusBand.ReplaceFirstImage(image);
    if (statusBand.m_hWnd)
        statusBand.Invalidate(TRUE);
}

bool COvantaToolBar::FindUpdateButton(int* index)
{
    if (!mainBand.m_hWnd)
        return false;
    CToolBarCtrl& control = mainBand.GetToolBarCtrl();
    for (int i = 0, count = control.GetButtonCount(); i < count; ++i) {
        TBBUTTON button{};
        // The index is written only on a match; otherwise the caller's value stays as it was.
        if (control.GetButton(i, &button) && button.idCommand == ID_RECORDER_UPDATE) {
            if (index)
                *index = i;
            return true;
        }
    }
    return false;
}

CString COvantaToolBar::GetTipText(int command) const
{
    // Uses find because operator[] would insert an empty entry for an unknown command and cannot
    // be called on a const map.
    const auto found = tipTexts.find(command);
    return found == tipTexts.end() ? CString() : found->second;
}

void COvantaToolBar::OnUpdateCmdUI(CFrameWnd*, BOOL) {}

void COvantaToolBar::OnCustomDraw(NMHDR* header, LRESULT* result)
{
    auto* draw = reinterpret_cast<NMCUSTOMDRAW*>(header);
    if (draw->dwDrawStage == CDDS_PREPAINT) {
        // The gradient spans the whole client area, not just the part being repainted, so partial
        // repaints line up with what is already on screen.
        CRect client;
        GetClientRect(&client);
        Gdiplus::Graphics graphics(draw->hdc);
        DrawGradientToolBarBackground(client, graphics);
        *result = CDRF_NOTIFYITEMDRAW;
        return;
    }
    *result = CDRF_DODEFAULT;
}

BOOL COvantaToolBar::OnEraseBkgnd(CDC* dc)
{
    CRect client;
    GetClientRect(&client);
    Gdiplus::Graphics graphics(dc->m_hDC);
    DrawGradientToolBarBackground(client, graphics);
    // TRUE tells Windows the background is done, so it does not fill over the gradient.
    return TRUE;
}
