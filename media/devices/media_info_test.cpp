// Media-type information over both kinds of type, display names and the media switches.

#include "media/devices/media_switches.h"
#include "media/devices/media_type_info.h"

#include "platform/mf/mfapi.h"
#include "platform/mmtypes/dshow_guids.h"
#include "platform/mmtypes/mf_guids.h"
#include "platform/win32/module.h"
#include "platform/win32/registry.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// The result carries just the two GUIDs, enough for the kind check and the format code lookup. A
// test that needs more, such as a frame size, sets that attribute itself.
CComPtr<IMFMediaType> MfType(const GUID& major, const GUID& subtype)
{
    CComPtr<IMFMediaType> type;
    MFCreateMediaType(&type);
    type->SetGUID(MF_MT_MAJOR_TYPE, major);
    type->SetGUID(MF_MT_SUBTYPE, subtype);
    return type;
}

// formatBytes cuts the format block short while the header values stay the same, which is how the
// tests make a truncated block. It must not exceed sizeof(VIDEOINFOHEADER), because the bytes are
// read from the local struct.
CMediaType DsVideo(const GUID& subtype, REFERENCE_TIME perFrame, ULONG formatBytes = sizeof(VIDEOINFOHEADER))
{
    CMediaType type(&MEDIATYPE_Video);
    type.subtype = subtype;
    type.formattype = FORMAT_VideoInfo;
    VIDEOINFOHEADER info{};
    info.bmiHeader.biWidth = 320;
    info.bmiHeader.biHeight = 240;
    info.AvgTimePerFrame = perFrame;
    type.SetFormat(reinterpret_cast<const BYTE*>(&info), formatBytes);
    return type;
}

CMediaType DsAudio(const GUID& subtype, ULONG formatBytes = sizeof(WAVEFORMATEX))
{
    CMediaType type(&MEDIATYPE_Audio);
    type.subtype = subtype;
    type.formattype = FORMAT_WaveFormatEx;
    // The numbers agree with each other: 2 channels of 16 bits make a block of 4 bytes, and 44100
    // blocks a second make 176400 bytes.
    WAVEFORMATEX wave{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
    type.SetFormat(reinterpret_cast<const BYTE*>(&wave), formatBytes);
    return type;
}

template <class T>
struct Info {
    // The object starts with one reference, which this wrapper owns and gives back in its
    // destructor. The media info classes delete themselves at zero, so a plain delete or a stack
    // object would not do.
    T* p;
    ~Info() { p->Release(); }
    T* operator->() { return p; }
};

TEST(MediaInfo, MfYuy2AndDsPcmAnswerAsTheirKindsDo)
{
    CComPtr<IMFMediaType> yuy2 = MfType(MFMediaType_Video, MFVideoFormat_YUY2);
    // Media Foundation packs width and height into one attribute, so both are set in a single
    // call.
    MFSetAttributeSize(yuy2, MF_MT_FRAME_SIZE, 640, 480);
    Info<CQvxMediaInfoMF> mf{new CQvxMediaInfoMF(yuy2)};
    bool video = false;
    EXPECT_EQ(mf->GetIsVideo(&video), S_OK);
    EXPECT_TRUE(video);
    UINT32 w = 0, h = 0, n = 0;
    EXPECT_EQ(mf->GetFrameSize(&w, &h), S_OK);
    EXPECT_EQ(w, 640u);
    EXPECT_EQ(h, 480u);
    int code = -1;
    EXPECT_EQ(mf->GetVideoFormat(&code), S_OK);
    EXPECT_EQ(code, 16);
    // An audio question to a video type gives E_UNEXPECTED. E_FAIL is the answer of a type that is
    // neither video nor audio.
    EXPECT_EQ(mf->GetSamplesPerSecond(&n), E_UNEXPECTED);

    Info<CQvxMediaInfoDS> pcm{new CQvxMediaInfoDS(DsAudio(MEDIASUBTYPE_PCM))};
    EXPECT_EQ(pcm->GetAudioFormat(&code), S_OK);
    // 17 is the PCM entry of the DirectShow audio table, which is keyed by the MFAudioFormat
    // GUIDs; the lookup shows that MEDIASUBTYPE_PCM equals one of them.
    EXPECT_EQ(code, 17);
    EXPECT_EQ(pcm->GetChannels(&n), S_OK);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(pcm->GetSamplesPerSecond(&n), S_OK);
    EXPECT_EQ(n, 44100u);
    EXPECT_EQ(pcm->GetFrameRate(&w, &h), E_UNEXPECTED);

    // Reference counting and interfaces.
    IQvxMediaTypeInfo* asked = nullptr;
    // QueryInterface adds a second reference, so the Release below must report 1, the reference
    // that pcm still holds.
    ASSERT_EQ(pcm->QueryInterface(Com::IidOf<IQvxMediaTypeInfo>(), reinterpret_cast<void**>(&asked)), S_OK);
    EXPECT_EQ(asked->Release(), 1u);
    void* other = nullptr;
    EXPECT_EQ(pcm->QueryInterface(IID_IClassFactory, &other), E_NOINTERFACE);
}

TEST(MediaInfo, EveryCodeOfBothTablesIsFoundForItsSubtype)
{
    const struct {
        const FormatTable& table;
        bool mf, video;
    } tables[] = {{MfVideoFormatTable(), true, true},
                  {MfAudioFormatTable(), true, false},
                  {DsVideoFormatTable(), false, true},
                  {DsAudioFormatTable(), false, false}};
    // The four rows cover both classes with both kinds. A subtype is wrapped in a type of the
    // matching kind, since RequireKind would refuse it otherwise.
    for (const auto& t : tables) {
        for (const auto& [subtype, expected] : t.table) {
            SCOPED_TRACE(testing::Message() << t.mf << t.video << " code " << expected);
            int code = -1;
            // A raw pointer can hold either class, so this object is released by hand at the end
            // of the pass.
            IQvxMediaTypeInfo* info = nullptr;
            if (t.mf)
                info = new CQvxMediaInfoMF(MfType(t.video ? MFMediaType_Video : MFMediaType_Audio, subtype));
            else
                info = new CQvxMediaInfoDS(t.video ? DsVideo(subtype, 333333) : DsAudio(subtype));
            EXPECT_EQ(t.video ? info->GetVideoFormat(&code) : info->GetAudioFormat(&code), S_OK);
            EXPECT_EQ(code, expected);
            info->Release();
        }
    }
    // The loop takes its expectations from the tables themselves and would not notice a lost
    // entry. These counts do, and must change along with the tables.
    EXPECT_EQ(MfVideoFormatTable().size(), 57u);
    EXPECT_EQ(DsVideoFormatTable().size(), 26u);
    EXPECT_EQ(MfAudioFormatTable().size(), 18u);
    EXPECT_EQ(DsAudioFormatTable().size(), 7u);

    int code = -1;
    // The DirectShow table lists MEDIASUBTYPE_DVSD, and MEDIASUBTYPE_dvsd is a different GUID, so
    // no code is found. The Media Foundation table answers 36 for its own DVSD subtype.
    Info<CQvxMediaInfoDS> dv{new CQvxMediaInfoDS(DsVideo(MEDIASUBTYPE_dvsd, 333333))};
    EXPECT_EQ(dv->GetVideoFormat(&code), E_FAIL);
    Info<CQvxMediaInfoMF> dvMf{new CQvxMediaInfoMF(MfType(MFMediaType_Video, MFVideoFormat_DVSD))};
    EXPECT_EQ(dvMf->GetVideoFormat(&code), S_OK);
    EXPECT_EQ(code, 36);
    Info<CQvxMediaInfoMF> hevc{new CQvxMediaInfoMF(MfType(MFMediaType_Video, MFVideoFormat_HEVC))};
    EXPECT_EQ(hevc->GetVideoFormat(&code), S_OK);
    EXPECT_EQ(code, 42);
    // The same HEVC GUID has code 42 in a Media Foundation type and none in a DirectShow type,
    // which proves that the two classes use separate tables.
    Info<CQvxMediaInfoDS> hevcDs{new CQvxMediaInfoDS(DsVideo(MFVideoFormat_HEVC, 333333))};
    EXPECT_EQ(hevcDs->GetVideoFormat(&code), E_FAIL);
}

TEST(MediaInfo, OtherMajorTypesShortBlocksAndZeroFrameTimesAreRefused)
{
    CMediaType stream(&MEDIATYPE_Stream);
    Info<CQvxMediaInfoDS> ds{new CQvxMediaInfoDS(stream)};
    // Three ways to have no kind: a DirectShow stream type, a Media Foundation type with the same
    // major type, and no type at all.
    Info<CQvxMediaInfoMF> mf{new CQvxMediaInfoMF(MfType(MEDIATYPE_Stream, GUID_NULL))};
    Info<CQvxMediaInfoMF> empty{new CQvxMediaInfoMF(nullptr)};
    for (IQvxMediaTypeInfo* info : {static_cast<IQvxMediaTypeInfo*>(ds.p), static_cast<IQvxMediaTypeInfo*>(mf.p),
                                    static_cast<IQvxMediaTypeInfo*>(empty.p)}) {
        bool video = false;
        UINT32 a = 0, b = 0;
        int code = 0;
        // All output pointers here are valid, so E_FAIL can come only from the kind check that
        // runs before anything is read.
        EXPECT_EQ(info->GetIsVideo(&video), E_FAIL);
        EXPECT_EQ(info->GetFrameSize(&a, &b), E_FAIL);
        EXPECT_EQ(info->GetVideoFormat(&code), E_FAIL);
        EXPECT_EQ(info->GetFrameRate(&a, &b), E_FAIL);
        EXPECT_EQ(info->GetBitsPerSample(&a), E_FAIL);
        EXPECT_EQ(info->GetChannels(&a), E_FAIL);
        EXPECT_EQ(info->GetAudioFormat(&code), E_FAIL);
    }

    UINT32 n = 0, d = 0;
    // A frame time of 0 must be refused before the rate is computed, because it is the divisor.
    Info<CQvxMediaInfoDS> zero{new CQvxMediaInfoDS(DsVideo(MEDIASUBTYPE_YUY2, 0))};
    EXPECT_EQ(zero->GetFrameRate(&n, &d), E_UNEXPECTED);
    // 10000000 / 333333 is 30 in whole numbers, reported as 30 over 1.
    Info<CQvxMediaInfoDS> rate{new CQvxMediaInfoDS(DsVideo(MEDIASUBTYPE_YUY2, 333333))};
    EXPECT_EQ(rate->GetFrameRate(&n, &d), S_OK);
    EXPECT_EQ(n, 30u);
    EXPECT_EQ(d, 1u);
    // 40 bytes end just before AvgTimePerFrame, so neither the frame time nor the bitmap header is
    // in the block.
    Info<CQvxMediaInfoDS> shortVideo{new CQvxMediaInfoDS(DsVideo(MEDIASUBTYPE_YUY2, 333333, 40))};
    EXPECT_EQ(shortVideo->GetFrameSize(&n, &d), E_UNEXPECTED);
    EXPECT_EQ(shortVideo->GetFrameRate(&n, &d), E_UNEXPECTED);
    // 17 is one byte less than the smallest wave block accepted.
    Info<CQvxMediaInfoDS> shortWave{new CQvxMediaInfoDS(DsAudio(MEDIASUBTYPE_PCM, 17))};
    EXPECT_EQ(shortWave->GetChannels(&n), E_UNEXPECTED);
    EXPECT_EQ(shortWave->GetBitsPerSample(&n), E_UNEXPECTED);
    int code = 0;
    EXPECT_EQ(shortWave->GetAudioFormat(&code), S_OK) << "the subtype needs no block";
}

TEST(DisplayNames, EmptyNamesTakeTheDescriptionOrFriendlyNameTrimmed)
{
    using DunveyDsUtils::CSystemDevice;
    DunveyDsUtils::DeviceVector list{CSystemDevice(L"Camera", L"  USB Camera ", L"p", L"x", 1),
                                     CSystemDevice(L"Camera", L"  USB Camera ", L"q", L"x", 1),
                                     CSystemDevice(L"Camera", L"", L"r", L"x", 1),
                                     CSystemDevice(L"Cam", L"", L"s", L"  Shown\t", 1)};
    // The first three lose their display names so that the fallback runs. The fourth keeps its own
    // and is merely trimmed.
    for (int i = 0; i < 3; ++i)
        list[static_cast<size_t>(i)].m_strDisplayName.Empty();
    DunveyDsUtils::AssignDisplayNames(list);
    EXPECT_EQ(list[0].m_strDisplayName, L"USB Camera");
    // Two devices with the same description get the same name; no number is added to tell them
    // apart.
    EXPECT_EQ(list[1].m_strDisplayName, L"USB Camera");
    EXPECT_EQ(list[2].m_strDisplayName, L"Camera");
    EXPECT_EQ(list[3].m_strDisplayName, L"Shown");
}

// --- switches --------------------------------------------------------------------------

std::wstring ProgramKey()
{
    // The key ends in the program's file name without extension, so a test run as foo.exe writes
    // below a key named foo.
    wchar_t path[4096] = {};
    GetModuleFileNameW(nullptr, path, 4096);
    return L"Software\\Vorlane\\Features\\" + std::filesystem::path(path).stem().wstring();
}

void SetSwitch(HKEY root, const wchar_t* name, DWORD value)
{
    HKEY key = nullptr;
    // The call opens the key when it exists already, so several switches can be set one after
    // another. A failed assertion leaves this helper, while the calling test goes on.
    ASSERT_EQ(RegCreateKeyExW(root, ProgramKey().c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
}

TEST(MediaSwitches, AllOnByDefaultAndEachTurnedOffByAUserOrMachineValue)
{
    // Registration comes before the first query, and the steps below build on one another, as
    // registry values set early stay in force later.
    RegisterMediaSwitches();
    for (int f = 0; f < 3; ++f)
        EXPECT_TRUE(IsMediaSwitchEnabled(f)) << f;
    EXPECT_FALSE(IsMediaSwitchEnabled(3));
    EXPECT_FALSE(IsMediaSwitchEnabled(-1));

    const wchar_t* names[] = {L"AllowMfDeviceDiscovery", L"AllowMfDeviceRecording", L"AllowHwVideoProcessing"};
    // One switch is turned off for the user, another for the machine, and the third is left alone
    // to show that switches are independent.
    SetSwitch(HKEY_CURRENT_USER, names[0], 0);
    SetSwitch(HKEY_LOCAL_MACHINE, names[1], 0);
    EXPECT_FALSE(IsMediaSwitchEnabled(0));
    EXPECT_FALSE(IsMediaSwitchEnabled(1));
    EXPECT_TRUE(IsMediaSwitchEnabled(2));
    SetSwitch(HKEY_CURRENT_USER, names[1], 1);
    EXPECT_TRUE(IsMediaSwitchEnabled(1)) << "the user's value comes first";
    // This switch was just seen enabled, so a remembered answer would still be true.
    SetSwitch(HKEY_LOCAL_MACHINE, names[2], 0);
    EXPECT_FALSE(IsMediaSwitchEnabled(2)) << "nothing is cached";
}

} // namespace
