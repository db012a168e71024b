// The Windows Media writer: a profile gives the streams, each stream is one
// input, and the caller's samples are encoded into an ASF file.

#include "platform/wmf/asf_sink.h"
#include "platform/wmf/profile_data.h"

#include "platform/com/comptr.h"
#include "platform/com/object.h"
#include "platform/win32/file_api.h"
#include "platform/win32/text.h"

#include <log4cxx/logger.h>

#include <cstring>
#include <mutex>

namespace Wmf {
namespace {

log4cxx::LoggerPtr WriterLog() { return log4cxx::Logger::getLogger("Wmf.Writer"); }

// Upper bound for AllocateSample(), 64 MiB. Buffers of the caller's own making do not pass through
// it.
constexpr DWORD kMaxSampleBytes = 64u << 20;

// A sample buffer whose capacity is fixed at creation, while its length is only a number moving
// within that capacity. Because m_bytes is not resized afterwards, a pointer from GetBuffer()
// stays good for as long as the object lives, whatever SetLength() is told.
class NssBuffer : public Com::UnknownImpl, public INSSBuffer {
public:
    static constexpr bool kAggregatable = false;
    NssBuffer(IUnknown* outer, DWORD size) : UnknownImpl(outer), m_bytes(size), m_length(size) {}

    HRESULT STDMETHODCALLTYPE GetLength(DWORD* length) override
    {
        if (!length)
            return E_POINTER;
        *length = m_length;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetLength(DWORD length) override
    {
        // A shortened buffer may grow again up to its capacity; the bytes in between are kept, not
        // cleared.
        if (length > m_bytes.size())
            return E_INVALIDARG;
        m_length = length;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* length) override
    {
        if (!length)
            return E_POINTER;
        *length = static_cast<DWORD>(m_bytes.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetBuffer(BYTE** buffer) override
    {
        if (!buffer)
            return E_POINTER;
        *buffer = m_bytes.data();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetBufferAndLength(BYTE** buffer, DWORD* length) override
    {
        // Both pointers are checked before either is written, so a refused call leaves the
        // caller's variables alone.
        if (!buffer || !length)
            return E_POINTER;
        *buffer = m_bytes.data();
        *length = m_length;
        return S_OK;
    }

protected:
    void* FindInterface(REFIID iid) override
    {
        static constexpr Com::InterfaceEntry table[] = {COM_INTERFACE_ENTRY(NssBuffer, INSSBuffer), {}};
        return Com::FindInTable(this, table, iid);
    }

private:
    std::vector<BYTE> m_bytes;
    DWORD m_length;
};

// A snapshot of one input format. It owns its StreamData, so changes a caller makes to it reach
// the writer only when it is handed back through SetInputProps().
class InputProps : public Com::UnknownImpl, public MediaPropsOver<IWMInputMediaProps> {
public:
    static constexpr bool kAggregatable = false;
    InputProps(IUnknown* outer, StreamData data) : UnknownImpl(outer), MediaPropsOver(std::move(data)) {}
    HRESULT STDMETHODCALLTYPE GetConnectionName(WCHAR* name, WORD* length) override
    {
        return CopyTextOut(m_data.connection, name, length);
    }
    HRESULT STDMETHODCALLTYPE GetGroupName(WCHAR* name, WORD* length) override
    {
        return CopyTextOut(std::wstring(), name, length);
    }

protected:
    void* FindInterface(REFIID iid) override
    {
        // The base interface has its own entry so that a caller may ask for IWMMediaProps as well
        // as the input interface.
        static constexpr Com::InterfaceEntry table[] = {COM_INTERFACE_ENTRY(InputProps, IWMInputMediaProps),
                                                        COM_INTERFACE_ENTRY(InputProps, IWMMediaProps), {}};
        return Com::FindInTable(this, table, iid);
    }
};

// The input formats offered for each kind of stream, in order.
const GUID* const kVideoInputs[] = {&MEDIASUBTYPE_I420, &MEDIASUBTYPE_YV12, &MEDIASUBTYPE_NV12, &MEDIASUBTYPE_YUY2,
                                    &MEDIASUBTYPE_UYVY, &MEDIASUBTYPE_RGB24, &MEDIASUBTYPE_RGB32};
// 16 bits stands first because SetProfile() takes index 0 as the default input.
constexpr WORD kAudioInputBits[] = {16, 8};

// An input type of the given format for a profile stream: the stream's
// size (1 x 1 when it leaves it open) and rate; PCM of its sound.
StreamData InputFormat(const StreamData& stream, DWORD index)
{
    // The index is not checked here: it must be below InputFormatCount() for the same stream.
    // SetProfile() passes 0 and GetInputFormat() checks the caller's number first.
    StreamData input;
    input.majorType = stream.majorType;
    input.number = stream.number;
    // An unnamed stream gets its number as the connection name, so stream 2 is called "2".
    input.connection = stream.connection.empty() ? std::to_wstring(stream.number) : stream.connection;
    input.fixedSizeSamples = TRUE;
    if (stream.IsVideo()) {
        // Starting from the stream's own header keeps its time per frame; the picture format,
        // rectangles and bit rate are replaced below.
        VIDEOINFOHEADER video{};
        if (const VIDEOINFOHEADER* out = stream.Video())
            video = *out;
        BITMAPINFOHEADER& bmi = video.bmiHeader;
        // Width and height must be taken before bmi is cleared, since bmi refers into the same
        // header.
        const LONG width = bmi.biWidth > 0 ? bmi.biWidth : 1;
        // A negative height marks a top-down picture; the input is described by its absolute
        // value, so -240 becomes 240.
        const LONG height = bmi.biHeight != 0 ? (bmi.biHeight < 0 ? -bmi.biHeight : bmi.biHeight) : 1;
        const GUID& subtype = *kVideoInputs[index];
        input.subtype = subtype;
        bmi = BITMAPINFOHEADER{};
        bmi.biSize = sizeof bmi;
        bmi.biWidth = width;
        bmi.biHeight = height;
        bmi.biPlanes = 1;
        const bool rgb = IsEqualGUID(subtype, MEDIASUBTYPE_RGB24) || IsEqualGUID(subtype, MEDIASUBTYPE_RGB32);
        // Bits per pixel. The 12 at the end covers the 4:2:0 formats I420, YV12 and NV12, and a
        // format newly added to kVideoInputs would also get it unless it is named here. At 320 x
        // 240, 12 bits make 115200 bytes and 16 bits make 153600.
        bmi.biBitCount = IsEqualGUID(subtype, MEDIASUBTYPE_RGB32)   ? 32
                         : IsEqualGUID(subtype, MEDIASUBTYPE_RGB24) ? 24
                         : IsEqualGUID(subtype, MEDIASUBTYPE_YUY2) || IsEqualGUID(subtype, MEDIASUBTYPE_UYVY) ? 16
                                                                                                                : 12;
        // For the YUV formats the first field of the subtype GUID is the FOURCC itself;
        // uncompressed RGB is marked by 0.
        bmi.biCompression = rgb ? 0 : subtype.Data1;
        video.rcSource = {0, 0, width, height};
        video.rcTarget = video.rcSource;
        video.dwBitRate = 0;
        input.formatType = WMFORMAT_VideoInfo;
        input.format.resize(sizeof video);
        // The header is stored twice on purpose. VideoFrameBytes() works from the input, so the
        // size must be in place before the call, and the second copy then carries the resulting
        // biSizeImage.
        std::memcpy(input.format.data(), &video, sizeof video);
        bmi.biSizeImage = static_cast<DWORD>(VideoFrameBytes(input));
        std::memcpy(input.format.data(), &video, sizeof video);
        input.sampleSize = bmi.biSizeImage;
    } else {
        WAVEFORMATEX wave{};
        // The stream may have no wave format, in which case stereo at 44100 Hz is assumed.
        const WAVEFORMATEX* out = stream.Wave();
        wave.wFormatTag = WAVE_FORMAT_PCM;
        wave.nChannels = out ? out->nChannels : 2;
        wave.nSamplesPerSec = out ? out->nSamplesPerSec : 44100;
        wave.wBitsPerSample = kAudioInputBits[index];
        // One block holds a sample of every channel: 16-bit stereo gives 2 * 16 / 8 = 4 bytes, and
        // at 44100 Hz 176400 bytes per second.
        wave.nBlockAlign = static_cast<WORD>(wave.nChannels * wave.wBitsPerSample / 8);
        wave.nAvgBytesPerSec = wave.nSamplesPerSec * wave.nBlockAlign;
        input.subtype = MEDIASUBTYPE_PCM;
        input.sampleSize = wave.nBlockAlign;
        input.formatType = WMFORMAT_WaveFormatEx;
        input.format.resize(sizeof wave);
        std::memcpy(input.format.data(), &wave, sizeof wave);
    }
    return input;
}

// The limit for InputFormat()'s index, taken from the tables so that it follows them: seven
// formats for video, two for sound.
DWORD InputFormatCount(const StreamData& stream)
{
    return stream.IsVideo() ? static_cast<DWORD>(std::size(kVideoInputs)) : static_cast<DWORD>(std::size(kAudioInputBits));
}

// Copies the media type out of a props object through its public interface alone, so the object
// need not be an InputProps. The first call asks for the size and the second fills the buffer.
HRESULT ReadMediaProps(IWMMediaProps* props, StreamData& data)
{
    DWORD size = 0;
    if (const HRESULT hr = props->GetMediaType(nullptr, &size); FAILED(hr))
        return hr;
    // The size comes from the caller's object: it must cover the fixed structure, and the format
    // behind it is held to 64 KiB.
    if (size < sizeof(WM_MEDIA_TYPE) || size > sizeof(WM_MEDIA_TYPE) + 65536)
        return E_INVALIDARG;
    // Eight-byte elements give the alignment WM_MEDIA_TYPE needs for its pointers, which a byte
    // vector's type would not promise. The count is rounded up, so 89 bytes take 12 elements.
    std::vector<std::uint64_t> buffer((size + 7) / 8);
    auto* type = reinterpret_cast<WM_MEDIA_TYPE*>(buffer.data());
    if (const HRESULT hr = props->GetMediaType(type, &size); FAILED(hr))
        return hr;
    if (type->cbFormat > 0 && type->pbFormat != reinterpret_cast<BYTE*>(type + 1) &&
        type->cbFormat > size - sizeof(WM_MEDIA_TYPE))
        return E_INVALIDARG;
    GUID major{};
    props->GetType(&major);
    data.majorType = major;
    return StoreMediaType(data, type);
}

// The writer has two states, told apart by m_sink. While it is null, the profile, file name and
// input formats may be set; BeginWriting() creates it, and from then on those setters answer
// E_UNEXPECTED and WriteSample() works. EndWriting() drops it again but keeps the plans and the
// path. Methods that touch this state hold m_lock, so calls from several threads take turns.
class Writer : public Com::UnknownImpl, public IWMWriter {
public:
    static constexpr bool kAggregatable = false;
    explicit Writer(IUnknown* outer) : UnknownImpl(outer) {}
    ~Writer() override
    {
        // A writer released without EndWriting() still finishes its file, though nobody learns the
        // result. After EndWriting() the sink is gone, so it is not finished twice.
        if (m_sink)
            m_sink->Finish();
    }

    HRESULT STDMETHODCALLTYPE SetProfileByID(REFGUID) override { return Com::NotImplemented("IWMWriter::SetProfileByID"); }

    HRESULT STDMETHODCALLTYPE SetProfile(IWMProfile* profile) override
    {
        if (!profile)
            return E_POINTER;
        std::lock_guard lock(m_lock);
        if (m_sink)
            return E_UNEXPECTED;
        DWORD count = 0;
        if (const HRESULT hr = profile->GetStreamCount(&count); FAILED(hr))
            return hr;
        if (count == 0 || count > kMaxProfileStreams)
            return E_INVALIDARG;
        // The plans are gathered apart and moved into place only when every stream has passed, so
        // a refused profile leaves the earlier one in force.
        std::vector<InputPlan> plans;
        for (DWORD i = 0; i < count; ++i) {
            CComPtr<IWMStreamConfig> config;
            if (const HRESULT hr = profile->GetStream(i, &config); FAILED(hr))
                return hr;
            InputPlan plan;
            if (!StreamDataOf(config, plan.stream))
                return E_INVALIDARG;
            // An unsupported codec is refused here, before the caller goes on to choose formats
            // and a file.
            if (OutputCodec(plan.stream) == AV_CODEC_ID_NONE) {
                LOG4CXX_WARN(WriterLog(), "SetProfile(): stream " << plan.stream.number
                                                               << " asks for a codec other than WMV1/WMV2 or "
                                                                  "WMA v1/v2; not supported");
                return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
            }
            // Each input begins with the first offered format, I420 or 16-bit PCM, so
            // SetInputProps() is optional. Setting a profile again also discards formats chosen
            // before.
            plan.input = InputFormat(plan.stream, 0);
            plans.push_back(std::move(plan));
        }
        m_plans = std::move(plans);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE SetOutputFilename(const WCHAR* fileName) override
    {
        if (!fileName || !*fileName)
            return E_INVALIDARG;
        std::lock_guard lock(m_lock);
        if (m_sink)
            return E_UNEXPECTED;
        m_path = Win32::FileSystemPath(fileName);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetInputCount(DWORD* count) override
    {
        if (!count)
            return E_POINTER;
        std::lock_guard lock(m_lock);
        // No profile yet is reported as an error and not as a count of zero.
        if (m_plans.empty())
            return E_UNEXPECTED;
        *count = static_cast<DWORD>(m_plans.size());
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetInputProps(DWORD input, IWMInputMediaProps** props) override
    {
        if (!props)
            return E_POINTER;
        *props = nullptr;
        std::lock_guard lock(m_lock);
        if (const HRESULT hr = CheckInput(input); FAILED(hr))
            return hr;
        return Com::CreateInstance<InputProps>(props, m_plans[input].input);
    }

    HRESULT STDMETHODCALLTYPE SetInputProps(DWORD input, IWMInputMediaProps* props) override
    {
        if (!props)
            return E_POINTER;
        std::lock_guard lock(m_lock);
        if (m_sink)
            return E_UNEXPECTED;
        if (const HRESULT hr = CheckInput(input); FAILED(hr))
            return hr;
        // Work on a copy: the input keeps its old format unless the new one passes every check
        // below.
        StreamData data = m_plans[input].input;
        if (const HRESULT hr = ReadMediaProps(props, data); FAILED(hr))
            return hr;
        // The kind of media is fixed by the profile; a video input cannot be turned into a sound
        // input.
        if (!IsEqualGUID(data.majorType, m_plans[input].stream.majorType))
            return NS_E_INVALID_INPUT_FORMAT;
        if (FAILED(CheckInputType(data)))
            return NS_E_INVALID_INPUT_FORMAT;
        m_plans[input].input = std::move(data);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetInputFormatCount(DWORD input, DWORD* count) override
    {
        if (!count)
            return E_POINTER;
        std::lock_guard lock(m_lock);
        if (const HRESULT hr = CheckInput(input); FAILED(hr))
            return hr;
        *count = InputFormatCount(m_plans[input].stream);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetInputFormat(DWORD input, DWORD index, IWMInputMediaProps** props) override
    {
        if (!props)
            return E_POINTER;
        *props = nullptr;
        std::lock_guard lock(m_lock);
        if (const HRESULT hr = CheckInput(input); FAILED(hr))
            return hr;
        if (index >= InputFormatCount(m_plans[input].stream))
            return E_INVALIDARG;
        // This only describes an offered format. To use it, the caller passes it, changed or not,
        // to SetInputProps().
        return Com::CreateInstance<InputProps>(props, InputFormat(m_plans[input].stream, index));
    }

    HRESULT STDMETHODCALLTYPE BeginWriting() override
    {
        std::lock_guard lock(m_lock);
        // The profile and the file name may come in either order, but both must be there, and a
        // recording must not already be running.
        if (m_plans.empty() || m_path.empty() || m_sink)
            return E_UNEXPECTED;
        // Default formats from SetProfile() have not been through CheckInputType() yet, so all
        // inputs are checked here, not just those set by the caller.
        for (const InputPlan& plan : m_plans)
            if (FAILED(CheckInputType(plan.input)))
                return NS_E_INVALID_INPUT_FORMAT;
        return AsfSink::Create(m_path, m_plans, m_sink);
    }

    HRESULT STDMETHODCALLTYPE EndWriting() override
    {
        std::lock_guard lock(m_lock);
        if (!m_sink)
            return E_UNEXPECTED;
        // The sink is dropped even when finishing fails, so the failure is reported once and a
        // second EndWriting() gets E_UNEXPECTED.
        const HRESULT hr = m_sink->Finish();
        m_sink.reset();
        return hr;
    }

    HRESULT STDMETHODCALLTYPE AllocateSample(DWORD size, INSSBuffer** sample) override
    {
        if (!sample)
            return E_POINTER;
        *sample = nullptr;
        if (size > kMaxSampleBytes)
            return E_INVALIDARG;
        // Needs neither a profile nor a started file, and takes no lock because it touches none of
        // the writer's state.
        return Com::CreateInstance<NssBuffer>(sample, size);
    }

    HRESULT STDMETHODCALLTYPE WriteSample(DWORD input, QWORD time, DWORD flags, INSSBuffer* sample) override
    {
        if (!sample)
            return E_POINTER;
        std::lock_guard lock(m_lock);
        if (!m_sink)
            return E_UNEXPECTED;
        // A sink exists only when there are plans, so the range is all that needs checking.
        if (input >= m_plans.size())
            return NS_E_INVALID_INPUT_STREAM;
        BYTE* bytes = nullptr;
        DWORD length = 0;
        // An empty sample may have a null pointer; a null pointer with a length may not.
        if (FAILED(sample->GetBufferAndLength(&bytes, &length)) || (!bytes && length))
            return E_INVALIDARG;
        // Times are in 100 ns units. This limit, about 29 years, keeps the casts to a signed type
        // below in range and leaves room to multiply by 1000 without overflow.
        if (time > static_cast<QWORD>(INT64_MAX / 1000))
            return E_INVALIDARG;
        const InputPlan& plan = m_plans[input];
        if (plan.stream.IsVideo()) {
            const std::size_t needed = VideoFrameBytes(plan.input);
            // WriteVideo() is given no length, so this check is what keeps it from reading past
            // the sample. A longer sample is accepted.
            if (length < needed) {
                LOG4CXX_WARN(WriterLog(), "WriteSample(): a video sample of " << length << " bytes is shorter than a "
                                                                           << needed << "-byte frame");
                return E_INVALIDARG;
            }
            return m_sink->WriteVideo(input, static_cast<std::int64_t>(time), bytes);
        }
        // Sound may come in pieces of varying length, so the length goes along. The discontinuity
        // flag counts for sound only; on video samples the flags are ignored.
        return m_sink->WriteAudio(input, static_cast<std::int64_t>(time), (flags & WM_SF_DISCONTINUITY) != 0, bytes,
                                  length);
    }

    HRESULT STDMETHODCALLTYPE Flush() override { return Com::NotImplemented("IWMWriter::Flush"); }

protected:
    void* FindInterface(REFIID iid) override
    {
        static constexpr Com::InterfaceEntry table[] = {COM_INTERFACE_ENTRY(Writer, IWMWriter), {}};
        return Com::FindInTable(this, table, iid);
    }

private:
    // E_UNEXPECTED before a profile, NS_E_INVALID_INPUT_STREAM for a number past the inputs.
    HRESULT CheckInput(DWORD input) const
    {
        if (m_plans.empty())
            return E_UNEXPECTED;
        return input < m_plans.size() ? S_OK : NS_E_INVALID_INPUT_STREAM;
    }

    std::mutex m_lock;
    // One plan for each stream, in profile order. The index is the input number callers use, which
    // need not equal the stream number in the profile.
    std::vector<InputPlan> m_plans;
    std::string m_path;
    // Set exactly while a file is being written; the other methods read the writer's state from
    // it.
    std::unique_ptr<AsfSink> m_sink;
};

} // namespace
} // namespace Wmf

// The first argument plays no part in creating the writer.
HRESULT WMCreateWriter(IUnknown*, IWMWriter** writer) { return Com::CreateInstance<Wmf::Writer>(writer); }
