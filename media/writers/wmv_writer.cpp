/*
 * Writes a Windows Media file from camera video and optional sound, laid out by a profile from a
 * .prx file or from the system's list. AddStream and SetStreamFormat collect the input types,
 * which Open needs: it fits the profile to the camera, hands it to the ASF writer and links each
 * kind of stream to a writer input. The write methods all end in WriteBuffer, which drops video
 * frames that come faster than the profile's rate and copies the rest into the writer's own
 * buffers. Close ends the file but keeps the ASF writer for another Open.
 */
#include "media/writers/wmv_writer.h"

#include "platform/mf/mfapi.h"
#include "platform/mmtypes/media_type.h"
#include "platform/win32/file_api.h"
#include "platform/win32/text.h"

#include <log4cxx/logger.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

log4cxx::LoggerPtr WmvWriterLog()
{
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("Media.WMVWriter");
    return logger;
}

// The kinds are also the stream numbers AddStream returns, so a file takes at most one sound and
// one video stream.
constexpr int kAudioKind = 1;
constexpr int kVideoKind = 2;
// 1 << 20 is 1048576 bytes, or 524288 UTF-16 units.
constexpr std::uintmax_t kMaxProfileBytes = 1u << 20;
// Times are in units of 100 ns.
constexpr LONGLONG kOneSecond = 10000000;

// A filter-graph form of a Media Foundation type with a format block of its own.
struct InputDescription {
    // Its pbFormat points into the vector below. Do not copy a filled description: the copy's
    // pointer would still lead to the first one's bytes.
    AM_MEDIA_TYPE type{};
    std::vector<BYTE> format;

    // Fills the description from a representation that Media Foundation allocates and that is
    // given back before returning.
    HRESULT From(IMFMediaType* source, const GUID& representation)
    {
        AM_MEDIA_TYPE* made = nullptr;
        const HRESULT hr = source->GetRepresentation(representation, reinterpret_cast<void**>(&made));
        if (FAILED(hr))
            return hr;
        // This copy still shares the representation's format pointer, so the pointer must be
        // replaced before FreeRepresentation releases the block.
        type = *made;
        format.assign(made->pbFormat, made->pbFormat + made->cbFormat);
        type.pbFormat = format.empty() ? nullptr : format.data();
        type.cbFormat = static_cast<ULONG>(format.size());
        type.pUnk = nullptr;
        source->FreeRepresentation(representation, made);
        return S_OK;
    }
    // Gives the header inside the own format block, so edits through it reach the writer with the
    // type. Null for another format or a block too short for the header.
    VIDEOINFOHEADER* Video()
    {
        return IsEqualGUID(type.formattype, FORMAT_VideoInfo) && format.size() >= sizeof(VIDEOINFOHEADER)
                   ? reinterpret_cast<VIDEOINFOHEADER*>(format.data())
                   : nullptr;
    }
};

// Calls visit(stream, config, props, type, video) for each video stream of
// the profile described by a video info header, until visit returns false;
// video is a copy of the type's header.
template <typename Visit>
void ForEachVideoStream(IWMProfile* wmProfile, Visit visit)
{
    DWORD count = 0;
    if (!wmProfile || FAILED(wmProfile->GetStreamCount(&count)))
        return;
    for (DWORD i = 0; i < count; ++i) {
        CComPtr<IWMStreamConfig> config;
        CComPtr<IWMMediaProps> props;
        GUID major{};
        // A stream that cannot be read or is not video is passed over; the walk goes on with the
        // next one.
        if (FAILED(wmProfile->GetStream(i, &config)) || !config ||
            FAILED(config->QueryInterface(Com::IidOf<IWMMediaProps>(), reinterpret_cast<void**>(&props))) ||
            FAILED(props->GetType(&major)) || !IsEqualGUID(major, WMMEDIATYPE_Video))
            continue;
        // The first call asks only for the size; the second fills a buffer of that size.
        DWORD size = 0;
        if (FAILED(props->GetMediaType(nullptr, &size)) || size < sizeof(WM_MEDIA_TYPE))
            continue;
        // Elements of 64 bits give the structure its alignment, and the count rounds up: 100 bytes
        // need 13 elements, or 104 bytes.
        std::vector<std::uint64_t> buffer((size + 7) / 8);
        auto* type = reinterpret_cast<WM_MEDIA_TYPE*>(buffer.data());
        if (FAILED(props->GetMediaType(type, &size)) || !IsEqualGUID(type->formattype, WMFORMAT_VideoInfo) ||
            !type->pbFormat || type->cbFormat < sizeof(VIDEOINFOHEADER))
            continue;
        // The visitor works on this copy. A change counts only if it is copied back into
        // type->pbFormat, and type itself is valid only during the visit.
        VIDEOINFOHEADER video;
        std::memcpy(&video, type->pbFormat, sizeof video);
        if (!visit(i, config.p, props.p, type, video))
            return;
    }
}

// The whole frames a second of the profile's first video stream that names
// its time per frame (as the encoder rounds it), or 0.
LONGLONG ProfileFramesPerSecond(IWMProfile* wmProfile)
{
    LONGLONG fps = 0;
    ForEachVideoStream(wmProfile, [&](DWORD, IWMStreamConfig*, IWMMediaProps*, WM_MEDIA_TYPE*,
                                      const VIDEOINFOHEADER& video) {
        // Half a frame time is added to round to the nearest rate: 333667 gives 10166833 / 333667
        // = 30. The clamp keeps very long frame times at 1, because 0 means no rate was found, and
        // very short ones at 120.
        if (video.AvgTimePerFrame > 0)
            fps = std::clamp<LONGLONG>((kOneSecond + video.AvgTimePerFrame / 2) / video.AvgTimePerFrame, 1, 120);
        return fps == 0;
    });
    return fps;
}

// Removes the profile's sound streams, for a group without a microphone:
// a stream with no input would never receive a sample.
HRESULT RemoveAudioStreams(IWMProfile* wmProfile)
{
    DWORD count = 0;
    if (const HRESULT hr = wmProfile->GetStreamCount(&count); FAILED(hr))
        return hr;
    // Runs from the last stream to the first because a removal moves the later ones down: going
    // up, removing stream 1 of 3 would skip the old stream 2. A count of 0 never enters the loop.
    for (DWORD i = count; i-- > 0;) {
        CComPtr<IWMStreamConfig> config;
        GUID major{};
        // An unreadable stream fails the whole call, since it might be a sound stream left in the
        // profile.
        if (FAILED(wmProfile->GetStream(i, &config)) || !config || FAILED(config->GetStreamType(&major)))
            return E_FAIL;
        if (IsEqualGUID(major, WMMEDIATYPE_Audio))
            if (const HRESULT hr = wmProfile->RemoveStream(config); FAILED(hr))
                return hr;
    }
    return S_OK;
}

// Decides by the ending alone, ignoring case: "camera.PRX" is taken as a file, and other text as
// the name of a system profile.
bool IsProfileFile(const CString& text)
{
    return text.GetLength() >= 4 && text.Right(4).CompareNoCase(L".prx") == 0;
}

HRESULT LoadProfileFile(IWMProfileManager* manager, const CString& file, IWMProfile** profile)
{
    const std::filesystem::path path = Win32::FileSystemPath(file.GetString());
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        LOG4CXX_ERROR(WmvWriterLog(), "LoadProfile(): no profile file " << path.string());
        return E_FAIL;
    }
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    // The size is checked before memory is taken for it. An odd count cannot be whole UTF-16
    // units, and an empty file holds no profile.
    if (error || size == 0 || size > kMaxProfileBytes || size % 2 != 0) {
        LOG4CXX_ERROR(WmvWriterLog(), "LoadProfile(): " << path.string() << " holds " << size
                                                 << " bytes; a profile is UTF-16 text of at most "
                                                 << kMaxProfileBytes << " bytes");
        return E_FAIL;
    }
    std::vector<char> bytes(static_cast<std::size_t>(size));
    std::ifstream in(path, std::ios::binary);
    if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
        LOG4CXX_ERROR(WmvWriterLog(), "LoadProfile(): cannot read " << path.string());
        return E_FAIL;
    }
    const CString text = Win32::FromUtf16LeBytes(bytes.data(), bytes.size());
    // The manager's own error code goes to the log only; the caller gets E_FAIL.
    if (const HRESULT hr = manager->LoadProfileByData(text.GetString(), profile); FAILED(hr)) {
        LOG4CXX_ERROR(WmvWriterLog(), "LoadProfile(): " << path.string() << " is no usable profile: 0x" << std::hex
                                                 << static_cast<unsigned>(hr));
        return E_FAIL;
    }
    return S_OK;
}

HRESULT LoadSystemProfile(IWMProfileManager2* manager, const CString& name, IWMProfile** result)
{
    // The version must be set before counting, as it selects the set of system profiles that the
    // count and the indices below refer to.
    HRESULT hr = manager->SetSystemProfileVersion(WMT_VER_7_0);
    DWORD count = 0;
    if (SUCCEEDED(hr))
        hr = manager->GetSystemProfileCount(&count);
    for (DWORD i = 0; SUCCEEDED(hr) && i < count; ++i) {
        CComPtr<IWMProfile> candidate;
        DWORD length = 0;
        // The first GetName call asks for the length needed, terminator included. A profile whose
        // name cannot be read is skipped, not treated as a failure.
        if (FAILED(manager->LoadSystemProfile(i, &candidate)) || FAILED(candidate->GetName(nullptr, &length)) ||
            length == 0)
            continue;
        std::vector<WCHAR> text(length);
        if (FAILED(candidate->GetName(text.data(), &length)))
            continue;
        // Names match without regard to case, and the first match passes its reference to the
        // caller.
        if (name.CompareNoCase(text.data()) == 0) {
            *result = candidate.Detach();
            return S_OK;
        }
    }
    LOG4CXX_ERROR(WmvWriterLog(), "LoadProfile(): no system profile is named \"" << Win32::ToUtf8(name) << "\"");
    return E_FAIL;
}

} // namespace

CWMVWriter::CWMVWriter(const CString& text) : profile(text) {}

// The caller owns the profile in result, which starts as null so that an early failure leaves no
// stale pointer.
HRESULT CWMVWriter::LoadProfile(const CString& text, IWMProfile** result)
{
    if (!result)
        return E_POINTER;
    *result = nullptr;
    CComPtr<IWMProfileManager> manager;
    if (const HRESULT hr = WMCreateProfileManager(&manager); FAILED(hr))
        return hr;
    // SetSystemProfileVersion, which the search by name needs, is reached through this interface.
    CComPtr<IWMProfileManager2> manager2;
    if (FAILED(manager->QueryInterface(Com::IidOf<IWMProfileManager2>(), reinterpret_cast<void**>(&manager2))))
        return E_UNEXPECTED;
    if (IsProfileFile(text))
        return LoadProfileFile(manager, text, result);
    return LoadSystemProfile(manager2, text, result);
}

// Gives the frame size to each video stream that leaves its width or height at 0; width and height
// replace both values together.
void CWMVWriter::AdjustProfileVideoSize(IWMProfile* wmProfile, int width, int height)
{
    ForEachVideoStream(wmProfile, [&](DWORD i, IWMStreamConfig* config, IWMMediaProps* props, WM_MEDIA_TYPE* type,
                                      VIDEOINFOHEADER video) {
        BITMAPINFOHEADER& bmi = video.bmiHeader;
        // A profile that names both dimensions keeps them, whatever the camera delivers.
        if (bmi.biWidth != 0 && bmi.biHeight != 0)
            return true;
        video.rcSource.right = video.rcSource.left + width;
        video.rcSource.bottom = video.rcSource.top + height;
        video.rcTarget.right = video.rcTarget.left + width;
        video.rcTarget.bottom = video.rcTarget.top + height;
        bmi.biWidth = width;
        bmi.biHeight = height;
        // Rows are padded to 4 bytes: 322 pixels of 24 bits give (7728 + 31) / 8 = 969, and
        // clearing the low two bits leaves 968. The 64-bit type keeps the product from
        // overflowing.
        const std::uint64_t row = ((static_cast<std::uint64_t>(bmi.biBitCount) * static_cast<std::uint64_t>(width) + 31) / 8) & ~std::uint64_t{3};
        // A negative height means rows stored top-down and still counts in full. Widening before
        // abs also covers the lowest int, whose positive value does not fit in an int.
        const std::uint64_t image = row * static_cast<std::uint64_t>(std::abs(static_cast<long long>(height)));
        // A larger image is held at the highest DWORD instead of wrapping to a small size.
        bmi.biSizeImage = image > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(image);
        std::memcpy(type->pbFormat, &video, sizeof video);
        // SetMediaType changes only the stream's configuration object; ReconfigStream carries the
        // change into the profile. A failure is logged and the next stream is still tried.
        if (FAILED(props->SetMediaType(type)) || FAILED(wmProfile->ReconfigStream(config)))
            LOG4CXX_WARN(WmvWriterLog(), "AdjustProfileVideoSize(): stream " << i << " keeps its size");
        return true;
    });
}

bool CWMVWriter::Open(const CString& file)
{
    // The ASF writer is created once and used again by later calls.
    if (!asfWriter && FAILED(WMCreateWriter(nullptr, &asfWriter)))
        return false;
    CComPtr<IWMProfile> wmProfile;
    if (FAILED(LoadProfile(profile, &wmProfile)))
        return false;
    // Video is required, while sound may be missing.
    if (!videoInputType)
        return false;
    InputDescription video;
    if (FAILED(video.From(videoInputType, FORMAT_VideoInfo)) || !video.Video())
        return false;
    // Kept for WriteBlankVideoFrame, which needs the byte count of one input frame.
    blankFrameSize = video.type.lSampleSize;
    VIDEOINFOHEADER* header = video.Video();
    // The input is described without a frame rate or bit rate of its own; the rate used for
    // dropping frames comes from the profile.
    header->AvgTimePerFrame = 0;
    header->dwBitRate = 0;
    const int width = header->bmiHeader.biWidth;
    // A top-down input has a negative height. The profile gets the positive value, while the
    // input's header keeps its sign.
    const int height = header->bmiHeader.biHeight < 0 ? -header->bmiHeader.biHeight : header->bmiHeader.biHeight;
    // The profile must be complete before SetProfile below, so the size and the removal of sound
    // streams come first.
    AdjustProfileVideoSize(wmProfile, width, height);
    // Without a microphone the file holds the camera alone.
    if (!audioInputType && FAILED(RemoveAudioStreams(wmProfile))) {
        LOG4CXX_ERROR(WmvWriterLog(), "Open(): the profile's sound streams cannot be left out for a group without "
                                      "a microphone");
        return false;
    }
    profileFramesPerSecond = ProfileFramesPerSecond(wmProfile);
    // Forgets the slots of an earlier file, so the first frame of this one is not dropped.
    videoWritten = false;

    DWORD inputs = 0;
    // The writer's inputs follow from the profile, so they can be counted only after SetProfile.
    if (FAILED(asfWriter->SetProfile(wmProfile)) || FAILED(asfWriter->SetOutputFilename(file.GetString())) ||
        FAILED(asfWriter->GetInputCount(&inputs)))
        return false;
    InputDescription audio;
    if (audioInputType && FAILED(audio.From(audioInputType, AM_MEDIA_TYPE_REPRESENTATION)))
        return false;
    for (DWORD i = 0; i < inputs; ++i) {
        CComPtr<IWMInputMediaProps> props;
        GUID major{};
        if (FAILED(asfWriter->GetInputProps(i, &props)) || FAILED(props->GetType(&major)))
            break;
        InputDescription* description = nullptr;
        if (IsEqualGUID(major, WMMEDIATYPE_Audio)) {
            description = &audio;
            // Replaces the -1 from AddStream with the writer's input number. A kind that was never
            // added gets no entry, and writes to it are refused.
            if (inputNumbers.count(kAudioKind))
                inputNumbers[kAudioKind] = static_cast<int>(i);
        } else if (IsEqualGUID(major, WMMEDIATYPE_Video)) {
            description = &video;
            if (inputNumbers.count(kVideoKind))
                inputNumbers[kVideoKind] = static_cast<int>(i);
        } else {
            // Inputs that are neither sound nor video keep the settings the profile gave them.
            continue;
        }
        // SetMediaType changes only this properties object; SetInputProps hands it back to the
        // writer.
        if (FAILED(props->SetMediaType(&description->type)) || FAILED(asfWriter->SetInputProps(i, props)))
            break;
    }
    return SUCCEEDED(asfWriter->BeginWriting());
}

int CWMVWriter::AddStream(IQvxMediaTypeInfo* info)
{
    bool video = false;
    if (!info || FAILED(info->GetIsVideo(&video)))
        return -1;
    const int kind = video ? kVideoKind : kAudioKind;
    if (inputNumbers.count(kind))
        return -1;
    // Reserves the kind until Open finds its input number, so a second stream of the same kind is
    // refused.
    inputNumbers[kind] = -1;
    return SetStreamFormat(kind, info) ? kind : -1;
}

// The stream number is ignored: the type itself tells whether it replaces the video or the sound
// input. Open reads the stored types, so a change takes effect at the next Open.
bool CWMVWriter::SetStreamFormat(int, IQvxMediaTypeInfo* info)
{
    bool video = false;
    if (!info || FAILED(info->GetIsVideo(&video)))
        return false;
    CComPtr<IMFMediaType> copy;
    if (FAILED(CopyWriterType(info, &copy)))
        return false;
    (video ? videoInputType : audioInputType) = copy;
    return true;
}

// Joins the parts into one writer sample. All written data passes through here, blank frames
// included.
HRESULT CWMVWriter::WriteBuffer(int kind, const BYTE* const* parts, const DWORD* lengths, DWORD count,
                                LONGLONG start)
{
    const auto input = inputNumbers.find(kind);
    if (input == inputNumbers.end() || !asfWriter)
        return E_UNEXPECTED;
    // A dropped frame returns S_OK, so callers see it as written. The test comes first to spare
    // the allocation and the copying.
    if (kind == kVideoKind && TakesWrittenSlot(start))
        return S_OK;
    // Summed in 64 bits so that an oversized sample is seen: two parts of 0x80000000 bytes make
    // 0x100000000 and are refused, where a DWORD would wrap to 0.
    std::uint64_t total = 0;
    for (DWORD i = 0; i < count; ++i) {
        // A null part is accepted only with length 0, and the copy loop below skips it.
        if (!parts[i] && lengths[i])
            return E_POINTER;
        total += lengths[i];
    }
    if (total > 0xFFFFFFFFu)
        return E_INVALIDARG;
    CComPtr<INSSBuffer> buffer;
    BYTE* bytes = nullptr;
    HRESULT hr = asfWriter->AllocateSample(static_cast<DWORD>(total), &buffer);
    if (SUCCEEDED(hr))
        hr = buffer->GetBuffer(&bytes);
    if (FAILED(hr))
        return hr;
    for (DWORD i = 0; i < count; ++i) {
        if (lengths[i])
            std::memcpy(bytes, parts[i], lengths[i]);
        bytes += lengths[i];
    }
    DWORD flags = 0;
    // The mark goes on one sound sample only, the first after the sources resume, and is then
    // cleared.
    if (kind == kAudioKind) {
        if (audioDiscontinuity)
            flags |= WM_SF_DISCONTINUITY;
        audioDiscontinuity = false;
    }
    return asfWriter->WriteSample(static_cast<DWORD>(input->second), static_cast<QWORD>(start), flags, buffer);
}

// Tells whether a frame falls into a frame slot that is already used, and claims the slot when it
// does not.
bool CWMVWriter::TakesWrittenSlot(LONGLONG start)
{
    // Without a rate in the profile there are no slots, and every frame is let through.
    if (profileFramesPerSecond <= 0)
        return false;
    // Rounds to the nearest slot. At 30 frames a second, 333333 gives 14999990 / 10000000 = 1, and
    // so does 400000, so the second of these frames is dropped.
    const LONGLONG slot = (start * profileFramesPerSecond + kOneSecond / 2) / kOneSecond;
    // A frame whose slot lies before the last one is dropped too, so written slots only rise.
    // lastVideoSlot means nothing until videoWritten is set.
    if (videoWritten && slot <= lastVideoSlot) {
        // Logged once for the writer object, since Open does not reset the mark.
        if (!dropLogged)
            LOG4CXX_INFO(WmvWriterLog(), "TakesWrittenSlot(): video frames faster than the profile's "
                                       << profileFramesPerSecond << " a second are dropped");
        dropLogged = true;
        return true;
    }
    videoWritten = true;
    lastVideoSlot = slot;
    return false;
}

// The end time is unused, because WriteBuffer passes only a start time.
bool CWMVWriter::WriteData(int kind, const BYTE* data, DWORD length, LONGLONG start, LONGLONG)
{
    if (!inputNumbers.count(kind))
        return false;
    return SUCCEEDED(WriteBuffer(kind, &data, &length, 1, start));
}

// Locks all buffers of the sample and passes them on as parts of one write, in their order.
bool CWMVWriter::WriteSample(int kind, IMFSample* sample)
{
    LONGLONG start = 0;
    DWORD count = 0;
    if (!inputNumbers.count(kind) || !sample || FAILED(sample->GetSampleTime(&start)) ||
        FAILED(sample->GetBufferCount(&count)))
        return false;
    std::vector<CComPtr<IMFMediaBuffer>> buffers(count);
    std::vector<const BYTE*> parts(count, nullptr);
    std::vector<DWORD> lengths(count, 0);
    DWORD locked = 0;
    HRESULT hr = S_OK;
    // locked counts the buffers that really are locked: the break skips the increment, so a
    // failure at index 2 leaves it at 2.
    for (; locked < count && SUCCEEDED(hr); ++locked) {
        BYTE* bytes = nullptr;
        hr = sample->GetBufferByIndex(locked, &buffers[locked]);
        if (SUCCEEDED(hr))
            hr = buffers[locked]->Lock(&bytes, nullptr, &lengths[locked]);
        if (FAILED(hr))
            break;
        parts[locked] = bytes;
    }
    // parts points into the locked buffers, so they may be unlocked only after WriteBuffer has
    // copied them.
    if (SUCCEEDED(hr))
        hr = WriteBuffer(kind, parts.data(), lengths.data(), count, start);
    for (DWORD i = 0; i < locked; ++i)
        buffers[i]->Unlock();
    return SUCCEEDED(hr);
}

bool CWMVWriter::WriteBlankVideoFrame(int, LONGLONG start, LONGLONG)
{
    // The size is 0 when the input type names none, and then there is no frame to build. The check
    // also makes sure frame[0] exists.
    if (blankFrameSize == 0 || !inputNumbers.count(kVideoKind))
        return false;
    std::vector<BYTE> frame(blankFrameSize, 0);
    // The first byte varies from 0 to 254, so successive blank frames are seldom identical; the
    // rest stays zero.
    frame[0] = static_cast<BYTE>(std::rand() % 255);
    const BYTE* part = frame.data();
    const DWORD length = blankFrameSize;
    return SUCCEEDED(WriteBuffer(kVideoKind, &part, &length, 1, start));
}

// Returns true even when no file was opened; the result of EndWriting does not affect it.
bool CWMVWriter::Close()
{
    if (asfWriter)
        asfWriter->EndWriting();
    return true;
}

bool CWMVWriter::OnSourcesResumed()
{
    // The pause left a gap in the sound, which WriteBuffer marks on the next sound sample.
    audioDiscontinuity = true;
    return true;
}
