/*
 * Holds the settings of an audio source: the device kept by the base class, a wave format and the
 * name of its codec. The format has a variable length, so it lives in a byte buffer owned by the
 * object and is copied whole. Setting a format first looks for a DirectShow audio compressor with
 * the same tag, and without one no format is stored.
 */
#include "media/capture/audio_config.h"

#include "platform/com/comptr.h"
#include "platform/com/property_bag.h"
#include "platform/com/variant.h"
#include "platform/dshow/capture/capture.h"
#include "platform/mmtypes/device_guids.h"

#include <log4cxx/logger.h>

#include <cstring>
#include <new>

using namespace DunveyDsUtils;

namespace {

log4cxx::LoggerPtr AudioConfigLog()
{
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("Media.AudioConfig");
    return logger;
}

// The format name a module's string table may give.
constexpr UINT kFormatNameResource = 20001;

// The FriendlyName of the first compression codec whose AcmId is the tag.
bool FindCodecName(WORD tag, CString& name)
{
    CComPtr<ICreateDevEnum> devices;
    CComPtr<IEnumMoniker> list;
    // COM must already be initialised on this thread. An empty category yields S_FALSE and no
    // list, which is why the result is compared with S_OK rather than tested for failure.
    if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                reinterpret_cast<void**>(&devices))) ||
        devices->CreateClassEnumerator(CLSID_AudioCompressorCategory, &list, 0) != S_OK || !list)
        return false;
    for (;;) {
        CComPtr<IMoniker> moniker;
        ULONG fetched = 0;
        if (list->Next(1, &moniker, &fetched) != S_OK || !moniker)
            return false;
        CComPtr<IPropertyBag> bag;
        if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag))) || !bag)
            continue;
        CComVariant id;
        // Entries without a numeric AcmId are passed over, not treated as errors.
        if (FAILED(bag->Read(L"AcmId", &id, nullptr)) || id.vt != VT_I4 || id.lVal != tag)
            continue;
        CComVariant friendly;
        // A match without a readable name still counts as found and leaves the caller's text
        // unchanged.
        if (SUCCEEDED(bag->Read(L"FriendlyName", &friendly, nullptr)) && friendly.vt == VT_BSTR)
            name = friendly.bstrVal ? friendly.bstrVal : L"";
        return true;
    }
}

} // namespace

CAudioConfig::CAudioConfig() : CMediaSrcConfig(true) { Reset(); }

CAudioConfig::CAudioConfig(const CAudioConfig& other)
    : CMediaSrcConfig(other),
      IAudioConfig(other),
      m_strFormatName(other.m_strFormatName),
      m_bForceAudioOption(other.m_bForceAudioOption)
{
    // The copy gets its own buffer, so neither object depends on the other's lifetime. A failed
    // allocation throws, which Clone turns into null.
    if (const WAVEFORMATEX* format = other.GetWaveFormat()) {
        const size_t bytes = WaveFormatBytes(*format);
        m_pWaveFormat.reset(new BYTE[bytes]);
        std::memcpy(m_pWaveFormat.get(), format, bytes);
    }
}

IAudioConfig* CAudioConfig::Clone() const
{
    try {
        return new CAudioConfig(*this);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Null while no format is set. The pointer refers to the object's own buffer and is invalid after
// the next Reset or SetWaveFormat.
const WAVEFORMATEX* CAudioConfig::GetWaveFormat() const
{
    return reinterpret_cast<const WAVEFORMATEX*>(m_pWaveFormat.get());
}

size_t CAudioConfig::WaveFormatBytes(const WAVEFORMATEX& format)
{
    // For PCM the cbSize field is ignored. Other formats carry that many extra bytes after the
    // structure, so a cbSize of 32 adds 32.
    return sizeof(WAVEFORMATEX) + (format.wFormatTag == WAVE_FORMAT_PCM ? 0u : format.cbSize);
}

bool CAudioConfig::SetDevice(const CSystemDevice* device)
{
    const bool accepted = CMediaSrcConfig::SetDevice(device);
    // A refused device clears the earlier format and codec name as well.
    if (!accepted)
        Reset();
    return accepted;
}

bool CAudioConfig::Reset()
{
    CMediaSrcConfig::ResetDevice();
    m_strFormatName.Empty();
    m_strFormatName.LoadString(kFormatNameResource);
    m_bForceAudioOption = true;
    m_pWaveFormat.reset();
    return true;
}

bool CAudioConfig::SetWaveFormat(const WAVEFORMATEX* format)
{
    if (!format)
        return false;
    // The old format goes before the lookup, so an unknown tag leaves the object with none,
    // whereas a null argument changes nothing. The argument must not point into this object's own
    // buffer, which is freed here.
    m_pWaveFormat.reset();
    if (!FindCodecName(format->wFormatTag, m_strFormatName)) {
        LOG4CXX_INFO(AudioConfigLog(), "SetWaveFormat(): no compression codec has the format tag 0x" << std::hex
                                                                                             << format->wFormatTag);
        return false;
    }
    const size_t bytes = WaveFormatBytes(*format);
    m_pWaveFormat.reset(new (std::nothrow) BYTE[bytes]);
    if (!m_pWaveFormat)
        return false;
    std::memcpy(m_pWaveFormat.get(), format, bytes);
    return true;
}
