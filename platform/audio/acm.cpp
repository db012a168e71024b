// Enumeration of the compression manager's drivers, format tags and formats
// over the driver table.

#include "platform/audio/msacm.h"

#include "platform/audio/acm_table.h"
#include "platform/audio/handle_table.h"
#include "platform/audio/names.h"

#include <algorithm>
#include <cstring>
#include <log4cxx/logger.h>
#include <string>
#include <vector>

namespace {

using Audio::Detail::AcmDriver;

using Audio::Detail::CopyName;

log4cxx::LoggerPtr AcmLog() { return log4cxx::Logger::getLogger("platform.audio.acm"); }

constexpr DWORD kVersion = 0x04000000;
constexpr std::uintptr_t kIdTag = std::uintptr_t{0x41} << 24;
constexpr DWORD kPcmSize = sizeof(WAVEFORMATEX);
constexpr DWORD kImaSize = sizeof(IMAADPCMWAVEFORMAT);

// Keeps a position in the driver table, not the driver itself, so each use looks the row up again.
struct OpenDriver {
    std::size_t index = 0;
};

// One table for the whole process, built on first use; opening, closing and looking up handles all
// go through it.
Audio::Detail::HandleTable<OpenDriver>& Opened()
{
    static Audio::Detail::HandleTable<OpenDriver> table(0x44);
    return table;
}

// Puts the tag above the low 24 bits and the index plus one below, so that the low part is never
// zero: driver 0 has the id 0x41000001.
HACMDRIVERID IdOf(std::size_t index)
{
    return reinterpret_cast<HACMDRIVERID>(kIdTag | (index + 1));
}

bool IndexOfId(HACMDRIVERID id, const std::vector<AcmDriver>& table, std::size_t& index)
{
    const auto v = reinterpret_cast<std::uintptr_t>(id);
    // Checks the tag, then that the low part lies between 1 and the table size. With three drivers
    // 0x41000003 gives index 2, while 0x41000004 is refused and index stays as it was.
    if ((v & ~std::uintptr_t{0xFFFFFF}) != kIdTag || (v & 0xFFFFFF) == 0 || (v & 0xFFFFFF) > table.size())
        return false;
    index = (v & 0xFFFFFF) - 1;
    return true;
}

// A driver id or an open driver.
bool IndexOfObject(HACMOBJ object, const std::vector<AcmDriver>& table, std::size_t& index)
{
    // Ids are tried first and are told by their tag; anything else is looked up among the open
    // handles.
    if (IndexOfId(static_cast<HACMDRIVERID>(object), table, index))
        return true;
    const auto open = Opened().Find(object);
    // The index was stored when the driver was opened, while the table was fetched for this call,
    // so the range is checked again.
    if (!open || open->index >= table.size())
        return false;
    index = open->index;
    return true;
}

// The table in use and the driver an id (or, unless idOnly, an open driver) names.
MMRESULT DriverOf(HACMOBJ object, bool idOnly, std::vector<AcmDriver>& table, std::size_t& index)
{
    // The caller gets the very table the index was checked against. The two belong together; an
    // index must not be used with a table fetched at another time.
    table = Audio::Detail::AcmTable();
    const bool found = idOnly ? IndexOfId(static_cast<HACMDRIVERID>(object), table, index)
                              : IndexOfObject(object, table, index);
    return found ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
}

// Holds the larger of the two layouts for both tags; size tells how many of its bytes count and
// must be copied.
struct Format {
    IMAADPCMWAVEFORMAT wfx{};   // PCM uses its first 18 bytes
    DWORD size = kPcmSize;
    std::wstring text;
};

constexpr DWORD kRates[] = {8000, 11025, 22050, 44100};

// Lists formats by rising rate, mono before stereo and, for PCM, 8 before 16 bits. That makes 16
// PCM formats and 8 IMA ADPCM ones; another tag gives an empty list. acmFormatEnumW numbers
// formats in this order, so a change here shifts the indexes callers see.
std::vector<Format> FormatsOf(WORD tag)
{
    std::vector<Format> out;
    for (const DWORD rate : kRates)
        for (const WORD channels : {WORD(1), WORD(2)}) {
            const std::wstring layout = channels == 1 ? L"Mono" : L"Stereo";
            if (tag == WAVE_FORMAT_PCM) {
                for (const WORD bits : {WORD(8), WORD(16)}) {
                    Format f;
                    WAVEFORMATEX& w = f.wfx.wfx;
                    w.wFormatTag = WAVE_FORMAT_PCM;
                    w.nChannels = channels;
                    w.nSamplesPerSec = rate;
                    w.wBitsPerSample = bits;
                    // 16-bit stereo gives 4 bytes per block, and at 44,100 Hz 176,400 bytes per
                    // second.
                    w.nBlockAlign = static_cast<WORD>(channels * bits / 8);
                    w.nAvgBytesPerSec = rate * w.nBlockAlign;
                    w.cbSize = 0;
                    f.text = std::to_wstring(rate) + L" Hz, " + std::to_wstring(bits) + L" Bit, " + layout;
                    out.push_back(f);
                }
            } else if (tag == WAVE_FORMAT_IMA_ADPCM) {
                Format f;
                f.size = kImaSize;
                WAVEFORMATEX& w = f.wfx.wfx;
                w.wFormatTag = WAVE_FORMAT_IMA_ADPCM;
                w.nChannels = channels;
                w.nSamplesPerSec = rate;
                w.wBitsPerSample = 4;
                // Blocks grow with the rate. 8,000 / 11,025 is 0 in whole numbers, so the maximum
                // keeps the factor at 1 and mono gets 256 bytes; 44,100 Hz stereo gets 256 * 2 * 4
                // = 2,048.
                w.nBlockAlign = static_cast<WORD>(256 * channels * std::max<DWORD>(1, rate / 11025));
                // Counts the bytes that follow WAVEFORMATEX, here the two of wSamplesPerBlock.
                w.cbSize = 2;
                // Each channel has a 4-byte block header that already holds one sample, and every
                // other byte holds two. For 2,048 bytes in stereo that is (2,048 - 8) * 2 / 2 + 1
                // = 2,041; for 256 bytes in mono it is 505.
                f.wfx.wSamplesPerBlock = static_cast<WORD>((w.nBlockAlign - 4 * channels) * 2 / channels + 1);
                // Needs wSamplesPerBlock from the line above. 44,100 * 2,048 / 2,041 is rounded
                // down to 44,251 bytes per second.
                w.nAvgBytesPerSec = rate * w.nBlockAlign / f.wfx.wSamplesPerBlock;
                f.text = std::to_wstring(rate) + L" Hz, 4 Bit, " + layout;
                out.push_back(f);
            }
        }
    return out;
}

const wchar_t* TagName(WORD tag)
{
    return tag == WAVE_FORMAT_IMA_ADPCM ? L"IMA ADPCM" : L"PCM";
}

// Passes on only the codec, converter and filter bits; others, such as the disabled flag, describe
// the driver and not its formats.
DWORD TagSupport(const AcmDriver& d)
{
    return d.support & (ACMDRIVERDETAILS_SUPPORTF_CODEC | ACMDRIVERDETAILS_SUPPORTF_CONVERTER |
                        ACMDRIVERDETAILS_SUPPORTF_FILTER);
}

} // namespace

DWORD acmGetVersion()
{
    return kVersion;
}

MMRESULT acmDriverEnum(ACMDRIVERENUMCB fnCallback, DWORD_PTR dwInstance, DWORD fdwEnum)
{
    if (!fnCallback)
        return MMSYSERR_INVALPARAM;
    if (fdwEnum) {
        LOG4CXX_WARN(AcmLog(), "acmDriverEnum(): flags 0x" << std::hex << fdwEnum << " are not supported");
        return MMSYSERR_INVALFLAG;
    }
    const std::vector<AcmDriver> table = Audio::Detail::AcmTable();
    // A callback that returns false ends the loop, which still counts as success, as does a table
    // without drivers.
    for (std::size_t i = 0; i < table.size(); ++i)
        if (!fnCallback(IdOf(i), dwInstance, table[i].support))
            break;
    return MMSYSERR_NOERROR;
}

MMRESULT acmDriverDetailsW(HACMDRIVERID hadid, LPACMDRIVERDETAILSW padd, DWORD fdwDetails)
{
    // All checks come before the structure is cleared, so a failed call leaves the caller's data
    // untouched. An open driver handle is not accepted here, only an id.
    if (!padd || padd->cbStruct != sizeof(ACMDRIVERDETAILSW))
        return MMSYSERR_INVALPARAM;
    if (fdwDetails)
        return MMSYSERR_INVALFLAG;
    std::vector<AcmDriver> table;
    std::size_t index = 0;
    if (DriverOf(hadid, true, table, index) != MMSYSERR_NOERROR)
        return MMSYSERR_INVALHANDLE;
    const AcmDriver& d = table[index];
    *padd = ACMDRIVERDETAILSW{};
    // The reset above also cleared the size, so it is written again.
    padd->cbStruct = sizeof(ACMDRIVERDETAILSW);
    padd->fccType = ACMDRIVERDETAILS_FCCTYPE_AUDIOCODEC;
    padd->wMid = MM_MICROSOFT;
    padd->vdwACM = kVersion;
    padd->vdwDriver = kVersion;
    padd->fdwSupport = d.support;
    padd->cFormatTags = static_cast<DWORD>(d.tags.size());
    CopyName(d.shortName, padd->szShortName);
    CopyName(d.longName, padd->szLongName);
    return MMSYSERR_NOERROR;
}

MMRESULT acmDriverOpen(LPHACMDRIVER phad, HACMDRIVERID hadid, DWORD fdwOpen)
{
    if (!phad)
        return MMSYSERR_INVALPARAM;
    *phad = nullptr;
    // From here on each failure leaves a null handle with the caller, as it was cleared before
    // this check.
    if (fdwOpen)
        return MMSYSERR_INVALFLAG;
    std::vector<AcmDriver> table;
    std::size_t index = 0;
    if (DriverOf(hadid, true, table, index) != MMSYSERR_NOERROR)
        return MMSYSERR_INVALHANDLE;
    auto open = std::make_shared<OpenDriver>();
    open->index = index;
    *phad = Opened().Add<HACMDRIVER>(open);
    return MMSYSERR_NOERROR;
}

MMRESULT acmDriverClose(HACMDRIVER had, DWORD fdwClose)
{
    // Flags are refused before the handle is removed, so the driver stays open in that case.
    if (fdwClose)
        return MMSYSERR_INVALFLAG;
    return Opened().Remove(had) ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
}

MMRESULT acmFormatTagEnumW(HACMDRIVER had, LPACMFORMATTAGDETAILSW paftd, ACMFORMATTAGENUMCBW fnCallback,
                           DWORD_PTR dwInstance, DWORD fdwEnum)
{
    if (!paftd || paftd->cbStruct != sizeof(ACMFORMATTAGDETAILSW) || !fnCallback)
        return MMSYSERR_INVALPARAM;
    if (fdwEnum)
        return MMSYSERR_INVALFLAG;
    std::vector<AcmDriver> table;
    std::size_t index = 0;
    // Since idOnly is false, a driver id works here as well as an open handle.
    if (DriverOf(had, false, table, index) != MMSYSERR_NOERROR)
        return MMSYSERR_INVALHANDLE;
    const AcmDriver& d = table[index];
    // The caller's one structure is cleared and filled anew for every tag, so a callback must copy
    // what it wants to keep.
    for (std::size_t t = 0; t < d.tags.size(); ++t) {
        *paftd = ACMFORMATTAGDETAILSW{};
        paftd->cbStruct = sizeof(ACMFORMATTAGDETAILSW);
        paftd->dwFormatTagIndex = static_cast<DWORD>(t);
        paftd->dwFormatTag = d.tags[t];
        paftd->cbFormatSize = d.tags[t] == WAVE_FORMAT_IMA_ADPCM ? kImaSize : kPcmSize;
        paftd->fdwSupport = TagSupport(d);
        paftd->cStandardFormats = static_cast<DWORD>(FormatsOf(d.tags[t]).size());
        CopyName(TagName(d.tags[t]), paftd->szFormatTag);
        if (!fnCallback(IdOf(index), paftd, dwInstance, paftd->fdwSupport))
            break;
    }
    return MMSYSERR_NOERROR;
}

MMRESULT acmFormatEnumW(HACMDRIVER had, LPACMFORMATDETAILSW pafd, ACMFORMATENUMCBW fnCallback, DWORD_PTR dwInstance,
                        DWORD fdwEnum)
{
    // The buffer must hold at least the format tag, because that field is read below even when no
    // filter flag is set.
    if (!pafd || pafd->cbStruct != sizeof(ACMFORMATDETAILSW) || !fnCallback || !pafd->pwfx ||
        pafd->cbwfx < sizeof(WORD))
        return MMSYSERR_INVALPARAM;
    if (fdwEnum & ~ACM_FORMATENUMF_WFORMATTAG) {
        LOG4CXX_WARN(AcmLog(), "acmFormatEnumW(): flags 0x" << std::hex << fdwEnum << " are not supported");
        return MMSYSERR_INVALFLAG;
    }
    std::vector<AcmDriver> table;
    std::size_t index = 0;
    if (DriverOf(had, false, table, index) != MMSYSERR_NOERROR)
        return MMSYSERR_INVALHANDLE;
    const AcmDriver& d = table[index];
    std::vector<std::pair<WORD, Format>> formats;
    // Read before the loop, whose first copy overwrites the caller's buffer and with it the tag
    // asked for.
    const WORD only = pafd->pwfx->wFormatTag;
    for (const WORD tag : d.tags)
        if (!(fdwEnum & ACM_FORMATENUMF_WFORMATTAG) || tag == only)
            for (const Format& f : FormatsOf(tag))
                formats.emplace_back(tag, f);
    // Every chosen format is measured before the first callback, so a short buffer fails as a
    // whole and not halfway. With 18 bytes a driver that has both tags is refused, but filtering
    // for PCM lets it pass.
    const DWORD buffer = pafd->cbwfx;
    for (const auto& [tag, f] : formats)
        if (f.size > buffer) {
            LOG4CXX_WARN(AcmLog(), "acmFormatEnumW(): a buffer of " << buffer << " bytes is short of " << f.size);
            return MMSYSERR_INVALPARAM;
        }
    LPWAVEFORMATEX out = pafd->pwfx;
    for (std::size_t i = 0; i < formats.size(); ++i) {
        const Format& f = formats[i].second;
        std::memcpy(out, &f.wfx, f.size);
        const DWORD cbStruct = pafd->cbStruct;
        *pafd = ACMFORMATDETAILSW{};
        pafd->cbStruct = cbStruct;
        pafd->dwFormatIndex = static_cast<DWORD>(i);
        pafd->dwFormatTag = formats[i].first;
        pafd->fdwSupport = TagSupport(d);
        pafd->pwfx = out;
        // The callback sees the size of this format, not that of the buffer.
        pafd->cbwfx = f.size;
        CopyName(f.text, pafd->szFormat);
        const bool more = fnCallback(IdOf(index), pafd, dwInstance, pafd->fdwSupport);
        // Restored after each callback, also when it ends the loop, so the caller gets back its
        // own pointer and the full buffer size whatever the callback changed.
        pafd->pwfx = out;
        pafd->cbwfx = buffer;
        if (!more)
            break;
    }
    return MMSYSERR_NOERROR;
}

MMRESULT acmMetrics(HACMOBJ hao, UINT uMetric, LPVOID pMetric)
{
    if (!pMetric)
        return MMSYSERR_INVALPARAM;
    if (uMetric != ACM_METRIC_MAX_SIZE_FORMAT)
        return MMSYSERR_NOTSUPPORTED;
    const std::vector<AcmDriver> table = Audio::Detail::AcmTable();
    std::size_t index = 0;
    // A null object means all drivers. The lookup is then skipped, and index stays unused, as the
    // loop tests hao first.
    if (hao && !IndexOfObject(hao, table, index))
        return MMSYSERR_INVALHANDLE;
    // Stays 0 if no driver in question has a tag. Otherwise one IMA ADPCM tag is enough to raise
    // it from 18 to 20 bytes.
    DWORD largest = 0;
    for (std::size_t i = 0; i < table.size(); ++i)
        if (!hao || i == index)
            for (const WORD tag : table[i].tags)
                largest = std::max(largest, tag == WAVE_FORMAT_IMA_ADPCM ? kImaSize : kPcmSize);
    *static_cast<DWORD*>(pMetric) = largest;
    return MMSYSERR_NOERROR;
}
