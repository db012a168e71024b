#pragma once
// What the automation maps' fuzz target calls: a command target with the
// presentation host's event shapes in its dispatch map, and an owner of the
// add-in's two kinds of simple sinks (a button's Click, the recorder's
// status change). Handlers touch what they get, so that a bad pointer shows.

#include "platform/com/sink_map.h"
#include "platform/mfc/dispatch_map.h"
#include "platform/mfc/interface_map.h"

namespace AutomationMapsFuzz {

inline constexpr IID kApplicationEvents = Win32::MakeGuid("{914934C2-5A91-11CF-8700-00AA0060263B}");
inline constexpr IID kButtonEvents = Win32::MakeGuid("{000C0351-0000-0000-C000-000000000046}");
inline constexpr IID kRecorderEvents = Win32::MakeGuid("{29299214-2E1B-42F3-9091-65575A120E04}");

// Touches an object the way a listener would hold it for the call.
inline void Touch(IDispatch* object)
{
    if (object) {
        object->AddRef();
        object->Release();
    }
}

class EventsTarget : public CCmdTarget {
public:
    EventsTarget() { EnableAutomation(); }
    int calls = 0;
    void OnOne(LPDISPATCH first)
    {
        Touch(first);
        ++calls;
    }
    void OnWithFlag(LPDISPATCH first, BOOL flag)
    {
        Touch(first);
        calls += flag ? 2 : 1;
    }
    void OnTwo(LPDISPATCH first, LPDISPATCH second)
    {
        Touch(first);
        Touch(second);
        ++calls;
    }
    DECLARE_DISPATCH_MAP()
    DECLARE_INTERFACE_MAP()
};

inline constexpr _ATL_FUNC_INFO kClickInfo = {CC_STDCALL, VT_EMPTY, 2, {VT_DISPATCH, VT_BOOL | VT_BYREF}};
inline constexpr _ATL_FUNC_INFO kStatusInfo = {CC_STDCALL, VT_EMPTY, 0, {}};

class SinkOwner : public IDispEventSimpleImpl<7580, SinkOwner, &kButtonEvents>,
                  public IDispEventSimpleImpl<1, SinkOwner, &kRecorderEvents> {
public:
    using ClickSink = IDispEventSimpleImpl<7580, SinkOwner, &kButtonEvents>;
    using StatusSink = IDispEventSimpleImpl<1, SinkOwner, &kRecorderEvents>;
    int calls = 0;
    void OnClick(IDispatch* control, VARIANT_BOOL* cancel)
    {
        Touch(control);
        *cancel = *cancel ? VARIANT_FALSE : VARIANT_TRUE;
        ++calls;
    }
    void OnStatusChanged() { ++calls; }

    BEGIN_SINK_MAP(SinkOwner)
        SINK_ENTRY_INFO(7580, kButtonEvents, 1, OnClick, &kClickInfo)
        SINK_ENTRY_INFO(1, kRecorderEvents, 1, OnStatusChanged, &kStatusInfo)
    END_SINK_MAP()
};

// The first byte of an input picks the target.
enum Target : unsigned char { kDispatchMap = 0, kClickSink = 1, kStatusSink = 2, kTargets = 3 };

} // namespace AutomationMapsFuzz
