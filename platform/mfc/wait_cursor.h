#pragma once
// The wait cursor for the scope of the object; the previous one comes back.

#include "platform/ui/input.h"

class CWaitCursor {
public:
    CWaitCursor() : m_previous(SetCursor(LoadCursor(nullptr, IDC_WAIT))) {}
    ~CWaitCursor() { SetCursor(m_previous); }
    CWaitCursor(const CWaitCursor&) = delete;
    CWaitCursor& operator=(const CWaitCursor&) = delete;
    // Shows the wait cursor again after something changed it.
    void Restore() { SetCursor(LoadCursor(nullptr, IDC_WAIT)); }

private:
    HCURSOR m_previous;
};
