#pragma once
// The main frame's toolbar: a rebar docked at the top holding two gradient
// toolbars as fixed bands, the commands of the current page and the
// connection-status button. It keeps every command's tool tip.

#include "recorder/app/shared/gradient_tool_bar.h"

#include "platform/mfc/gdi_objects.h"
#include "platform/mfc/rebar.h"

#include <map>

class CDpiScale;
class CMainFrame;

// Button images.
#define IDB_TOOLBAR_AUDIO 2145
#define IDB_TOOLBAR_CAMERA 2147
#define IDB_TOOLBAR_UPLOAD_LIST 2148
#define IDB_TOOLBAR_SETTINGS 2149
#define IDB_TOOLBAR_HELP 2150
#define IDB_TOOLBAR_SIGNED_IN 2151
#define IDB_TOOLBAR_SIGNED_OUT 2152
#define IDB_TOOLBAR_UPDATE 2153
#define IDB_TOOLBAR_PORTABLE_ONLINE 2154
#define IDB_TOOLBAR_PORTABLE_OFFLINE 2155
#define IDB_TOOLBAR_RECONNECTING 2156
#define IDB_TOOLBAR_ONLINE 2157
#define IDB_TOOLBAR_OFFLINE 2158
#define IDB_TOOLBAR_UPLOAD_MEDIA 2159

class COvantaToolBar : public CReBar {
    DECLARE_DYNAMIC(COvantaToolBar)
public:
    // portable: the portable edition's buttons and status images.
    explicit COvantaToolBar(bool portable);
    COvantaToolBar();
    ~COvantaToolBar() override;

    // The rebar and both bands over the frame; FALSE when the rebar fails.
    BOOL Create(CMainFrame* frame, CDpiScale* dpi);
    // The main band for a page.
    void Rebuild(const CString& userName, bool signedIn, bool advancedAudio, int page, bool updateAvailable);
    // 0 offline, 1 online, 2 reconnecting, 3 no endpoint.
    void ShowConnectionState(int state);
    // True with the index when the main band holds the Update button.
    bool FindUpdateButton(int* index);
    void AddButton(BYTE style, UINT textId, UINT tipId, UINT command, UINT imageId);
    void AddButton(BYTE style, UINT textId, const CString& tip, UINT command, UINT imageId);
    // Empty for a command without a tip.
    CString GetTipText(int command) const;
    // The bands' buttons are never enabled or disabled by the framework.
    virtual void OnUpdateCmdUI(CFrameWnd* target, BOOL disableIfNoHandler);

    std::map<int, CString> tipTexts;
    CGradientToolBar mainBand;
    CGradientToolBar statusBand;
    CFont bandFont;

protected:
    void OnCustomDraw(NMHDR* header, LRESULT* result);
    BOOL OnEraseBkgnd(CDC* dc);

    DECLARE_MESSAGE_MAP()

private:
    BOOL CreateBand(CGradientToolBar& band, CWnd* frame);
    int Scaled(int size) const;

    bool m_portable;
    int m_scalePercent = 100;
};
