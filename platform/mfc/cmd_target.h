#pragma once
// CCmdTarget: an object with a message map that commands are routed to.

#include "platform/mfc/message_map.h"
#include "platform/mfc/object.h"

class CCmdTarget : public CObject {
    DECLARE_DYNAMIC(CCmdTarget)
public:
    CCmdTarget() = default;

    // Looks the command up in the message map: nCode is a WM_COMMAND
    // notification (CN_COMMAND for menus, accelerators and BN_CLICKED), or
    // MAKELONG(code, WM_NOTIFY) with pExtra an AFX_NOTIFY. TRUE when a
    // handler took it. Frames route on to their view and the application.
    virtual BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo);

    // The first entry of this object's maps (own map first) for the message,
    // code and id; null when there is none.
    const AFX_MSGMAP_ENTRY* FindMessageEntry(UINT message, UINT code, UINT id) const;
    // Runs the entry found for message/code/id; FALSE when none took it.
    BOOL DispatchToMap(UINT message, UINT code, UINT id, Afx::MsgCall& call);

protected:
    static const AFX_MSGMAP* GetThisMessageMap();
    virtual const AFX_MSGMAP* GetMessageMap() const;
};

// The command-enabling interface of ON_UPDATE_COMMAND_UI handlers.
class CCmdUI {
public:
    UINT m_nID = 0;
    BOOL m_bEnableChanged = FALSE;
    BOOL m_bEnabled = TRUE;
    int m_nCheck = 0;
    virtual ~CCmdUI() = default;
    virtual void Enable(BOOL on = TRUE)
    {
        m_bEnabled = on;
        m_bEnableChanged = TRUE;
    }
    virtual void SetCheck(int check = 1) { m_nCheck = check; }
    // Runs the update handler of the target; FALSE when it has none.
    BOOL DoUpdate(CCmdTarget* target);
};
