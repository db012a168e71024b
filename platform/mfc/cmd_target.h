#pragma once
// CCmdTarget: an object with a message map that commands are routed to, and
// an automation object once its constructor calls EnableAutomation: its
// IDispatch answers the dispatch map (dispatch_map.h) and QueryInterface the
// interface map (interface_map.h). The reference count starts at 1, for the
// creator; OnFinalRelease runs when it reaches 0 and deletes the object.
// Destroying an automation object disconnects it from other processes
// first: their later calls answer RPC_E_DISCONNECTED and never reach it, and
// releases during the destruction delete nothing.

#include "platform/mfc/message_map.h"
#include "platform/mfc/object.h"

#include <atomic>
#include <memory>

struct IDispatch;
struct IUnknown;
struct AFX_DISPMAP;
struct AFX_INTERFACEMAP;

namespace Afx {
class DispatchPart;
} // namespace Afx

class CCmdTarget : public CObject {
    DECLARE_DYNAMIC(CCmdTarget)
public:
    CCmdTarget();
    ~CCmdTarget() override;
    CCmdTarget(const CCmdTarget&) = delete;
    CCmdTarget& operator=(const CCmdTarget&) = delete;

    // Makes the object an automation object (in its constructor): its
    // IDispatch, and every dispatch interface its interface map answers with
    // it made known to the cross-process calls.
    void EnableAutomation();
    // The object's IDispatch, with a reference when asked; null without automation.
    IDispatch* GetIDispatch(BOOL bAddRef);
    // The interface for *iid (an IID) without a reference; IUnknown and
    // IDispatch are the dispatch part. Null when there is none.
    IUnknown* GetInterface(const void* iid);

    // HRESULTs: S_OK, E_NOINTERFACE, E_POINTER.
    DWORD InternalQueryInterface(const void* iid, void** ppvObj);
    DWORD InternalAddRef();
    DWORD InternalRelease();
    // The same for an object that is not aggregated (none here is).
    DWORD ExternalQueryInterface(const void* iid, void** ppvObj);
    DWORD ExternalAddRef();
    DWORD ExternalRelease();
    // The last reference is gone: deletes the object.
    virtual void OnFinalRelease();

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
    static const AFX_DISPMAP* GetThisDispatchMap();
    virtual const AFX_DISPMAP* GetDispatchMap() const;
    static const AFX_INTERFACEMAP* GetThisInterfaceMap();
    virtual const AFX_INTERFACEMAP* GetInterfaceMap() const;

    std::atomic<LONG> m_dwRef{1};

private:
    friend class Afx::DispatchPart;
    std::unique_ptr<Afx::DispatchPart> m_xDispatch; // set by EnableAutomation
};

// The command-enabling interface of ON_UPDATE_COMMAND_UI handlers. For an
// item of a popup menu, m_pMenu and m_nIndex name it and Enable, SetCheck
// and SetText change the item itself.
class CMenu;
class CCmdUI {
public:
    UINT m_nID = 0;
    UINT m_nIndex = 0;
    UINT m_nIndexMax = 0;
    CMenu* m_pMenu = nullptr;
    BOOL m_bEnableChanged = FALSE;
    BOOL m_bEnabled = TRUE;
    int m_nCheck = 0;
    virtual ~CCmdUI() = default;
    virtual void Enable(BOOL on = TRUE);
    // 0 unchecked, 1 checked, 2 indeterminate (a menu item shows it checked).
    virtual void SetCheck(int check = 1);
    virtual void SetText(const wchar_t* text);
    // Runs the update handler of the target; FALSE when it has none.
    BOOL DoUpdate(CCmdTarget* target);
};
