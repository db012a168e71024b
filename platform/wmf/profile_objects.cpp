// Profiles, their stream configurations and the profile manager.

#include "platform/wmf/profile_data.h"

#include "platform/com/comptr.h"
#include "platform/com/object.h"

#include <log4cxx/logger.h>

#include <cstring>
#include <mutex>
#include <set>
#include <string>

namespace Wmf {
namespace {

log4cxx::LoggerPtr ProfileObjectsLog() { return log4cxx::Logger::getLogger("Wmf.Profile"); }

// Marks our own stream configurations, so their data can be read back.
struct IStreamDataSource : IUnknown {
    // The reference points into the object itself, so it holds only while the caller keeps a
    // reference to the object; StreamDataOf copies the data out before letting go.
    virtual const StreamData& Data() const = 0;

protected:
    // Protected and non-virtual, so nobody can delete an object through this interface; lifetime
    // goes through Release alone.
    ~IStreamDataSource() = default;
};

} // namespace
} // namespace Wmf

// This IID is what StreamDataOf asks for and what StreamConfig's interface table answers.
COM_DECLARE_IID(Wmf::IStreamDataSource, "{5E0D63F4-1A7C-4E4B-9C3B-3C1E0A6F2B71}")

namespace Wmf {
namespace {

// One stream's settings as a COM object. It owns its StreamData by value, so the setters change
// only this copy, and a profile sees the changes after AddStream or ReconfigStream has copied the
// data back.
class StreamConfig : public Com::UnknownImpl,
                     public IWMStreamConfig,
                     public MediaPropsOver<IWMVideoMediaProps>,
                     public IStreamDataSource {
public:
    static constexpr bool kAggregatable = false;
    StreamConfig(IUnknown* outer, StreamData data) : UnknownImpl(outer), MediaPropsOver(std::move(data)) {}

    const StreamData& Data() const override { return m_data; }

    // IWMStreamConfig
    HRESULT STDMETHODCALLTYPE GetStreamType(GUID* type) override { return GetType(type); }
    HRESULT STDMETHODCALLTYPE GetStreamNumber(WORD* number) override
    {
        if (!number)
            return E_POINTER;
        *number = m_data.number;
        return S_OK;
    }
    // Accepts 1 to 63; 0 and 64 are refused and the old number stays. Whether the number is
    // already taken in a profile is checked later, by AddStream.
    HRESULT STDMETHODCALLTYPE SetStreamNumber(WORD number) override
    {
        if (number < 1 || number > 63)
            return E_INVALIDARG;
        m_data.number = number;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetStreamName(WCHAR* name, WORD* length) override
    {
        return CopyTextOut(m_data.name, name, length);
    }
    // A null name clears the text, unlike Profile::SetName, which refuses null.
    HRESULT STDMETHODCALLTYPE SetStreamName(WCHAR* name) override
    {
        m_data.name = name ? name : L"";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetConnectionName(WCHAR* name, WORD* length) override
    {
        return CopyTextOut(m_data.connection, name, length);
    }
    HRESULT STDMETHODCALLTYPE SetConnectionName(WCHAR* name) override
    {
        m_data.connection = name ? name : L"";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetBitrate(DWORD* bitrate) override
    {
        if (!bitrate)
            return E_POINTER;
        *bitrate = m_data.bitrate;
        return S_OK;
    }
    // Sets the stream's own bitrate only. The rate inside the format block (dwBitRate or
    // nAvgBytesPerSec) stays as it was, so a caller who wants both to agree has to set the media
    // type too.
    HRESULT STDMETHODCALLTYPE SetBitrate(DWORD bitrate) override
    {
        m_data.bitrate = bitrate;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetBufferWindow(DWORD* milliseconds) override
    {
        if (!milliseconds)
            return E_POINTER;
        *milliseconds = m_data.bufferWindow;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetBufferWindow(DWORD milliseconds) override
    {
        m_data.bufferWindow = milliseconds;
        return S_OK;
    }

    // IWMVideoMediaProps
    HRESULT STDMETHODCALLTYPE GetMaxKeyFrameSpacing(LONGLONG* time) override
    {
        if (!time)
            return E_POINTER;
        *time = m_data.maxKeyFrameSpacing;
        return S_OK;
    }
    // The time counts units of 100 ns, so 80000000 means 8 seconds. Zero is accepted, negative
    // values are not.
    HRESULT STDMETHODCALLTYPE SetMaxKeyFrameSpacing(LONGLONG time) override
    {
        if (time < 0)
            return E_INVALIDARG;
        m_data.maxKeyFrameSpacing = time;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetQuality(DWORD* quality) override
    {
        if (!quality)
            return E_POINTER;
        *quality = m_data.quality;
        return S_OK;
    }
    // Quality runs from 0 to 100 inclusive; a refused value leaves the old one in place.
    HRESULT STDMETHODCALLTYPE SetQuality(DWORD quality) override
    {
        if (quality > 100)
            return E_INVALIDARG;
        m_data.quality = quality;
        return S_OK;
    }

protected:
    // IWMVideoMediaProps is kept out of the table because the answer depends on the data: a video
    // stream hands it out, while an audio stream returns null here and still offers IWMMediaProps
    // through the table.
    void* FindInterface(REFIID iid) override
    {
        static constexpr Com::InterfaceEntry table[] = {
            COM_INTERFACE_ENTRY(StreamConfig, IWMStreamConfig), COM_INTERFACE_ENTRY(StreamConfig, IWMMediaProps),
            COM_INTERFACE_ENTRY(StreamConfig, IStreamDataSource), {}};
        if (IsEqualIID(iid, Com::IidOf<IWMVideoMediaProps>()))
            return m_data.IsVideo() ? static_cast<IWMVideoMediaProps*>(this) : nullptr;
        return Com::FindInTable(this, table, iid);
    }
};

// A profile held in memory. m_lock guards the texts and the stream list. Streams cross the
// interface as copies in both directions, so no caller ever holds a pointer into m_data.
class Profile : public Com::UnknownImpl, public IWMProfile {
public:
    static constexpr bool kAggregatable = false;
    Profile(IUnknown* outer, ProfileData data) : UnknownImpl(outer), m_data(std::move(data)) {}

    // Reads without m_lock, since no method of this class writes the version after construction. A
    // setter added later would have to bring the lock here.
    HRESULT STDMETHODCALLTYPE GetVersion(WMT_VERSION* version) override
    {
        if (!version)
            return E_POINTER;
        *version = m_data.version;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetName(WCHAR* name, DWORD* length) override
    {
        // Held during the whole copy, so that a SetName on another thread cannot replace the
        // string while it is being read.
        std::lock_guard lock(m_lock);
        return CopyTextOut(m_data.name, name, length);
    }
    // Null is refused, but an empty string is accepted and clears the name.
    HRESULT STDMETHODCALLTYPE SetName(const WCHAR* name) override
    {
        if (!name)
            return E_POINTER;
        std::lock_guard lock(m_lock);
        m_data.name = name;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDescription(WCHAR* description, DWORD* length) override
    {
        std::lock_guard lock(m_lock);
        return CopyTextOut(m_data.description, description, length);
    }
    HRESULT STDMETHODCALLTYPE SetDescription(const WCHAR* description) override
    {
        if (!description)
            return E_POINTER;
        std::lock_guard lock(m_lock);
        m_data.description = description;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetStreamCount(DWORD* count) override
    {
        if (!count)
            return E_POINTER;
        std::lock_guard lock(m_lock);
        *count = static_cast<DWORD>(m_data.streams.size());
        return S_OK;
    }
    // A copy of the stream: changes apply through ReconfigStream.
    HRESULT STDMETHODCALLTYPE GetStream(DWORD index, IWMStreamConfig** config) override
    {
        if (!config)
            return E_POINTER;
        *config = nullptr;
        std::lock_guard lock(m_lock);
        // The index is the zero-based position in the list, not the stream number. It can shift
        // when a stream in front is removed.
        if (index >= m_data.streams.size())
            return E_INVALIDARG;
        // The factory takes its StreamData by value, so the copy is made here, while the lock is
        // still held.
        return CreateStreamConfigObject(m_data.streams[index], config);
    }
    HRESULT STDMETHODCALLTYPE GetStreamByNumber(WORD number, IWMStreamConfig** config) override
    {
        if (!config)
            return E_POINTER;
        *config = nullptr;
        std::lock_guard lock(m_lock);
        // AddStream refuses a number that is already in the list, so the first match is the one
        // wanted.
        for (const StreamData& stream : m_data.streams)
            if (stream.number == number)
                return CreateStreamConfigObject(stream, config);
        return NS_E_INVALID_STREAM;
    }
    // Only the number is taken from the configuration; its other settings are not compared with
    // the stored stream. The lock is left to RemoveStreamByNumber, because a std::mutex must not
    // be locked twice by the same thread.
    HRESULT STDMETHODCALLTYPE RemoveStream(IWMStreamConfig* config) override
    {
        WORD number = 0;
        if (!config || FAILED(config->GetStreamNumber(&number)))
            return E_INVALIDARG;
        return RemoveStreamByNumber(number);
    }
    HRESULT STDMETHODCALLTYPE RemoveStreamByNumber(WORD number) override
    {
        std::lock_guard lock(m_lock);
        for (auto it = m_data.streams.begin(); it != m_data.streams.end(); ++it)
            if (it->number == number) {
                // Erasing invalidates the iterator, so the method returns at once instead of going
                // on with the loop. Streams behind the erased one move down by one index.
                m_data.streams.erase(it);
                return S_OK;
            }
        return NS_E_INVALID_STREAM;
    }
    // Stores a snapshot of the configuration at the end of the list, so later changes to the
    // object do not reach the profile. A configuration that does not offer IStreamDataSource is
    // refused, since its data could not be read in full.
    HRESULT STDMETHODCALLTYPE AddStream(IWMStreamConfig* config) override
    {
        StreamData data;
        if (!config || !StreamDataOf(config, data))
            return E_INVALIDARG;
        // Taken only after the configuration has been read, which keeps the call into another
        // object outside the lock. The size and number checks and the insertion then share one
        // lock, so two threads cannot both add the same number.
        std::lock_guard lock(m_lock);
        if (m_data.streams.size() >= kMaxProfileStreams)
            return E_INVALIDARG;
        for (const StreamData& stream : m_data.streams)
            if (stream.number == data.number)
                return E_INVALIDARG;
        m_data.streams.push_back(std::move(data));
        return S_OK;
    }
    // Replaces the stream of the configuration's number.
    HRESULT STDMETHODCALLTYPE ReconfigStream(IWMStreamConfig* config) override
    {
        StreamData data;
        if (!config || !StreamDataOf(config, data))
            return E_INVALIDARG;
        std::lock_guard lock(m_lock);
        for (StreamData& stream : m_data.streams)
            if (stream.number == data.number) {
                // A stream cannot turn from video to audio or back under the same number; that
                // takes RemoveStream and then AddStream.
                if (!IsEqualGUID(stream.majorType, data.majorType))
                    return E_INVALIDARG;
                // Overwrites in place, so the stream keeps its index.
                stream = std::move(data);
                return S_OK;
            }
        return NS_E_INVALID_STREAM;
    }
    // Returns a configuration with only the type and a free number filled in. It is not part of
    // the profile until AddStream, so two calls in a row without an AddStream between them give
    // the same number.
    HRESULT STDMETHODCALLTYPE CreateNewStream(REFGUID type, IWMStreamConfig** config) override
    {
        if (!config)
            return E_POINTER;
        *config = nullptr;
        if (!IsEqualGUID(type, WMMEDIATYPE_Video) && !IsEqualGUID(type, WMMEDIATYPE_Audio))
            return E_INVALIDARG;
        StreamData data;
        data.majorType = type;
        std::lock_guard lock(m_lock);
        std::set<WORD> used;
        for (const StreamData& stream : m_data.streams)
            used.insert(stream.number);
        // Finds the lowest free number: with streams 1 and 3 it stops at 2, with 1 and 2 at 3.
        // Given n streams it stops at n + 1 at the latest.
        data.number = 1;
        while (used.count(data.number))
            ++data.number;
        return CreateStreamConfigObject(std::move(data), config);
    }
    // Reporting zero agrees with the four methods below, which are not implemented: a caller that
    // loops up to this count never gets to GetMutualExclusion.
    HRESULT STDMETHODCALLTYPE GetMutualExclusionCount(DWORD* count) override
    {
        if (!count)
            return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMutualExclusion(DWORD, IWMMutualExclusion**) override
    {
        return Com::NotImplemented("IWMProfile::GetMutualExclusion");
    }
    HRESULT STDMETHODCALLTYPE RemoveMutualExclusion(IWMMutualExclusion*) override
    {
        return Com::NotImplemented("IWMProfile::RemoveMutualExclusion");
    }
    HRESULT STDMETHODCALLTYPE AddMutualExclusion(IWMMutualExclusion*) override
    {
        return Com::NotImplemented("IWMProfile::AddMutualExclusion");
    }
    HRESULT STDMETHODCALLTYPE CreateNewMutualExclusion(IWMMutualExclusion**) override
    {
        return Com::NotImplemented("IWMProfile::CreateNewMutualExclusion");
    }

protected:
    void* FindInterface(REFIID iid) override
    {
        static constexpr Com::InterfaceEntry table[] = {COM_INTERFACE_ENTRY(Profile, IWMProfile), {}};
        return Com::FindInTable(this, table, iid);
    }

private:
    std::mutex m_lock;
    ProfileData m_data;
};

// Compares with the four exact values, not a range, so something in between such as 0x00050000 is
// refused.
bool AcceptedVersion(WMT_VERSION version)
{
    return version == WMT_VER_4_0 || version == WMT_VER_7_0 || version == WMT_VER_8_0 || version == WMT_VER_9_0;
}

// Builds a new Profile for each successful load, from an empty start, from text or from the
// built-in list. Its only state is the version given to system profiles.
class ProfileManager : public Com::UnknownImpl, public IWMProfileManager2 {
public:
    static constexpr bool kAggregatable = false;
    explicit ProfileManager(IUnknown* outer) : UnknownImpl(outer) {}

    HRESULT STDMETHODCALLTYPE CreateEmptyProfile(WMT_VERSION version, IWMProfile** profile) override
    {
        if (!profile)
            return E_POINTER;
        *profile = nullptr;
        if (!AcceptedVersion(version))
            return E_INVALIDARG;
        ProfileData data;
        data.version = version;
        return CreateProfileObject(std::move(data), profile);
    }
    HRESULT STDMETHODCALLTYPE LoadProfileByID(REFGUID, IWMProfile** profile) override
    {
        // Cleared even though the call fails, so that the caller is not left with an uninitialised
        // pointer.
        if (profile)
            *profile = nullptr;
        return Com::NotImplemented("IWMProfileManager::LoadProfileByID");
    }
    HRESULT STDMETHODCALLTYPE LoadProfileByData(const WCHAR* text, IWMProfile** profile) override
    {
        if (!profile)
            return E_POINTER;
        *profile = nullptr;
        if (!text)
            return E_POINTER;
        // Bounded scan for the end: a text without its NUL within the limit is refused.
        std::size_t length = 0;
        // The bound is tested before the character is read, so the last index touched is
        // kMaxProfileCharacters + 1. A text with no NUL up to there leaves length at
        // kMaxProfileCharacters + 2, which is over the limit.
        while (length <= kMaxProfileCharacters + 1 && text[length] != L'\0')
            ++length;
        ProfileData data;
        // The parser's error goes to the caller unchanged, with *profile still null.
        if (const HRESULT hr = ParseProfile(std::wstring_view(text, length), data); FAILED(hr))
            return hr;
        return CreateProfileObject(std::move(data), profile);
    }
    HRESULT STDMETHODCALLTYPE SaveProfile(IWMProfile*, WCHAR*, DWORD*) override
    {
        return Com::NotImplemented("IWMProfileManager::SaveProfile");
    }
    HRESULT STDMETHODCALLTYPE GetSystemProfileCount(DWORD* count) override
    {
        if (!count)
            return E_POINTER;
        *count = static_cast<DWORD>(SystemProfiles().size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE LoadSystemProfile(DWORD index, IWMProfile** profile) override
    {
        if (!profile)
            return E_POINTER;
        *profile = nullptr;
        if (index >= SystemProfiles().size())
            return E_INVALIDARG;
        // A copy, because the list is shared by all managers and must not take on this manager's
        // version.
        ProfileData data = SystemProfiles()[index];
        data.version = m_version;
        return CreateProfileObject(std::move(data), profile);
    }
    HRESULT STDMETHODCALLTYPE GetSystemProfileVersion(WMT_VERSION* version) override
    {
        if (!version)
            return E_POINTER;
        *version = m_version;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSystemProfileVersion(WMT_VERSION version) override
    {
        if (!AcceptedVersion(version))
            return E_INVALIDARG;
        // Affects profiles loaded from now on; those already handed out keep the version they were
        // created with.
        m_version = version;
        return S_OK;
    }

protected:
    void* FindInterface(REFIID iid) override
    {
        static constexpr Com::InterfaceEntry table[] = {COM_INTERFACE_ENTRY(ProfileManager, IWMProfileManager),
                                                        COM_INTERFACE_ENTRY(ProfileManager, IWMProfileManager2), {}};
        return Com::FindInTable(this, table, iid);
    }

private:
    // Atomic because loading and setting may run on different threads and this class has no mutex.
    // Each manager starts at version 8 until SetSystemProfileVersion changes it.
    std::atomic<WMT_VERSION> m_version{WMT_VER_8_0};
};

// Fills in a complete WMV2 stream. The bitrate goes into both the stream and its format block,
// which have to agree. The number 2 leaves 1 to SystemAudio, as both streams sit in the same
// profile.
StreamData SystemVideo(LONG width, LONG height, DWORD bitrate)
{
    StreamData stream;
    stream.majorType = WMMEDIATYPE_Video;
    stream.number = 2;
    stream.name = L"Video Stream";
    stream.connection = L"Video";
    stream.bitrate = bitrate;
    // In milliseconds, so 5 seconds.
    stream.bufferWindow = 5000;
    stream.subtype = WMMEDIASUBTYPE_WMV2;
    stream.temporalCompression = TRUE;
    stream.maxKeyFrameSpacing = 80000000;
    stream.quality = 75;
    // Zeroed first, so the fields not set below, such as biSizeImage, do not carry stray bytes
    // into the format block.
    VIDEOINFOHEADER video{};
    video.rcSource = {0, 0, width, height};
    video.rcTarget = video.rcSource;
    video.dwBitRate = bitrate;
    // In units of 100 ns: 10000000 / 333333 gives about 30 frames per second.
    video.AvgTimePerFrame = 333333;
    video.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    video.bmiHeader.biWidth = width;
    video.bmiHeader.biHeight = height;
    video.bmiHeader.biPlanes = 1;
    video.bmiHeader.biBitCount = 24;
    // The first field of the subtype GUID is the codec's FOURCC, here 0x32564D57, whose bytes in
    // memory spell WMV2.
    video.bmiHeader.biCompression = WMMEDIASUBTYPE_WMV2.Data1;
    stream.formatType = WMFORMAT_VideoInfo;
    stream.format.resize(sizeof video);
    std::memcpy(stream.format.data(), &video, sizeof video);
    return stream;
}

// The audio partner of SystemVideo: stereo WMA v2 at 44100 Hz under stream number 1.
StreamData SystemAudio(DWORD bitrate)
{
    StreamData stream;
    stream.majorType = WMMEDIATYPE_Audio;
    stream.number = 1;
    stream.name = L"Audio Stream";
    stream.connection = L"Audio";
    stream.bitrate = bitrate;
    stream.bufferWindow = 5000;
    stream.subtype = WMMEDIASUBTYPE_WMAudioV2;
    stream.fixedSizeSamples = TRUE;
    // Zeroing also sets cbSize to 0, which says that no codec bytes follow the header. That
    // matches the format block below, which holds exactly this structure.
    WAVEFORMATEX wave{};
    wave.wFormatTag = WAVE_FORMAT_WMAUDIO2;
    wave.nChannels = 2;
    wave.nSamplesPerSec = 44100;
    // Bits to bytes: 64000 bits per second become 8000 bytes per second.
    wave.nAvgBytesPerSec = bitrate / 8;
    wave.nBlockAlign = 2973;
    wave.wBitsPerSample = 16;
    stream.formatType = WMFORMAT_WaveFormatEx;
    stream.format.resize(sizeof wave);
    std::memcpy(stream.format.data(), &wave, sizeof wave);
    return stream;
}

} // namespace

// Gives a view into the format bytes, not a copy, so it is good only until format changes. Both
// the GUID and the size must fit; longer blocks pass, since codec bytes may follow the header.
const VIDEOINFOHEADER* StreamData::Video() const
{
    return IsEqualGUID(formatType, WMFORMAT_VideoInfo) && format.size() >= sizeof(VIDEOINFOHEADER)
               ? reinterpret_cast<const VIDEOINFOHEADER*>(format.data())
               : nullptr;
}

const WAVEFORMATEX* StreamData::Wave() const
{
    return IsEqualGUID(formatType, WMFORMAT_WaveFormatEx) && format.size() >= sizeof(WAVEFORMATEX)
               ? reinterpret_cast<const WAVEFORMATEX*>(format.data())
               : nullptr;
}

// Writes the type and its format bytes into one caller buffer, the bytes directly behind the
// structure. A null type asks for the size only. In a 64-bit build, 88 bytes of structure plus an
// 88-byte VIDEOINFOHEADER make 176.
HRESULT CopyMediaTypeOut(const StreamData& stream, WM_MEDIA_TYPE* type, DWORD* size)
{
    if (!size)
        return E_POINTER;
    const DWORD needed = static_cast<DWORD>(sizeof(WM_MEDIA_TYPE) + stream.format.size());
    if (!type) {
        *size = needed;
        return S_OK;
    }
    // A short buffer is left untouched and only the needed size is reported, so the caller can
    // allocate and call again.
    if (*size < needed) {
        *size = needed;
        return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    }
    *size = needed;
    type->majortype = stream.majorType;
    type->subtype = stream.subtype;
    type->bFixedSizeSamples = stream.fixedSizeSamples;
    type->bTemporalCompression = stream.temporalCompression;
    type->lSampleSize = stream.sampleSize;
    type->formattype = stream.formatType;
    type->pUnk = nullptr;
    type->cbFormat = static_cast<ULONG>(stream.format.size());
    // Points into the same buffer, right behind the structure. A bytewise copy of the result
    // placed elsewhere would therefore still point at the first buffer.
    type->pbFormat = stream.format.empty() ? nullptr : reinterpret_cast<BYTE*>(type + 1);
    if (!stream.format.empty())
        std::memcpy(type->pbFormat, stream.format.data(), stream.format.size());
    return S_OK;
}

// Takes over a caller's media type. All checks come before the first assignment, so a refused type
// leaves the stream as it was. Number, names and bitrate are not part of the type and do not
// change.
HRESULT StoreMediaType(StreamData& stream, const WM_MEDIA_TYPE* type)
{
    if (!type)
        return E_POINTER;
    // A format of 65536 bytes is still accepted, 65537 is not. A null pbFormat is fine as long as
    // cbFormat is 0.
    if ((type->cbFormat > 0 && !type->pbFormat) || type->cbFormat > 65536)
        return E_INVALIDARG;
    if (!IsEqualGUID(type->majortype, stream.majorType)) {
        LOG4CXX_WARN(ProfileObjectsLog(), "StoreMediaType(): the type's major type is not the stream's");
        return E_INVALIDARG;
    }
    stream.subtype = type->subtype;
    stream.fixedSizeSamples = type->bFixedSizeSamples;
    stream.temporalCompression = type->bTemporalCompression;
    stream.sampleSize = type->lSampleSize;
    stream.formatType = type->formattype;
    // Copies the bytes, so the caller keeps its own buffer. With cbFormat 0 the range is empty and
    // the old format is dropped.
    stream.format.assign(type->pbFormat, type->pbFormat + type->cbFormat);
    return S_OK;
}

HRESULT CreateProfileObject(ProfileData data, IWMProfile** profile)
{
    return Com::CreateInstance<Profile>(profile, std::move(data));
}

HRESULT CreateStreamConfigObject(StreamData data, IWMStreamConfig** config)
{
    return Com::CreateInstance<StreamConfig>(config, std::move(data));
}

// Expects a non-null config; AddStream and ReconfigStream check that first. When the object lacks
// the private interface, the result is false and data is untouched.
bool StreamDataOf(IWMStreamConfig* config, StreamData& data)
{
    CComPtr<IStreamDataSource> source;
    if (FAILED(config->QueryInterface(Com::IidOf<IStreamDataSource>(), reinterpret_cast<void**>(&source))))
        return false;
    data = source->Data();
    return true;
}

// Built on the first call; C++ makes the initialisation of a local static thread-safe. The
// reference stays good afterwards, and callers copy an entry before changing it.
const std::vector<ProfileData>& SystemProfiles()
{
    static const std::vector<ProfileData> profiles = [] {
        std::vector<ProfileData> list(2);
        list[0].name = L"Video for local playback (WMV2 320 x 240, 384 Kbps)";
        list[0].description = L"WMV2 video and WMA v2 audio for playing from a disk.";
        // Audio comes first, so it has index 0 and video index 1. The two rates add up to the
        // figure in the name: 64000 + 320000 = 384000 here, and 64000 + 704000 = 768000 below.
        list[0].streams = {SystemAudio(64000), SystemVideo(320, 240, 320000)};
        list[1].name = L"Video for broadband (WMV2 640 x 480, 768 Kbps)";
        list[1].description = L"WMV2 video and WMA v2 audio for broadband connections.";
        list[1].streams = {SystemAudio(64000), SystemVideo(640, 480, 704000)};
        return list;
    }();
    return profiles;
}


} // namespace Wmf

// Hands out the base interface; a caller gets the system profile version methods by querying for
// IWMProfileManager2.
HRESULT WMCreateProfileManager(IWMProfileManager** manager)
{
    return Com::CreateInstance<Wmf::ProfileManager>(manager);
}
