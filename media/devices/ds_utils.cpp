/*
 * Finds capture devices through the system device enumerator, builds and tests DirectShow graphs
 * around them, reads and edits media types, and opens devices as Media Foundation sources. A
 * CSystemDevice is resolved to a moniker and the moniker to a filter, which can then join a
 * temporary graph where a null renderer shows whether its pin can run. Pin searches, connections
 * and type lists share the small helpers of the unnamed namespace. Callers need COM initialised
 * and must release the interfaces and free the media types handed to them.
 */
#include "media/devices/ds_utils.h"

#include "media/mfutils/mf_utils.h"

#include "platform/com/activation.h"
#include "platform/com/com_error.h"
#include "platform/com/property_bag.h"
#include "platform/mf/capture/mfidl.h"
#include "platform/mf/mfapi.h"
#include "platform/mmtypes/dshow_guids.h"
#include "platform/mmtypes/mf_guids.h"
#include "platform/mmtypes/media_type.h"
#include "platform/win32/module.h"

#include <chrono>
#include <thread>

namespace DunveyDsUtils {
namespace {

constexpr HRESULT kKeyMissing = static_cast<HRESULT>(0x80040152L); // REGDB_E_KEYMISSING

// Blocks the calling thread; it follows a failed connection and separates the state polls of a
// test run.
void Pause10ms() { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }

// Gives a null pointer when the object is null or lacks the interface, so callers test the pointer
// and see no HRESULT.
template <class I>
CComPtr<I> Query(IUnknown* object)
{
    CComPtr<I> result;
    if (object)
        object->QueryInterface(Com::IidOf<I>(), reinterpret_cast<void**>(&result));
    return result;
}

CComPtr<IEnumMoniker> EnumerateCategory(REFCLSID category)
{
    CComPtr<ICreateDevEnum> devices;
    CComPtr<IEnumMoniker> list;
    if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                reinterpret_cast<void**>(&devices))))
        return list;
    // An empty category answers S_FALSE, which SUCCEEDED would accept, so only S_OK counts.
    // Callers see null both for a failure and for a category without devices.
    if (devices->CreateClassEnumerator(category, &list, 0) != S_OK)
        list.Release();
    return list;
}

// A string property of the moniker's bag; false when it is missing or not a string.
bool ReadBagString(IMoniker* moniker, LPCOLESTR name, CString& value)
{
    CComPtr<IPropertyBag> bag;
    if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag))))
        return false;
    CComVariant v;
    // Numbers are not converted to text. The value is written only on success, so after a false
    // result it still holds what the caller put there.
    if (FAILED(bag->Read(name, &v, nullptr)) || v.vt != VT_BSTR)
        return false;
    value = v.bstrVal ? v.bstrVal : L"";
    return true;
}

// The finder's smart pointer drops its own reference on return, so the caller gets one of its own.
// A null moniker pointer is allowed and turns the search into a plain test of presence.
void HandOut(IMoniker* found, IMoniker** moniker)
{
    if (moniker) {
        *moniker = found;
        found->AddRef();
    }
}

CComPtr<IGraphBuilder> NewGraph()
{
    CComPtr<IGraphBuilder> graph;
    CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                     reinterpret_cast<void**>(&graph));
    return graph;
}

bool IsConnected(IPin* pin)
{
    CComPtr<IPin> peer;
    return SUCCEEDED(pin->ConnectedTo(&peer)) && peer;
}

// A pin whose direction cannot be read counts as an input, so it is not picked when an output is
// wanted.
PIN_DIRECTION DirectionOf(IPin* pin)
{
    PIN_DIRECTION direction = PINDIR_INPUT;
    pin->QueryDirection(&direction);
    return direction;
}

// Whether one of the pin's media types has the major type; an input pin
// without types to offer also matches.
bool OffersMajorType(IPin* pin, const GUID& majorType)
{
    CComPtr<IEnumMediaTypes> types;
    const HRESULT hr = pin->EnumMediaTypes(&types);
    // Input pins often have no types to list before they are connected, so an empty list is no
    // refusal for them. Without an enumerator an input matches only while unconnected; with an
    // empty enumerator it matches either way. An output has to list the type itself.
    const bool input = DirectionOf(pin) == PINDIR_INPUT;
    if (FAILED(hr) || !types)
        return input && !IsConnected(pin);
    bool any = false;
    for (;;) {
        AM_MEDIA_TYPE* type = nullptr;
        ULONG fetched = 0;
        if (types->Next(1, &type, &fetched) != S_OK || !type)
            break;
        any = true;
        const bool match = IsEqualGUID(type->majortype, majorType);
        // The fetched type belongs to this loop, so it is freed before the early return; the
        // comparison result is kept in match for that reason.
        DeleteMediaType(type);
        if (match)
            return true;
    }
    return input && !any;
}

CComPtr<IBaseFilter> FilterOf(IPin* pin)
{
    PIN_INFO info{};
    CComPtr<IBaseFilter> filter;
    if (SUCCEEDED(pin->QueryPinInfo(&info)) && info.pFilter) {
        filter = info.pFilter;
        // QueryPinInfo adds a reference to the filter and the smart pointer has just taken
        // another, so the first must be given back or the filter would outlive its users.
        info.pFilter->Release();
    }
    return filter;
}

bool FilterInGraph(IBaseFilter* filter)
{
    FILTER_INFO info{};
    if (!filter || FAILED(filter->QueryFilterInfo(&info)))
        return false;
    // Only the presence of the graph matters. The pointer comes with a reference, which is
    // released after the test.
    const bool inGraph = info.pGraph != nullptr;
    if (info.pGraph)
        info.pGraph->Release();
    return inGraph;
}

template <class List>
void FreeList(List& list)
{
    for (auto& type : list)
        DeleteMediaType(type);
}

template <class List>
int PinMediaTypes(IPin* pin, List& list)
{
    // The list is emptied before the pin is checked, so a null pin or a failure leaves an empty
    // list and a count of 0. Types added below belong to the list until FreeMediaTypeList frees
    // them.
    FreeMediaTypeList(list);
    CComPtr<IEnumMediaTypes> types;
    if (!pin || FAILED(GetPinMediaTypeEnum(pin, &types)) || !types)
        return 0;
    int count = 0;
    for (;;) {
        AM_MEDIA_TYPE* type = nullptr;
        ULONG fetched = 0;
        if (types->Next(1, &type, &fetched) != S_OK || !type)
            break;
        list.Add(type);
        ++count;
    }
    return count;
}

// CArray's Add for a vector.
struct VectorAdder {
    MediaTypeVector& list;
    void Add(AM_MEDIA_TYPE* type) { list.push_back(type); }
};

template <class List>
int FilterOutputMediaTypes(IBaseFilter* filter, List& list, const GUID* majorType)
{
    FreeMediaTypeList(list);
    // The result separates two cases: -1 for a filter that is null or in no graph, 0 when no
    // unconnected output offers the major type or the chosen pin lists nothing. Otherwise it is
    // the number of types of the first matching pin.
    if (!filter || !FilterInGraph(filter))
        return -1;
    CComPtr<IPin> pin;
    if (!FindPinByMajorType(filter, PINDIR_OUTPUT, majorType, &pin))
        return 0;
    return GetPinMediaTypes(pin, list);
}

// Connects output to a temporary "Dummy Filter" and reads the connection type.
HRESULT ReadThroughDummy(IGraphBuilder* graph, IPin* output, CMediaType* type)
{
    CComPtr<IBaseFilter> dummy;
    HRESULT hr = CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  reinterpret_cast<void**>(&dummy));
    if (FAILED(hr))
        return hr;
    hr = graph->AddFilter(dummy, L"Dummy Filter");
    if (FAILED(hr))
        return hr;
    CComPtr<IPin> input;
    if (!FindPinByMajorType(dummy, PINDIR_INPUT, nullptr, &input)) {
        graph->RemoveFilter(dummy);
        return E_FAIL;
    }
    // The connection type exists only while the pins are connected, so the dummy has to be joined
    // for real before it can be read.
    hr = ConnectPins(graph, output, input) ? S_OK : E_FAIL;
    if (SUCCEEDED(hr)) {
        AM_MEDIA_TYPE connection{};
        hr = output->ConnectionMediaType(&connection);
        if (SUCCEEDED(hr)) {
            // Set takes a copy, format block included, so the connection's own block can be freed
            // right after.
            type->Set(connection);
            FreeMediaType(connection);
        }
        // Disconnecting one pin does not tell its peer, so both ends are released before the dummy
        // leaves the graph.
        output->Disconnect();
        input->Disconnect();
    }
    graph->RemoveFilter(dummy);
    return hr;
}

template <class T>
const T* FormatAs(const AM_MEDIA_TYPE& type)
{
    // The block must be large enough for the whole structure before it is read as one. A
    // VIDEOINFOHEADER takes 88 bytes, so a block with cbFormat 40 gives null even if the format
    // type names that structure.
    if (!type.pbFormat || type.cbFormat < sizeof(T))
        return nullptr;
    return reinterpret_cast<const T*>(type.pbFormat);
}

} // namespace

// --- device monikers -----------------------------------------------------------

bool FindVideoDeviceMonikerByPath(const CString& devicePath, IMoniker** moniker)
{
    CComPtr<IEnumMoniker> list = EnumerateCategory(CLSID_VideoInputDeviceCategory);
    if (!list)
        return false;
    for (;;) {
        CComPtr<IMoniker> next;
        ULONG fetched = 0;
        if (list->Next(1, &next, &fetched) != S_OK || !next)
            return false;
        CString path;
        // Paths are compared without regard to case, and a moniker without a DevicePath is passed
        // over, not treated as the end of the search.
        if (ReadBagString(next, L"DevicePath", path) && path.CompareNoCase(devicePath) == 0) {
            HandOut(next, moniker);
            return true;
        }
    }
}

bool FindDeviceMonikerByName(const CString& name, IMoniker** moniker, REFCLSID category)
{
    CComPtr<IEnumMoniker> list = EnumerateCategory(category);
    if (!list)
        return false;
    for (;;) {
        CComPtr<IMoniker> next;
        ULONG fetched = 0;
        if (list->Next(1, &next, &fetched) != S_OK || !next)
            return false;
        CString text;
        // Names must match exactly, case included. Both properties of one moniker are tried before
        // the next, so of two devices with the same name the first enumerated is found.
        if ((ReadBagString(next, L"FriendlyName", text) && text == name) ||
            (ReadBagString(next, L"Description", text) && text == name)) {
            HandOut(next, moniker);
            return true;
        }
    }
}

HRESULT FindDeviceMoniker(const CSystemDevice& device, IMoniker** moniker, bool testRun, const GUID* majorType)
{
    CComPtr<IMoniker> found;
    bool ok = false;
    // The flags are tested in this order, so a record with several of them is looked up by the
    // first that applies. A failed path lookup does not fall back to the name.
    if (device.m_nDeviceType & kDeviceVideoPath)
        ok = FindVideoDeviceMonikerByPath(device.m_strDevicePath, &found);
    else if (device.m_nDeviceType & kDeviceAudio)
        ok = FindDeviceMonikerByName(device.m_strFriendlyName, &found, CLSID_AudioInputDeviceCategory);
    else if (device.m_nDeviceType & kDeviceVideoName)
        ok = FindDeviceMonikerByName(device.m_strFriendlyName, &found, CLSID_VideoInputDeviceCategory);
    if (!ok || !found)
        return E_FAIL;
    CComPtr<IBaseFilter> filter;
    // The filter is bound even without a test run, so success means that the device's filter could
    // be created and not just that the device is listed.
    HRESULT hr = found->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter));
    if (FAILED(hr))
        return hr;
    if (testRun) {
        CComPtr<IGraphBuilder> graph = NewGraph();
        if (!graph)
            return E_FAIL;
        hr = AddFilterToGraphIfNotInUse(graph, filter, device.m_strDisplayName);
        if (FAILED(hr))
            return hr;
        // S_FALSE means that the filter already sits in a graph, so the device counts as in use
        // and the search fails.
        if (hr == S_FALSE)
            return E_FAIL;
        if (majorType) {
            CComPtr<IPin> pin;
            hr = FindPinByMajorType(filter, PINDIR_OUTPUT, majorType, &pin) ? TestRunCapturePin(graph, pin) : E_FAIL;
            // The filter is taken out before the result is looked at, so success and failure leave
            // the temporary graph alike. Without a major type only joining the graph is tested,
            // and no pin is run.
            graph->RemoveFilter(filter);
            if (FAILED(hr))
                return hr;
        } else {
            graph->RemoveFilter(filter);
        }
    }
    if (moniker) {
        *moniker = found;
        (*moniker)->AddRef();
    }
    return S_OK;
}

// --- graph building --------------------------------------------------------------

HRESULT AddFilterToGraphIfNotInUse(IGraphBuilder* graph, IBaseFilter* filter, LPCWSTR name)
{
    if (!graph || !filter)
        return E_POINTER;
    // S_FALSE passes SUCCEEDED, so a caller that must know whether the filter was added has to
    // compare the result itself.
    if (FilterInGraph(filter))
        return S_FALSE;
    return graph->AddFilter(filter, name);
}

// Tries the registered class first and the program's own library second. The out pointer is
// written only once the filter has also joined the graph; if joining fails, the created filter is
// released here.
HRESULT AddFilterByCLSID(IGraphBuilder* graph, REFCLSID clsid, LPCWSTR name, IBaseFilter** filter)
{
    if (!graph || !filter)
        return E_FAIL;
    CComPtr<IBaseFilter> created;
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  reinterpret_cast<void**>(&created));
    if (FAILED(hr)) {
        // The module's filters read the system's device records.
        InstallSorvantiDeviceRecords();
        hr = LoadFilterFromLibrary(L"Sorvanti.dll", clsid, &created);
    }
    if (FAILED(hr))
        return hr;
    hr = graph->AddFilter(created, name);
    if (FAILED(hr))
        return hr;
    *filter = created.Detach();
    return S_OK;
}

// Creates a filter from a library that need not be registered, by asking its DllGetClassObject for
// the class factory. A missing library and a missing entry point both give the registry error
// kKeyMissing. On success the module stays loaded, because the code of the returned filter lives
// in it.
HRESULT LoadFilterFromLibrary(LPCWSTR libraryName, REFCLSID clsid, IBaseFilter** filter)
{
    if (!filter)
        return E_POINTER;
    *filter = nullptr;
    HMODULE module = Win32::LoadProgramFolderLibrary(libraryName);
    if (!module)
        return kKeyMissing;
    using GetClassObject = HRESULT (*)(REFCLSID, REFIID, void**);
    auto entry = reinterpret_cast<GetClassObject>(GetProcAddress(module, "DllGetClassObject"));
    if (!entry) {
        FreeLibrary(module);
        return kKeyMissing;
    }
    CComPtr<IClassFactory> factory;
    HRESULT hr = entry(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (SUCCEEDED(hr) && factory)
        hr = factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(filter));
    else if (SUCCEEDED(hr))
        hr = E_FAIL;
    if (FAILED(hr) || !*filter) {
        // Nothing of the module is in use: let it go.
        factory.Release();
        // The factory's code is in the module too, so its reference had to go before this call; a
        // later release would jump into unloaded memory.
        FreeLibrary(module);
        return FAILED(hr) ? hr : E_FAIL;
    }
    return S_OK;
}

bool ConnectPins(IGraphBuilder* graph, IPin* output, IPin* input)
{
    if (!graph || !output || !input)
        return false;
    // A direct connection is tried first because Connect may put other filters between the two
    // pins. True therefore does not promise that the pins are each other's peers.
    if (SUCCEEDED(graph->ConnectDirect(output, input, nullptr)) || SUCCEEDED(graph->Connect(output, input)))
        return true;
    // The pause comes only after a failure and is not followed by another try here.
    Pause10ms();
    return false;
}

// Both pins must be unconnected. The major type is asked of each side, though an input without
// types to list also matches.
bool ConnectFiltersByMajorType(IGraphBuilder* graph, IBaseFilter* upstream, IBaseFilter* downstream,
                               const GUID* majorType)
{
    CComPtr<IPin> output, input;
    if (!FindPinByMajorType(upstream, PINDIR_OUTPUT, majorType, &output) ||
        !FindPinByMajorType(downstream, PINDIR_INPUT, majorType, &input))
        return false;
    return ConnectPins(graph, output, input);
}

// Puts an ACM wrapper between two connected pins. Once the wrapper is fed and has an output pin,
// it is handed out with the result of its second connection, whatever that is. If it cannot be put
// in, the old connection is restored and S_FALSE returned, or the error of that attempt.
HRESULT InsertAcmWrapper(IGraphBuilder* graph, IPin* output, IPin* input, IBaseFilter** wrapper)
{
    if (!graph || !output || !input || !wrapper)
        return E_INVALIDARG;
    AM_MEDIA_TYPE connection{};
    HRESULT hr = output->ConnectionMediaType(&connection);
    if (FAILED(hr))
        return hr;
    // The type is kept beyond the disconnect below, since both the wrapper's input and a restored
    // connection are asked for exactly this type.
    CMediaType type(connection);
    FreeMediaType(connection);
    CComPtr<IBaseFilter> acm;
    hr = CoCreateInstance(CLSID_ACMWrapper, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                          reinterpret_cast<void**>(&acm));
    if (FAILED(hr))
        return hr;
    hr = graph->AddFilter(acm, L"ACM-Wrapper");
    if (FAILED(hr))
        return hr;
    // Up to here a failure leaves the old connection untouched. The graph's Disconnect frees only
    // the pin it is given, so each end needs its own call.
    graph->Disconnect(output);
    graph->Disconnect(input);
    CComPtr<IPin> acmIn, acmOut;
    bool inserted = false;
    if (FindPinByMajorType(acm, PINDIR_INPUT, nullptr, &acmIn) &&
        SUCCEEDED(graph->ConnectDirect(output, acmIn, &type))) {
        if (FindPinByMajorType(acm, PINDIR_OUTPUT, nullptr, &acmOut)) {
            hr = graph->ConnectDirect(acmOut, input, nullptr);
            inserted = true;
        } else {
            // The wrapper already holds the output, which must be free again before the original
            // pins can be rejoined.
            graph->Disconnect(output);
            graph->Disconnect(acmIn);
        }
    }
    if (inserted) {
        *wrapper = acm.Detach();
        return hr;
    }
    graph->RemoveFilter(acm);
    hr = graph->ConnectDirect(output, input, &type);
    return SUCCEEDED(hr) ? S_FALSE : hr;
}

HRESULT GetOutputConnectionMediaType(IGraphBuilder* graph, IBaseFilter* filter, CMediaType* type)
{
    if (!graph || !filter || !type)
        return E_POINTER;
    // The type is both input and output: its major type on entry selects the pin, and GUID_NULL
    // accepts the first output. It is read now because the call below overwrites it.
    const GUID majorType = type->majortype;
    CComPtr<IPin> output;
    // Connected pins are accepted as well, as their type can be read without a dummy.
    if (!FindPin(filter, PINDIR_OUTPUT, IsEqualGUID(majorType, GUID_NULL) ? nullptr : &majorType, false, &output))
        return E_FAIL;
    return GetPinConnectionMediaType(graph, output, type);
}

HRESULT GetPinConnectionMediaType(IGraphBuilder* graph, IPin* output, CMediaType* type)
{
    if (!graph || !output || !type)
        return E_POINTER;
    // A live connection is only read, never disturbed. An unconnected pin is joined to a temporary
    // renderer for the reading, so the graph changes briefly.
    if (IsConnected(output)) {
        AM_MEDIA_TYPE connection{};
        const HRESULT hr = output->ConnectionMediaType(&connection);
        if (SUCCEEDED(hr)) {
            type->Set(connection);
            FreeMediaType(connection);
        }
        return hr;
    }
    return ReadThroughDummy(graph, output, type);
}

// Runs the graph with a null renderer on the pin and succeeds only if the graph reached the
// running state and then stopped again. It checks states, not whether samples arrive.
HRESULT TestRunCapturePin(IGraphBuilder* graph, IPin* output)
{
    if (!graph || !output)
        return E_FAIL;
    CComPtr<IBaseFilter> renderer;
    if (FAILED(CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                reinterpret_cast<void**>(&renderer))) ||
        FAILED(graph->AddFilter(renderer, nullptr)))
        return E_FAIL;
    CComPtr<IPin> input;
    CComPtr<IMediaControl> control = Query<IMediaControl>(graph);
    if (!FindPinByMajorType(renderer, PINDIR_INPUT, nullptr, &input) || !ConnectPins(graph, output, input) ||
        !control) {
        graph->RemoveFilter(renderer);
        return E_FAIL;
    }
    bool ran = false;
    if (SUCCEEDED(control->Run())) {
        // Each try waits up to 300 ms for the state and then pauses 10 ms, so a device that never
        // settles costs about 20 * 310 ms = 6.2 s here. The first S_OK ends the wait, whatever the
        // state is.
        for (int i = 0; i < 20; ++i) {
            OAFilterState state = State_Stopped;
            if (control->GetState(300, &state) == S_OK) {
                ran = state == State_Running;
                break;
            }
            Pause10ms();
        }
    }
    // Stop is called even when Run failed, as part of the graph may have started by then.
    control->Stop();
    bool stopped = false;
    for (int i = 0; i < 20; ++i) {
        OAFilterState state = State_Running;
        // Unlike the wait above, this one goes on until the state is really stopped, with the same
        // limit of about 6.2 s.
        if (control->GetState(300, &state) == S_OK && state == State_Stopped) {
            stopped = true;
            break;
        }
        Pause10ms();
    }
    // Filters should leave only a stopped graph, so after a failed stop the renderer stays in it
    // and the result is E_FAIL.
    if (stopped)
        graph->RemoveFilter(renderer);
    return ran && stopped ? S_OK : E_FAIL;
}

// --- pins --------------------------------------------------------------------------

bool FindPin(IBaseFilter* filter, PIN_DIRECTION direction, const GUID* majorType, bool unconnectedOnly, IPin** pin)
{
    if (!filter || !pin)
        return false;
    CComPtr<IEnumPins> pins;
    if (FAILED(filter->EnumPins(&pins)) || !pins)
        return false;
    for (;;) {
        CComPtr<IPin> next;
        ULONG fetched = 0;
        if (pins->Next(1, &next, &fetched) != S_OK || !next)
            return false;
        if (DirectionOf(next) != direction || (unconnectedOnly && IsConnected(next)))
            continue;
        // Without a major type the first pin of the right direction is taken. Otherwise the pin's
        // offered types decide, and the caller receives the reference held by next.
        if (!majorType || OffersMajorType(next, *majorType)) {
            *pin = next.Detach();
            return true;
        }
    }
}

bool FindPinByMajorType(IBaseFilter* filter, PIN_DIRECTION direction, const GUID* majorType, IPin** pin)
{
    // Searches unconnected pins only; a filter whose matching pins are all in use gives false.
    return FindPin(filter, direction, majorType, true, pin);
}

HRESULT FindPinByCategory(IBaseFilter* filter, PIN_DIRECTION direction, const GUID* category, bool unconnectedOnly,
                          IPin** pin)
{
    if (!category || !pin)
        return E_INVALIDARG;
    if (!filter)
        return E_POINTER;
    CComPtr<IEnumPins> pins;
    if (FAILED(filter->EnumPins(&pins)) || !pins)
        return E_FAIL;
    for (;;) {
        CComPtr<IPin> next;
        ULONG fetched = 0;
        if (pins->Next(1, &next, &fetched) != S_OK || !next)
            return E_FAIL;
        if (DirectionOf(next) != direction || (unconnectedOnly && IsConnected(next)))
            continue;
        CComPtr<IKsPropertySet> properties = Query<IKsPropertySet>(next);
        // The category is read through the pin's property set. Pins without one, or that return
        // less than a whole GUID, are passed over, so E_FAIL also covers filters that do not
        // report categories.
        GUID pinCategory{};
        DWORD returned = 0;
        if (properties &&
            SUCCEEDED(properties->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &pinCategory,
                                      sizeof(pinCategory), &returned)) &&
            returned >= sizeof(pinCategory) && IsEqualGUID(pinCategory, *category)) {
            *pin = next.Detach();
            return S_OK;
        }
    }
}

HRESULT GetPinMediaTypeEnum(IPin* pin, IEnumMediaTypes** types)
{
    if (!pin || !types)
        return E_POINTER;
    // A pin whose filter is in no graph is refused before its types are asked for, which is why
    // the type lists stay empty for a filter that was only bound.
    if (!FilterInGraph(FilterOf(pin)))
        return E_FAIL;
    return pin->EnumMediaTypes(types);
}

int GetPinMediaTypes(IPin* pin, MediaTypeArray& list) { return PinMediaTypes(pin, list); }

int GetPinMediaTypes(IPin* pin, MediaTypeVector& list)
{
    VectorAdder adder{list};
    FreeMediaTypeList(list);
    CComPtr<IEnumMediaTypes> types;
    if (!pin || FAILED(GetPinMediaTypeEnum(pin, &types)) || !types)
        return 0;
    int count = 0;
    for (;;) {
        AM_MEDIA_TYPE* type = nullptr;
        ULONG fetched = 0;
        if (types->Next(1, &type, &fetched) != S_OK || !type)
            return count;
        // The pointer itself goes into the vector, so the type must not be freed here;
        // FreeMediaTypeList does that later.
        adder.Add(type);
        ++count;
    }
}

int GetFilterOutputMediaTypes(IBaseFilter* filter, MediaTypeArray& list, const GUID* majorType)
{
    return FilterOutputMediaTypes(filter, list, majorType);
}

int GetFilterOutputMediaTypes(IBaseFilter* filter, MediaTypeVector& list, const GUID* majorType)
{
    return FilterOutputMediaTypes(filter, list, majorType);
}

void FreeMediaTypeList(MediaTypeArray& list)
{
    for (INT_PTR i = 0; i < list.GetSize(); ++i)
        DeleteMediaType(list[i]);
    list.RemoveAll();
}

// The types are freed before the vector is cleared, as clearing drops only the pointers. The list
// can be filled again afterwards.
void FreeMediaTypeList(MediaTypeVector& list)
{
    FreeList(list);
    list.clear();
}

// --- media types and camera ----------------------------------------------------------

bool GetVideoFormatInfo(const AM_MEDIA_TYPE& type, LONG* width, LONG* height, REFERENCE_TIME* frameDuration)
{
    // The header stays null for another format type or a block that is too short, and the outputs
    // are then left alone. The height keeps its sign, so a top-down image of 480 lines gives -480.
    // The duration counts 100 ns units: 333333 is about 30 frames a second.
    const BITMAPINFOHEADER* header = nullptr;
    REFERENCE_TIME duration = 0;
    if (IsEqualGUID(type.formattype, FORMAT_VideoInfo)) {
        if (const auto* info = FormatAs<VIDEOINFOHEADER>(type)) {
            header = &info->bmiHeader;
            duration = info->AvgTimePerFrame;
        }
    } else if (IsEqualGUID(type.formattype, FORMAT_VideoInfo2)) {
        if (const auto* info = FormatAs<VIDEOINFOHEADER2>(type)) {
            header = &info->bmiHeader;
            duration = info->AvgTimePerFrame;
        }
    }
    if (!header)
        return false;
    if (width)
        *width = header->biWidth;
    if (height)
        *height = header->biHeight;
    if (frameDuration)
        *frameDuration = duration;
    return true;
}

bool SetAvgTimePerFrame(AM_MEDIA_TYPE& type, REFERENCE_TIME frameDuration)
{
    if (IsEqualGUID(type.formattype, FORMAT_VideoInfo) && FormatAs<VIDEOINFOHEADER>(type)) {
        // The duration is written into the type's own format block, so the type must be one the
        // caller may change. Nothing is allocated, and another format or a short block gives false
        // without a change.
        reinterpret_cast<VIDEOINFOHEADER*>(type.pbFormat)->AvgTimePerFrame = frameDuration;
        return true;
    }
    if (IsEqualGUID(type.formattype, FORMAT_VideoInfo2) && FormatAs<VIDEOINFOHEADER2>(type)) {
        reinterpret_cast<VIDEOINFOHEADER2*>(type.pbFormat)->AvgTimePerFrame = frameDuration;
        return true;
    }
    return false;
}

HRESULT RefreshWhiteBalance(IBaseFilter* filter)
{
    if (!filter)
        return E_INVALIDARG;
    CComPtr<IAMVideoProcAmp> amp = Query<IAMVideoProcAmp>(filter);
    if (!amp)
        return E_FAIL;
    LONG value = 0, flags = 0;
    HRESULT hr = amp->Get(VideoProcAmp_WhiteBalance, &value, &flags);
    if (FAILED(hr))
        return hr;
    // The white balance goes to manual 0 and then back to the value and flags read above, so an
    // automatic setting returns to automatic. A driver that refuses 0 ends the call here; if the
    // second Set fails, the 0 stays.
    hr = amp->Set(VideoProcAmp_WhiteBalance, 0, VideoProcAmp_Flags_Manual);
    if (FAILED(hr))
        return hr;
    hr = amp->Set(VideoProcAmp_WhiteBalance, value, flags);
    return FAILED(hr) ? hr : S_OK;
}

// Converts by the OLE rules, so a 32-bit integer 25 gives "25". A value that has no text form
// throws _com_error instead of returning an empty string, and callers must be ready for that.
CString VariantToString(const VARIANT& value)
{
    CComVariant text;
    const HRESULT hr = VariantChangeType(&text, &value, 0, VT_BSTR);
    if (FAILED(hr))
        throw _com_error(hr);
    return CString(text.bstrVal ? text.bstrVal : L"");
}

// --- Media Foundation device sources -----------------------------------------------------

HRESULT CreateMfDeviceSource(const CString& linkOrEndpoint, bool video, IMFMediaSource** source)
{
    if (!source)
        return E_POINTER;
    CComPtr<IMFAttributes> attributes;
    HRESULT hr = MFCreateAttributes(&attributes, 2);
    if (FAILED(hr))
        return hr;
    // The source type and the identifier below must agree: video devices are named by symbolic
    // link, audio devices by endpoint ID. That is why the one flag chooses both attributes.
    hr = attributes->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE, video
                                                                     ? MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID
                                                                     : MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_AUDCAP_GUID);
    if (FAILED(hr))
        return hr;
    hr = attributes->SetString(video ? MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK
                                     : MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_AUDCAP_ENDPOINT_ID,
                               linkOrEndpoint);
    if (FAILED(hr))
        return hr;
    return MFCreateDeviceSource(attributes, source);
}

HRESULT GetFirstStreamTypeHandler(IMFMediaSource* source, IMFMediaTypeHandler** handler)
{
    if (!source || !handler)
        return E_POINTER;
    CComPtr<IMFPresentationDescriptor> presentation;
    HRESULT hr = source->CreatePresentationDescriptor(&presentation);
    if (FAILED(hr))
        return hr;
    BOOL selected = FALSE;
    CComPtr<IMFStreamDescriptor> stream;
    // Only stream 0 is used, whether or not it is selected, so a device with several streams is
    // judged and set by its first.
    hr = presentation->GetStreamDescriptorByIndex(0, &selected, &stream);
    if (FAILED(hr))
        return hr;
    return stream->GetMediaTypeHandler(handler);
}

HRESULT GetSupportedMediaTypes(IMFMediaSource* source, std::vector<CComPtr<IMFMediaType>>& list)
{
    CComPtr<IMFMediaTypeHandler> handler;
    HRESULT hr = GetFirstStreamTypeHandler(source, &handler);
    if (FAILED(hr))
        return hr;
    DWORD count = 0;
    hr = handler->GetMediaTypeCount(&count);
    if (FAILED(hr))
        return hr;
    for (DWORD i = 0; i < count; ++i) {
        CComPtr<IMFMediaType> type;
        hr = handler->GetMediaTypeByIndex(i, &type);
        if (FAILED(hr))
            return hr;
        // Types that fail this test are skipped, so a position in the list is not the handler's
        // type index. The list is not cleared first: new types follow what it held, and an error
        // midway leaves those already added.
        if (Vorlane::MFUtils::IsUncompressedVideoSubtype(type))
            list.push_back(type);
    }
    return S_OK;
}

HRESULT SetCurrentMediaType(IMFMediaSource* source, IMFMediaType* type)
{
    CComPtr<IMFMediaTypeHandler> handler;
    const HRESULT hr = GetFirstStreamTypeHandler(source, &handler);
    return FAILED(hr) ? hr : handler->SetCurrentMediaType(type);
}

bool ConvertAmMediaTypes(const std::vector<CMediaType>& types, std::vector<CComPtr<IMFMediaType>>& list)
{
    list.clear();
    // One slot is made for each input type, so positions in both lists correspond. Clearing first
    // drops the old pointers, which makes each slot start as null.
    list.resize(types.size());
    bool ok = true;
    for (size_t i = 0; i < types.size(); ++i) {
        CComPtr<IMFMediaType> type;
        if (FAILED(MFCreateMediaType(&type)) || FAILED(MFInitMediaTypeFromAMMediaType(type, &types[i]))) {
            // A type that cannot be converted leaves its slot null and the rest are still tried.
            // With three types and a failure on the second, the list holds a type, null and a
            // type, and the result is false.
            ok = false;
            continue;
        }
        list[i] = type;
    }
    return ok;
}

} // namespace DunveyDsUtils
