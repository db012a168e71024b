// The journal, the stall hook, device opening and the media types of the
// device model's formats.

#include "platform/dshow/capture/capture_internal.h"

#include <log4cxx/logger.h>

#include <cstring>
#include <deque>
#include <mutex>
#include <set>

namespace DShow::Capture {
namespace {

// Keeps the state and conversions that the capture filters share. A single mutex-guarded Hooks
// object holds a bounded journal and the ids of stalled devices; capture code reaches it through
// Journal and IsStalled, tests through the DShow::Testing functions. Media types are built from
// the model's stream formats by way of one subtype table, which also tells the format check which
// pictures have a computable size. The way back, from a media type to a stream format, uses a
// separate table of names.
log4cxx::LoggerPtr CaptureCommonLog() { return log4cxx::Logger::getLogger("DShow.Capture"); }

// Both collections are touched only with lock held, since capture code and tests may run on
// different threads.
struct Hooks {
    std::mutex lock;
    std::deque<std::string> journal;
    std::set<std::string> stalled;
};

// A function-local static is built on first use, and C++ makes that construction thread-safe, so
// callers need no set-up step.
Hooks& TheHooks()
{
    static Hooks hooks;
    return hooks;
}

constexpr std::size_t kJournalLines = 1024;
constexpr DWORD kBiRgb = 0; // uncompressed bitmap rows

// Ties a model subtype to its GUID and to the biBitCount and biCompression that its bitmap header
// carries. For planar formats bits is an average per pixel: NV12 has 8 bits of luma plus 4 of
// shared chroma, hence 12.
struct SubtypeEntry {
    Devices::Subtype subtype;
    const GUID* guid;
    WORD bits;
    DWORD compression;
};

// A subtype added here also needs a row in ModelName's table, or types built by MakeVideoType
// can't be turned back by StreamFormatOf.
const SubtypeEntry kSubtypes[] = {
    {Devices::Subtype::Rgb32, &MEDIASUBTYPE_RGB32, 32, kBiRgb},
    {Devices::Subtype::Rgb24, &MEDIASUBTYPE_RGB24, 24, kBiRgb},
    {Devices::Subtype::Yuy2, &MEDIASUBTYPE_YUY2, 16, MAKEFOURCC('Y', 'U', 'Y', '2')},
    {Devices::Subtype::Uyvy, &MEDIASUBTYPE_UYVY, 16, MAKEFOURCC('U', 'Y', 'V', 'Y')},
    {Devices::Subtype::Nv12, &MEDIASUBTYPE_NV12, 12, MAKEFOURCC('N', 'V', '1', '2')},
    {Devices::Subtype::I420, &MEDIASUBTYPE_I420, 12, MAKEFOURCC('I', '4', '2', '0')},
    {Devices::Subtype::Yv12, &MEDIASUBTYPE_YV12, 12, MAKEFOURCC('Y', 'V', '1', '2')},
    {Devices::Subtype::Mjpg, &MEDIASUBTYPE_MJPG, 24, MAKEFOURCC('M', 'J', 'P', 'G')},
    {Devices::Subtype::Dvsd, &MEDIASUBTYPE_dvsd, 24, MAKEFOURCC('d', 'v', 's', 'd')},
};

// The name goes through the model's own parser first, so the table is searched by enum value and
// not by text. Null means the table has no row for it.
const SubtypeEntry* EntryOf(const std::string& name)
{
    const Devices::Subtype subtype = Devices::SubtypeOf(name);
    for (const SubtypeEntry& entry : kSubtypes)
        if (entry.subtype == subtype)
            return &entry;
    return nullptr;
}

// "YUY2", "RGB32", ... as the model writes them.
const char* ModelName(REFGUID guid)
{
    static const std::pair<const GUID*, const char*> kNames[] = {
        {&MEDIASUBTYPE_RGB32, "RGB32"}, {&MEDIASUBTYPE_RGB24, "RGB24"}, {&MEDIASUBTYPE_YUY2, "YUY2"},
        {&MEDIASUBTYPE_UYVY, "UYVY"},   {&MEDIASUBTYPE_NV12, "NV12"},   {&MEDIASUBTYPE_I420, "I420"},
        {&MEDIASUBTYPE_YV12, "YV12"},   {&MEDIASUBTYPE_MJPG, "MJPG"},   {&MEDIASUBTYPE_dvsd, "dvsd"}};
    for (const auto& [g, name] : kNames)
        if (IsEqualGUID(*g, guid))
            return name;
    return nullptr;
}

} // namespace

// A name such as "cam:02" splits into the id "cam" and the function "02"; without a colon, the
// first function of the medium is taken. On ERROR_DEVICE_NOT_CONNECTED from the lookup, handle may
// be open and device set while function is null, so callers must go by the result.
HRESULT BindDevice(const std::string& name, Devices::Medium medium, Devices::DeviceHandlePtr& handle,
                   const Devices::Device*& device, const Devices::Function*& function)
{
    handle.reset();
    device = nullptr;
    function = nullptr;
    const HRESULT hr = Devices::Open(name, handle);
    // A busy device is no failure here: the lookup below goes on with an empty handle and can
    // still return S_OK.
    if (hr == HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION)) {
        LOG4CXX_INFO(CaptureCommonLog(), "BindDevice(): " << name << " is busy; its filter fails to pause");
        handle.reset();
    } else if (FAILED(hr)) {
        LOG4CXX_WARN(CaptureCommonLog(), "BindDevice(): " << name << " cannot be opened, 0x" << std::hex
                                                << static_cast<unsigned>(hr));
        return hr;
    }
    const std::size_t colon = name.find(':');
    const std::string mi = colon == std::string::npos ? std::string() : name.substr(colon + 1);
    device = Devices::CurrentMachine().Find(name.substr(0, colon));
    if (device)
        for (const Devices::Function& f : device->functions)
            if (f.medium == medium && (mi.empty() || f.mi == mi)) {
                function = &f;
                return S_OK;
            }
    return HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
}

// Derives the two dependent sizes so that they agree with CheckFormatBlock. Two channels of 16
// bits give a block of 2 * 16 / 8 = 4 bytes, and at 48000 Hz 192000 bytes a second.
WAVEFORMATEX PcmFormat(WORD channels, DWORD rate, WORD bits)
{
    WAVEFORMATEX w{};
    w.wFormatTag = WAVE_FORMAT_PCM;
    w.nChannels = channels;
    w.nSamplesPerSec = rate;
    w.wBitsPerSample = bits;
    w.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    w.nAvgBytesPerSec = rate * w.nBlockAlign;
    return w;
}

void Journal(const std::string& line)
{
    Hooks& hooks = TheHooks();
    std::lock_guard lock(hooks.lock);
    hooks.journal.push_back(line);
    if (hooks.journal.size() > kJournalLines)
        hooks.journal.pop_front();
}

bool IsStalled(const std::string& deviceId)
{
    Hooks& hooks = TheHooks();
    std::lock_guard lock(hooks.lock);
    return hooks.stalled.count(deviceId) != 0;
}

GUID SubtypeGuid(const std::string& subtype)
{
    const SubtypeEntry* entry = EntryOf(subtype);
    return entry ? *entry->guid : GUID_NULL;
}

// Refuses unknown subtypes and non-positive sizes or frame times before it touches type; the frame
// time is a divisor further down.
HRESULT MakeVideoType(const Devices::StreamFormat& format, REFGUID major, CMediaType& type)
{
    const SubtypeEntry* entry = EntryOf(format.subtype);
    if (!entry || format.width <= 0 || format.height <= 0 || format.avgTimePerFrame <= 0)
        return E_INVALIDARG;
    DWORD image = static_cast<DWORD>(Devices::FrameBytes(format));
    // DV frames have a fixed size per system, 144000 bytes for 576 lines and 120000 otherwise, so
    // the picture's dimensions don't enter into it. For MJPG, width * height * 3 serves as an
    // upper bound, not as the size of a frame.
    if (entry->subtype == Devices::Subtype::Dvsd)
        image = format.height == 576 ? 144000 : 120000;
    else if (entry->subtype == Devices::Subtype::Mjpg)
        image = static_cast<DWORD>(format.width) * static_cast<DWORD>(format.height) * 3;
    if (image == 0)
        return E_INVALIDARG;

    type.InitMediaType();
    type.SetType(&major);
    type.SetSubtype(entry->guid);
    type.SetFormatType(&FORMAT_VideoInfo);
    // Only computed formats promise a fixed sample size; compressed frames vary, so image then
    // appears only in the header.
    const bool computed = Devices::IsComputed(entry->subtype);
    if (computed)
        type.SetSampleSize(image);
    else
        type.SetVariableSize();
    type.SetTemporalCompression(FALSE);
    auto* info = reinterpret_cast<VIDEOINFOHEADER*>(type.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    if (!info)
        return E_OUTOFMEMORY;
    info->AvgTimePerFrame = format.avgTimePerFrame;
    // The product is formed in 64 bits and capped to what a DWORD holds. A picture of 614400 bytes
    // every 333333 units of 100 ns gives 614400 * 8 * 10000000 / 333333 = 147456147 bits a second.
    info->dwBitRate = static_cast<DWORD>(
        std::min<LONGLONG>(0xFFFFFFFFLL, static_cast<LONGLONG>(image) * 8 * UNITS / format.avgTimePerFrame));
    BITMAPINFOHEADER& bmi = info->bmiHeader;
    bmi.biSize = sizeof(BITMAPINFOHEADER);
    bmi.biWidth = format.width;
    bmi.biHeight = format.height;
    bmi.biPlanes = 1;
    bmi.biBitCount = entry->bits;
    bmi.biCompression = entry->compression;
    bmi.biSizeImage = image;
    return S_OK;
}

// Writes to format only once both the header and the subtype are known, so a false result leaves
// it unchanged. The height loses its sign here, and bottomUp keeps the row order for RGB.
bool StreamFormatOf(const CMediaType& type, Devices::StreamFormat& format)
{
    const VIDEOINFOHEADER* info = type.VideoInfo();
    if (!info)
        return false;
    const char* name = ModelName(type.subtype);
    if (!name)
        return false;
    format.subtype = name;
    format.width = info->bmiHeader.biWidth;
    format.height = std::abs(info->bmiHeader.biHeight);
    format.avgTimePerFrame = info->AvgTimePerFrame;
    // Upright RGB rows run bottom-up; YUV rows always top-down.
    const bool rgb = IsEqualGUID(type.subtype, MEDIASUBTYPE_RGB32) || IsEqualGUID(type.subtype, MEDIASUBTYPE_RGB24);
    format.bottomUp = rgb && info->bmiHeader.biHeight > 0;
    return true;
}

// Follows the property set protocol: a null data with a non-null returned asks only for the size.
// The size is written before the length check, so a caller whose buffer is too short still learns
// what it needs.
HRESULT GetPinCategory(REFGUID category, REFGUID set, DWORD id, LPVOID data, DWORD dataLength, DWORD* returned)
{
    if (!IsEqualGUID(set, AMPROPSETID_Pin))
        return E_PROP_SET_UNSUPPORTED;
    if (id != AMPROPERTY_PIN_CATEGORY)
        return E_PROP_ID_UNSUPPORTED;
    if (!data && !returned)
        return E_POINTER;
    if (returned)
        *returned = sizeof(GUID);
    if (!data)
        return S_OK;
    if (dataLength < sizeof(GUID))
        return E_UNEXPECTED;
    std::memcpy(data, &category, sizeof(GUID));
    return S_OK;
}

// Reports the category as readable only; support may be null when the caller just wants to know
// whether the property exists.
HRESULT QueryPinCategorySupport(REFGUID set, DWORD id, DWORD* support)
{
    if (!IsEqualGUID(set, AMPROPSETID_Pin))
        return E_PROP_SET_UNSUPPORTED;
    if (id != AMPROPERTY_PIN_CATEGORY)
        return E_PROP_ID_UNSUPPORTED;
    if (support)
        *support = KSPROPERTY_SUPPORT_GET;
    return S_OK;
}

} // namespace DShow::Capture

namespace DShow::Testing {

// Stalls are a set and not a count: two stalls of one id are undone by a single call with false.
void StallStateChanges(const std::string& deviceId, bool stall)
{
    auto& hooks = Capture::TheHooks();
    std::lock_guard lock(hooks.lock);
    if (stall)
        hooks.stalled.insert(deviceId);
    else
        hooks.stalled.erase(deviceId);
}

// Returns a copy, oldest line first, and leaves the journal as it was, so lines from earlier
// activity remain in later results.
std::vector<std::string> CaptureJournal()
{
    auto& hooks = Capture::TheHooks();
    std::lock_guard lock(hooks.lock);
    return {hooks.journal.begin(), hooks.journal.end()};
}

} // namespace DShow::Testing

namespace DShow::Capture {
namespace {

// Tells whether biSizeImage covers the rows that the header describes. A negative height means
// top-down rows and is valid, but INT32_MIN has no positive counterpart in 32 bits and is refused.
bool PictureFits(const BITMAPINFOHEADER& bmi)
{
    if (bmi.biWidth <= 0 || bmi.biHeight == 0 || bmi.biHeight == INT32_MIN || bmi.biBitCount == 0)
        return false;
    const std::uint64_t width = static_cast<std::uint64_t>(bmi.biWidth);
    const std::uint64_t height = static_cast<std::uint64_t>(std::abs(static_cast<std::int64_t>(bmi.biHeight)));
    std::uint64_t rows = 0;
    // RGB rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4 units,
    // so 16 bytes and not 15. The computed YUV formats below are counted without padding.
    if (bmi.biCompression == kBiRgb)
        rows = ((width * bmi.biBitCount + 31) / 32) * 4 * height;
    else if (std::any_of(std::begin(kSubtypes), std::end(kSubtypes), [&](const SubtypeEntry& e) {
                 return e.compression == bmi.biCompression && Devices::IsComputed(e.subtype);
             }))
        rows = width * height * bmi.biBitCount / 8;
    else
        return true; // compressed: any size
    // Zero is a customary biSizeImage for uncompressed RGB, so it passes if the rows fit a signed
    // 32-bit size. A computed YUV picture must state its size.
    if (bmi.biSizeImage == 0)
        return bmi.biCompression == kBiRgb && rows <= 0x7FFFFFFF;
    return bmi.biSizeImage >= rows;
}

} // namespace

// Format types other than the three handled here pass unchecked.
HRESULT CheckFormatBlock(const CMediaType& type)
{
    if (IsEqualGUID(type.formattype, FORMAT_VideoInfo)) {
        const VIDEOINFOHEADER* info = type.VideoInfo();
        return info && PictureFits(info->bmiHeader) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    if (IsEqualGUID(type.formattype, FORMAT_VideoInfo2)) {
        const VIDEOINFOHEADER2* info = type.VideoInfo2();
        return info && PictureFits(info->bmiHeader) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    if (IsEqualGUID(type.formattype, FORMAT_WaveFormatEx)) {
        const WAVEFORMATEX* w = type.WaveFormat();
        if (!w || w->nChannels == 0 || w->nSamplesPerSec == 0 || w->nBlockAlign == 0)
            return VFW_E_TYPE_NOT_ACCEPTED;
        if (w->wFormatTag == WAVE_FORMAT_PCM || w->wFormatTag == WAVE_FORMAT_IEEE_FLOAT) {
            // 16-bit stereo must have a block of 4 bytes, and at 44100 Hz 176400 bytes a second.
            // The rate is compared in 64 bits so that a wrapped product can't match. Zero bits
            // give an align of 0, which the non-zero nBlockAlign never equals.
            const unsigned align = static_cast<unsigned>(w->nChannels) * w->wBitsPerSample / 8;
            if (w->wBitsPerSample % 8 != 0 || w->nBlockAlign != align ||
                w->nAvgBytesPerSec != static_cast<std::uint64_t>(w->nSamplesPerSec) * align)
                return VFW_E_TYPE_NOT_ACCEPTED;
        }
        return S_OK;
    }
    return S_OK;
}

} // namespace DShow::Capture
