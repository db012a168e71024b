// Compiled by a test, not built: with SINK_HANDLER_MISMATCH a handler whose
// parameters differ from its info must not compile; without it, the same map
// with a fitting handler must.

#include "platform/com/sink_map.h"

inline constexpr IID kCheckEvents = Win32::MakeGuid("{0B1C2D3E-4F50-6172-8394-A5B6C7D8E9F0}");
inline constexpr _ATL_FUNC_INFO kCheckClickInfo = {CC_STDCALL, VT_EMPTY, 2, {VT_DISPATCH, VT_BOOL | VT_BYREF}};

class CheckOwner : public IDispEventSimpleImpl<7580, CheckOwner, &kCheckEvents> {
public:
#ifdef SINK_HANDLER_MISMATCH
    void OnClick(IDispatch*, VARIANT_BOOL) {} // the flag by value: not what the info says
#else
    void OnClick(IDispatch*, VARIANT_BOOL*) {}
#endif
    BEGIN_SINK_MAP(CheckOwner)
        SINK_ENTRY_INFO(7580, kCheckEvents, 1, OnClick, &kCheckClickInfo)
    END_SINK_MAP()
};

const void* CheckMap() { return CheckOwner::_GetSinkMap(); }
