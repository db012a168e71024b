#pragma once
// The built-in resizer: any uncompressed picture in, the group's RGB32
// picture out. A 4:2:0 picture that changes size is scaled in its own planes,
// then converted (more than twice as quick as one converting scale); any
// other is converted and scaled in one libswscale pass. The stretch mode
// says how the input fills the output: stretched, cropped (centred,
// unscaled), fitted with black bars, or filled and cropped.

#include "platform/av/holders.h"
#include "platform/dshow/transform.h"
#include "platform/mmtypes/guid_define.h"

#include <memory>

MM_GUID(CLSID_Resize, "5B3E1C2A-7D44-4F1B-9A63-2C8E0D71B4F5");

namespace Des {

// Where a resize reads and writes: the source rectangle is scaled into the
// target rectangle; the output outside it is black.
struct ResizeRects {
    int sourceX = 0, sourceY = 0, sourceWidth = 0, sourceHeight = 0;
    int targetX = 0, targetY = 0, targetWidth = 0, targetHeight = 0;
};

// The rectangles of a stretch mode (RESIZEF_*). Source offsets are rounded
// down to multiples of alignX / alignY (chroma subsampling).
ResizeRects PlanResize(int inWidth, int inHeight, int outWidth, int outHeight, int mode, int alignX = 1,
                       int alignY = 1);

class Resizer : public CTransformFilter, public IResize {
public:
    Resizer(LPUNKNOWN outer, HRESULT* hr);
    ~Resizer() override;
    static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* hr);

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override;

    // IResize. put_Size: E_INVALIDARG for a negative side or an unknown
    // mode; 0 takes the side of the type given to put_MediaType.
    // put_MediaType: video RGB32 or ARGB32 in a VIDEOINFOHEADER, else E_INVALIDARG.
    STDMETHODIMP get_Size(int* height, int* width, LONG* flag) override;
    STDMETHODIMP get_InputSize(int* height, int* width) override;
    STDMETHODIMP put_Size(int height, int width, LONG flag) override;
    STDMETHODIMP get_MediaType(AM_MEDIA_TYPE* type) override;
    STDMETHODIMP put_MediaType(const AM_MEDIA_TYPE* type) override;

    HRESULT CheckInputType(const CMediaType* type) override;
    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
    HRESULT StartStreaming() override;
    HRESULT StopStreaming() override;
    // S_FALSE (the frame dropped, logged once) for a sample shorter than its picture.
    HRESULT Transform(IMediaSample* in, IMediaSample* out) override;

protected:
    // An input whose buffers go back once the resizer stops.
    CTransformInputPin* CreateInputPin(HRESULT* hr) override;

private:
    // The output type of the settings; false while they make none.
    bool OutputType(CMediaType& type) const;
    HRESULT Prepare();
    bool MakeScalers();

    CCritSec m_settingsLock;
    CMediaType m_groupType;
    bool m_hasGroupType = false;
    int m_width = 0, m_height = 0;
    LONG m_mode = RESIZEF_STRETCH;

    // Streaming state, set by Prepare.
    // Bicubic without exact rounding: five times quicker, within 2 of exact.
    Av::SwsPtr m_scaler;
    // For a 4:2:0 input that changes size: m_scaler then converts the
    // planar picture that m_toPlanar scaled.
    bool m_scalePlanar = false;
    Av::SwsPtr m_toPlanar;
    ResizeRects m_rects;
    AVPixelFormat m_inFormat = AV_PIX_FMT_NONE;
    int m_inWidth = 0, m_inHeight = 0, m_outWidth = 0, m_outHeight = 0;
    bool m_inTopDown = false, m_outTopDown = false, m_swapChroma = false;
    bool m_reportedShort = false;
};

} // namespace Des
