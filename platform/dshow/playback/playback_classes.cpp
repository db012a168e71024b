// The playback filters as built-in classes listed for intelligent connect.

#include "platform/dshow/factory.h"
#include "platform/dshow/graph/filter_registry.h"
#include "platform/dshow/playback/playback_internal.h"
#include "platform/win32/registry.h"
#include "platform/win32/registry_overlay.h"

#include <cstring>

namespace DShow {
namespace {

// The classes that PlaybackClassObject can create. Register gives that function to every filter it
// lists, so a filter registered below also needs a row here under the same CLSID.
const CFactoryTemplate kTemplates[] = {
    {L"File Source (Async)", &CLSID_AsyncReader, Detail::CreateFileSource, nullptr, nullptr},
    {L"Media Splitter", &CLSID_VorlaneMediaSplitter, Detail::CreateMediaSplitter, nullptr, nullptr},
    {L"AVI Splitter", &CLSID_AviSplitter, Detail::CreateAviSplitter, nullptr, nullptr},
    {L"AVI Decompressor", &CLSID_AVIDec, Detail::CreateAviDecompressor, nullptr, nullptr},
    {L"Video Decoder", &CLSID_VorlaneVideoDecoder, Detail::CreateVideoDecoder, nullptr, nullptr},
    {L"Audio Decoder", &CLSID_VorlaneAudioDecoder, Detail::CreateAudioDecoder, nullptr, nullptr},
    {L"Color Space Converter", &CLSID_Colour, Detail::CreateColourConverter, nullptr, nullptr},
    {L"Video Renderer", &CLSID_VideoRenderer, Detail::CreateClassicRenderer, nullptr, nullptr},
    {L"Video Mixing Renderer", &CLSID_VideoMixingRenderer, Detail::CreateMixingRenderer7, nullptr, nullptr},
    {L"Video Mixing Renderer 9", &CLSID_VideoMixingRenderer9, Detail::CreateMixingRenderer9, nullptr, nullptr},
    {L"Default DirectSound Device", &CLSID_DSoundRender, Detail::CreateAudioRenderer, nullptr, nullptr},
};

HRESULT PlaybackClassObject(REFCLSID clsid, REFIID iid, void** object)
{
    return DShow::GetClassObject(kTemplates, static_cast<int>(std::size(kTemplates)), clsid, iid, object);
}

// The types the Video Decoder's input pin is registered with. The table is used for registration
// only, so a change here affects which connections are proposed and not what the filter can
// decode.
const GUID* const kCompressedVideo[] = {&MEDIASUBTYPE_H264, &MEDIASUBTYPE_WMV1, &MEDIASUBTYPE_WMV2,
                                        &MEDIASUBTYPE_MJPG, &MEDIASUBTYPE_dvsd};
// The uncompressed types the Color Space Converter is registered to take, likewise used for
// registration only.
const GUID* const kPictures[] = {&MEDIASUBTYPE_YUY2,  &MEDIASUBTYPE_UYVY,   &MEDIASUBTYPE_NV12,   &MEDIASUBTYPE_I420,
                                 &MEDIASUBTYPE_YV12,  &MEDIASUBTYPE_RGB24,  &MEDIASUBTYPE_RGB555, &MEDIASUBTYPE_RGB565,
                                 &MEDIASUBTYPE_RGB32, &MEDIASUBTYPE_ARGB32};

// Joins one major type with each subtype of a table. The tables hold pointers to GUIDs, hence the
// double dereference; the five entries of kCompressedVideo give five pairs.
std::vector<MediaTypePair> Pairs(REFGUID major, const GUID* const* begin, const GUID* const* end)
{
    std::vector<MediaTypePair> pairs;
    for (auto it = begin; it != end; ++it)
        pairs.emplace_back(major, **it);
    return pairs;
}

void Register(REFCLSID clsid, const wchar_t* name, DWORD merit, std::vector<PlatformFilterPin> pins)
{
    PlatformFilter filter;
    filter.clsid = clsid;
    filter.friendlyName = name;
    filter.merit = merit;
    filter.pins = std::move(pins);
    filter.getClassObject = PlaybackClassObject;
    RegisterPlatformFilter(filter);
}

// Runs when the library is loaded, before main or during dlopen, so the filters are listed without
// a call from the program. A later explicit call to RegisterPlaybackFilters repeats the same
// steps.
__attribute__((constructor)) void RegisterAtLoad() { RegisterPlaybackFilters(); }

} // namespace

namespace {

constexpr const wchar_t* kAviExtensionKey = L"SOFTWARE\\Classes\\Media Type\\Extensions\\.avi";

// The machine's extension key for AVI files, naming the file source.
void FillAviExtension(Win32::Registry::Key& key)
{
    const std::wstring text = L"{E436EBB5-524F-11CE-9F53-0020AF0BA770}";
    Win32::Registry::Value value;
    value.name = L"Source Filter";
    value.type = REG_SZ;
    // REG_SZ data includes its terminator: the 38 characters of the GUID text take 39 wchar_t.
    value.data.resize((text.size() + 1) * sizeof(wchar_t));
    std::memcpy(value.data.data(), text.c_str(), value.data.size());
    key.values.push_back(std::move(value));
}

} // namespace

// Passing an empty function in place of FillAviExtension takes the overlay for this key away.
void RemoveAviExtensionKey() { Win32::Registry::SetMachineOverlay(kAviExtensionKey, {}); }

// Registers each filter with its merit and the types its pins advertise. By DirectShow convention
// a GUID_NULL subtype in such a list means any subtype. Merit orders the candidates when pins are
// connected automatically, and filters at MERIT_DO_NOT_USE are not tried at all.
void RegisterPlaybackFilters()
{
    RegisterGraphClasses();
    Win32::Registry::SetMachineOverlay(kAviExtensionKey, FillAviExtension);
    const std::vector<MediaTypePair> video = {{MEDIATYPE_Video, GUID_NULL}};
    const std::vector<MediaTypePair> rgb32 = {{MEDIATYPE_Video, MEDIASUBTYPE_RGB32}};
    Register(CLSID_AsyncReader, L"File Source (Async)", MERIT_UNLIKELY,
             {{PINDIR_OUTPUT, {{MEDIATYPE_Stream, GUID_NULL}}}});
    // The input list repeats the subtypes that MediaSplitter::AcceptsInput tests, and the two must
    // be changed together: a type listed only here would be proposed and then refused, and one
    // listed only there would not be found under its own subtype.
    Register(CLSID_VorlaneMediaSplitter, L"Media Splitter", MERIT_NORMAL,
             {{PINDIR_INPUT,
               {{MEDIATYPE_Stream, MEDIASUBTYPE_MP4},
                {MEDIATYPE_Stream, MEDIASUBTYPE_Asf},
                {MEDIATYPE_Stream, MEDIASUBTYPE_WAVE},
                {MEDIATYPE_Stream, GUID_NULL}}},
              {PINDIR_OUTPUT, {{MEDIATYPE_Video, GUID_NULL}, {MEDIATYPE_Audio, GUID_NULL}}}});
    // The only splitter registered for the AVI subtype by name; the output types are the same as
    // the Media Splitter's.
    Register(CLSID_AviSplitter, L"AVI Splitter", MERIT_NORMAL,
             {{PINDIR_INPUT, {{MEDIATYPE_Stream, MEDIASUBTYPE_Avi}}},
              {PINDIR_OUTPUT, {{MEDIATYPE_Video, GUID_NULL}, {MEDIATYPE_Audio, GUID_NULL}}}});
    // Advertises any video subtype on both pins, so the registration alone does not show which
    // codecs it handles.
    Register(CLSID_AVIDec, L"AVI Decompressor", MERIT_NORMAL, {{PINDIR_INPUT, video}, {PINDIR_OUTPUT, video}});
    Register(CLSID_VorlaneVideoDecoder, L"Video Decoder", MERIT_NORMAL,
             {{PINDIR_INPUT, Pairs(MEDIATYPE_Video, std::begin(kCompressedVideo), std::end(kCompressedVideo))},
              {PINDIR_OUTPUT, video}});
    std::vector<MediaTypePair> compressedAudio;
    // Each format tag replaces Data1 of the PCM GUID, which is how AudioTypeOfStream builds its
    // subtypes, so the splitter's audio pin matches this list. 0x00FF, for example, is the tag
    // given there to AAC.
    for (WORD tag : {WORD{0x00FF}, WORD{0x1600}, WORD{0x0160}, WORD{0x0161}, WORD{0x0011}}) {
        GUID subtype = MEDIASUBTYPE_PCM;
        subtype.Data1 = tag;
        compressedAudio.emplace_back(MEDIATYPE_Audio, subtype);
    }
    Register(CLSID_VorlaneAudioDecoder, L"Audio Decoder", MERIT_NORMAL,
             {{PINDIR_INPUT, compressedAudio}, {PINDIR_OUTPUT, {{MEDIATYPE_Audio, MEDIASUBTYPE_PCM}}}});
    // Its input types are spelled out while its output is any video, which lets it stand between a
    // decoder and a renderer that takes only RGB32.
    Register(CLSID_Colour, L"Color Space Converter", MERIT_NORMAL,
             {{PINDIR_INPUT, Pairs(MEDIATYPE_Video, std::begin(kPictures), std::end(kPictures))},
              {PINDIR_OUTPUT, video}});
    // All three renderers are listed for RGB32, but only this one has a merit that automatic
    // connection considers. The two mixing renderers have to be created by their CLSID and added
    // to the graph by the program.
    Register(CLSID_VideoRenderer, L"Video Renderer", MERIT_PREFERRED, {{PINDIR_INPUT, rgb32}});
    Register(CLSID_VideoMixingRenderer, L"Video Mixing Renderer", MERIT_DO_NOT_USE, {{PINDIR_INPUT, rgb32}});
    Register(CLSID_VideoMixingRenderer9, L"Video Mixing Renderer 9", MERIT_DO_NOT_USE, {{PINDIR_INPUT, rgb32}});
    // Made by its class where a program wants sound; intelligent connect leaves it out.
    Register(CLSID_DSoundRender, L"Default DirectSound Device", MERIT_DO_NOT_USE,
             {{PINDIR_INPUT, {{MEDIATYPE_Audio, MEDIASUBTYPE_PCM}}}});
}

} // namespace DShow
