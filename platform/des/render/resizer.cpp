/*
 * Scales and converts pictures of several YUV and RGB layouts to 32-bit RGB inside a DirectShow
 * transform filter. The size, mode and group type set through IResize are guarded by
 * m_settingsLock and determine the one output type that is offered and accepted. When streaming
 * starts, Prepare() turns the connected types into formats, row directions and the rectangles of
 * PlanResize(); the first Transform() makes the libswscale contexts from them, and stopping frees
 * them. The input pin supplies a gated allocator whose waiting decoder is let through by a flush.
 */
#include "platform/des/render/resizer.h"

#include "platform/des/render/gated_allocator.h"
#include "platform/des/render/type_position.h"

#include "platform/com/activation.h"
#include "platform/com/comptr.h"
#include "platform/dshow/factory.h"
#include "platform/dshow/playback/playback_internal.h"

#include <log4cxx/logger.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace Des {
namespace {

log4cxx::LoggerPtr ResizerLog() { return log4cxx::Logger::getLogger("Des.Resizer"); }

const GUID* const kInputs[] = {&MEDIASUBTYPE_YUY2,   &MEDIASUBTYPE_UYVY,   &MEDIASUBTYPE_NV12,  &MEDIASUBTYPE_I420,
                               &MEDIASUBTYPE_YV12,   &MEDIASUBTYPE_RGB24,  &MEDIASUBTYPE_RGB555, &MEDIASUBTYPE_RGB565,
                               &MEDIASUBTYPE_RGB32,  &MEDIASUBTYPE_ARGB32};

bool IsRgb32(REFGUID subtype)
{
    return IsEqualGUID(subtype, MEDIASUBTYPE_RGB32) || IsEqualGUID(subtype, MEDIASUBTYPE_ARGB32);
}

// The result points into the type's format block, so it must not outlive the type; it is null when
// the type has neither kind of video header.
const BITMAPINFOHEADER* HeaderOf(const CMediaType& type)
{
    if (const VIDEOINFOHEADER* info = type.VideoInfo())
        return &info->bmiHeader;
    if (const VIDEOINFOHEADER2* info2 = type.VideoInfo2())
        return &info2->bmiHeader;
    return nullptr;
}

// RGB rows stored top-down: a negative height.
bool TopDown(const CMediaType& type, AVPixelFormat format)
{
    const BITMAPINFOHEADER* header = HeaderOf(type);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    // A negative height counts for RGB only; for a YUV format the answer is false whatever the
    // sign.
    return header && desc && (desc->flags & AV_PIX_FMT_FLAG_RGB) && header->biHeight < 0;
}

// Rounds halves up for positive arguments and never gives less than 1: 7/2 becomes (14 + 2) / 4 =
// 4, and 1/10 becomes 1 instead of an empty side. The denominator must not be zero.
int Rounded(std::int64_t numerator, std::int64_t denominator)
{
    return static_cast<int>(std::max<std::int64_t>(1, (2 * numerator + denominator) / (2 * denominator)));
}

int AlignDown(int value, int alignment) { return value - value % alignment; }

// Plane pointers moved to pixel (x, y); x and y are multiples of the
// format's chroma subsampling.
void OffsetPlanes(AVPixelFormat format, int x, int y, std::uint8_t* planes[4], const int strides[4])
{
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    const bool rgb = desc->flags & AV_PIX_FMT_FLAG_RGB;
    // Components can share a plane, as U and V do in NV12 or all of them in packed formats;
    // without this mark such a plane would be moved once per component.
    bool moved[4] = {};
    for (int c = 0; c < desc->nb_components; ++c) {
        const AVComponentDescriptor& component = desc->comp[c];
        if (moved[component.plane] || !planes[component.plane])
            continue;
        moved[component.plane] = true;
        // In an RGB descriptor components 1 and 2 are colours at full resolution, not chroma.
        const bool chroma = !rgb && (c == 1 || c == 2);
        const int px = chroma ? x >> desc->log2_chroma_w : x;
        const int py = chroma ? y >> desc->log2_chroma_h : y;
        // The step is the byte distance between neighbouring samples of a component. For (10, 4)
        // in NV12 the luma plane moves 4 rows and 10 bytes, the chroma plane 2 rows and 5 * 2 = 10
        // bytes. The signed arithmetic also holds for negative strides.
        planes[component.plane] += static_cast<std::ptrdiff_t>(py) * strides[component.plane] +
                                   static_cast<std::ptrdiff_t>(px) * component.step;
    }
}

// Black (RGB32 with an opaque padding byte) outside the target rectangle.
void FillBars(std::uint8_t* top, int stride, int width, int height, const ResizeRects& rects)
{
    constexpr std::uint32_t kBlack = 0xFF000000u;
    auto fillRow = [&](int y, int from, int to) {
        auto* row = reinterpret_cast<std::uint32_t*>(top + static_cast<std::ptrdiff_t>(y) * stride);
        std::fill(row + from, row + to, kBlack);
    };
    // A 240 x 180 target centred in 320 x 180 gets pixels 0 to 39 and 280 to 319 of each row
    // blackened; rows wholly above or below a target are filled across. The target itself is left
    // for the scaler to write.
    for (int y = 0; y < height; ++y) {
        if (y < rects.targetY || y >= rects.targetY + rects.targetHeight) {
            fillRow(y, 0, width);
        } else {
            fillRow(y, 0, rects.targetX);
            fillRow(y, rects.targetX + rects.targetWidth, width);
        }
    }
}

// A buffer lent for one frame from a few kept for every resizer: the chains
// waiting for their clip hold none, and the pages stay mapped.
class ScratchBuffer {
public:
    explicit ScratchBuffer(size_t bytes)
    {
        {
            // The lock covers only the taking of a buffer; growing it happens outside, so one
            // resizer's allocation doesn't hold up the others.
            std::lock_guard lock(PoolLock());
            std::vector<std::vector<std::uint8_t>>& pool = Pool();
            if (!pool.empty()) {
                m_bytes = std::move(pool.back());
                pool.pop_back();
            }
        }
        // Buffers only grow, and a reused one still has its old contents: the user must write
        // before reading.
        if (m_bytes.size() < bytes)
            m_bytes.resize(bytes);
    }
    ~ScratchBuffer()
    {
        std::lock_guard lock(PoolLock());
        // The limit applies to idle buffers, not to those on loan. One that finds the pool full is
        // freed with this object, after the lock is released.
        if (Pool().size() < kKept)
            Pool().push_back(std::move(m_bytes));
    }
    ScratchBuffer(const ScratchBuffer&) = delete;
    ScratchBuffer& operator=(const ScratchBuffer&) = delete;

    std::uint8_t* Data() { return m_bytes.data(); }

private:
    static constexpr size_t kKept = 4;
    static std::mutex& PoolLock()
    {
        static std::mutex lock;
        return lock;
    }
    static std::vector<std::vector<std::uint8_t>>& Pool()
    {
        // Never deleted, so a buffer given back during static destruction still finds its pool.
        static auto* pool = new std::vector<std::vector<std::uint8_t>>;
        return *pool;
    }
    std::vector<std::uint8_t> m_bytes;
};

HRESULT ResizeClassObject(REFCLSID clsid, REFIID iid, void** object)
{
    static const CFactoryTemplate kTemplates[] = {{L"Resizer", &CLSID_Resize, Resizer::CreateInstance, nullptr, nullptr}};
    return DShow::GetClassObject(kTemplates, 1, clsid, iid, object);
}

// Runs when the binary is loaded, so the class is registered without any explicit call.
__attribute__((constructor)) void RegisterAtLoad() { Com::RegisterBuiltInClass(CLSID_Resize, ResizeClassObject); }

// The decoder's pictures land in a gated allocator: the switch shuts it
// while the clip is far ahead, and it frees its memory on decommit.
class ResizerInputPin : public CTransformInputPin {
public:
    ResizerInputPin(CTransformFilter* filter, HRESULT* hr)
        : CTransformInputPin(L"Resizer input pin", filter, hr, L"XForm In")
    {
    }

    STDMETHODIMP GetAllocator(IMemAllocator** allocator) override
    {
        if (!allocator)
            return E_POINTER;
        *allocator = nullptr;
        CAutoLock lock(m_pLock);
        // Made on the first request and kept, so that later callers get the same gate.
        if (!m_pAllocator) {
            auto* created = new (std::nothrow) GatedAllocator;
            if (!created)
                return E_OUTOFMEMORY;
            // This query takes the pin's own reference; the AddRef() below is the caller's.
            const HRESULT hr =
                created->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&m_pAllocator));
            if (FAILED(hr))
                return hr;
        }
        *allocator = m_pAllocator;
        m_pAllocator->AddRef();
        return S_OK;
    }

    // A flush lets a decoder waiting at a shut gate through, so that it can stop.
    STDMETHODIMP BeginFlush() override
    {
        // The gate is told before the base class passes the flush on, so a decoder thread blocked
        // in the allocator is already free to leave.
        SetFlushing(true);
        return CTransformInputPin::BeginFlush();
    }
    STDMETHODIMP EndFlush() override
    {
        SetFlushing(false);
        return CTransformInputPin::EndFlush();
    }

private:
    void SetFlushing(bool flushing)
    {
        CComPtr<IMemAllocator> allocator;
        {
            // The lock is held just long enough to take a reference; the gate is then called
            // without it, and the allocator can't vanish in between.
            CAutoLock lock(m_pLock);
            allocator = m_pAllocator;
        }
        // The cast gives null when there is no allocator yet or when the connection uses one of
        // another class; there is then no gate to tell.
        if (auto* gate = dynamic_cast<GatedAllocator*>(allocator.p))
            gate->SetFlushing(flushing);
    }
};

} // namespace

// Chooses which part of the input is read and which part of the output is written; all sizes must
// be positive, since they serve as divisors. The starting values, whole input to whole output, are
// the stretch mode, and the other modes shrink one or both rectangles.
ResizeRects PlanResize(int inWidth, int inHeight, int outWidth, int outHeight, int mode, int alignX, int alignY)
{
    ResizeRects r;
    r.sourceWidth = inWidth;
    r.sourceHeight = inHeight;
    r.targetWidth = outWidth;
    r.targetHeight = outHeight;
    // Cross-multiplying compares the two aspect ratios without division, and 64 bits keep the
    // products from overflowing.
    const std::int64_t wideOut = std::int64_t{outWidth} * inHeight; // compares outWidth/outHeight with inWidth/inHeight
    const std::int64_t wideIn = std::int64_t{inWidth} * outHeight;
    switch (mode) {
    // Cropping never scales: 720 x 480 into 640 x 360 copies a 640 x 360 area from (40, 60).
    case RESIZEF_CROP:
        r.sourceWidth = r.targetWidth = std::min(inWidth, outWidth);
        r.sourceHeight = r.targetHeight = std::min(inHeight, outHeight);
        break;
    case RESIZEF_PRESERVEASPECTRATIO:
        // The target shrinks on one side and bars fill the rest: 640 x 480 into 1280 x 720 gives a
        // 960 x 720 target at x = 160, while 1920 x 1080 into 640 x 480 gives 640 x 360 at y = 60.
        if (wideOut >= wideIn)
            r.targetWidth = std::min(outWidth, Rounded(std::int64_t{inWidth} * outHeight, inHeight));
        else
            r.targetHeight = std::min(outHeight, Rounded(std::int64_t{inHeight} * outWidth, inWidth));
        break;
    case RESIZEF_PRESERVEASPECTRATIO_NOLETTERBOX:
        // The source shrinks instead, so the output is filled and the excess is cut off: 640 x 480
        // into 1280 x 720 reads only 640 x 360, from row 60.
        if (wideOut >= wideIn)
            r.sourceHeight = std::min(inHeight, Rounded(std::int64_t{outHeight} * inWidth, outWidth));
        else
            r.sourceWidth = std::min(inWidth, Rounded(std::int64_t{outWidth} * inHeight, outHeight));
        break;
    default:
        break;
    }
    // OffsetPlanes() needs a source corner on a whole chroma sample, so an offset of 41 in a 4:2:0
    // picture becomes 40. The target needs no such step, because the output is packed RGB.
    r.sourceX = AlignDown((inWidth - r.sourceWidth) / 2, alignX);
    r.sourceY = AlignDown((inHeight - r.sourceHeight) / 2, alignY);
    r.targetX = (outWidth - r.targetWidth) / 2;
    r.targetY = (outHeight - r.targetHeight) / 2;
    return r;
}

Resizer::Resizer(LPUNKNOWN outer, HRESULT*) : CTransformFilter(L"Resizer", outer, CLSID_Resize) {}

Resizer::~Resizer() = default;

CTransformInputPin* Resizer::CreateInputPin(HRESULT* hr) { return new ResizerInputPin(this, hr); }

CUnknown* Resizer::CreateInstance(LPUNKNOWN outer, HRESULT* hr) { return new (std::nothrow) Resizer(outer, hr); }

STDMETHODIMP Resizer::NonDelegatingQueryInterface(REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    if (IsEqualIID(iid, IID_IResize))
        return GetInterface(static_cast<IResize*>(this), object);
    return CTransformFilter::NonDelegatingQueryInterface(iid, object);
}

STDMETHODIMP Resizer::get_Size(int* height, int* width, LONG* flag)
{
    if (!height || !width)
        return E_POINTER;
    CAutoLock lock(&m_settingsLock);
    *height = m_height;
    *width = m_width;
    // The mode is optional for the caller; the two sizes are not.
    if (flag)
        *flag = m_mode;
    return S_OK;
}

STDMETHODIMP Resizer::get_InputSize(int* height, int* width)
{
    if (!height || !width)
        return E_POINTER;
    CAutoLock lock(&m_csFilter);
    if (!m_pInput || !m_pInput->IsConnected())
        return VFW_E_NOT_CONNECTED;
    // The height is handed out with its sign, so a top-down input reports a negative one.
    const BITMAPINFOHEADER* header = HeaderOf(m_pInput->CurrentMediaType());
    if (!header)
        return E_FAIL;
    *height = header->biHeight;
    *width = header->biWidth;
    return S_OK;
}

STDMETHODIMP Resizer::put_Size(int height, int width, LONG flag)
{
    // Zero is allowed and means that this side is taken from the group type, see OutputType().
    if (height < 0 || width < 0 || flag < RESIZEF_STRETCH || flag > RESIZEF_PRESERVEASPECTRATIO_NOLETTERBOX)
        return E_INVALIDARG;
    CAutoLock lock(&m_settingsLock);
    // The output type was agreed from these settings, so they may not change while the output is
    // connected.
    if (m_pOutput && m_pOutput->IsConnected())
        return VFW_E_ALREADY_CONNECTED;
    m_height = height;
    m_width = width;
    m_mode = flag;
    return S_OK;
}

STDMETHODIMP Resizer::get_MediaType(AM_MEDIA_TYPE* type)
{
    if (!type)
        return E_POINTER;
    CAutoLock lock(&m_settingsLock);
    CMediaType output;
    if (!OutputType(output))
        return VFW_E_NOT_CONNECTED;
    // The caller gets a copy with its own format block, which it has to free.
    return CopyMediaType(type, &output);
}

STDMETHODIMP Resizer::put_MediaType(const AM_MEDIA_TYPE* type)
{
    if (!type)
        return E_POINTER;
    const CMediaType given(*type);
    const VIDEOINFOHEADER* info = given.VideoInfo();
    // Only a 32-bit RGB type with a VIDEOINFOHEADER is taken, as OutputType() casts the format
    // block to that. A negative height is valid and asks for top-down rows.
    if (!IsEqualGUID(given.majortype, MEDIATYPE_Video) || !IsRgb32(given.subtype) || !info ||
        info->bmiHeader.biWidth <= 0 || info->bmiHeader.biHeight == 0 || info->bmiHeader.biWidth > DShow::Detail::kMaxSide ||
        info->bmiHeader.biHeight < -DShow::Detail::kMaxSide || info->bmiHeader.biHeight > DShow::Detail::kMaxSide)
        return E_INVALIDARG;
    CAutoLock lock(&m_settingsLock);
    if (m_pOutput && m_pOutput->IsConnected())
        return VFW_E_ALREADY_CONNECTED;
    m_groupType = given;
    m_hasGroupType = true;
    return S_OK;
}

// Builds the one output type from the group type and the sizes of put_Size(), which take
// precedence where they are not zero. The callers hold m_settingsLock. Without a group type both
// sides must have been set, otherwise there is no type to give.
bool Resizer::OutputType(CMediaType& type) const
{
    if (!m_hasGroupType && (m_width == 0 || m_height == 0))
        return false;
    if (m_hasGroupType) {
        type = m_groupType;
    } else if (FAILED(DShow::Detail::MakePictureType(MEDIASUBTYPE_RGB32, m_width, m_height, 0, type))) {
        return false;
    }
    auto* info = reinterpret_cast<VIDEOINFOHEADER*>(type.Format());
    BITMAPINFOHEADER& header = info->bmiHeader;
    const bool topDown = header.biHeight < 0;
    if (m_width > 0)
        header.biWidth = m_width;
    // The size given replaces only the magnitude: a group type of 640 x -480 after put_Size(240,
    // 320, ...) becomes 320 x -240, with an image size of 320 * 240 * 4 = 307200 bytes.
    if (m_height > 0)
        header.biHeight = topDown ? -m_height : m_height;
    header.biBitCount = 32;
    header.biPlanes = 1;
    header.biSizeImage = static_cast<DWORD>(header.biWidth) * static_cast<DWORD>(topDown ? -header.biHeight : header.biHeight) * 4;
    type.SetSampleSize(header.biSizeImage);
    type.SetTemporalCompression(FALSE);
    return true;
}

HRESULT Resizer::CheckInputType(const CMediaType* type)
{
    int width = 0, height = 0;
    AVPixelFormat format = AV_PIX_FMT_NONE;
    const bool listed = std::any_of(std::begin(kInputs), std::end(kInputs),
                                    [&](const GUID* subtype) { return IsEqualGUID(*subtype, *type->Subtype()); });
    // Being in the list is not enough: the format must also yield a usable picture size and pixel
    // format.
    if (!listed || !DShow::Detail::PictureOfType(*type, width, height, format))
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT Resizer::CheckTransform(const CMediaType* in, const CMediaType* out)
{
    if (FAILED(CheckInputType(in)))
        return VFW_E_TYPE_NOT_ACCEPTED;
    CMediaType wanted;
    {
        CAutoLock lock(&m_settingsLock);
        if (!OutputType(wanted))
            return VFW_E_TYPE_NOT_ACCEPTED;
    }
    const VIDEOINFOHEADER* want = wanted.VideoInfo();
    const VIDEOINFOHEADER* got = out->VideoInfo();
    // Heights are compared with their sign, so a type with the opposite row order is refused.
    // RGB32 and ARGB32 are both accepted, whichever of them the group type names.
    if (!IsEqualGUID(*out->Type(), MEDIATYPE_Video) || !IsRgb32(*out->Subtype()) || !got ||
        got->bmiHeader.biWidth != want->bmiHeader.biWidth || got->bmiHeader.biHeight != want->bmiHeader.biHeight)
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT Resizer::GetMediaType(int position, CMediaType* type)
{
    // Compared with S_OK and not tested with FAILED(), because the answer for the end of the list
    // is a success code.
    if (const HRESULT hr = CheckOneTypePosition(position, type); hr != S_OK)
        return hr;
    if (!m_pInput || !m_pInput->IsConnected())
        return E_UNEXPECTED;
    CAutoLock lock(&m_settingsLock);
    return OutputType(*type) ? S_OK : E_UNEXPECTED;
}

HRESULT Resizer::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request)
{
    // Two, so that downstream may hold a current frame and the next one.
    return DShow::Detail::SetBufferProperties(allocator, request, 2,
                                              static_cast<long>(m_pOutput->CurrentMediaType().GetSampleSize()));
}

// Works out once per run all that Transform() needs for each frame, from the types both pins are
// connected with. It must succeed before the first frame arrives.
HRESULT Resizer::Prepare()
{
    const CMediaType& in = m_pInput->CurrentMediaType();
    const CMediaType& out = m_pOutput->CurrentMediaType();
    AVPixelFormat outFormat = AV_PIX_FMT_NONE;
    if (!DShow::Detail::PictureOfType(in, m_inWidth, m_inHeight, m_inFormat) ||
        !DShow::Detail::PictureOfType(out, m_outWidth, m_outHeight, outFormat))
        return E_UNEXPECTED;
    // YV12 stores V before U, the reverse of the planar format the scaler is told; Transform()
    // exchanges the two pointers.
    m_swapChroma = IsEqualGUID(*in.Subtype(), MEDIASUBTYPE_YV12);
    m_inTopDown = TopDown(in, m_inFormat);
    m_outTopDown = TopDown(out, outFormat);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(m_inFormat);
    LONG mode;
    {
        CAutoLock lock(&m_settingsLock);
        mode = m_mode;
    }
    // The alignments are 2 and 2 for 4:2:0, 2 and 1 for YUY2 or UYVY, and 1 and 1 for RGB.
    m_rects = PlanResize(m_inWidth, m_inHeight, m_outWidth, m_outHeight, mode, 1 << desc->log2_chroma_w,
                         1 << desc->log2_chroma_h);
    const bool scaled = m_rects.sourceWidth != m_rects.targetWidth || m_rects.sourceHeight != m_rects.targetHeight;
    // libswscale's quick planar-to-RGB conversion writes rows in blocks of 16
    // pixels, past the end of a narrower one: only whole blocks take it.
    m_scalePlanar = scaled && !(desc->flags & AV_PIX_FMT_FLAG_RGB) && desc->log2_chroma_w == 1 &&
                    desc->log2_chroma_h == 1 && m_rects.targetWidth % 16 == 0;
    // Contexts are bound to the sizes and formats they were made with, so those of an earlier run
    // can't be kept.
    m_scaler.reset();
    m_toPlanar.reset();
    m_reportedShort = false;
    // Checked here so that an unsupported format fails at the start, though the context itself is
    // made later.
    if (!sws_isSupportedInput(m_inFormat)) {
        LOG4CXX_WARN(ResizerLog(), "Prepare(): no scaler from " << av_get_pix_fmt_name(m_inFormat) << " "
                                                          << m_rects.sourceWidth << " x " << m_rects.sourceHeight);
        return E_FAIL;
    }
    return S_OK;
}

// Made on the first frame, so that chains waiting for their clip hold none.
bool Resizer::MakeScalers()
{
    const ResizeRects& r = m_rects;
    if (m_scalePlanar) {
        // The first context scales within YUV 4:2:0; the second has equal sizes on both sides and
        // only converts to RGB.
        m_toPlanar.reset(sws_getContext(r.sourceWidth, r.sourceHeight, m_inFormat, r.targetWidth, r.targetHeight,
                                        AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr));
        m_scaler.reset(sws_getContext(r.targetWidth, r.targetHeight, AV_PIX_FMT_YUV420P, r.targetWidth,
                                      r.targetHeight, AV_PIX_FMT_BGR0, SWS_BICUBIC, nullptr, nullptr, nullptr));
        return m_toPlanar && m_scaler;
    }
    m_scaler.reset(sws_getContext(r.sourceWidth, r.sourceHeight, m_inFormat, r.targetWidth, r.targetHeight,
                                  AV_PIX_FMT_BGR0, SWS_BICUBIC, nullptr, nullptr, nullptr));
    return m_scaler != nullptr;
}

HRESULT Resizer::StartStreaming() { return Prepare(); }

HRESULT Resizer::StopStreaming()
{
    m_scaler.reset();
    m_toPlanar.reset();
    return S_OK;
}

HRESULT Resizer::Transform(IMediaSample* in, IMediaSample* out)
{
    if (!m_scaler && !MakeScalers()) {
        LOG4CXX_WARN(ResizerLog(), "Transform(): no scaler from " << av_get_pix_fmt_name(m_inFormat) << " "
                                                          << m_rects.sourceWidth << " x " << m_rects.sourceHeight);
        return E_FAIL;
    }
    DShow::Detail::SamplePlanes input, output;
    // S_FALSE makes the base class drop this sample and carry on with the stream, where an error
    // code would end it. The warning is logged once per run.
    if (!DShow::Detail::TransformPlanes(in, m_inFormat, m_inWidth, m_inHeight, input, out, AV_PIX_FMT_BGR0, m_outWidth,
                                        m_outHeight, output)) {
        if (!m_reportedShort)
            LOG4CXX_WARN(ResizerLog(), "Transform(): a sample is smaller than its picture; dropped");
        m_reportedShort = true;
        return S_FALSE;
    }
    // PicturePlanes reads RGB bottom-up; a negative height stores it top-down.
    if (m_inTopDown)
        input.FlipRows(m_inHeight);
    if (m_outTopDown)
        output.FlipRows(m_outHeight);
    if (m_swapChroma)
        std::swap(input.planes[1], input.planes[2]);
    // The bars need the pointer to the picture's first row, so they are drawn before
    // OffsetPlanes() moves it to the target's corner.
    if (m_rects.targetWidth != m_outWidth || m_rects.targetHeight != m_outHeight)
        FillBars(output.planes[0], output.strides[0], m_outWidth, m_outHeight, m_rects);
    OffsetPlanes(m_inFormat, m_rects.sourceX, m_rects.sourceY, input.planes, input.strides);
    OffsetPlanes(AV_PIX_FMT_BGR0, m_rects.targetX, m_rects.targetY, output.planes, output.strides);
    const std::uint8_t* const constPlanes[4] = {input.planes[0], input.planes[1], input.planes[2], input.planes[3]};
    bool scaled;
    if (m_scalePlanar) {
        constexpr int kAlign = 64;
        const int bytes =
            av_image_get_buffer_size(AV_PIX_FMT_YUV420P, m_rects.targetWidth, m_rects.targetHeight, kAlign);
        // The spare kAlign bytes leave room for moving the start up to a 64-byte boundary. A
        // negative size is an error code and is raised to 0, as it would turn into a huge size_t.
        ScratchBuffer scratch(static_cast<size_t>(std::max(bytes, 0)) + kAlign);
        std::uint8_t* planes[4] = {};
        int strides[4] = {};
        // The negated address, masked, is the distance to the next boundary: an address ending in
        // 16 gets 48 added, an aligned one 0.
        std::uint8_t* aligned = scratch.Data() + (-reinterpret_cast<std::uintptr_t>(scratch.Data()) & (kAlign - 1));
        av_image_fill_arrays(planes, strides, aligned, AV_PIX_FMT_YUV420P, m_rects.targetWidth, m_rects.targetHeight,
                             kAlign);
        const std::uint8_t* const planar[4] = {planes[0], planes[1], planes[2], nullptr};
        // The conditions run in order, so the conversion starts only when the scaling pass has
        // delivered every target row; sws_scale() returns the number of rows written.
        scaled = bytes > 0 &&
                 sws_scale(m_toPlanar.get(), constPlanes, input.strides, 0, m_rects.sourceHeight, planes, strides) ==
                     m_rects.targetHeight &&
                 sws_scale(m_scaler.get(), planar, strides, 0, m_rects.targetHeight, output.planes,
                           output.strides) == m_rects.targetHeight;
    } else {
        // Only the rows and columns of the source rectangle are read: the pointers already stand
        // at its corner, and the context holds its width.
        scaled = sws_scale(m_scaler.get(), constPlanes, input.strides, 0, m_rects.sourceHeight, output.planes,
                           output.strides) == m_rects.targetHeight;
    }
    if (!scaled) {
        LOG4CXX_WARN(ResizerLog(), "Transform(): the frame was not scaled");
        return E_FAIL;
    }
    // The whole picture counts as data, bars included, not just the target rectangle.
    out->SetActualDataLength(static_cast<long>(m_pOutput->CurrentMediaType().GetSampleSize()));
    return S_OK;
}

} // namespace Des
