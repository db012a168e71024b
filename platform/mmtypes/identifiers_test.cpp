/*
 * Checks the media types and identifier tables against fixed values: structure layouts, GUIDs
 * built from codes, lookups in both directions, and a text listing of the tables. The expected
 * numbers are written out by hand rather than computed by the code under test, so a wrong formula
 * cannot confirm itself. Two small helpers turn GUIDs and wide names into plain text for
 * comparisons and failure messages. The tests share no state and can run in any order, but the
 * listing test reads a file on disk and can rewrite it when an environment variable asks for that.
 */
#include "platform/mmtypes/mmtypes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

namespace {

std::wstring RegistryForm(const GUID& guid)
{
    // The form has 32 hex digits, 4 dashes and 2 braces, 38 characters, and the terminator makes
    // 39. StringFromGUID2 counts the terminator in its result, so 39 means success and 0 a buffer
    // that is too small.
    wchar_t text[39] = {};
    EXPECT_EQ(StringFromGUID2(guid, text, 39), 39);
    return text;
}

// Copies character by character, which is right only for ASCII; identifier names and GUID text
// keep to that.
std::string Narrow(std::wstring_view text) { return std::string(text.begin(), text.end()); }

TEST(MmTypesLayout, StructuresHaveTheWindowsSizesAndOffsets)
{
    // One row per size or offset, with a label that tells which one failed.
    struct Row {
        const char* what;
        std::size_t actual;
        std::size_t expected;
    };
    // These layouts are shared with the system and with stored data, so a changed field or packing
    // breaks them. WAVEFORMATEX shows the packing: its fields add up to 2+2+4+4+2+2+2 = 18 bytes,
    // while natural alignment would round the size up to 20.
    const Row rows[] = {
        {"sizeof WAVEFORMATEX", sizeof(WAVEFORMATEX), 18},
        {"WAVEFORMATEX.nChannels", offsetof(WAVEFORMATEX, nChannels), 2},
        {"WAVEFORMATEX.nSamplesPerSec", offsetof(WAVEFORMATEX, nSamplesPerSec), 4},
        {"WAVEFORMATEX.nAvgBytesPerSec", offsetof(WAVEFORMATEX, nAvgBytesPerSec), 8},
        {"WAVEFORMATEX.nBlockAlign", offsetof(WAVEFORMATEX, nBlockAlign), 12},
        {"WAVEFORMATEX.wBitsPerSample", offsetof(WAVEFORMATEX, wBitsPerSample), 14},
        {"WAVEFORMATEX.cbSize", offsetof(WAVEFORMATEX, cbSize), 16},
        {"sizeof IMAADPCMWAVEFORMAT", sizeof(IMAADPCMWAVEFORMAT), 20},
        {"IMAADPCMWAVEFORMAT.wSamplesPerBlock", offsetof(IMAADPCMWAVEFORMAT, wSamplesPerBlock), 18},
        {"sizeof VIDEOINFOHEADER", sizeof(VIDEOINFOHEADER), 88},
        {"VIDEOINFOHEADER.rcTarget", offsetof(VIDEOINFOHEADER, rcTarget), 16},
        {"VIDEOINFOHEADER.dwBitRate", offsetof(VIDEOINFOHEADER, dwBitRate), 32},
        {"VIDEOINFOHEADER.dwBitErrorRate", offsetof(VIDEOINFOHEADER, dwBitErrorRate), 36},
        {"VIDEOINFOHEADER.AvgTimePerFrame", offsetof(VIDEOINFOHEADER, AvgTimePerFrame), 40},
        {"VIDEOINFOHEADER.bmiHeader", offsetof(VIDEOINFOHEADER, bmiHeader), 48},
        {"sizeof VIDEOINFOHEADER2", sizeof(VIDEOINFOHEADER2), 112},
        {"VIDEOINFOHEADER2.dwInterlaceFlags", offsetof(VIDEOINFOHEADER2, dwInterlaceFlags), 48},
        {"VIDEOINFOHEADER2.dwPictAspectRatioX", offsetof(VIDEOINFOHEADER2, dwPictAspectRatioX), 56},
        {"VIDEOINFOHEADER2.dwControlFlags", offsetof(VIDEOINFOHEADER2, dwControlFlags), 64},
        {"VIDEOINFOHEADER2.bmiHeader", offsetof(VIDEOINFOHEADER2, bmiHeader), 72},
        {"MPEG1VIDEOINFO.dwStartTimeCode", offsetof(MPEG1VIDEOINFO, dwStartTimeCode), 88},
        {"MPEG1VIDEOINFO.bSequenceHeader", offsetof(MPEG1VIDEOINFO, bSequenceHeader), 96},
        {"MPEG2VIDEOINFO.dwStartTimeCode", offsetof(MPEG2VIDEOINFO, dwStartTimeCode), 112},
        {"MPEG2VIDEOINFO.dwProfile", offsetof(MPEG2VIDEOINFO, dwProfile), 120},
        {"MPEG2VIDEOINFO.dwSequenceHeader", offsetof(MPEG2VIDEOINFO, dwSequenceHeader), 132},
        {"sizeof DVINFO", sizeof(DVINFO), 32},
        {"DVINFO.dwDVVAuxSrc", offsetof(DVINFO, dwDVVAuxSrc), 16},
        {"sizeof BITMAPINFOHEADER", sizeof(BITMAPINFOHEADER), 40},
    };
    // EXPECT lets the loop go on after a mismatch, so one run reports every wrong row.
    for (const Row& row : rows)
        EXPECT_EQ(row.actual, row.expected) << row.what;
}

TEST(MmTypesGuids, FourCCAndWaveTagFormsAreBuiltByFormula)
{
    // The first character goes in the low byte: v, i, d, s are 0x76, 0x69, 0x64, 0x73, which read
    // as 0x73646976.
    EXPECT_EQ(MAKEFOURCC('v', 'i', 'd', 's'), 0x73646976u);
    EXPECT_EQ(RegistryForm(MEDIATYPE_Video), L"{73646976-0000-0010-8000-00AA00389B71}");
    EXPECT_EQ(RegistryForm(MEDIATYPE_Audio), L"{73647561-0000-0010-8000-00AA00389B71}");
    // In little-endian memory the same number lies as the readable characters.
    EXPECT_EQ(std::memcmp(&MEDIATYPE_Video.Data1, "vids", 4), 0);
    // A wave format tag fills the same first field as a FOURCC, with its upper 16 bits zero.
    EXPECT_EQ(RegistryForm(MEDIASUBTYPE_PCM), L"{00000001-0000-0010-8000-00AA00389B71}");
    EXPECT_TRUE(IsEqualGUID(MFAudioFormat_PCM, MEDIASUBTYPE_PCM));
    EXPECT_EQ(RegistryForm(MEDIASUBTYPE_RAW_AAC1), L"{000000FF-0000-0010-8000-00AA00389B71}");
    EXPECT_EQ(RegistryForm(MFAudioFormat_AAC), L"{00001610-0000-0010-8000-00AA00389B71}");
    EXPECT_EQ(RegistryForm(MFAudioFormat_ADTS), L"{00001600-0000-0010-8000-00AA00389B71}");
    // The first field here is the Direct3D format number 22, 0x16, and not four characters.
    EXPECT_EQ(RegistryForm(MFVideoFormat_RGB32), L"{00000016-0000-0010-8000-00AA00389B71}");
    EXPECT_EQ(RegistryForm(MFVideoFormat_YUY2), L"{32595559-0000-0010-8000-00AA00389B71}");
    // MF's DV subtype is the lower-case code; the filter graph has both cases.
    EXPECT_TRUE(IsEqualGUID(MFVideoFormat_DVSD, MEDIASUBTYPE_dvsd));
    // Case is part of the code, as d is 0x64 and D is 0x44, so the two spellings are different
    // GUIDs.
    EXPECT_FALSE(IsEqualGUID(MEDIASUBTYPE_dvsd, MEDIASUBTYPE_DVSD));
    EXPECT_EQ(RegistryForm(MEDIASUBTYPE_DVSD), L"{44535644-0000-0010-8000-00AA00389B71}");
    // The RGB subtypes of the two frameworks are different GUIDs.
    EXPECT_FALSE(IsEqualGUID(MFVideoFormat_RGB32, MEDIASUBTYPE_RGB32));
    EXPECT_FALSE(IsEqualGUID(MFVideoFormat_RGB24, MEDIASUBTYPE_RGB24));
}

TEST(MmTypesGuids, CodesAreReadBackFromGuids)
{
    EXPECT_EQ(MmTypes::FourCCOfGuid(MFVideoFormat_NV12), MAKEFOURCC('N', 'V', '1', '2'));
    EXPECT_EQ(MmTypes::WaveTagOfGuid(MEDIASUBTYPE_PCM), WORD{WAVE_FORMAT_PCM});
    EXPECT_EQ(MmTypes::WaveTagOfGuid(MFAudioFormat_AAC), WORD{0x1610});
    // This GUID lacks the fixed FOURCC tail, so its first field must not be taken for a code.
    EXPECT_EQ(MmTypes::FourCCOfGuid(MEDIASUBTYPE_RGB32), std::nullopt);
    EXPECT_EQ(MmTypes::WaveTagOfGuid(MFVideoFormat_H264), std::nullopt); // a code above 16 bits
    // An attribute key is no FOURCC GUID either and gives none.
    EXPECT_EQ(MmTypes::FourCCOfGuid(MF_MT_FRAME_SIZE), std::nullopt);

    EXPECT_EQ(MmTypes::FourCCOfText(L"dvsd"), MAKEFOURCC('d', 'v', 's', 'd'));
    EXPECT_NE(MmTypes::FourCCOfText(L"dvsd"), MmTypes::FourCCOfText(L"DVSD"));
    // The trailing blank belongs to the code and is not trimmed.
    EXPECT_EQ(MmTypes::TextOfFourCC(MAKEFOURCC('d', 'v', 'c', ' ')), L"dvc ");
    // Three characters are refused rather than padded with a blank.
    EXPECT_EQ(MmTypes::FourCCOfText(L"YUY"), std::nullopt);
    // The length is right here, so it is the control character that causes the refusal.
    EXPECT_EQ(MmTypes::FourCCOfText(L"YU\x01Y"), std::nullopt);
    EXPECT_EQ(MmTypes::TextOfFourCC(22), L""); // a Direct3D number, not characters
}

TEST(MmTypesNames, MediaTypeDumpNamesGoBothWays)
{
    std::size_t dumpNames = 0;
    for (const MmTypes::GuidName& entry : MmTypes::KnownGuids()) {
        if (!entry.mediaFoundation)
            continue;
        ++dumpNames;
        // ASSERT stops the test here, because the next line dereferences the optional.
        ASSERT_TRUE(MmTypes::MediaFoundationGuidOfName(entry.name).has_value()) << Narrow(entry.name);
        EXPECT_TRUE(IsEqualGUID(*MmTypes::MediaFoundationGuidOfName(entry.name), entry.guid));
        // The way back gives the same name only while no two dump names share a GUID.
        EXPECT_STREQ(MmTypes::MediaFoundationNameOf(entry.guid), entry.name);
    }
    // Without a count, the loop would also pass on a table with no flagged entries. Adding or
    // removing a dump name means changing this number.
    EXPECT_EQ(dumpNames, 146u);
    EXPECT_STREQ(MmTypes::MediaFoundationNameOf(MF_MT_FRAME_SIZE), L"MF_MT_FRAME_SIZE");
    // A GUID with a name in both frameworks is spelled the Media Foundation way in the dump.
    EXPECT_STREQ(MmTypes::MediaFoundationNameOf(MEDIATYPE_Video), L"MFMediaType_Video");
    // The general lookup returns the first name in table order, so the order of the entries
    // matters here.
    EXPECT_STREQ(MmTypes::GuidNameOf(MEDIATYPE_Video), L"MEDIATYPE_Video");
    // Names outside the dump's table are not spelled out by it.
    EXPECT_EQ(MmTypes::MediaFoundationNameOf(MEDIASUBTYPE_RGB32), nullptr);
    EXPECT_EQ(MmTypes::MediaFoundationGuidOfName(L"MEDIASUBTYPE_RGB32"), std::nullopt);
    EXPECT_EQ(MmTypes::MediaFoundationNameOf(GUID_NULL), nullptr);
    // Names are matched with their case.
    EXPECT_EQ(MmTypes::GuidOfName(L"mf_mt_frame_size"), std::nullopt);
    EXPECT_STREQ(MmTypes::ResultNameOf(MF_E_BUFFERTOOSMALL), L"MF_E_BUFFERTOOSMALL");
    // Success is not in the table of media results, so callers must expect null for it.
    EXPECT_EQ(MmTypes::ResultNameOf(S_OK), nullptr);
}

TEST(MmTypesNames, EveryNameAndCodeIsDefinedOnce)
{
    // One set takes the names of GUIDs and results together, so a name may not appear in both
    // tables. GUID values are not tested for repeats, since one GUID may have a name in each
    // framework.
    std::set<std::wstring> names;
    for (const MmTypes::GuidName& entry : MmTypes::KnownGuids())
        EXPECT_TRUE(names.insert(entry.name).second) << Narrow(entry.name);
    // Distinct values make the lookup from a result code to its name unambiguous.
    std::set<std::int64_t> values;
    for (const MmTypes::ResultName& entry : MmTypes::KnownResults()) {
        EXPECT_TRUE(names.insert(entry.name).second) << Narrow(entry.name);
        EXPECT_TRUE(values.insert(entry.value).second) << Narrow(entry.name);
    }
    // Codes of the COM layer keep their own values.
    EXPECT_EQ(REGDB_E_KEYMISSING, static_cast<HRESULT>(0x80040152u));
    EXPECT_EQ(E_ABORT, static_cast<HRESULT>(0x80004004u));
    EXPECT_EQ(E_PENDING, static_cast<HRESULT>(0x8000000Au));
}

// Every identifier with its value, one a line: compared with the reviewed
// listing (VORLANE_UPDATE_GOLDEN=1 rewrites it).
TEST(MmTypesNames, ListingMatchesTheReviewedGoldenFile)
{
    std::ostringstream listing;
    for (const MmTypes::GuidName& entry : MmTypes::KnownGuids())
        listing << "GUID " << Narrow(entry.name) << ' ' << Narrow(RegistryForm(entry.guid)) << '\n';
    char hex[16];
    for (const MmTypes::ResultName& entry : MmTypes::KnownResults()) {
        // The value is held in 64 bits; the cast keeps the low 32, so a negative HRESULT prints as
        // eight digits, such as 0x80004004. That takes 10 characters and a terminator, which fit
        // in hex.
        std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(entry.value));
        listing << "HRESULT " << Narrow(entry.name) << ' ' << hex << '\n';
    }
    // These codes are small numbers and are listed in decimal.
    for (const MmTypes::ResultName& entry : MmTypes::KnownMmResults())
        listing << "MMRESULT " << Narrow(entry.name) << ' ' << entry.value << '\n';

    if (const char* update = std::getenv("VORLANE_UPDATE_GOLDEN"); update && *update == '1') {
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the test leaves.
        std::ofstream(VORLANE_MMTYPES_GOLDEN) << listing.str();
        // Ends the test as skipped, so a run that rewrote the file does not count as a passed
        // comparison.
        GTEST_SKIP() << "golden listing rewritten";
    }
    std::ifstream golden(VORLANE_MMTYPES_GOLDEN);
    // A file that cannot be opened fails here with its path, instead of as a comparison with empty
    // text.
    ASSERT_TRUE(golden) << VORLANE_MMTYPES_GOLDEN;
    std::stringstream expected;
    expected << golden.rdbuf();
    // The whole text is compared, so a change in the order of entries fails as well as a changed
    // value.
    EXPECT_EQ(listing.str(), expected.str());
}

} // namespace
