/*
 * Declares the abstract COM interfaces, constants and factory functions through which Windows
 * Media files are configured, written and indexed. A profile manager turns .prx text into a
 * profile, whose stream configurations can be adjusted and handed back. A writer then takes the
 * profile and an output name, has its inputs described, and receives timed sample buffers between
 * BeginWriting and EndWriting. The indexer works apart from this on a named file and reports
 * through a status callback. Objects are reference counted and reach the caller through out
 * parameters.
 */
#pragma once
// Windows Media Format: the writer, profiles and their stream
// configurations, sample buffers and the indexer. Windows Media files are
// ASF files; video is WMV1/WMV2 and audio WMA v1/v2 (FFmpeg's encoders).

#include "platform/com/unknown.h"
#include "platform/mmtypes/dshow_guids.h"
#include "platform/mmtypes/media_errors.h"
#include "platform/mmtypes/media_type.h"
#include "platform/mmtypes/video_info.h"
#include "platform/mmtypes/wave_format.h"

#include <cstdint>

using QWORD = std::uint64_t;
using WM_MEDIA_TYPE = AM_MEDIA_TYPE;

// Media types and formats as the format SDK names them.
inline constexpr const GUID& WMMEDIATYPE_Video = MEDIATYPE_Video;
// These names are references to the DirectShow GUIDs and not copies, so a comparison gives the
// same answer with either name.
inline constexpr const GUID& WMMEDIATYPE_Audio = MEDIATYPE_Audio;
inline constexpr const GUID& WMFORMAT_VideoInfo = FORMAT_VideoInfo;
inline constexpr const GUID& WMFORMAT_WaveFormatEx = FORMAT_WaveFormatEx;
// By the DirectShow convention a video subtype carries its FOURCC in Data1, so that field can also
// serve as biCompression.
MM_FOURCC_GUID(WMMEDIASUBTYPE_WMV1, 'W', 'M', 'V', '1');
MM_FOURCC_GUID(WMMEDIASUBTYPE_WMV2, 'W', 'M', 'V', '2');
MM_FOURCC_GUID(WMMEDIASUBTYPE_WMV3, 'W', 'M', 'V', '3');
// Audio subtypes carry the wave format tag in the same way: 0x0160 here is the value of
// WAVE_FORMAT_MSAUDIO1 below, and the two must stay equal.
MM_WAVE_GUID(WMMEDIASUBTYPE_MSAUDIO1, 0x0160);
MM_WAVE_GUID(WMMEDIASUBTYPE_WMAudioV2, 0x0161);
MM_WAVE_GUID(WMMEDIASUBTYPE_WMAudioV9, 0x0162);

#define WAVE_FORMAT_MSAUDIO1 0x0160

// The major version sits in the upper 16 bits, so the values compare in version order: 0x00090000
// >> 16 is 9. ParseProfile casts any number from 0 to 0x7FFFFFFF to this type, so code that
// switches over it must expect values without a name.
enum WMT_VERSION {
    WMT_VER_4_0 = 0x00040000,
    WMT_VER_7_0 = 0x00070000,
    WMT_VER_8_0 = 0x00080000,
    WMT_VER_9_0 = 0x00090000,
};

enum WMT_STATUS {
    WMT_ERROR = 0,
    WMT_OPENED = 1,
    WMT_BUFFERING_START = 2,
    WMT_BUFFERING_STOP = 3,
    WMT_EOF = 4,
    // The same value as WMT_EOF, so a switch can have a case for only one of the two names.
    WMT_END_OF_FILE = 4,
    WMT_END_OF_SEGMENT = 5,
    WMT_END_OF_STREAMING = 6,
    WMT_LOCATING = 7,
    WMT_CONNECTING = 8,
    WMT_NO_RIGHTS = 9,
    WMT_MISSING_CODEC = 10,
    WMT_STARTED = 11,
    WMT_STOPPED = 12,
    WMT_CLOSED = 13,
    WMT_STRIDING = 14,
    WMT_TIMER = 15,
    WMT_INDEX_PROGRESS = 16,
};

// Travels with an untyped byte pointer, as in IWMStatusCallback::OnStatus, and tells how those
// bytes are to be read.
enum WMT_ATTR_DATATYPE {
    WMT_TYPE_DWORD = 0,
    WMT_TYPE_STRING = 1,
    WMT_TYPE_BINARY = 2,
    WMT_TYPE_BOOL = 3,
    WMT_TYPE_QWORD = 4,
    WMT_TYPE_WORD = 5,
    WMT_TYPE_GUID = 6,
};

// Selects what index positions are counted in. It is the indexerType argument of
// IWMIndexer2::Configure.
enum WMT_INDEXER_TYPE {
    WMT_IT_PRESENTATION_TIME = 0,
    WMT_IT_FRAME_NUMBERS = 1,
    WMT_IT_TIMECODE = 2,
};

// Unlike the indexer types above, these values start at 1, so 0 is not one of them.
enum WMT_INDEX_TYPE {
    WMT_IT_NEAREST_DATA_UNIT = 1,
    WMT_IT_NEAREST_OBJECT = 2,
    WMT_IT_NEAREST_CLEAN_POINT = 3,
};

// WriteSample flags.
#define WM_SF_CLEANPOINT 0x1
// The flags are single bits and can be combined with |. This one marks a sample that does not
// follow on from the one before; WriteCameraFile sets it on the first audio chunk after a pause.
#define WM_SF_DISCONTINUITY 0x2
#define WM_SF_DATALOSS 0x4

// Result codes of the format SDK.
#define NS_E_INVALID_INPUT_FORMAT MM_HRESULT(0xC00D0BB8)
// The top bit of these codes is set, so FAILED() holds for them as for other HRESULT errors.
#define NS_E_INVALID_REQUEST MM_HRESULT(0xC00D002B)
#define NS_E_INVALID_STREAM MM_HRESULT(0xC00D0BB9)
#define NS_E_INVALID_INPUT_STREAM MM_HRESULT(0xC00D0BBB)

// A block of sample memory owned by the object. A pointer from GetBuffer may be used only while a
// reference to the buffer is held.
struct INSSBuffer : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetLength(DWORD* length) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetLength(DWORD length) = 0;
    // The capacity of the block, whereas GetLength gives the bytes in use.
    virtual HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* length) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBuffer(BYTE** buffer) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBufferAndLength(BYTE** buffer, DWORD* length) = 0;

protected:
    // Protected and not virtual, here and in the interfaces below: deleting through an interface
    // pointer does not compile, so Release is the only way to give an object up.
    ~INSSBuffer() = default;
};

// The media type of a stream or input; GetMediaType with a null type gives
// the bytes needed in *size (the structure with its format block after it).
struct IWMMediaProps : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetType(GUID* type) = 0;
    // Called twice as a rule: first with a null type to learn the size, then with a block of at
    // least that size. The block must be aligned for WM_MEDIA_TYPE, and pbFormat is valid only as
    // long as the block is.
    virtual HRESULT STDMETHODCALLTYPE GetMediaType(WM_MEDIA_TYPE* type, DWORD* size) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetMediaType(WM_MEDIA_TYPE* type) = 0;

protected:
    ~IWMMediaProps() = default;
};

struct IWMVideoMediaProps : IWMMediaProps {
    // The spacing is in 100 ns units, so one second is 10,000,000.
    virtual HRESULT STDMETHODCALLTYPE GetMaxKeyFrameSpacing(LONGLONG* time) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetMaxKeyFrameSpacing(LONGLONG time) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetQuality(DWORD* quality) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetQuality(DWORD quality) = 0;

protected:
    ~IWMVideoMediaProps() = default;
};

// Describes the data an application feeds to one writer input, which can be uncompressed although
// the stream behind it is compressed.
struct IWMInputMediaProps : IWMMediaProps {
    virtual HRESULT STDMETHODCALLTYPE GetConnectionName(WCHAR* name, WORD* length) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetGroupName(WCHAR* name, WORD* length) = 0;

protected:
    ~IWMInputMediaProps() = default;
};

// A stream of a profile; it also answers IWMMediaProps (and, for video,
// IWMVideoMediaProps).
struct IWMStreamConfig : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetStreamType(GUID* type) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStreamNumber(WORD* number) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetStreamNumber(WORD number) = 0;
    // The length is a WORD here and in IWMInputMediaProps but a DWORD in IWMProfile, so the
    // caller's variable has to match the interface.
    virtual HRESULT STDMETHODCALLTYPE GetStreamName(WCHAR* name, WORD* length) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetStreamName(WCHAR* name) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetConnectionName(WCHAR* name, WORD* length) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetConnectionName(WCHAR* name) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBitrate(DWORD* bitrate) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetBitrate(DWORD bitrate) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBufferWindow(DWORD* milliseconds) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetBufferWindow(DWORD milliseconds) = 0;

protected:
    ~IWMStreamConfig() = default;
};

// Only declared, which is enough for the pointers in IWMProfile. Code that calls a method on one,
// Release included, needs the full definition.
struct IWMMutualExclusion;

// The order of the methods fixes their places in the virtual table. Inserting or moving one
// changes the calls made by code that is not rebuilt along with it.
struct IWMProfile : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetVersion(WMT_VERSION* version) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetName(WCHAR* name, DWORD* length) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetName(const WCHAR* name) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDescription(WCHAR* description, DWORD* length) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetDescription(const WCHAR* description) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStreamCount(DWORD* count) = 0;
    // index counts from 0 up to the stream count, while GetStreamByNumber takes the number stored
    // in the stream, which the .prx parser limits to 1 to 63.
    virtual HRESULT STDMETHODCALLTYPE GetStream(DWORD index, IWMStreamConfig** config) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStreamByNumber(WORD number, IWMStreamConfig** config) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveStream(IWMStreamConfig* config) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveStreamByNumber(WORD number) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddStream(IWMStreamConfig* config) = 0;
    // Hands a changed configuration back to the profile. AdjustVideoSize calls it after
    // SetMediaType for each stream it alters.
    virtual HRESULT STDMETHODCALLTYPE ReconfigStream(IWMStreamConfig* config) = 0;
    // Only creates the configuration; the stream joins the profile with AddStream.
    virtual HRESULT STDMETHODCALLTYPE CreateNewStream(REFGUID type, IWMStreamConfig** config) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMutualExclusionCount(DWORD* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMutualExclusion(DWORD index, IWMMutualExclusion** exclusion) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveMutualExclusion(IWMMutualExclusion* exclusion) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddMutualExclusion(IWMMutualExclusion* exclusion) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateNewMutualExclusion(IWMMutualExclusion** exclusion) = 0;

protected:
    ~IWMProfile() = default;
};

// The source of profiles, which can start empty, come from .prx text, or be picked by id or index.
// Each call gives the caller a reference to release.
struct IWMProfileManager : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateEmptyProfile(WMT_VERSION version, IWMProfile** profile) = 0;
    virtual HRESULT STDMETHODCALLTYPE LoadProfileByID(REFGUID id, IWMProfile** profile) = 0;
    // text: a .prx document (wchar_t text; a leading U+FEFF is skipped).
    virtual HRESULT STDMETHODCALLTYPE LoadProfileByData(const WCHAR* text, IWMProfile** profile) = 0;
    virtual HRESULT STDMETHODCALLTYPE SaveProfile(IWMProfile* profile, WCHAR* text, DWORD* length) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSystemProfileCount(DWORD* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE LoadSystemProfile(DWORD index, IWMProfile** profile) = 0;

protected:
    ~IWMProfileManager() = default;
};

struct IWMProfileManager2 : IWMProfileManager {
    virtual HRESULT STDMETHODCALLTYPE GetSystemProfileVersion(WMT_VERSION* version) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSystemProfileVersion(WMT_VERSION version) = 0;

protected:
    ~IWMProfileManager2() = default;
};

// The calls depend on each other: the profile decides which inputs exist, the inputs need their
// formats before BeginWriting, and samples belong between BeginWriting and EndWriting.
struct IWMWriter : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetProfileByID(REFGUID id) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetProfile(IWMProfile* profile) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetOutputFilename(const WCHAR* fileName) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetInputCount(DWORD* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetInputProps(DWORD input, IWMInputMediaProps** props) = 0;
    // Changing the object from GetInputProps is not enough; it takes effect for the input when it
    // is passed back here.
    virtual HRESULT STDMETHODCALLTYPE SetInputProps(DWORD input, IWMInputMediaProps* props) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetInputFormatCount(DWORD input, DWORD* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetInputFormat(DWORD input, DWORD index, IWMInputMediaProps** props) = 0;
    virtual HRESULT STDMETHODCALLTYPE BeginWriting() = 0;
    virtual HRESULT STDMETHODCALLTYPE EndWriting() = 0;
    // size is in bytes. The caller fills the buffer, passes it to WriteSample and releases its own
    // reference.
    virtual HRESULT STDMETHODCALLTYPE AllocateSample(DWORD size, INSSBuffer** sample) = 0;
    // time in 100 ns units.
    virtual HRESULT STDMETHODCALLTYPE WriteSample(DWORD input, QWORD time, DWORD flags, INSSBuffer* sample) = 0;
    virtual HRESULT STDMETHODCALLTYPE Flush() = 0;

protected:
    ~IWMWriter() = default;
};

struct IWMStatusCallback : IUnknown {
    // value has to be read according to type, and context is the pointer given along with the
    // callback, by which a receiver finds its own state.
    virtual HRESULT STDMETHODCALLTYPE OnStatus(WMT_STATUS status, HRESULT result, WMT_ATTR_DATATYPE type, BYTE* value,
                                               void* context) = 0;

protected:
    ~IWMStatusCallback() = default;
};

struct IWMIndexer : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE StartIndexing(const WCHAR* url, IWMStatusCallback* callback, void* context) = 0;
    virtual HRESULT STDMETHODCALLTYPE Cancel() = 0;

protected:
    ~IWMIndexer() = default;
};

struct IWMIndexer2 : IWMIndexer {
    // Adds settings to the indexer and so belongs before StartIndexing. The two untyped pointers
    // get no type check from the compiler.
    virtual HRESULT STDMETHODCALLTYPE Configure(WORD stream, WMT_INDEXER_TYPE indexerType, void* interval,
                                                void* indexType) = 0;

protected:
    ~IWMIndexer2() = default;
};

// QueryInterface matches on these values, so each has to stay the same for both the implementation
// and its callers.
COM_DECLARE_IID(INSSBuffer, "{E1CD3524-03D7-11D2-9EED-006097D2D7CF}")
COM_DECLARE_IID(IWMMediaProps, "{96406BCE-2B2B-11D3-B36B-00C04F6108FF}")
COM_DECLARE_IID(IWMVideoMediaProps, "{96406BCF-2B2B-11D3-B36B-00C04F6108FF}")
COM_DECLARE_IID(IWMWriter, "{96406BD4-2B2B-11D3-B36B-00C04F6108FF}")
COM_DECLARE_IID(IWMInputMediaProps, "{96406BD5-2B2B-11D3-B36B-00C04F6108FF}")
COM_DECLARE_IID(IWMProfile, "{96406BDB-2B2B-11D3-B36B-00C04F6108FF}")
COM_DECLARE_IID(IWMStreamConfig, "{96406BDC-2B2B-11D3-B36B-00C04F6108FF}")
COM_DECLARE_IID(IWMProfileManager, "{D16679F2-6CA0-472D-8D31-2F5D55AEE155}")
COM_DECLARE_IID(IWMProfileManager2, "{7A924E51-73C1-494D-8019-23D37ED9B89A}")
COM_DECLARE_IID(IWMStatusCallback, "{6D7CDC70-9888-11D3-8EDC-00C04F6109CF}")
COM_DECLARE_IID(IWMIndexer, "{6D7CDC71-9888-11D3-8EDC-00C04F6109CF}")
COM_DECLARE_IID(IWMIndexer2, "{B70F1E42-6255-4DF0-A6B9-02B212D9E2BB}")

HRESULT WMCreateWriter(IUnknown* reserved, IWMWriter** writer);
// On success the caller owns one reference; passing the address of an empty CComPtr lets it be
// released automatically.
HRESULT WMCreateProfileManager(IWMProfileManager** manager);
HRESULT WMCreateIndexer(IWMIndexer** indexer);
