/*
 * Serves a synthetic video or audio stream whose content is computed from the frame or sample
 * index alone. Load parses the name into a setup and builds the single output pin from it, and the
 * pin fixes its one media type in its constructor. When streaming starts, OnThreadStartPlay turns
 * the seek position into an index, and FillBuffer draws or computes from that running index until
 * the stop position or the length is reached. Seeks go into a process-wide journal under its own
 * mutex, so another thread can read them.
 */
#include "platform/des/render/testing/position_coded_source.h"

#include "platform/av/convert.h"
#include "platform/av/formats.h"
#include "platform/com/activation.h"
#include "platform/com/memory.h"
#include "platform/dshow/factory.h"
#include "platform/dshow/playback/playback_internal.h"
#include "platform/dshow/seeking.h"

#include <log4cxx/logger.h>

#include <cmath>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <sstream>

namespace Des::Testing {
namespace {

log4cxx::LoggerPtr PositionCodedSourceLog() { return log4cxx::Logger::getLogger("Des.Testing.PositionCodedSource"); }

// Endless sources report this length (as the seeking base does).
constexpr REFERENCE_TIME kEndless = 0x3FFFFFFFFFFFFFFFLL;

std::mutex g_journalMutex;
// Shared by all sources in the process; the id in a record is what tells them apart.
std::vector<SeekRecord> g_journal;

// The whole text must be consumed, so "15x" fails, and so does an empty text. The finite check is
// needed because wcstod also accepts "inf" and "nan".
bool Number(const std::wstring& text, double& value)
{
    wchar_t* end = nullptr;
    value = std::wcstod(text.c_str(), &end);
    return !text.empty() && end && *end == L'\0' && std::isfinite(value);
}

// Names match exactly, case included. Without a match, subtype keeps the value it had.
bool Subtype(const std::wstring& name, GUID& subtype)
{
    static const struct {
        const wchar_t* name;
        const GUID* subtype;
    } kFormats[] = {{L"rgb32", &MEDIASUBTYPE_RGB32}, {L"argb32", &MEDIASUBTYPE_ARGB32}, {L"rgb24", &MEDIASUBTYPE_RGB24},
                    {L"rgb565", &MEDIASUBTYPE_RGB565}, {L"rgb555", &MEDIASUBTYPE_RGB555}, {L"yuy2", &MEDIASUBTYPE_YUY2},
                    {L"uyvy", &MEDIASUBTYPE_UYVY},   {L"nv12", &MEDIASUBTYPE_NV12},     {L"i420", &MEDIASUBTYPE_I420},
                    {L"yv12", &MEDIASUBTYPE_YV12}};
    for (const auto& format : kFormats)
        if (name == format.name) {
            subtype = *format.subtype;
            return true;
        }
    return false;
}

int Channel(std::uint32_t colour, int shift) { return static_cast<int>((colour >> shift) & 0xFF); }

// Each channel must lie in 0 to 255, since a larger value would spill into the channel above it.
std::uint32_t Rgb(int r, int g, int b)
{
    return 0xFF000000u | (static_cast<std::uint32_t>(r) << 16) | (static_cast<std::uint32_t>(g) << 8) |
           static_cast<std::uint32_t>(b);
}

} // namespace

// Resets setup first, so nothing survives from an earlier parse. After a false return it may hold
// the items read before the bad one.
bool ParseCodedSetup(const std::wstring& name, CodedSetup& setup)
{
    setup = CodedSetup{};
    setup.subtype = MEDIASUBTYPE_RGB32;
    const std::size_t colon = name.find(L':');
    // Without a colon, find gives npos and substr takes the whole name, so a plain "video" or
    // "audio" is valid and keeps the defaults.
    const std::wstring kind = name.substr(0, colon);
    if (kind != L"video" && kind != L"audio")
        return false;
    setup.audio = kind == L"audio";
    std::wstringstream items(colon == std::wstring::npos ? std::wstring() : name.substr(colon + 1));
    std::wstring item;
    // The first matching branch takes the item. A flag with a value, such as "topdown=1", matches
    // no branch and is refused, as is a number outside its range. If a numeric key is repeated,
    // the last value wins.
    while (std::getline(items, item, L',')) {
        const std::size_t equals = item.find(L'=');
        const std::wstring key = item.substr(0, equals);
        const std::wstring text = equals == std::wstring::npos ? std::wstring() : item.substr(equals + 1);
        double value = 0;
        // Worked out ahead of the chain but tested only after the flags and format, whose texts
        // need not be numeric. An unknown format name thus ends at the number test.
        const bool number = Number(text, value);
        if (key == L"topdown" && equals == std::wstring::npos)
            setup.topDown = true;
        else if (key == L"ignorestop" && equals == std::wstring::npos)
            setup.ignoreStop = true;
        else if (key == L"ramp" && equals == std::wstring::npos)
            setup.ramp = true;
        else if (key == L"format" && Subtype(text, setup.subtype))
            continue;
        else if (!number)
            return false;
        else if (key == L"id" && value >= 0 && value <= kMaxCodedId)
            setup.id = static_cast<int>(value);
        else if (key == L"w" && value >= 2 && value <= 4096)
            setup.width = static_cast<int>(value);
        else if (key == L"h" && value >= 2 && value <= 4096)
            setup.height = static_cast<int>(value);
        else if (key == L"fps" && value > 0 && value <= 1000)
            setup.fps = value;
        else if (key == L"len" && value >= 0 && value <= 36000)
            setup.length = static_cast<REFERENCE_TIME>(std::llround(value * UNITS));
        else if (key == L"rate" && value >= 1000 && value <= 192000)
            setup.sampleRate = static_cast<int>(value);
        else if (key == L"ch" && value >= 1 && value <= 8)
            setup.channels = static_cast<int>(value);
        else if (key == L"tone" && value > 0)
            setup.toneHz = value;
        else if (key == L"level" && value >= -32768 && value <= 32767)
            setup.level = static_cast<int>(value);
        else
            return false;
    }
    return true;
}

std::uint32_t GridColour(int column, int row) { return Rgb(200, 40 + 60 * row, 40 + 60 * column); }

// Only the low 8 bits of frame are coded, so the block repeats every 256 frames. Clip 3, frame
// 100: 100 is 6 * 16 + 4, which gives red 112, green 8 + 64 = 72 and blue 8 + 96 = 104.
std::uint32_t BlockColour(int id, std::int64_t frame)
{
    const int low = static_cast<int>(frame & 15), high = static_cast<int>((frame >> 4) & 15);
    return Rgb(16 + 32 * id, 8 + 16 * low, 8 + 16 * high);
}

bool DecodeBlock(std::uint32_t colour, int& id, int& frame)
{
    const int r = Channel(colour, 16), g = Channel(colour, 8), b = Channel(colour, 0);
    // Codes sit in the middle of their steps, 32 wide in red and 16 in green and blue, so plain
    // division finds the nearest code: red 105 to 119 all give id 3. The distance test then
    // refuses what lies between codes. The grid's red of 200 falls in the step of id 6, whose code
    // is 208, and is 8 away, just beyond the tolerance.
    const int codedId = (r - 16 + 16) / 32, low = g / 16, high = b / 16;
    if (codedId < 0 || codedId > kMaxCodedId || std::abs(r - (16 + 32 * codedId)) > 7 || std::abs(g - (8 + 16 * low)) > 7 ||
        std::abs(b - (8 + 16 * high)) > 7)
        return false;
    id = codedId;
    frame = low + 16 * high;
    return true;
}

// A negative stridePixels, with pixels at the last row of the buffer, draws the same picture
// bottom-up. The cell is found by scaling the coordinate, so sizes that are not multiples of 4
// still fill all four rows and columns when they have at least 4 pixels.
void DrawCodedFrame(std::uint32_t* pixels, int width, int height, std::ptrdiff_t stridePixels, int id,
                    std::int64_t frame)
{
    const std::uint32_t block = BlockColour(id, frame);
    for (int y = 0; y < height; ++y) {
        const int row = y * 4 / height;
        std::uint32_t* line = pixels + y * stridePixels;
        for (int x = 0; x < width; ++x) {
            const int column = x * 4 / width;
            const bool centre = (row == 1 || row == 2) && (column == 1 || column == 2);
            line[x] = centre ? block : GridColour(column, row);
        }
    }
}

// Depends on the absolute media index only, so a sample has the same value whatever the seek
// position or the buffer it falls in. Ramp takes precedence over tone, and tone over level.
std::int16_t CodedSample(const CodedSetup& setup, std::int64_t index, int channel)
{
    (void)channel;
    // The remainder stays below 30000 and so fits 16 bits; the ramp restarts at 0 after 29999.
    if (setup.ramp)
        return static_cast<std::int16_t>(index % kRampPeriod);
    if (setup.toneHz > 0) {
        const double phase = 2.0 * M_PI * setup.toneHz * static_cast<double>(index) / setup.sampleRate;
        return static_cast<std::int16_t>(std::lround(kToneAmplitude * std::sin(phase)));
    }
    return static_cast<std::int16_t>(setup.level);
}

std::vector<SeekRecord> SeekJournal()
{
    std::lock_guard<std::mutex> lock(g_journalMutex);
    return g_journal;
}

void ClearSeekJournal()
{
    std::lock_guard<std::mutex> lock(g_journalMutex);
    g_journal.clear();
}

// --- the stream --------------------------------------------------------------

class PositionCodedStream : public CSourceStream, public CSourceSeeking {
public:
    PositionCodedStream(PositionCodedSource* filter, HRESULT* hr, const CodedSetup& setup)
        : CSourceStream(L"position-coded stream", hr, filter, L"Output"),
          CSourceSeeking(L"position-coded seeking", static_cast<IPin*>(this), hr, &m_seekLock), m_setup(setup)
    {
        // The seeking base starts out with the full range, so a source that is never sought plays
        // from its beginning to its length.
        m_rtDuration = setup.length > 0 ? setup.length : kEndless;
        m_rtStop = m_rtDuration;
        m_hr = MakeType(m_type);
        if (FAILED(m_hr) && hr)
            *hr = m_hr;
    }

    STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override
    {
        // The pin answers for IMediaSeeking itself, since the stream base class knows nothing of
        // the seeking base beside it.
        if (IsEqualIID(iid, IID_IMediaSeeking))
            return GetInterface(static_cast<IMediaSeeking*>(this), object);
        return CSourceStream::NonDelegatingQueryInterface(iid, object);
    }

    STDMETHODIMP SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) override
    {
        // The base call comes before the lock is taken: it can reach ChangeStart, which waits for
        // the streaming thread to stop, and that thread needs m_seekLock in FillBuffer. Holding
        // the lock across the call could deadlock.
        const HRESULT hr = CSourceSeeking::SetPositions(current, currentFlags, stop, stopFlags);
        CAutoLock lock(&m_seekLock);
        std::lock_guard<std::mutex> journal(g_journalMutex);
        // Records the positions in force after the call, not the arguments, so relative or partial
        // seeks appear as absolute times. A call that failed is recorded too.
        g_journal.push_back({m_setup.id, m_rtStart, m_rtStop});
        return hr;
    }

    HRESULT CheckMediaType(const CMediaType* type) override { return *type == m_type ? S_OK : VFW_E_TYPE_NOT_ACCEPTED; }
    HRESULT GetMediaType(int position, CMediaType* type) override
    {
        if (position < 0)
            return E_INVALIDARG;
        return position > 0 ? VFW_S_NO_MORE_ITEMS : type->Set(m_type);
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override
    {
        return DShow::Detail::SetBufferProperties(allocator, request, 2, BufferBytes());
    }

    // Runs on the streaming thread at each start, including the restart made by ChangeStart, and
    // sets up all the state that FillBuffer advances.
    HRESULT OnThreadStartPlay() override
    {
        REFERENCE_TIME start, stop;
        {
            CAutoLock lock(&m_seekLock);
            start = m_rtStart;
            stop = m_rtStop;
        }
        m_segmentStart = start;
        {
            CAutoLock lock(&m_seekLock);
            // A copy of the stop apart from m_rtStop, so that ignorestop can replace it while the
            // seeking interface still reports the stop that was asked for.
            m_stop = m_setup.ignoreStop ? m_rtDuration : stop;
        }
        // The unit holding the start: frame or sample index.
        const double perSecond = m_setup.audio ? m_setup.sampleRate : m_setup.fps;
        // Rounding down picks the unit already in progress at the start. At 15 fps a seek to 0.5 s
        // gives 7.5, hence frame 7, whose time stamp is then slightly negative.
        m_index = static_cast<std::int64_t>(std::floor(static_cast<double>(start) * perSecond / UNITS));
        m_first = true;
        return DeliverNewSegment(start, stop, 1.0);
    }

    HRESULT FillBuffer(IMediaSample* sample) override
    {
        const double perSecond = m_setup.audio ? m_setup.sampleRate : m_setup.fps;
        // Times are always computed from the index rather than added up, so rounding never
        // accumulates and each sample's stop equals the next one's start.
        auto timeOf = [&](std::int64_t index) {
            return static_cast<REFERENCE_TIME>(std::llround(static_cast<double>(index) * UNITS / perSecond));
        };
        REFERENCE_TIME end;
        {
            CAutoLock lock(&m_seekLock);
            end = m_stop;
        }
        if (m_setup.length > 0)
            end = std::min(end, m_setup.length);
        // S_FALSE tells the base class's loop to end the stream. The stop is exclusive: with a
        // stop of 0.8 s at 15 fps, frame 12 starts exactly there and is not sent.
        if (timeOf(m_index) >= end)
            return S_FALSE;
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        std::int64_t count = 1;
        if (m_setup.audio) {
            // Sound goes out in tenths of a second, the size BufferBytes reserves. The last buffer
            // is cut at the end position rounded up to a whole sample; as the current index starts
            // before the end, at least one sample remains.
            count = std::max<std::int64_t>(1, m_setup.sampleRate / 10);
            const std::int64_t last = static_cast<std::int64_t>(std::ceil(static_cast<double>(end) * perSecond / UNITS));
            count = std::min(count, last - m_index);
            auto* samples = reinterpret_cast<std::int16_t*>(data);
            for (std::int64_t i = 0; i < count; ++i)
                for (int c = 0; c < m_setup.channels; ++c)
                    samples[i * m_setup.channels + c] = CodedSample(m_setup, m_index + i, c);
            sample->SetActualDataLength(static_cast<long>(count * 2 * m_setup.channels));
        } else {
            DrawVideo(data, sample->GetSize());
            sample->SetActualDataLength(static_cast<long>(m_type.GetSampleSize()));
        }
        // Stream times count from the segment start, while the media times below carry the
        // absolute frame or sample numbers.
        REFERENCE_TIME start = timeOf(m_index) - m_segmentStart;
        REFERENCE_TIME stop = timeOf(m_index + count) - m_segmentStart;
        sample->SetTime(&start, &stop);
        LONGLONG mediaStart = m_index, mediaStop = m_index + count;
        sample->SetMediaTime(&mediaStart, &mediaStop);
        sample->SetSyncPoint(TRUE);
        // Marks the first sample after each start or seek as a break from what came before.
        sample->SetDiscontinuity(m_first);
        m_first = false;
        m_index += count;
        return S_OK;
    }

protected:
    // Without a thread nothing is needed, as the next start reads the new position. Otherwise the
    // order matters: the flush releases a thread blocked downstream and the decommit one waiting
    // for a buffer, so StopThread can return. Flushing must end before Active starts the new
    // thread, or its samples would be refused.
    HRESULT ChangeStart() override
    {
        CAutoLock lock(m_pFilter->pStateLock());
        if (!ThreadExists())
            return S_OK;
        DeliverBeginFlush();
        m_pAllocator->Decommit();
        StopThread();
        DeliverEndFlush();
        return Active();
    }
    // Needs no restart, because FillBuffer reads m_stop afresh for each sample.
    HRESULT ChangeStop() override
    {
        CAutoLock lock(&m_seekLock);
        if (!m_setup.ignoreStop)
            m_stop = m_rtStop;
        return S_OK;
    }
    HRESULT ChangeRate() override { return m_dRateSeeking == 1.0 ? S_OK : E_INVALIDARG; }

private:
    long BufferBytes() const
    {
        if (m_setup.audio)
            return std::max(1, m_setup.sampleRate / 10) * 2 * m_setup.channels;
        return static_cast<long>(m_type.GetSampleSize());
    }

    HRESULT MakeType(CMediaType& type)
    {
        if (m_setup.audio) {
            WAVEFORMATEX wave{};
            wave.wFormatTag = WAVE_FORMAT_PCM;
            wave.nChannels = static_cast<WORD>(m_setup.channels);
            wave.nSamplesPerSec = static_cast<DWORD>(m_setup.sampleRate);
            wave.wBitsPerSample = 16;
            wave.nBlockAlign = static_cast<WORD>(2 * m_setup.channels);
            wave.nAvgBytesPerSec = wave.nSamplesPerSec * wave.nBlockAlign;
            return CreateAudioMediaType(&wave, &type, TRUE);
        }
        const REFERENCE_TIME frameTime = static_cast<REFERENCE_TIME>(std::llround(UNITS / m_setup.fps));
        // YV12 is I420 with its chroma planes swapped.
        const bool yv12 = IsEqualGUID(m_setup.subtype, MEDIASUBTYPE_YV12);
        // The type is built as I420 and then relabelled, subtype and FOURCC together, so that both
        // name YV12.
        HRESULT hr = DShow::Detail::MakePictureType(yv12 ? MEDIASUBTYPE_I420 : m_setup.subtype, m_setup.width,
                                                    m_setup.height, frameTime, type);
        if (FAILED(hr))
            return hr;
        if (yv12) {
            type.SetSubtype(&MEDIASUBTYPE_YV12);
            reinterpret_cast<VIDEOINFOHEADER*>(type.Format())->bmiHeader.biCompression = MEDIASUBTYPE_YV12.Data1;
        }
        int width = 0, height = 0;
        if (!DShow::Detail::PictureOfType(type, width, height, m_format))
            return E_INVALIDARG;
        const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(m_format);
        m_rgb = desc->flags & AV_PIX_FMT_FLAG_RGB;
        // A negative height marks top-down rows, a distinction that exists only for RGB; for YUV
        // formats the flag has no effect.
        if (m_setup.topDown && m_rgb)
            reinterpret_cast<VIDEOINFOHEADER*>(type.Format())->bmiHeader.biHeight = -m_setup.height;
        m_canvas.assign(static_cast<std::size_t>(m_setup.width) * m_setup.height, 0);
        // No scaler is made for RGB32, and DrawVideo takes the missing scaler as its sign to draw
        // straight into the sample.
        if (m_format != AV_PIX_FMT_BGR0)
            hr = Av::Scaler::Create({m_setup.width, m_setup.height, AV_PIX_FMT_BGR0},
                                    {m_setup.width, m_setup.height, m_format}, m_scaler);
        return hr;
    }

    void DrawVideo(BYTE* data, long size)
    {
        const int w = m_setup.width, h = m_setup.height;
        const bool yv12 = IsEqualGUID(m_setup.subtype, MEDIASUBTYPE_YV12);
        if (!m_scaler) {
            // RGB32: rows bottom-up unless the type is top-down.
            auto* pixels = reinterpret_cast<std::uint32_t*>(data);
            if (m_setup.topDown)
                DrawCodedFrame(pixels, w, h, w, m_setup.id, m_index);
            else
                DrawCodedFrame(pixels + static_cast<std::ptrdiff_t>(h - 1) * w, w, h, -w, m_setup.id, m_index);
            return;
        }
        // Other formats are drawn top-down as 32-bit RGB first and then converted at the same
        // size.
        DrawCodedFrame(m_canvas.data(), w, h, w, m_setup.id, m_index);
        std::uint8_t* planes[4] = {};
        int strides[4] = {};
        if (!DShow::Detail::PicturePlanes(m_format, w, h, data, size, planes, strides))
            return;
        // Moves to the opposite end of the picture and reverses the stride, so the rows are
        // written in the reverse of the order PicturePlanes set up.
        if (m_rgb && m_setup.topDown) {
            planes[0] += static_cast<std::ptrdiff_t>(h - 1) * strides[0];
            strides[0] = -strides[0];
        }
        // The converter's U and V outputs trade places, as YV12 stores V ahead of U.
        if (yv12)
            std::swap(planes[1], planes[2]);
        const std::uint8_t* source[4] = {reinterpret_cast<const std::uint8_t*>(m_canvas.data())};
        const int sourceStrides[4] = {w * 4};
        m_scaler->Convert(source, sourceStrides, planes, strides);
    }

    // Guards the seeking base's positions and m_stop, which the application's and the streaming
    // thread share.
    CCritSec m_seekLock;
    CodedSetup m_setup;
    CMediaType m_type;
    HRESULT m_hr = S_OK;
    AVPixelFormat m_format = AV_PIX_FMT_BGR0;
    bool m_rgb = true;
    std::unique_ptr<Av::Scaler> m_scaler;
    std::vector<std::uint32_t> m_canvas;
    REFERENCE_TIME m_segmentStart = 0, m_stop = 0;
    // Next frame or sample to send, counted from the start of the media, not of the segment.
    std::int64_t m_index = 0;
    bool m_first = true;
};

// --- the filter --------------------------------------------------------------

PositionCodedSource::PositionCodedSource(LPUNKNOWN outer, HRESULT* hr)
    : CSource(L"Position-Coded Source", outer, CLSID_PositionCodedSource, hr)
{
}

// The filter owns its pin. Without a successful Load the pointer is null and the delete does
// nothing.
PositionCodedSource::~PositionCodedSource() { delete m_stream; }

CUnknown* PositionCodedSource::CreateInstance(LPUNKNOWN outer, HRESULT* hr)
{
    return new (std::nothrow) PositionCodedSource(outer, hr);
}

STDMETHODIMP PositionCodedSource::NonDelegatingQueryInterface(REFIID iid, void** object)
{
    if (IsEqualIID(iid, IID_IFileSourceFilter))
        return GetInterface(static_cast<IFileSourceFilter*>(this), object);
    return CSource::NonDelegatingQueryInterface(iid, object);
}

// Members are set only once the pin exists and is valid, so after a failed Load another name can
// be tried. After a success any further Load is refused.
STDMETHODIMP PositionCodedSource::Load(LPCWSTR fileName, const AM_MEDIA_TYPE*)
{
    if (!fileName)
        return E_POINTER;
    CAutoLock lock(&m_cStateLock);
    if (m_stream)
        return E_UNEXPECTED;
    CodedSetup setup;
    if (!ParseCodedSetup(fileName, setup)) {
        LOG4CXX_WARN(PositionCodedSourceLog(), "Load(): not a position-coded name");
        return E_INVALIDARG;
    }
    HRESULT hr = S_OK;
    auto* stream = new (std::nothrow) PositionCodedStream(this, &hr, setup);
    if (!stream)
        return E_OUTOFMEMORY;
    if (FAILED(hr)) {
        delete stream;
        return hr;
    }
    m_stream = stream;
    m_setup = setup;
    m_name = fileName;
    return S_OK;
}

// The name is returned in task memory that the caller must free with CoTaskMemFree. Before a
// successful Load it is null and the result E_FAIL.
STDMETHODIMP PositionCodedSource::GetCurFile(LPWSTR* fileName, AM_MEDIA_TYPE* type)
{
    if (!fileName)
        return E_POINTER;
    CAutoLock lock(&m_cStateLock);
    *fileName = nullptr;
    if (!m_stream)
        return E_FAIL;
    // The extra character is the terminator, which the copy below includes.
    const std::size_t bytes = (m_name.size() + 1) * sizeof(wchar_t);
    *fileName = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (!*fileName)
        return E_OUTOFMEMORY;
    std::memcpy(*fileName, m_name.c_str(), bytes);
    if (type)
        std::memset(type, 0, sizeof *type);
    return S_OK;
}

namespace {

HRESULT CodedClassObject(REFCLSID clsid, REFIID iid, void** object)
{
    static const CFactoryTemplate kTemplates[] = {
        {L"Position-Coded Source", &CLSID_PositionCodedSource, PositionCodedSource::CreateInstance, nullptr, nullptr}};
    return DShow::GetClassObject(kTemplates, 1, clsid, iid, object);
}

} // namespace

void RegisterPositionCodedSource()
{
    // The once flag makes repeated and concurrent calls register a single time.
    static std::once_flag once;
    std::call_once(once, [] { Com::RegisterBuiltInClass(CLSID_PositionCodedSource, CodedClassObject); });
}

} // namespace Des::Testing
