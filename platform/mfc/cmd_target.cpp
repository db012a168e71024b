/*
 * Finds and runs the handler for a command, notification or menu update by walking an object's
 * message map and then its base maps. OnCmdMsg unpacks the routed code into a message, a code and
 * an Afx::MsgCall, and DispatchToMap passes that record to the first matching entry. CCmdUI goes
 * the other way round: DoUpdate sends itself through OnCmdMsg, and the handler it reaches calls
 * back to change the menu item.
 */
#include "platform/mfc/cmd_target.h"

#include "platform/mfc/menu.h"

#include "platform/ui/messages.h"

IMPLEMENT_DYNAMIC(CCmdTarget, CObject)

const AFX_MSGMAP* CCmdTarget::GetThisMessageMap()
{
    // The entry with a null pfn ends the search loop in FindMessageEntry, and the map's null base
    // pointer ends the chain.
    static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, nullptr, nullptr}};
    static const AFX_MSGMAP map = {nullptr, &entries[0]};
    return &map;
}

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

namespace {

bool Matches(const AFX_MSGMAP_ENTRY& e, UINT message, UINT code, UINT id)
{
    // A registered message gets its number at run time, so the entry points to the variable
    // holding it. While that is still 0, the entry matches nothing.
    const UINT entryMessage = e.pRegistered ? *e.pRegistered : e.nMessage;
    if (entryMessage != message || entryMessage == 0)
        return false;
    // Codes are compared as 16 bits because notification codes can be negative: -2 in the map and
    // 0xFFFE taken from a LOWORD are the same code.
    if (message == WM_COMMAND || message == WM_NOTIFY)
        return static_cast<WORD>(e.nCode) == static_cast<WORD>(code) && id >= e.nID && id <= e.nLastID;
    // A reflected message has come back to the control that sent it, so the id is not compared.
    if (message == WM_REFLECT_BASE + WM_COMMAND || message == WM_REFLECT_BASE + WM_NOTIFY)
        return static_cast<WORD>(e.nCode) == static_cast<WORD>(code);
    return true;
}

} // namespace

const AFX_MSGMAP_ENTRY* CCmdTarget::FindMessageEntry(UINT message, UINT code, UINT id) const
{
    for (const AFX_MSGMAP* map = GetMessageMap(); map; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
        for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e && e->pfn; ++e)
            if (Matches(*e, message, code, id))
                return e;
    }
    return nullptr;
}

BOOL CCmdTarget::DispatchToMap(UINT message, UINT code, UINT id, Afx::MsgCall& call)
{
    // The first entry decides; an _EX handler that declines passes the
    // message on to the next target, not to the base maps.
    const AFX_MSGMAP_ENTRY* entry = FindMessageEntry(message, code, id);
    return entry ? entry->pfn(this, call) : FALSE;
}

BOOL CCmdTarget::OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo)
{
    const UINT kind = HIWORD(static_cast<DWORD>(nCode));
    Afx::MsgCall call;
    call.id = nID;
    UINT message = WM_COMMAND;
    UINT code = static_cast<UINT>(nCode);
    if (kind == WM_NOTIFY) {
        message = WM_NOTIFY;
        code = LOWORD(static_cast<DWORD>(nCode));
        if (auto* notify = static_cast<AFX_NOTIFY*>(pExtra)) {
            call.nmhdr = notify->pNMHDR;
            // Starts from the caller's value, so a handler that sets no result leaves it
            // unchanged.
            if (notify->pResult)
                call.result = *notify->pResult;
        }
    } else if (static_cast<UINT>(nCode) == CN_UPDATE_COMMAND_UI) {
        // The message stays WM_COMMAND; only the code tells an update request from the command
        // itself.
        call.cmdUI = static_cast<CCmdUI*>(pExtra);
    }
    call.message = message;
    if (pHandlerInfo) {
        // Only asks whether a handler exists.
        if (!FindMessageEntry(message, code, nID))
            return FALSE;
        pHandlerInfo->pTarget = this;
        return TRUE;
    }
    if (!DispatchToMap(message, code, nID, call))
        return FALSE;
    if (kind == WM_NOTIFY) {
        if (auto* notify = static_cast<AFX_NOTIFY*>(pExtra); notify && notify->pResult)
            *notify->pResult = call.result;
    }
    return TRUE;
}

void CCmdUI::Enable(BOOL on)
{
    // Recorded even without a menu, so that other kinds of command UI can read the outcome.
    m_bEnabled = on;
    m_bEnableChanged = TRUE;
    if (m_pMenu && m_pMenu->m_hMenu)
        ::EnableMenuItem(m_pMenu->m_hMenu, m_nIndex, MF_BYPOSITION | (on ? MF_ENABLED : MF_GRAYED));
}

void CCmdUI::SetCheck(int check)
{
    m_nCheck = check;
    if (m_pMenu && m_pMenu->m_hMenu)
        ::CheckMenuItem(m_pMenu->m_hMenu, m_nIndex, MF_BYPOSITION | (check ? MF_CHECKED : MF_UNCHECKED));
}

void CCmdUI::SetText(const wchar_t* text)
{
    if (!m_pMenu || !m_pMenu->m_hMenu)
        return;
    // The item keeps its grey and check states.
    const UINT state = ::GetMenuState(m_pMenu->m_hMenu, m_nIndex, MF_BYPOSITION);
    // There is no item at this position.
    if (state == static_cast<UINT>(-1))
        return;
    ::ModifyMenuW(m_pMenu->m_hMenu, m_nIndex, MF_BYPOSITION | MF_STRING | (state & (MF_GRAYED | MF_DISABLED | MF_CHECKED)),
                  m_nID, text ? text : L"");
}

BOOL CCmdUI::DoUpdate(CCmdTarget* target)
{
    // The null handler info makes OnCmdMsg run the handler; with a record it would only report
    // that one exists.
    return target ? target->OnCmdMsg(m_nID, static_cast<int>(CN_UPDATE_COMMAND_UI), this, nullptr) : FALSE;
}
