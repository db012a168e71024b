/*
 * Connects DirectShow filters and builds editing-services timelines, turning many failed steps
 * into numbered entries in an error list. Helpers report their own failure and callers often add
 * another code, so one fault can leave several entries, the innermost first. For a colour
 * timeline, AddVideoTracks makes a group and returns its composition, AddColorTrack puts a track
 * into it, and AddColorSourceClip fills that track. SnapToFrame and IsAviSourceFilterRegistered
 * stand apart and report nothing.
 */
#include "timeline/graph/dx_graph_ops.h"

#include "timeline/errors/timeline_error_list.h"

#include "platform/com/activation.h"
#include "platform/com/bstr.h"
#include "platform/com/comptr.h"
#include "platform/com/memory.h"
#include "platform/com/object_with_site.h"
#include "platform/com/variant.h"
#include "platform/mmtypes/media_errors.h"
#include "platform/mmtypes/video_info.h"
#include "platform/win32/registry.h"

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <mutex>

// The error list is optional: without one the entry is dropped and callers rely on the HRESULT
// alone.
void CDXGraphOps::Report(int code, const wchar_t* extra)
{
    if (m_errors)
        m_errors->AddError(code, CTimelineErrorList::kSeverityError, extra);
}

// The index is zero-based and counts only pins of the wanted direction. For pins in, out, out,
// asking for output 1 gives the third. The caller owns the returned reference; if there is no such
// pin, *out is null.
HRESULT CDXGraphOps::_DXFindPin(IBaseFilter* filter, PIN_DIRECTION direction, IPin** out, int index)
{
    if (!filter || !out) {
        Report(1, L"_DXFindPin");
        return E_INVALIDARG;
    }
    *out = nullptr;
    CComPtr<IEnumPins> pins;
    if (FAILED(filter->EnumPins(&pins)) || !pins) {
        Report(29);
        return E_FAIL;
    }
    int count = 0;
    for (;;) {
        CComPtr<IPin> pin;
        // The enumerator answers something other than S_OK once no pin is left, which ends the
        // search.
        if (pins->Next(1, &pin, nullptr) != S_OK || !pin)
            break;
        PIN_DIRECTION pinDirection;
        // Skipped before the counter moves, so pins of the other direction use up no index.
        if (FAILED(pin->QueryDirection(&pinDirection)) || pinDirection != direction)
            continue;
        if (count++ == index) {
            *out = pin.Detach();
            return S_OK;
        }
    }
    Report(30);
    return E_FAIL;
}

// Retries once, and only when the graph says a filter is missing. Just the downstream filter is
// added, so the one owning the output pin must already be in the graph. The result of the second
// attempt also covers a failed AddFilter.
HRESULT CDXGraphOps::ConnectDirectOrAdd(IGraphBuilder* graph, IPin* output, IPin* input, IBaseFilter* to)
{
    HRESULT hr = graph->ConnectDirect(output, input, nullptr);
    if (hr == VFW_E_NOT_IN_GRAPH) {
        graph->AddFilter(to, L"missed");
        hr = graph->ConnectDirect(output, input, nullptr);
    }
    return hr;
}

// Uses the first output pin of the source filter, while the input pin can be chosen. Tries a
// direct connection first, then lets the graph place other filters in between unless directOnly is
// set.
HRESULT CDXGraphOps::_DXConnectFilters(IGraphBuilder* graph, IBaseFilter* from, IBaseFilter* to, int inputIndex,
                                       BOOL directOnly)
{
    if (!graph || !from || !to) {
        Report(1, L"_DXConnectFilters");
        return E_INVALIDARG;
    }
    CComPtr<IPin> output;
    if (FAILED(_DXFindPin(from, PINDIR_OUTPUT, &output, 0))) {
        Report(16);
        return E_FAIL;
    }
    CComPtr<IPin> input;
    if (FAILED(_DXFindPin(to, PINDIR_INPUT, &input, inputIndex))) {
        Report(17);
        return E_FAIL;
    }
    const HRESULT hr = ConnectDirectOrAdd(graph, output, input, to);
    // With directOnly the graph's own HRESULT goes back and no entry is made, so a caller can
    // probe for a direct connection.
    if (SUCCEEDED(hr) || directOnly)
        return hr;
    const HRESULT connected = graph->Connect(output, input);
    if (SUCCEEDED(connected))
        return connected;
    Report(20);
    return E_FAIL;
}

// Works like _DXConnectFilters from a pin already in hand, but the result of the final Connect is
// returned as it is, without an entry.
HRESULT CDXGraphOps::DXConnectPinToFilter(IGraphBuilder* graph, IPin* output, IBaseFilter* to, int inputIndex,
                                          BOOL directOnly)
{
    if (!graph || !output || !to) {
        // Each missing argument gets its own entry before the general one: a null graph and a null
        // filter leave 164, 164, 1.
        if (!graph)
            Report(164, L"Timeline Graph");
        if (!output)
            Report(164, L"Filter Pin");
        if (!to)
            Report(164, L"Filter");
        Report(1, L"DXConnectPinToFilter");
        return E_INVALIDARG;
    }
    CComPtr<IPin> input;
    if (FAILED(_DXFindPin(to, PINDIR_INPUT, &input, inputIndex))) {
        Report(17);
        return E_FAIL;
    }
    const HRESULT hr = ConnectDirectOrAdd(graph, output, input, to);
    if (SUCCEEDED(hr) || directOnly)
        return hr;
    return graph->Connect(output, input);
}

HRESULT CDXGraphOps::_DXAttachFilterBlocker(IGraphBuilder* graph, IUnknown* blocker)
{
    if (!graph || !blocker) {
        Report(1, L"_DXAttachFilterBlocker");
        return E_INVALIDARG;
    }
    // The filter graph consults its site while it builds connections, so the blocker has to be
    // attached before the connections it should influence.
    CComPtr<IObjectWithSite> site;
    if (FAILED(graph->QueryInterface(IID_IObjectWithSite, reinterpret_cast<void**>(&site))) || !site) {
        Report(8);
        return E_FAIL;
    }
    if (FAILED(site->SetSite(blocker))) {
        Report(9);
        return E_FAIL;
    }
    return S_OK;
}

HRESULT CDXGraphOps::_DXCreateGroup(IAMTimelineGroup** out, IAMTimeline* timeline, AM_MEDIA_TYPE* type,
                                    long* groupIndex)
{
    // Set ahead of every check, so the index reads -1 on each failing path.
    if (groupIndex)
        *groupIndex = -1;
    if (!out || !timeline) {
        Report(1, L"_DXCreateGroup");
        return E_FAIL;
    }
    *out = nullptr;
    CComPtr<IAMTimelineObj> node;
    if (FAILED(timeline->CreateEmptyNode(&node, TIMELINE_MAJOR_TYPE_GROUP)) || !node) {
        Report(52);
        return E_FAIL;
    }
    CComPtr<IAMTimelineGroup> group;
    if (FAILED(node->QueryInterface(IID_IAMTimelineGroup, reinterpret_cast<void**>(&group))) || !group) {
        Report(53);
        return E_FAIL;
    }
    // The type is set before the group joins the timeline, so a refused type adds no group.
    if (FAILED(group->SetMediaType(type))) {
        Report(54);
        return E_FAIL;
    }
    if (FAILED(timeline->AddGroup(node))) {
        Report(55);
        return E_FAIL;
    }
    long count = 0;
    if (FAILED(timeline->GetGroupCount(&count))) {
        Report(56);
        return E_FAIL;
    }
    if (groupIndex)
        *groupIndex = count - 1;
    *out = group.Detach();
    return S_OK;
}

// Arguments that are null give E_FAIL here, unlike the pin functions, which give E_INVALIDARG.
HRESULT CDXGraphOps::_DXCreateTrack(IAMTimeline* timeline, IAMTimelineComp* composition, IAMTimelineTrack** out)
{
    if (!composition || !out || !timeline) {
        Report(1, L"_DXCreateTrack");
        return E_FAIL;
    }
    *out = nullptr;
    CComPtr<IAMTimelineObj> node;
    if (FAILED(timeline->CreateEmptyNode(&node, TIMELINE_MAJOR_TYPE_TRACK)) || !node) {
        Report(61);
        return E_FAIL;
    }
    // Priority 0 puts the new track ahead of those already in the composition.
    if (FAILED(composition->VTrackInsBefore(node, 0))) {
        Report(62);
        return E_FAIL;
    }
    if (FAILED(node->QueryInterface(IID_IAMTimelineTrack, reinterpret_cast<void**>(out))) || !*out) {
        Report(63);
        return E_FAIL;
    }
    return S_OK;
}

// The clip gets colour 0, which is black. If the insertion of the track fails, the list shows 62
// from the helper and then 43.
HRESULT CDXGraphOps::AddColorTrack(IAMTimelineComp* composition, IAMTimeline* timeline, REFERENCE_TIME start,
                                   REFERENCE_TIME stop, GUID colourSource)
{
    CComPtr<IAMTimelineTrack> track;
    if (FAILED(_DXCreateTrack(timeline, composition, &track))) {
        Report(43);
        return E_FAIL;
    }
    return AddColorSourceClip(track, timeline, start, stop, 0, colourSource);
}

HRESULT CDXGraphOps::AddColorSourceClip(IAMTimelineTrack* track, IAMTimeline* timeline, REFERENCE_TIME start,
                                        REFERENCE_TIME stop, COLORREF colour, GUID colourSource)
{
    // Checked before the pointers, so an empty source GUID is reported as 206 even if the track is
    // null as well.
    if (IsEqualGUID(colourSource, GUID_NULL)) {
        Report(206);
        return E_FAIL;
    }
    if (!track || !timeline) {
        Report(1, L"AddColorSourceClip");
        return E_FAIL;
    }
    CComPtr<IAMTimelineObj> node;
    if (FAILED(timeline->CreateEmptyNode(&node, TIMELINE_MAJOR_TYPE_SOURCE)) || !node) {
        Report(40);
        return E_FAIL;
    }
    CComPtr<IAMTimelineSrc> source;
    // The result is not tested here; a missing interface leaves source null and is reported as 72
    // further down.
    node->QueryInterface(IID_IAMTimelineSrc, reinterpret_cast<void**>(&source));
    if (FAILED(node->SetSubObjectGUID(colourSource))) {
        Report(38);
        return E_FAIL;
    }
    if (FAILED(node->SetStartStop(start, stop))) {
        Report(70);
        return E_FAIL;
    }
    if (!source || FAILED(source->SetStretchMode(RESIZEF_STRETCH))) {
        Report(72);
        return E_FAIL;
    }
    if (FAILED(track->SrcAdd(node))) {
        Report(73);
        return E_FAIL;
    }
    CComPtr<IPropertySetter> setter;
    // From here on failures carry their own HRESULT back and make no entry. The clip is already on
    // the track at this point.
    HRESULT hr = CoCreateInstance(CLSID_PropertySetter, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertySetter,
                                  reinterpret_cast<void**>(&setter));
    if (FAILED(hr) || !setter)
        return FAILED(hr) ? hr : E_FAIL;
    CComBSTR name(L"Color");
    // The parameter borrows the string, so name has to live until AddProp has returned. The 1 says
    // that one value follows.
    DEXTER_PARAM param{name, 0, 1};
    DEXTER_VALUE value{};
    VariantInit(&value.v);
    value.v.vt = VT_I4;
    value.v.lVal = static_cast<LONG>(colour);
    value.rt = 0;
    // A jump at time 0 applies the colour from the start of the clip, with no fade towards it.
    value.dwInterp = DEXTERF_JUMP;
    hr = setter->AddProp(param, &value);
    if (SUCCEEDED(hr))
        hr = node->SetPropertySetter(setter);
    return hr;
}

HRESULT CDXGraphOps::AddVideoTracks(IAMTimeline* timeline, IAMTimelineComp** out, long* groupIndex, int fps,
                                    int width, int height)
{
    AM_MEDIA_TYPE type{};
    type.majortype = MEDIATYPE_Video;
    type.subtype = MEDIASUBTYPE_RGB32;
    type.bFixedSizeSamples = TRUE;
    type.formattype = FORMAT_VideoInfo;
    auto* info = static_cast<VIDEOINFOHEADER*>(CoTaskMemAlloc(sizeof(VIDEOINFOHEADER)));
    if (!info) {
        Report(0, L"AddVideoTracks");
        return E_FAIL;
    }
    std::memset(info, 0, sizeof(VIDEOINFOHEADER));
    // Rows are padded to 4 bytes and computed in 64 bits, so that width * 32 cannot overflow an
    // int. For 640 x 480 a row is 2560 bytes and the image 1228800. A negative height, meaning a
    // top-down image, gives the same size.
    const long long rowBytes = ((static_cast<long long>(width) * 32 + 31) / 32) * 4;
    const long long imageBytes = rowBytes * std::llabs(static_cast<long long>(height));
    info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info->bmiHeader.biWidth = width;
    info->bmiHeader.biHeight = height;
    info->bmiHeader.biPlanes = 1;
    info->bmiHeader.biBitCount = 32;
    info->bmiHeader.biSizeImage = static_cast<DWORD>(imageBytes);
    type.lSampleSize = static_cast<ULONG>(imageBytes);
    type.cbFormat = sizeof(VIDEOINFOHEADER);
    type.pbFormat = reinterpret_cast<BYTE*>(info);

    // No early return below: each branch sets the result so that the format block is freed at the
    // end.
    HRESULT result = S_OK;
    CComPtr<IAMTimelineGroup> group;
    // The helper has already entered its own code, so 45 comes second.
    if (FAILED(_DXCreateGroup(&group, timeline, &type, groupIndex))) {
        Report(45);
        result = E_FAIL;
    } else if (FAILED(group->SetOutputFPS(static_cast<double>(fps)))) {
        result = E_FAIL;
    } else if (!out || FAILED(group->QueryInterface(IID_IAMTimelineComp, reinterpret_cast<void**>(out))) || !*out) {
        Report(44);
        result = E_FAIL;
    }
    CoTaskMemFree(type.pbFormat);
    return result;
}

// Moves a time onto a frame of the timeline and keeps it between 0 and the start of the last
// frame. Without a timeline the time comes back unchanged, even if negative. Without a usable
// group it is only limited to the range 0 to duration.
LONGLONG SnapToFrame(LONGLONG t, IAMTimeline* timeline, LONGLONG duration)
{
    if (!timeline)
        return t;
    CComPtr<IAMTimelineObj> videoGroup;
    CComPtr<IAMTimelineObj> audioGroup;
    long count = 0;
    if (FAILED(timeline->GetGroupCount(&count)))
        count = 0;
    for (long i = 0; i < count; ++i) {
        CComPtr<IAMTimelineObj> node;
        if (FAILED(timeline->GetGroup(&node, i)) || !node)
            continue;
        CComPtr<IAMTimelineGroup> group;
        if (FAILED(node->QueryInterface(IID_IAMTimelineGroup, reinterpret_cast<void**>(&group))) || !group)
            continue;
        AM_MEDIA_TYPE type{};
        if (FAILED(group->GetMediaType(&type)))
            continue;
        // The loop does not stop at a match, so with several groups of one kind the last one
        // counts.
        if (IsEqualGUID(type.majortype, MEDIATYPE_Video))
            videoGroup = node;
        else if (IsEqualGUID(type.majortype, MEDIATYPE_Audio))
            audioGroup = node;
        // GetMediaType may allocate a format block that the caller has to free.
        FreeMediaType(type);
    }
    LONGLONG last = duration;
    // Video decides the frame grid whenever there is any; audio serves only in its absence.
    IAMTimelineObj* snapping = videoGroup ? videoGroup.p : audioGroup.p;
    if (snapping) {
        snapping->FixTimes(&t, nullptr);
        double rate = 1.0;
        CComPtr<IAMTimelineGroup> group;
        if (SUCCEEDED(snapping->QueryInterface(IID_IAMTimelineGroup, reinterpret_cast<void**>(&group))) && group)
            group->GetOutputFPS(&rate);
        // Written as a negation so that NaN is caught too. It also keeps the division below away
        // from zero.
        if (!(rate >= 1.0))
            rate = 1.0;
        // A video rate loses its fraction: 29.97 becomes 29, and a frame then lasts 344827 units
        // of 100 ns. The cap keeps the conversion to an integer within range.
        if (videoGroup)
            rate = static_cast<double>(static_cast<LONGLONG>(std::min(rate, 1.0e9)));
        const LONGLONG frame = static_cast<LONGLONG>(10000000.0 / rate);
        // At 25 frames and a duration of 10000000, a frame is 400000 and last is 9600001 before
        // the group rounds it. A duration shorter than one frame can make it negative, which the
        // final line turns into 0.
        last = duration - frame + 1;
        snapping->FixTimes(&last, nullptr);
    }
    const LONGLONG snapped = std::min(t, last);
    return snapped > 0 ? snapped : 0;
}

// The registry is read once per process, and threads arriving meanwhile wait for the answer. A
// later change to the registration is not seen.
BOOL IsAviSourceFilterRegistered()
{
    static std::once_flag once;
    static BOOL registered = FALSE;
    std::call_once(once, [] {
        HKEY key = nullptr;
        // A missing key leaves FALSE in place, and the lookup still counts as done, so it is not
        // repeated.
        if (RegOpenKeyExW(HKEY_CLASSES_ROOT, L"Media Type\\Extensions\\.avi", 0, KEY_READ, &key) != ERROR_SUCCESS)
            return;
        DWORD type = REG_NONE;
        // Asks for the type alone. Any string value passes; whether it names an installed filter
        // is not examined.
        if (RegQueryValueExW(key, L"Source Filter", nullptr, &type, nullptr, nullptr) == ERROR_SUCCESS)
            registered = type == REG_SZ || type == REG_EXPAND_SZ;
        RegCloseKey(key);
    });
    return registered;
}
