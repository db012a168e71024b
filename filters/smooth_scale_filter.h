#pragma once
// CSmoothScaleFilter: the editing services' resizer. Scales RGB32 and RGB24
// frames into RGB32 frames of the size set through IResize with GDI+
// high-quality bicubic, stretched (flag 0) or with the aspect ratio kept and
// the rest filled with the process-wide letterbox colour.

#include "platform/dshow/transform.h"

#include <atomic>
#include <vector>

namespace Velmora {

class CSmoothScaleFilter : public CTransformFilter, public IResize {
public:
    // E_FAIL through hr when GDI+ does not start.
    CSmoothScaleFilter(LPUNKNOWN outer, HRESULT* hr);
    ~CSmoothScaleFilter() override;
    static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* hr);

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override;
    STDMETHODIMP QueryFilterInfo(FILTER_INFO* info) override;

    // IResize
    STDMETHODIMP get_Size(int* height, int* width, LONG* flag) override;
    STDMETHODIMP get_InputSize(int* height, int* width) override;
    STDMETHODIMP put_Size(int height, int width, LONG flag) override;
    STDMETHODIMP get_MediaType(AM_MEDIA_TYPE* type) override;
    STDMETHODIMP put_MediaType(const AM_MEDIA_TYPE* type) override;

    // Video, VIDEOINFOHEADER, RGB32 or RGB24 of a sound size and image size;
    // an accepted type's format block is kept.
    HRESULT CheckInputType(const CMediaType* type) override;
    HRESULT CheckTransform(const CMediaType*, const CMediaType*) override { return S_OK; }
    // RGB32 of the set size, on the format given by put_MediaType.
    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
    // S_FALSE (the frame dropped) for a sample shorter than its image.
    HRESULT Transform(IMediaSample* in, IMediaSample* out) override;

private:
    // Guards the settings and types below. Taken alone, never around a call
    // into the base filter: Transform runs under the receive lock, and Stop
    // takes the receive lock while holding the filter lock.
    CCritSec m_csState;
    std::vector<BYTE> m_inputFormat;   // empty until an input type is accepted
    int m_width = 320;
    int m_height = 240;
    CMediaType m_outputType;
    bool m_hasOutputType = false;
    LONG m_flag = 0;
    ULONG_PTR m_gdiplusToken = 0;
    bool m_gdiplusStarted = false;
    std::atomic<bool> m_reportedShort{false};
};

} // namespace Velmora
