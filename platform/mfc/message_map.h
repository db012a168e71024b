#pragma once
// Message maps. A class with DECLARE_MESSAGE_MAP() lists its handlers between
// BEGIN_MESSAGE_MAP(theClass, baseClass) and END_MESSAGE_MAP(); lookups walk
// from the object's own map to its bases'. Every entry macro ends in a comma,
// so entries are written one after another:
//
//   BEGIN_MESSAGE_MAP(CLoginDlg, CDialog)
//       ON_BN_CLICKED(1033, &CLoginDlg::SwitchToGuest)
//       ON_WM_PAINT()
//       ON_MESSAGE(WM_LOGIN_FINISHED, &CLoginDlg::OnLoginFinished)
//   END_MESSAGE_MAP()
//
// Handlers are named as member-function pointers (&Class::Handler); each
// entry holds a small function that cracks the message and calls the member.
// The ON_WM_* entries (message_map_wm.h) call the handler names the framework
// gives them (OnPaint, OnSize, ...).

#include "platform/ui/ui_types.h"

class CCmdTarget;
class CCmdUI;

namespace Afx {

// What a handler entry receives: the message and, for commands and
// notifications, the control id and the notification header. A handler
// stores its answer in result.
struct MsgCall {
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    UINT id = 0;
    NMHDR* nmhdr = nullptr;
    CCmdUI* cmdUI = nullptr;
    LRESULT result = 0;
};

// TRUE when the message counts as handled.
using Handler = BOOL (*)(CCmdTarget* target, MsgCall& call);

} // namespace Afx

struct AFX_MSGMAP_ENTRY {
    UINT nMessage;             // the message, WM_COMMAND/WM_NOTIFY, or a reflected one
    UINT nCode;                // the notification code (its low 16 bits are compared)
    UINT nID;                  // first control or command id
    UINT nLastID;              // last id of a range
    const UINT* pRegistered;   // a registered message's number, read at lookup
    Afx::Handler pfn;
};

struct AFX_MSGMAP {
    const AFX_MSGMAP* (*pfnGetBaseMap)();
    const AFX_MSGMAP_ENTRY* lpEntries;
};

struct AFX_NOTIFY {
    LRESULT* pResult;
    NMHDR* pNMHDR;
};

struct AFX_CMDHANDLERINFO {
    CCmdTarget* pTarget;
};

// Reflected messages come back to the control as WM_REFLECT_BASE + message.
#define WM_REFLECT_BASE 0xBC00u
// Entries of ON_WM_CTLCOLOR stand for all the WM_CTLCOLOR* messages.
#define WM_CTLCOLOR 0x0019u
// The marker of ON_REGISTERED_MESSAGE entries.
#define AFX_REGISTERED_MESSAGE_MARKER 0xC000u

#define CN_COMMAND 0
#define CN_UPDATE_COMMAND_UI (static_cast<UINT>(-1))

#define DECLARE_MESSAGE_MAP() \
protected: \
    static const AFX_MSGMAP* GetThisMessageMap(); \
    const AFX_MSGMAP* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass) \
    const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
    const AFX_MSGMAP* theClass::GetThisMessageMap() \
    { \
        using ThisClass = theClass; \
        using TheBaseClass = baseClass; \
        static_cast<void>(static_cast<ThisClass*>(nullptr)); \
        static const AFX_MSGMAP_ENTRY _messageEntries[] = {

#define END_MESSAGE_MAP() \
            {0, 0, 0, 0, nullptr, nullptr}}; \
        static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, &_messageEntries[0]}; \
        return &messageMap; \
    }

// One entry whose handler body sees the target as `self` and the call as `call`.
#define AFX_ENTRY(message, code, id, lastId, registered, ...) \
    {static_cast<UINT>(message), static_cast<UINT>(code), static_cast<UINT>(id), static_cast<UINT>(lastId), \
     registered, \
     [](CCmdTarget * afxTarget_, ::Afx::MsgCall & call) -> BOOL { \
         [[maybe_unused]] ThisClass* self = static_cast<ThisClass*>(afxTarget_); \
         static_cast<void>(call); \
         __VA_ARGS__ \
     }},

// Calls (self->*pmf)(args...) and answers TRUE.
#define AFX_CALL(pmf, ...) \
    (self->*(pmf))(__VA_ARGS__); \
    return TRUE;

// --- any message ---------------------------------------------------------------
// LRESULT fn(WPARAM, LPARAM)
#define ON_MESSAGE(message, memberFxn) \
    AFX_ENTRY(message, 0, 0, 0, nullptr, call.result = (self->*(memberFxn))(call.wParam, call.lParam); return TRUE;)
// The number is read from the variable at each lookup.
#define ON_REGISTERED_MESSAGE(nMessageVariable, memberFxn) \
    AFX_ENTRY(AFX_REGISTERED_MESSAGE_MARKER, 0, 0, 0, &(nMessageVariable), \
              call.result = (self->*(memberFxn))(call.wParam, call.lParam); return TRUE;)
// Thread messages of a CWinThread: void fn(WPARAM, LPARAM)
#define ON_THREAD_MESSAGE(message, memberFxn) \
    AFX_ENTRY(message, 0, 0, 0, nullptr, AFX_CALL(memberFxn, call.wParam, call.lParam))
#define ON_REGISTERED_THREAD_MESSAGE(nMessageVariable, memberFxn) \
    AFX_ENTRY(AFX_REGISTERED_MESSAGE_MARKER, 0, 0, 0, &(nMessageVariable), \
              AFX_CALL(memberFxn, call.wParam, call.lParam))

// --- commands and control notifications (WM_COMMAND) -------------------------------
// void fn()
#define ON_COMMAND(nID, memberFxn) AFX_ENTRY(WM_COMMAND, CN_COMMAND, nID, nID, nullptr, AFX_CALL(memberFxn))
// BOOL fn(UINT id): FALSE lets the command go on to the next target.
#define ON_COMMAND_EX(nID, memberFxn) \
    AFX_ENTRY(WM_COMMAND, CN_COMMAND, nID, nID, nullptr, return (self->*(memberFxn))(call.id);)
// void fn(UINT id)
#define ON_COMMAND_RANGE(nID, nLastID, memberFxn) \
    AFX_ENTRY(WM_COMMAND, CN_COMMAND, nID, nLastID, nullptr, AFX_CALL(memberFxn, call.id))
// void fn(CCmdUI*)
#define ON_UPDATE_COMMAND_UI(nID, memberFxn) \
    AFX_ENTRY(WM_COMMAND, CN_UPDATE_COMMAND_UI, nID, nID, nullptr, AFX_CALL(memberFxn, call.cmdUI))
// void fn()
#define ON_CONTROL(code, nID, memberFxn) AFX_ENTRY(WM_COMMAND, code, nID, nID, nullptr, AFX_CALL(memberFxn))
// void fn(UINT id)
#define ON_CONTROL_RANGE(code, nID, nLastID, memberFxn) \
    AFX_ENTRY(WM_COMMAND, code, nID, nLastID, nullptr, AFX_CALL(memberFxn, call.id))

#define ON_BN_CLICKED(nID, memberFxn) ON_CONTROL(BN_CLICKED, nID, memberFxn)
#define ON_BN_DOUBLECLICKED(nID, memberFxn) ON_CONTROL(BN_DOUBLECLICKED, nID, memberFxn)
#define ON_BN_SETFOCUS(nID, memberFxn) ON_CONTROL(BN_SETFOCUS, nID, memberFxn)
#define ON_BN_KILLFOCUS(nID, memberFxn) ON_CONTROL(BN_KILLFOCUS, nID, memberFxn)
#define ON_BN_HILITE(nID, memberFxn) ON_CONTROL(BN_HILITE, nID, memberFxn)
#define ON_BN_UNHILITE(nID, memberFxn) ON_CONTROL(BN_UNHILITE, nID, memberFxn)
#define ON_BN_PUSHED(nID, memberFxn) ON_CONTROL(BN_PUSHED, nID, memberFxn)
#define ON_BN_UNPUSHED(nID, memberFxn) ON_CONTROL(BN_UNPUSHED, nID, memberFxn)
#define ON_BN_DISABLE(nID, memberFxn) ON_CONTROL(BN_DISABLE, nID, memberFxn)
#define ON_EN_CHANGE(nID, memberFxn) ON_CONTROL(EN_CHANGE, nID, memberFxn)
#define ON_EN_UPDATE(nID, memberFxn) ON_CONTROL(EN_UPDATE, nID, memberFxn)
#define ON_EN_SETFOCUS(nID, memberFxn) ON_CONTROL(EN_SETFOCUS, nID, memberFxn)
#define ON_EN_KILLFOCUS(nID, memberFxn) ON_CONTROL(EN_KILLFOCUS, nID, memberFxn)
#define ON_EN_MAXTEXT(nID, memberFxn) ON_CONTROL(EN_MAXTEXT, nID, memberFxn)
#define ON_EN_ERRSPACE(nID, memberFxn) ON_CONTROL(EN_ERRSPACE, nID, memberFxn)
#define ON_EN_HSCROLL(nID, memberFxn) ON_CONTROL(EN_HSCROLL, nID, memberFxn)
#define ON_EN_VSCROLL(nID, memberFxn) ON_CONTROL(EN_VSCROLL, nID, memberFxn)
#define ON_CBN_SELCHANGE(nID, memberFxn) ON_CONTROL(CBN_SELCHANGE, nID, memberFxn)
#define ON_CBN_DBLCLK(nID, memberFxn) ON_CONTROL(CBN_DBLCLK, nID, memberFxn)
#define ON_CBN_SETFOCUS(nID, memberFxn) ON_CONTROL(CBN_SETFOCUS, nID, memberFxn)
#define ON_CBN_KILLFOCUS(nID, memberFxn) ON_CONTROL(CBN_KILLFOCUS, nID, memberFxn)
#define ON_CBN_EDITCHANGE(nID, memberFxn) ON_CONTROL(CBN_EDITCHANGE, nID, memberFxn)
#define ON_CBN_EDITUPDATE(nID, memberFxn) ON_CONTROL(CBN_EDITUPDATE, nID, memberFxn)
#define ON_CBN_DROPDOWN(nID, memberFxn) ON_CONTROL(CBN_DROPDOWN, nID, memberFxn)
#define ON_CBN_CLOSEUP(nID, memberFxn) ON_CONTROL(CBN_CLOSEUP, nID, memberFxn)
#define ON_CBN_SELENDOK(nID, memberFxn) ON_CONTROL(CBN_SELENDOK, nID, memberFxn)
#define ON_CBN_SELENDCANCEL(nID, memberFxn) ON_CONTROL(CBN_SELENDCANCEL, nID, memberFxn)
#define ON_CBN_ERRSPACE(nID, memberFxn) ON_CONTROL(CBN_ERRSPACE, nID, memberFxn)
#define ON_STN_CLICKED(nID, memberFxn) ON_CONTROL(STN_CLICKED, nID, memberFxn)
#define ON_STN_DBLCLK(nID, memberFxn) ON_CONTROL(STN_DBLCLK, nID, memberFxn)
#define ON_STN_ENABLE(nID, memberFxn) ON_CONTROL(STN_ENABLE, nID, memberFxn)
#define ON_STN_DISABLE(nID, memberFxn) ON_CONTROL(STN_DISABLE, nID, memberFxn)

// --- WM_NOTIFY -------------------------------------------------------------------
// void fn(NMHDR*, LRESULT*)
#define ON_NOTIFY(code, nID, memberFxn) \
    AFX_ENTRY(WM_NOTIFY, code, nID, nID, nullptr, AFX_CALL(memberFxn, call.nmhdr, &call.result))
// void fn(UINT id, NMHDR*, LRESULT*)
#define ON_NOTIFY_RANGE(code, nID, nLastID, memberFxn) \
    AFX_ENTRY(WM_NOTIFY, code, nID, nLastID, nullptr, AFX_CALL(memberFxn, call.id, call.nmhdr, &call.result))
// BOOL fn(UINT id, NMHDR*, LRESULT*): FALSE lets the notification go on.
#define ON_NOTIFY_EX(code, nID, memberFxn) \
    AFX_ENTRY(WM_NOTIFY, code, nID, nID, nullptr, return (self->*(memberFxn))(call.id, call.nmhdr, &call.result);)
#define ON_NOTIFY_EX_RANGE(code, nID, nLastID, memberFxn) \
    AFX_ENTRY(WM_NOTIFY, code, nID, nLastID, nullptr, \
              return (self->*(memberFxn))(call.id, call.nmhdr, &call.result);)

// --- reflected to the control itself --------------------------------------------------
// void fn(): the parent no longer sees the notification.
#define ON_CONTROL_REFLECT(code, memberFxn) \
    AFX_ENTRY(WM_REFLECT_BASE + WM_COMMAND, code, 0, 0, nullptr, AFX_CALL(memberFxn))
// BOOL fn(): TRUE keeps the notification from the parent, FALSE passes it on.
#define ON_CONTROL_REFLECT_EX(code, memberFxn) \
    AFX_ENTRY(WM_REFLECT_BASE + WM_COMMAND, code, 0, 0, nullptr, return (self->*(memberFxn))();)
// void fn(NMHDR*, LRESULT*)
#define ON_NOTIFY_REFLECT(code, memberFxn) \
    AFX_ENTRY(WM_REFLECT_BASE + WM_NOTIFY, code, 0, 0, nullptr, AFX_CALL(memberFxn, call.nmhdr, &call.result))
// BOOL fn(NMHDR*, LRESULT*)
#define ON_NOTIFY_REFLECT_EX(code, memberFxn) \
    AFX_ENTRY(WM_REFLECT_BASE + WM_NOTIFY, code, 0, 0, nullptr, \
              return (self->*(memberFxn))(call.nmhdr, &call.result);)
