// Compiled by a test, not built: with DISPATCH_MEMBER_MISMATCH a member whose
// parameters differ from its list must not compile; without it, the same map
// with a fitting member must.

#include "platform/mfc/dispatch_map.h"

class CheckTarget : public CCmdTarget {
public:
#ifdef DISPATCH_MEMBER_MISMATCH
    void OnRightClick(LPDISPATCH) {} // the flag is missing
#else
    void OnRightClick(LPDISPATCH, BOOL) {}
#endif
    DECLARE_DISPATCH_MAP()
};

BEGIN_DISPATCH_MAP(CheckTarget, CCmdTarget)
    DISP_FUNCTION_ID(CheckTarget, "WindowBeforeRightClick", 2002, OnRightClick, VT_EMPTY, VTS_DISPATCH VTS_BOOL)
END_DISPATCH_MAP()
