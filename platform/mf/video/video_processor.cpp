// The video processor transform: converts between the uncompressed formats
// capture uses, scales to the output type's size keeping the picture's aspect
// (centred on black), and turns and mirrors it as GDI+'s RotateFlip does.

#include "platform/av/formats.h"
#include "platform/com/activation.h"
#include "platform/com/comptr.h"
#include "platform/com/not_implemented.h"
#include "platform/com/object.h"
#include "platform/mf/attribute_store.h"
#include "platform/mf/video/dxgi_manager.h"
#include "platform/mf/video/mftransform.h"
#include "platform/mf/video/picture_steps.h"
#include "platform/mf/video_formats.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace MediaFoundation {
namespace {

// Bounds both sides of a frame, which keeps the products of sizes and strides below within 32
// bits.
constexpr UINT32 kMaxSide = 8192;
// Readable bytes past a frame that libswscale needs.
constexpr UINT32 kReadPadding = 64;

// The order is what callers see: an available type's index is its position here.
const GUID* const kAllFormats[] = {&MFVideoFormat_NV12, &MFVideoFormat_YUY2, &MFVideoFormat_UYVY,
                                   &MFVideoFormat_I420, &MFVideoFormat_IYUV, &MFVideoFormat_YV12,
                                   &MFVideoFormat_RGB24, &MFVideoFormat_RGB32, &MFVideoFormat_ARGB32};
// Offered as input types while a device manager is set. This narrows the enumeration only;
// ReadLayout checks against kAllFormats either way.
const GUID* const kManagedInputs[] = {&MFVideoFormat_NV12, &MFVideoFormat_YUY2, &MFVideoFormat_RGB32,
                                      &MFVideoFormat_ARGB32};

bool Supported(REFGUID subtype)
{
    for (const GUID* format : kAllFormats)
        if (IsEqualGUID(*format, subtype))
            return true;
    return false;
}

// A frame layout: the format, its size and first plane's stride.
struct Layout {
    GUID subtype{};
    const VideoFormatInfo* info = nullptr;
    AVPixelFormat pixel = AV_PIX_FMT_NONE;
    bool swapChroma = false;   // YV12: V before U
    UINT32 width = 0, height = 0;
    LONG stride = 0;           // negative: RGB rows bottom-up
    UINT32 rotation = 0;
    UINT32 bytes = 0;          // of one frame at |stride|
};

// Turns a media type into the numbers that the drawing code relies on, or refuses it. Fields are
// filled in as the checks proceed, so after a failure the layout is half written and must be
// thrown away; SetType passes a local one for that reason.
HRESULT ReadLayout(IMFMediaType* type, Layout& layout)
{
    GUID major{};
    if (FAILED(type->GetGUID(MF_MT_MAJOR_TYPE, &major)) || !IsEqualGUID(major, MFMediaType_Video) ||
        FAILED(type->GetGUID(MF_MT_SUBTYPE, &layout.subtype)) || !Supported(layout.subtype))
        return MF_E_INVALIDMEDIATYPE;
    if (FAILED(MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &layout.width, &layout.height)))
        return MF_E_INVALIDMEDIATYPE;
    layout.info = FindVideoFormat(layout.subtype);
    if (!layout.info || layout.width == 0 || layout.height == 0 || layout.width > kMaxSide ||
        layout.height > kMaxSide)
        return MF_E_INVALIDMEDIATYPE;
    const bool subsampled = !layout.info->rgb;
    // Two neighbouring pixels share chroma, and with Planar420 two neighbouring rows do as well. A
    // Planar420 frame of 640 x 481 is therefore refused, while another YUV layout may have the odd
    // height.
    if (subsampled && (layout.width % 2 != 0 ||
                       (layout.info->layout == VideoFormatInfo::Planar420 && layout.height % 2 != 0)))
        return MF_E_INVALIDMEDIATYPE;
    const LONG minimum = *FormatStride(*layout.info, layout.width);
    UINT32 stride = 0;
    // The attribute is stored unsigned but holds a signed number: 0xFFFFF600 becomes -2560, a
    // bottom-up picture with rows of 2560 bytes. Without the attribute, rows are as long as the
    // format needs.
    layout.stride = SUCCEEDED(type->GetUINT32(MF_MT_DEFAULT_STRIDE, &stride)) ? static_cast<LONG>(stride) : minimum;
    if (!layout.info->rgb && layout.stride < 0)
        layout.stride = -layout.stride;   // YUV rows always run top-down
    const LONG magnitude = layout.stride < 0 ? -layout.stride : layout.stride;
    // Rows may be padded but not shorter than their pixels. The upper limit is 4 * 8192 * 2 =
    // 65536 bytes, so the largest frame, with 8192 * 3 / 2 = 12288 rows, takes 805306368 bytes and
    // fits the UINT32 below.
    if (magnitude < minimum || magnitude > 4 * static_cast<LONG>(kMaxSide) * 2)
        return MF_E_INVALIDMEDIATYPE;
    // Planar420 chroma takes half as many bytes as luma, counted here as extra rows: 480 rows at a
    // stride of 640 become 720, or 460800 bytes.
    const UINT64 rows = layout.info->layout == VideoFormatInfo::Planar420 ? layout.height * 3ull / 2 : layout.height;
    layout.bytes = static_cast<UINT32>(static_cast<UINT64>(magnitude) * rows);
    layout.rotation = MFGetAttributeUINT32(type, MF_MT_VIDEO_ROTATION, 0) % 360;
    // libswscale has no separate format for V before U. The frame is described as YUV420P, and
    // Planes swaps the two pointers.
    layout.swapChroma = IsEqualGUID(layout.subtype, MFVideoFormat_YV12);
    layout.pixel = layout.swapChroma ? AV_PIX_FMT_YUV420P : Av::PixelFormatOfSubtype(layout.subtype);
    // Both 32-bit formats become BGRA, the one value Draw looks for when it decides whether it can
    // use a frame's memory directly.
    if (IsEqualGUID(layout.subtype, MFVideoFormat_ARGB32) || IsEqualGUID(layout.subtype, MFVideoFormat_RGB32))
        layout.pixel = AV_PIX_FMT_BGRA;
    return layout.pixel == AV_PIX_FMT_NONE ? MF_E_INVALIDMEDIATYPE : S_OK;
}

// The planes of a frame of layout at base.
void Planes(const Layout& layout, std::uint8_t* base, std::uint8_t* data[4], int strides[4])
{
    const LONG s = layout.stride < 0 ? -layout.stride : layout.stride;
    const std::size_t luma = static_cast<std::size_t>(s) * layout.height;
    for (int i = 0; i < 4; ++i) {
        data[i] = nullptr;
        strides[i] = 0;
    }
    // The top row is the last one in memory, so the pointer starts there and the stride walks
    // backwards. For two rows of 16 bytes, data[0] is base + 16 and the stride -16. ReadLayout
    // leaves negative strides to RGB only, which has a single plane.
    if (layout.stride < 0) {
        data[0] = base + luma - s;
        strides[0] = -s;
        return;
    }
    data[0] = base;
    strides[0] = s;
    if (IsEqualGUID(layout.subtype, MFVideoFormat_NV12)) {
        // U and V alternate in one plane, so its rows are as long as the luma rows.
        data[1] = base + luma;
        strides[1] = s;
    } else if (layout.info->layout == VideoFormatInfo::Planar420) {
        // Each chroma plane has half the stride and half the rows. With a stride of 640 and 480
        // rows, the second plane starts at 307200 and the third at 307200 + 76800 = 384000.
        const std::size_t chroma = static_cast<std::size_t>(s / 2) * (layout.height / 2);
        data[1] = base + luma;
        data[2] = base + luma + chroma;
        strides[1] = strides[2] = s / 2;
        if (layout.swapChroma)
            std::swap(data[1], data[2]);
    }
}

// A transform with one input, one output and room for one waiting sample. ProcessInput only stores
// the sample; the work happens in ProcessOutput, which calls Convert to lock the buffers and Draw
// to produce the picture. Changing a type drops the waiting sample and the converters, which are
// built again when next needed.
class VideoProcessor : public Com::UnknownImpl, public IMFTransform, public IMFVideoProcessorControl {
public:
    explicit VideoProcessor(IUnknown* outer) : UnknownImpl(outer) {}

    HRESULT FinalConstruct() override { return MFCreateAttributes(&m_attributes, 2); }

    // ---- IMFTransform ----
    HRESULT STDMETHODCALLTYPE GetStreamLimits(DWORD* inMin, DWORD* inMax, DWORD* outMin, DWORD* outMax) override
    {
        if (!inMin || !inMax || !outMin || !outMax)
            return E_POINTER;
        *inMin = *inMax = *outMin = *outMax = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetStreamCount(DWORD* inputs, DWORD* outputs) override
    {
        if (!inputs || !outputs)
            return E_POINTER;
        *inputs = *outputs = 1;
        return S_OK;
    }
    // Allowed for a transform with a fixed number of streams, and tells the caller that stream
    // identifiers are simply the indexes, here 0.
    HRESULT STDMETHODCALLTYPE GetStreamIDs(DWORD, DWORD*, DWORD, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetInputStreamInfo(DWORD stream, MFT_INPUT_STREAM_INFO* info) override
    {
        if (!info)
            return E_POINTER;
        if (stream != 0)
            return MF_E_INVALIDSTREAMNUMBER;
        std::lock_guard lock(m_lock);
        *info = {};
        info->dwFlags = MFT_INPUT_STREAM_WHOLE_SAMPLES | MFT_INPUT_STREAM_SINGLE_SAMPLE_PER_BUFFER;
        // The size is known only once a type is set, and is 0 until then.
        info->cbSize = m_input ? m_in.bytes : 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetOutputStreamInfo(DWORD stream, MFT_OUTPUT_STREAM_INFO* info) override
    {
        if (!info)
            return E_POINTER;
        if (stream != 0)
            return MF_E_INVALIDSTREAMNUMBER;
        std::lock_guard lock(m_lock);
        *info = {};
        // The last flag has to agree with ProcessOutput, which allocates the sample itself when a
        // manager is set and refuses one from the caller.
        info->dwFlags = MFT_OUTPUT_STREAM_WHOLE_SAMPLES | MFT_OUTPUT_STREAM_SINGLE_SAMPLE_PER_BUFFER |
                        MFT_OUTPUT_STREAM_FIXED_SAMPLE_SIZE | (m_manager ? MFT_OUTPUT_STREAM_PROVIDES_SAMPLES : 0);
        info->cbSize = m_output ? m_out.bytes : 0;
        return S_OK;
    }
    // The temporary pointer takes a reference and Detach passes it to the caller. No lock is
    // needed, as m_attributes is set once in FinalConstruct.
    HRESULT STDMETHODCALLTYPE GetAttributes(IMFAttributes** attributes) override
    {
        if (!attributes)
            return E_POINTER;
        *attributes = CComPtr<IMFAttributes>(m_attributes).Detach();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetInputStreamAttributes(DWORD, IMFAttributes**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetOutputStreamAttributes(DWORD, IMFAttributes**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DeleteInputStream(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE AddInputStreams(DWORD, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetInputAvailableType(DWORD stream, DWORD index, IMFMediaType** type) override
    {
        // The manager decides which list applies and can be changed by a message, hence the lock.
        // The output list is the same in both cases and needs none.
        std::lock_guard lock(m_lock);
        return m_manager ? Available(stream, index, kManagedInputs, std::size(kManagedInputs), type)
                         : Available(stream, index, kAllFormats, std::size(kAllFormats), type);
    }
    HRESULT STDMETHODCALLTYPE GetOutputAvailableType(DWORD stream, DWORD index, IMFMediaType** type) override
    {
        return Available(stream, index, kAllFormats, std::size(kAllFormats), type);
    }
    HRESULT STDMETHODCALLTYPE SetInputType(DWORD stream, IMFMediaType* type, DWORD flags) override
    {
        return SetType(stream, type, flags, m_input, m_in);
    }
    HRESULT STDMETHODCALLTYPE SetOutputType(DWORD stream, IMFMediaType* type, DWORD flags) override
    {
        return SetType(stream, type, flags, m_output, m_out);
    }
    HRESULT STDMETHODCALLTYPE GetInputCurrentType(DWORD stream, IMFMediaType** type) override
    {
        return Current(stream, m_input, type);
    }
    HRESULT STDMETHODCALLTYPE GetOutputCurrentType(DWORD stream, IMFMediaType** type) override
    {
        return Current(stream, m_output, type);
    }
    HRESULT STDMETHODCALLTYPE GetInputStatus(DWORD stream, DWORD* flags) override
    {
        if (!flags)
            return E_POINTER;
        if (stream != 0)
            return MF_E_INVALIDSTREAMNUMBER;
        // Input is accepted exactly when no sample waits, the reverse of what GetOutputStatus
        // reports.
        std::lock_guard lock(m_lock);
        *flags = m_pending ? 0 : MFT_INPUT_STATUS_ACCEPT_DATA;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetOutputStatus(DWORD* flags) override
    {
        if (!flags)
            return E_POINTER;
        std::lock_guard lock(m_lock);
        *flags = m_pending ? MFT_OUTPUT_STATUS_SAMPLE_READY : 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetOutputBounds(LONGLONG, LONGLONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ProcessEvent(DWORD, IMFMediaEvent*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ProcessMessage(MFT_MESSAGE_TYPE message, ULONG_PTR param) override
    {
        std::lock_guard lock(m_lock);
        switch (message) {
        case MFT_MESSAGE_SET_D3D_MANAGER: {
            CComPtr<IMFDXGIDeviceManager> manager;
            // A zero param skips the query and leaves manager null, which returns the transform to
            // samples supplied by the caller. An object of another kind fails here, before the
            // current manager is touched.
            if (param && FAILED(reinterpret_cast<IUnknown*>(param)->QueryInterface(IID_PPV_ARGS(&manager))))
                return E_NOINTERFACE;
            m_manager = manager;
            return S_OK;
        }
        case MFT_MESSAGE_COMMAND_FLUSH:
            m_pending.Release();
            return S_OK;
        // Other messages succeed without effect. A drain needs no work, since at most one sample
        // waits and ProcessOutput can still deliver it.
        default:
            return S_OK;
        }
    }
    HRESULT STDMETHODCALLTYPE ProcessInput(DWORD stream, IMFSample* sample, DWORD) override
    {
        if (!sample)
            return E_POINTER;
        if (stream != 0)
            return MF_E_INVALIDSTREAMNUMBER;
        std::lock_guard lock(m_lock);
        if (!m_input || !m_output)
            return MF_E_TRANSFORM_TYPE_NOT_SET;
        if (m_pending)
            return MF_E_NOTACCEPTING;
        // Only a reference is kept, so the pixels are read later, in ProcessOutput, and the caller
        // must not reuse the sample before then.
        m_pending = sample;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ProcessOutput(DWORD, DWORD count, MFT_OUTPUT_DATA_BUFFER* buffers,
                                            DWORD* status) override
    {
        // A missing pointer gives E_POINTER, and a wrong count with both pointers present gives
        // E_INVALIDARG.
        if (!buffers || !status || count != 1)
            return buffers && status ? E_INVALIDARG : E_POINTER;
        *status = 0;
        std::lock_guard lock(m_lock);
        if (!m_input || !m_output)
            return MF_E_TRANSFORM_TYPE_NOT_SET;
        if (!m_pending)
            return MF_E_TRANSFORM_NEED_MORE_INPUT;
        // The sample leaves the slot before any work is done. Every return below, failures
        // included, therefore consumes it and leaves the transform ready for new input.
        CComPtr<IMFSample> input = std::move(m_pending);
        CComPtr<IMFSample> output = buffers[0].pSample;
        if (m_manager) {
            // The stream information announced that the transform provides the samples, so the
            // caller's must be null.
            if (output)
                return E_INVALIDARG;
            CComPtr<IMFMediaBuffer> buffer;
            HRESULT hr = CreateDXGIBuffer(m_manager, m_output, &buffer);
            if (SUCCEEDED(hr))
                hr = MFCreateSample(&output);
            if (SUCCEEDED(hr))
                hr = output->AddBuffer(buffer);
            if (FAILED(hr))
                return hr;
        } else if (!output) {
            return E_INVALIDARG;
        }
        if (const HRESULT hr = Convert(input, output); FAILED(hr))
            return hr;
        LONGLONG value = 0;
        // Time and duration are optional on a sample and are copied only where the input has them.
        if (SUCCEEDED(input->GetSampleTime(&value)))
            output->SetSampleTime(value);
        if (SUCCEEDED(input->GetSampleDuration(&value)))
            output->SetSampleDuration(value);
        // The reference passes to the caller, and only after success; on failure pSample stays
        // null and the new sample is released.
        if (m_manager)
            buffers[0].pSample = output.Detach();
        return S_OK;
    }

    // ---- IMFVideoProcessorControl ----
    HRESULT STDMETHODCALLTYPE SetBorderColor(MFARGB*) override { return Com::NotImplemented("SetBorderColor"); }
    HRESULT STDMETHODCALLTYPE SetSourceRectangle(RECT*) override { return Com::NotImplemented("SetSourceRectangle"); }
    HRESULT STDMETHODCALLTYPE SetDestinationRectangle(RECT*) override
    {
        return Com::NotImplemented("SetDestinationRectangle");
    }
    HRESULT STDMETHODCALLTYPE SetMirror(MF_VIDEO_PROCESSOR_MIRROR mirror) override
    {
        if (mirror < MIRROR_NONE || mirror > MIRROR_VERTICAL)
            return E_INVALIDARG;
        std::lock_guard lock(m_lock);
        // Takes effect with the next ProcessOutput. No converter has to be dropped, because
        // mirroring happens in RotateFlip.
        m_mirror = mirror;
        return S_OK;
    }
    // ROTATION_NORMAL applies the angle found in the input type, and ROTATION_NONE ignores it. The
    // fitted size may change with it, which Draw notices by comparing m_toBgraSize.
    HRESULT STDMETHODCALLTYPE SetRotation(MF_VIDEO_PROCESSOR_ROTATION rotation) override
    {
        if (rotation != ROTATION_NONE && rotation != ROTATION_NORMAL)
            return E_INVALIDARG;
        std::lock_guard lock(m_lock);
        m_rotation = rotation;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetConstrictionSize(SIZE*) override { return Com::NotImplemented("SetConstrictionSize"); }

protected:
    void* FindInterface(REFIID iid) override
    {
        static constexpr Com::InterfaceEntry table[] = {COM_INTERFACE_ENTRY(VideoProcessor, IMFTransform),
                                                        COM_INTERFACE_ENTRY(VideoProcessor, IMFVideoProcessorControl),
                                                        {}};
        return Com::FindInTable(this, table, iid);
    }

private:
    // Offered types carry only the major type and subtype. The caller has to add a frame size
    // before setting one, or ReadLayout refuses it.
    static HRESULT Available(DWORD stream, DWORD index, const GUID* const* list, std::size_t size,
                             IMFMediaType** type)
    {
        if (!type)
            return E_POINTER;
        *type = nullptr;
        if (stream != 0)
            return MF_E_INVALIDSTREAMNUMBER;
        if (index >= size)
            return MF_E_NO_MORE_TYPES;
        CComPtr<IMFMediaType> result;
        HRESULT hr = MFCreateMediaType(&result);
        if (SUCCEEDED(hr))
            hr = result->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
        if (SUCCEEDED(hr))
            hr = result->SetGUID(MF_MT_SUBTYPE, *list[index]);
        if (SUCCEEDED(hr))
            *type = result.Detach();
        return hr;
    }

    HRESULT SetType(DWORD stream, IMFMediaType* type, DWORD flags, CComPtr<IMFMediaType>& slot, Layout& layout)
    {
        if (stream != 0)
            return MF_E_INVALIDSTREAMNUMBER;
        std::lock_guard lock(m_lock);
        // A null type clears the slot, though not in test mode. The layout keeps its old numbers,
        // which are not used while the slot is empty.
        if (!type) {
            if (!(flags & MFT_SET_TYPE_TEST_ONLY))
                slot.Release();
            return S_OK;
        }
        // Read into a local, so that a refused type leaves the current one and its layout in
        // force.
        Layout read;
        if (const HRESULT hr = ReadLayout(type, read); FAILED(hr))
            return hr;
        if (flags & MFT_SET_TYPE_TEST_ONLY)
            return S_OK;
        // A copy of our own, so that later changes to the caller's type cannot make the stored
        // type disagree with the layout.
        CComPtr<IMFMediaType> copy;
        HRESULT hr = MFCreateMediaType(&copy);
        if (SUCCEEDED(hr))
            hr = type->CopyAllItems(copy);
        if (FAILED(hr))
            return hr;
        slot = copy;
        layout = read;
        // The waiting sample was accepted under the old types. The converters are bound to sizes
        // and formats and are created only when null, so keeping one would apply the old layout to
        // new frames.
        m_pending.Release();
        m_direct.reset();
        m_toBgra.reset();
        m_fromBgra.reset();
        return S_OK;
    }

    HRESULT Current(DWORD stream, const CComPtr<IMFMediaType>& slot, IMFMediaType** type)
    {
        if (!type)
            return E_POINTER;
        *type = nullptr;
        if (stream != 0)
            return MF_E_INVALIDSTREAMNUMBER;
        std::lock_guard lock(m_lock);
        if (!slot)
            return MF_E_TRANSFORM_TYPE_NOT_SET;
        *type = CComPtr<IMFMediaType>(slot).Detach();
        return S_OK;
    }

    // Under m_lock.
    HRESULT Convert(IMFSample* input, IMFSample* output)
    {
        CComPtr<IMFMediaBuffer> from, to;
        // A sample may hold several buffers; this gives one that spans all the data. The output is
        // written to its first buffer only.
        HRESULT hr = input->ConvertToContiguousBuffer(&from);
        if (SUCCEEDED(hr))
            hr = output->GetBufferByIndex(0, &to);
        if (FAILED(hr))
            return hr;
        BYTE* source = nullptr;
        DWORD sourceMax = 0, sourceLength = 0;
        if (FAILED(hr = from->Lock(&source, &sourceMax, &sourceLength)))
            return hr;
        BYTE* target = nullptr;
        DWORD targetMax = 0;
        if (FAILED(hr = to->Lock(&target, &targetMax, nullptr))) {
            from->Unlock();
            return hr;
        }
        // The input is measured by its valid bytes and the output by its capacity, as the output
        // has no content yet. Larger buffers are fine.
        if (sourceLength < m_in.bytes || targetMax < m_out.bytes) {
            hr = MF_E_BUFFERTOOSMALL;
        } else {
            // libswscale's vector loads read a little past a frame's last row.
            if (sourceMax < m_in.bytes + kReadPadding) {
                // The vector keeps its capacity from frame to frame, so a steady stream does not
                // allocate each time.
                m_padded.resize(m_in.bytes + kReadPadding);
                std::memcpy(m_padded.data(), source, m_in.bytes);
                source = m_padded.data();
            }
            hr = Draw(source, target);
        }
        // Draw may read and write the locked memory directly, so both locks last until it has
        // returned. They are released on its failure too.
        to->Unlock();
        from->Unlock();
        if (SUCCEEDED(hr))
            hr = to->SetCurrentLength(m_out.bytes);
        return hr;
    }

    // Fits the turned input into the output and draws it by the shortest route: one direct
    // conversion if the picture fills the output unturned and unmirrored, otherwise by way of BGRA
    // pixels, which RotateFlip can handle.
    HRESULT Draw(std::uint8_t* source, std::uint8_t* target)
    {
        std::uint8_t* in[4];
        std::uint8_t* out[4];
        int inStride[4], outStride[4];
        Planes(m_in, source, in, inStride);
        Planes(m_out, target, out, outStride);
        const UINT32 rotation = m_rotation == ROTATION_NORMAL ? m_in.rotation : 0;
        const bool turned = rotation == 90 || rotation == 270;
        // The input's size as seen after turning, which is what has to fit the output.
        const UINT32 rw = turned ? m_in.height : m_in.width, rh = turned ? m_in.width : m_in.height;
        // The fitted picture, centred; even for subsampled chroma.
        UINT32 fw = m_out.width, fh = m_out.height;
        // Compares the aspect ratios by cross-multiplying, without fractions. For 1920 x 1080 into
        // 640 x 640, 1228800 > 691200, so the full width is used and the height is (691200 + 960)
        // / 1920 = 360. Turned by 90 the other branch applies and gives 360 x 640.
        if (static_cast<UINT64>(rw) * m_out.height > static_cast<UINT64>(rh) * m_out.width)
            fh = static_cast<UINT32>((static_cast<UINT64>(m_out.width) * rh + rw / 2) / rw);
        else
            fw = static_cast<UINT32>((static_cast<UINT64>(m_out.height) * rw + rh / 2) / rh);
        if (!m_out.info->rgb) {
            fw &= ~1u;
            fh &= ~1u;
        }
        // Very flat or narrow pictures can round down to 0, a size FormatConverter::Create
        // refuses. 8192 x 2 into 64 x 64 gives a height of 4224 / 8192 = 0, raised to 1 or 2.
        fw = std::max<UINT32>(fw, m_out.info->rgb ? 1 : 2);
        fh = std::max<UINT32>(fh, m_out.info->rgb ? 1 : 2);
        const int w = static_cast<int>(m_in.width), h = static_cast<int>(m_in.height);
        const int ow = static_cast<int>(m_out.width), oh = static_cast<int>(m_out.height);
        if (rotation == 0 && m_mirror == MIRROR_NONE && fw == m_out.width && fh == m_out.height) {
            if (!m_direct && !(m_direct = Detail::FormatConverter::Create(w, h, m_in.pixel, ow, oh, m_out.pixel)))
                return MF_E_INVALIDMEDIATYPE;
            return m_direct->Convert(in, inStride, out, outStride) ? S_OK : E_FAIL;
        }
        // Converted to BGRA and scaled to the fitted size in one step (still
        // unturned), then turned and mirrored onto black, then converted.
        const int pw = static_cast<int>(turned ? fh : fw), ph = static_cast<int>(turned ? fw : fh);
        const std::uint32_t* pixels = reinterpret_cast<const std::uint32_t*>(in[0]);
        // The input can serve as it is only if it is BGRA of the right size with top-down rows and
        // no padding, because RotateFlip takes no source stride. In the other cases the converter
        // writes tightly packed rows to m_bgra.
        if (m_in.pixel != AV_PIX_FMT_BGRA || inStride[0] != 4 * w || pw != w || ph != h) {
            m_bgra.resize(static_cast<std::size_t>(pw) * ph);
            // The fitted size changes with the rotation control.
            if (!m_toBgra || m_toBgraSize != std::make_pair(pw, ph)) {
                m_toBgra = Detail::FormatConverter::Create(w, h, m_in.pixel, pw, ph, AV_PIX_FMT_BGRA);
                m_toBgraSize = {pw, ph};
            }
            if (!m_toBgra)
                return MF_E_INVALIDMEDIATYPE;
            std::uint8_t* bgra[4] = {reinterpret_cast<std::uint8_t*>(m_bgra.data()), nullptr, nullptr, nullptr};
            int bgraStride[4] = {4 * pw, 0, 0, 0};
            if (!m_toBgra->Convert(in, inStride, bgra, bgraStride))
                return E_FAIL;
            pixels = m_bgra.data();
        }
        // The canvas is the output itself when that is BGRA.
        const bool canvasIsOutput = m_out.pixel == AV_PIX_FMT_BGRA;
        std::uint32_t* canvas = nullptr;
        std::ptrdiff_t canvasStride = 0;   // in pixels
        if (canvasIsOutput) {
            canvas = reinterpret_cast<std::uint32_t*>(out[0]);
            // RotateFlip counts in pixels, not bytes. The sign is kept, so a bottom-up output is
            // also drawn in the right order.
            canvasStride = outStride[0] / 4;
        } else {
            m_canvas.resize(static_cast<std::size_t>(ow) * oh);
            canvas = m_canvas.data();
            canvasStride = ow;
        }
        // Subsampled outputs get even offsets, so that the picture's edge doesn't cut through a
        // chroma pair: a margin of 3 becomes 2.
        const UINT32 left = ((m_out.width - fw) / 2) & (m_out.info->rgb ? ~0u : ~1u);
        const UINT32 top = ((m_out.height - fh) / 2) & (m_out.info->rgb ? ~0u : ~1u);
        constexpr std::uint32_t kBlack = 0xFF000000u;
        // Blackens only the margins and leaves the rest to RotateFlip. They are filled on every
        // frame, since the output's memory may hold anything.
        for (UINT32 y = 0; y < m_out.height; ++y) {
            std::uint32_t* row = canvas + static_cast<std::ptrdiff_t>(y) * canvasStride;
            if (y < top || y >= top + fh) {
                std::fill_n(row, m_out.width, kBlack);
            } else {
                std::fill_n(row, left, kBlack);
                std::fill(row + left + fw, row + m_out.width, kBlack);
            }
        }
        Detail::RotateFlip(pixels, static_cast<UINT32>(pw), static_cast<UINT32>(ph), rotation, m_mirror,
                           canvas + static_cast<std::ptrdiff_t>(top) * canvasStride + left, canvasStride);
        if (canvasIsOutput)
            return S_OK;
        // Depends on the output type alone, so unlike m_toBgra it needs no size check; SetType
        // drops it when that type changes.
        if (!m_fromBgra && !(m_fromBgra = Detail::FormatConverter::Create(ow, oh, AV_PIX_FMT_BGRA, ow, oh, m_out.pixel)))
            return MF_E_INVALIDMEDIATYPE;
        std::uint8_t* whole[4] = {reinterpret_cast<std::uint8_t*>(m_canvas.data()), nullptr, nullptr, nullptr};
        int wholeStride[4] = {4 * ow, 0, 0, 0};
        return m_fromBgra->Convert(whole, wholeStride, out, outStride) ? S_OK : E_FAIL;
    }

    // Guards the state below that can change after construction. It isn't recursive, so code
    // running under it must not call the public methods that lock.
    std::mutex m_lock;
    CComPtr<IMFAttributes> m_attributes;
    CComPtr<IMFMediaType> m_input, m_output;
    // Meaningful only while the matching type above is set.
    Layout m_in, m_out;
    CComPtr<IMFSample> m_pending;
    CComPtr<IMFDXGIDeviceManager> m_manager;
    // Passed to RotateFlip, which tests it as bits.
    UINT32 m_mirror = MIRROR_NONE;
    UINT32 m_rotation = ROTATION_NORMAL;
    std::unique_ptr<Detail::FormatConverter> m_direct, m_toBgra, m_fromBgra;
    // The target size m_toBgra was built for, valid only while that converter exists.
    std::pair<int, int> m_toBgraSize;
    // Scratch pictures that are reused between frames: the scaled but unturned input, and the
    // whole output before its final conversion.
    std::vector<std::uint32_t> m_bgra, m_canvas;
    std::vector<std::uint8_t> m_padded;   // an unpadded input frame's copy
};

HRESULT GetProcessorClass(REFCLSID clsid, REFIID iid, void** object)
{
    static constexpr Com::ClassEntry classes[] = {COM_CLASS_ENTRY(CLSID_VideoProcessorMFT, VideoProcessor), {}};
    return Com::GetClassObject(classes, clsid, iid, object);
}

// The initializer is there for its side effect, and nothing reads the value. It runs during static
// initialization, when objects in other source files may not be constructed yet.
[[maybe_unused]] const bool kRegistered = [] {
    RegisterVideoProcessor();
    return true;
}();

} // namespace

void RegisterVideoProcessor() { Com::RegisterBuiltInClass(CLSID_VideoProcessorMFT, GetProcessorClass); }

} // namespace MediaFoundation
