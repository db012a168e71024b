/*
 * Runs the compression manager's driver, tag and format enumerations the way a recorder looks for
 * a format, and compares the answers as text. Search starts the driver enumeration; OnDriver opens
 * a codec and lists its tags, OnTag lists the formats once a tag name fits, and OnFormat copies
 * the first match into the request. A pointer to the search's state travels through the callbacks
 * as their instance value, and the done flag ends the outer enumerations. The other tests check
 * version lines and the errors for bad arguments. The driver table is shared by the process, so a
 * test that replaces it must restore it.
 */
#include "platform/audio/msacm.h"
#include "platform/audio/testing/audio_test_api.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The recording profile's format search: each codec driver's tag of that
// name, its formats with a buffer of the largest format size, the first match.
struct Request {
    Request(std::wstring c, WAVEFORMATEX w, bool m = false) : codec(std::move(c)), want(w), meter(m) {}
    std::wstring codec;
    WAVEFORMATEX want;
    // Makes OnFormat insist on equal bytes per second; otherwise equal bits per sample are enough
    // too.
    bool meter = false;
    // The matching WAVEFORMATEX followed by its cbSize extra bytes. It stays empty when nothing
    // matched, which Search reports as "none".
    std::vector<BYTE> result;
};

// The state for one opened driver. It lives on OnDriver's stack, which is enough because the
// enumerations call back before they return.
struct TagWalk {
    Request* request;
    HACMDRIVER driver;
    bool done = false;
};

BOOL OnFormat(HACMDRIVERID, LPACMFORMATDETAILSW pafd, DWORD_PTR instance, DWORD support)
{
    auto* walk = reinterpret_cast<TagWalk*>(instance);
    if (!(support & ACMDRIVERDETAILS_SUPPORTF_CODEC))
        return TRUE;
    const WAVEFORMATEX& f = *pafd->pwfx;
    const WAVEFORMATEX& w = walk->request->want;
    const bool same = f.nChannels == w.nChannels && f.nSamplesPerSec == w.nSamplesPerSec;
    // A request may leave one of the two numbers open: the stereo case asks for 4 bits and 0 bytes
    // per second and still finds the 44251 format by its bits.
    const bool match = walk->request->meter ? same && f.nAvgBytesPerSec == w.nAvgBytesPerSec
                                            : same && (f.wBitsPerSample == w.wBitsPerSample ||
                                                       f.nAvgBytesPerSec == w.nAvgBytesPerSec);
    if (!match)
        return TRUE;
    const auto* bytes = reinterpret_cast<const BYTE*>(pafd->pwfx);
    // The format sits in OnTag's local buffer, so it has to be copied out here, extra bytes
    // included.
    walk->request->result.assign(bytes, bytes + sizeof(WAVEFORMATEX) + f.cbSize);
    walk->done = true;
    // FALSE ends just this format enumeration; done tells OnTag and OnDriver to end theirs.
    return FALSE;
}

BOOL OnTag(HACMDRIVERID, LPACMFORMATTAGDETAILSW paftd, DWORD_PTR instance, DWORD support)
{
    auto* walk = reinterpret_cast<TagWalk*>(instance);
    // The name comparison is exact and case-sensitive, so "ima adpcm" finds nothing.
    if (!(support & ACMDRIVERDETAILS_SUPPORTF_CODEC) || walk->request->codec != paftd->szFormatTag)
        return TRUE;
    DWORD size = 0;
    // The callbacks use EXPECT throughout because ASSERT can only be used in functions that return
    // void.
    EXPECT_EQ(acmMetrics(nullptr, ACM_METRIC_MAX_SIZE_FORMAT, &size), MMSYSERR_NOERROR);
    // 18 bytes is a WAVEFORMATEX without extra data. The lower bound keeps size - 18 below from
    // wrapping around.
    size = std::max<DWORD>(size, 18);
    std::vector<BYTE> buffer(size);
    auto* wfx = reinterpret_cast<WAVEFORMATEX*>(buffer.data());
    wfx->wFormatTag = static_cast<WORD>(paftd->dwFormatTag);
    wfx->cbSize = static_cast<WORD>(size - 18);
    ACMFORMATDETAILSW details{};
    details.cbStruct = sizeof details;
    details.pwfx = wfx;
    details.cbwfx = size;
    // With flags 0 the tag set above does not narrow the list: the codec's PCM formats come first,
    // then the IMA ADPCM ones. That is why the system audio request names IMA ADPCM, asks for 16
    // bits and gets a format with tag 1.
    EXPECT_EQ(acmFormatEnumW(walk->driver, &details, OnFormat, instance, 0), MMSYSERR_NOERROR);
    return walk->done ? FALSE : TRUE;
}

BOOL OnDriver(HACMDRIVERID id, DWORD_PTR instance, DWORD support)
{
    if (!(support & ACMDRIVERDETAILS_SUPPORTF_CODEC))
        return TRUE;
    TagWalk walk{reinterpret_cast<Request*>(instance), nullptr};
    EXPECT_EQ(acmDriverOpen(&walk.driver, id, 0), MMSYSERR_NOERROR);
    ACMFORMATTAGDETAILSW tag{};
    tag.cbStruct = sizeof tag;
    EXPECT_EQ(acmFormatTagEnumW(walk.driver, &tag, OnTag, reinterpret_cast<DWORD_PTR>(&walk), 0), MMSYSERR_NOERROR);
    // The match is already copied into the request, so the driver can be closed whether or not one
    // was found.
    EXPECT_EQ(acmDriverClose(walk.driver, 0), MMSYSERR_NOERROR);
    return walk.done ? FALSE : TRUE;
}

// "tag/rate/channels/bits/bytes per second/align" of the search's answer, or "none".
std::string Search(Request request)
{
    // The request is this function's own copy, so the result written into it leaves the shared
    // constants ready for the next search.
    EXPECT_EQ(acmDriverEnum(OnDriver, reinterpret_cast<DWORD_PTR>(&request), 0), MMSYSERR_NOERROR);
    if (request.result.size() < sizeof(WAVEFORMATEX))
        return "none";
    WAVEFORMATEX f;
    std::memcpy(&f, request.result.data(), sizeof f);
    std::string text = std::to_string(f.wFormatTag) + "/" + std::to_string(f.nSamplesPerSec) + "/" +
                       std::to_string(f.nChannels) + "/" + std::to_string(f.wBitsPerSample) + "/" +
                       std::to_string(f.nAvgBytesPerSec) + "/" + std::to_string(f.nBlockAlign);
    // Two extra bytes after the 18-byte header hold the samples per block. A 512-byte mono IMA
    // block has a 4-byte header with one sample and 508 bytes of two samples each: 1 + 1016 =
    // 1017.
    if (f.cbSize == 2 && request.result.size() == 20) {
        WORD samples;
        std::memcpy(&samples, request.result.data() + 18, 2);
        text += " spb " + std::to_string(samples);
    }
    return text;
}

WAVEFORMATEX Want(DWORD rate, WORD channels, WORD bits, DWORD bytes, WORD align)
{
    // The members go in WAVEFORMATEX order, which differs from the parameter order. OnFormat
    // compares neither the tag nor the alignment, so those two do not affect a search.
    return WAVEFORMATEX{WAVE_FORMAT_PCM, channels, rate, bytes, align, bits, 0};
}

const Request kMicrophone{L"IMA ADPCM", Want(22050, 1, 4, 11100, 0)};
const Request kSystemAudio{L"IMA ADPCM", Want(22050, 1, 16, 44100, 2)};
const Request kMeter{L"PCM", Want(22050, 1, 16, 44100, 0), true};

// The expected bytes per second follow from the block: 22050 * 512 / 1017 gives 11100, and 44100 *
// 2048 / 2041 gives 44251, both rounded down.
TEST(AcmSearch, TheProfilesRequestsFindTheirFormats)
{
    struct Case {
        const char* what;
        Request request;
        const char* want;
    } cases[] = {
        {"microphone", kMicrophone, "17/22050/1/4/11100/512 spb 1017"},
        {"system audio", kSystemAudio, "1/22050/1/16/44100/2"},
        {"meter", kMeter, "1/22050/1/16/44100/2"},
        {"stereo 44100 microphone", {L"IMA ADPCM", Want(44100, 2, 4, 0, 0)}, "17/44100/2/4/44251/2048 spb 2041"},
        {"no such codec", {L"ima adpcm", Want(22050, 1, 4, 11100, 0)}, "none"},
        {"no such rate", {L"IMA ADPCM", Want(16000, 1, 4, 8000, 0)}, "none"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Search(c.request), c.want) << c.what;
}

TEST(AcmSearch, ATableWithoutImaAdpcmChangesTheAnswers)
{
    Audio::Test::UseAcmTable({{L"PCM Converter", ACMDRIVERDETAILS_SUPPORTF_CONVERTER, {WAVE_FORMAT_PCM}},
                              {L"PCM Only", ACMDRIVERDETAILS_SUPPORTF_CODEC, {WAVE_FORMAT_PCM}}});
    EXPECT_EQ(Search(kMicrophone), "none");
    // The 22050 Hz 16-bit PCM format still exists, but the search reaches formats through a tag
    // named IMA ADPCM, and no driver has that tag now.
    EXPECT_EQ(Search(kSystemAudio), "none");
    EXPECT_EQ(Search(kMeter), "1/22050/1/16/44100/2");
    DWORD size = 0;
    ASSERT_EQ(acmMetrics(nullptr, ACM_METRIC_MAX_SIZE_FORMAT, &size), MMSYSERR_NOERROR);
    // Without IMA ADPCM no format carries extra bytes, so the largest is the bare header.
    EXPECT_EQ(size, 18u);

    // Only the converter: it is no codec, so nothing is found.
    Audio::Test::UseAcmTable({{L"PCM Converter", ACMDRIVERDETAILS_SUPPORTF_CONVERTER, {WAVE_FORMAT_PCM}}});
    EXPECT_EQ(Search(kMeter), "none");
    // An empty table brings back the built-in drivers, which the tests below rely on when they
    // expect exactly two.
    Audio::Test::UseAcmTable({});
    EXPECT_EQ(Search(kMicrophone), "17/22050/1/4/11100/512 spb 1017");
}

// Takes every driver whatever its support flags, so the converter is collected as well as the
// codec.
BOOL CollectDriver(HACMDRIVERID id, DWORD_PTR instance, DWORD)
{
    reinterpret_cast<std::vector<HACMDRIVERID>*>(instance)->push_back(id);
    return TRUE;
}

TEST(AcmDrivers, DiagnosticLinesMatchTheGoldenText)
{
    const DWORD version = acmGetVersion();
    char line[4096];
    // The major version is the top byte and the minor one the byte below it; the low 16 bits are
    // left out here but printed for drivers.
    std::snprintf(line, sizeof line, "ACM version %d.%.02d", static_cast<int>(version >> 24),
                  static_cast<int>((version >> 16) & 0xFF));
    std::string report = std::string(line) + "\r\n";
    std::vector<HACMDRIVERID> ids;
    ASSERT_EQ(acmDriverEnum(CollectDriver, reinterpret_cast<DWORD_PTR>(&ids), 0), MMSYSERR_NOERROR);
    for (HACMDRIVERID id : ids) {
        ACMDRIVERDETAILSW d{};
        d.cbStruct = sizeof d;
        ASSERT_EQ(acmDriverDetailsW(id, &d, 0), MMSYSERR_NOERROR);
        std::snprintf(line, sizeof line, "%ls  Version %u.%.2u.%.4u", d.szLongName, d.vdwDriver >> 24,
                      (d.vdwDriver >> 16) & 0xFF, d.vdwDriver & 0xFFFF);
        report += std::string(line) + "\r\n";
    }
    EXPECT_EQ(report, "ACM version 4.00\r\n"
                      "PCM Converter  Version 4.00.0000\r\n"
                      "IMA ADPCM  Version 4.00.0000\r\n");
}

BOOL CountFormat(HACMDRIVERID, LPACMFORMATDETAILSW pafd, DWORD_PTR instance, DWORD)
{
    reinterpret_cast<std::vector<std::wstring>*>(instance)->push_back(pafd->szFormat);
    return TRUE;
}

TEST(AcmDrivers, RefusesBadArguments)
{
    std::vector<HACMDRIVERID> ids;
    ASSERT_EQ(acmDriverEnum(CollectDriver, reinterpret_cast<DWORD_PTR>(&ids), 0), MMSYSERR_NOERROR);
    ASSERT_EQ(ids.size(), 2u);
    HACMDRIVER codec = nullptr;
    ASSERT_EQ(acmDriverOpen(&codec, ids[1], 0), MMSYSERR_NOERROR);
    std::vector<BYTE> buffer(20);
    ACMFORMATDETAILSW f{};
    f.cbStruct = sizeof f;
    f.pwfx = reinterpret_cast<WAVEFORMATEX*>(buffer.data());
    // One byte less than the 20 an IMA ADPCM format needs.
    f.cbwfx = 19;
    ACMDRIVERDETAILSW details{};
    details.cbStruct = sizeof details - 4;
    DWORD metric = 0;
    const HACMDRIVERID stale = reinterpret_cast<HACMDRIVERID>(std::uintptr_t{0x41000009});
    // The calls run while this array is being filled, from top to bottom. The lambdas repair one
    // field before their call, so that the flag or the handle is the one thing wrong, and the
    // repaired values stay for what follows. CountFormat gets a null instance here, so these calls
    // must fail before they call back.
    struct Case {
        const char* what;
        MMRESULT got, want;
    } cases[] = {
        {"short format buffer", acmFormatEnumW(codec, &f, CountFormat, 0, 0), MMSYSERR_INVALPARAM},
        {"unknown enum flag", [&] { f.cbwfx = 20; return acmFormatEnumW(codec, &f, CountFormat, 0, 0x4); }(),
         MMSYSERR_INVALFLAG},
        {"short details", acmDriverDetailsW(ids[0], &details, 0), MMSYSERR_INVALPARAM},
        {"stale id", [&] { details.cbStruct = sizeof details; return acmDriverDetailsW(stale, &details, 0); }(),
         MMSYSERR_INVALHANDLE},
        {"stale driver", acmDriverClose(reinterpret_cast<HACMDRIVER>(std::uintptr_t{0x44000077}), 0),
         MMSYSERR_INVALHANDLE},
        {"other metric", acmMetrics(nullptr, 1, &metric), MMSYSERR_NOTSUPPORTED},
        {"null callback", acmDriverEnum(nullptr, 0, 0), MMSYSERR_INVALPARAM},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.want) << c.what;

    // The codec lists its 16 PCM formats, then 8 IMA ADPCM ones; by tag only those.
    std::vector<std::wstring> all, ima;
    // Relies on cbwfx being 20, as the unknown flag case above left it.
    ASSERT_EQ(acmFormatEnumW(codec, &f, CountFormat, reinterpret_cast<DWORD_PTR>(&all), 0), MMSYSERR_NOERROR);
    ASSERT_EQ(all.size(), 24u);
    EXPECT_EQ(all.front(), L"8000 Hz, 8 Bit, Mono");
    EXPECT_EQ(all[16], L"8000 Hz, 4 Bit, Mono");
    // With ACM_FORMATENUMF_WFORMATTAG the tag to list is read from the caller's own buffer.
    f.pwfx->wFormatTag = WAVE_FORMAT_IMA_ADPCM;
    ASSERT_EQ(acmFormatEnumW(codec, &f, CountFormat, reinterpret_cast<DWORD_PTR>(&ima), ACM_FORMATENUMF_WFORMATTAG),
              MMSYSERR_NOERROR);
    EXPECT_EQ(ima.size(), 8u);
    EXPECT_EQ(f.cbwfx, 20u) << "the caller's buffer is left as it was";
    EXPECT_EQ(acmDriverClose(codec, 0), MMSYSERR_NOERROR);
    // A closed handle is refused rather than closed twice.
    EXPECT_EQ(acmDriverClose(codec, 0), MMSYSERR_INVALHANDLE);
}

} // namespace
