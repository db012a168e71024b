#pragma once
// The capture side of the filter graph: the system device enumerator over
// the machine's cameras, microphones, audio compressors and crossbars, the
// device filters its monikers bind to, the capture graph builder, the sample
// grabber and the ACM wrapper.

#include "platform/com/moniker.h"
#include "platform/dshow/graph/graph_interfaces.h"
#include "platform/mmtypes/device_guids.h"
#include "platform/mmtypes/system_classes.h"

#include <string>

// ICreateDevEnum::CreateClassEnumerator flags (accepted, not used).
#define CDEF_GENERATE_INTERFACES 0x0001
#define CDEF_DEVMON_FILTER 0x0004

struct ICreateDevEnum : IUnknown {
    // S_FALSE and no enumerator when the category holds nothing.
    virtual HRESULT STDMETHODCALLTYPE CreateClassEnumerator(REFCLSID category, IEnumMoniker** enumerator,
                                                            DWORD flags) = 0;

protected:
    ~ICreateDevEnum() = default;
};

struct IFileSinkFilter;
struct IAMCopyCaptureFileProgress;

struct ICaptureGraphBuilder2 : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetFiltergraph(IGraphBuilder* graph) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetFiltergraph(IGraphBuilder** graph) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetOutputFileName(const GUID* type, LPCOLESTR file, IBaseFilter** mux,
                                                        IFileSinkFilter** sink) = 0;
    // An interface on the filter, its pins or the filters around it.
    virtual HRESULT STDMETHODCALLTYPE FindInterface(const GUID* category, const GUID* type, IBaseFilter* filter,
                                                    REFIID iid, void** object) = 0;
    virtual HRESULT STDMETHODCALLTYPE RenderStream(const GUID* category, const GUID* type, IUnknown* source,
                                                   IBaseFilter* compressor, IBaseFilter* renderer) = 0;
    virtual HRESULT STDMETHODCALLTYPE ControlStream(const GUID* category, const GUID* type, IBaseFilter* filter,
                                                    REFERENCE_TIME* start, REFERENCE_TIME* stop, WORD startCookie,
                                                    WORD stopCookie) = 0;
    virtual HRESULT STDMETHODCALLTYPE AllocCapFile(LPCOLESTR file, ULONGLONG size) = 0;
    virtual HRESULT STDMETHODCALLTYPE CopyCaptureFile(LPOLESTR oldFile, LPOLESTR newFile, int allowEscAbort,
                                                      IAMCopyCaptureFileProgress* callback) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindPin(IUnknown* source, PIN_DIRECTION direction, const GUID* category,
                                              const GUID* type, BOOL unconnected, int index, IPin** pin) = 0;

protected:
    ~ICaptureGraphBuilder2() = default;
};

COM_DECLARE_IID(ICreateDevEnum, "{29840822-5B84-11D0-BD3B-00A0C911CE86}")
COM_DECLARE_IID(ICaptureGraphBuilder2, "{93E5A4E0-2D50-11D2-ABFA-00A0C9C6E38D}")
inline constexpr IID IID_ICreateDevEnum = Com::IidOf<ICreateDevEnum>();
inline constexpr IID IID_ICaptureGraphBuilder2 = Com::IidOf<ICaptureGraphBuilder2>();

namespace DShow {

// Registers the system device enumerator, the capture graph builder, the
// sample grabber and the ACM wrapper. Idempotent; also run when the library loads.
void RegisterCaptureFilters();

namespace Testing {
// Keeps the filters of a device ("id") in transition: their state changes
// are taken but GetState answers VFW_S_STATE_INTERMEDIATE until released.
void StallStateChanges(const std::string& deviceId, bool stall);
// What the capture filters journalled (dropped frames, white-balance sets asked), oldest first.
std::vector<std::string> CaptureJournal();
} // namespace Testing

} // namespace DShow
