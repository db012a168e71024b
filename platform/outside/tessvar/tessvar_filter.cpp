// The Tessvar filter: an in-place transform that accepts 16-bit PCM and
// passes every sample through as it came, with a parameter interface for
// suppression and aggression.

#include "platform/outside/tessvar/tessvar.h"

#include "platform/com/registrar.h"
#include "platform/dshow/factory.h"
#include "platform/dshow/transform.h"
#include "platform/mmtypes/dshow_guids.h"
#include "platform/mmtypes/wave_format.h"

#include <log4cxx/logger.h>

#include <cmath>
#include <cstring>
#include <mutex>

namespace {

log4cxx::LoggerPtr TessvarFilterLog()
{
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("platform.outside.Tessvar");
    return logger;
}

// The accepted range, both ends included, and the value a new filter begins with.
struct ParameterRange {
    float minimum, maximum, initial;
};

// Indexed by TessvarParameter, so the rows must keep the order of that enum. The parameter count
// and the value array follow from the number of rows.
constexpr ParameterRange kRanges[] = {
    {5.0f, 100.0f, 50.0f}, // suppression
    {0.0f, 100.0f, 80.0f}, // aggression
};
constexpr UINT kParameterCount = sizeof kRanges / sizeof kRanges[0];

// Combines the in-place transform base with the parameter interface. The values are stored and
// read back under their own lock; Transform does not look at them, so changing one leaves the
// sound as it is.
class TessvarFilter : public CTransInPlaceFilter, public ITessvarParameters {
public:
    explicit TessvarFilter(LPUNKNOWN outer, HRESULT* hr)
        : CTransInPlaceFilter(L"Tessvar effects filter", outer, CLSID_TessvarFilter, hr, false)
    {
        for (UINT i = 0; i < kParameterCount; ++i)
            m_values[i] = kRanges[i].initial;
    }

    static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* hr)
    {
        // The non-throwing new lets a lack of memory come back as an HRESULT with a null filter,
        // so no exception has to cross the COM boundary.
        auto* filter = new (std::nothrow) TessvarFilter(outer, hr);
        if (!filter)
            *hr = E_OUTOFMEMORY;
        return filter;
    }

    // Both bases bring the IUnknown methods. This gives the class one set of them, passed on to
    // the owner, which is the outer object when aggregated.
    DECLARE_IUNKNOWN

    STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override
    {
        if (IsEqualIID(iid, IID_ITessvarParameters)) {
            if (!object)
                return E_POINTER;
            // The cast selects the part of the object that carries the parameter interface's
            // method table. A plain this could point at another base.
            return GetInterface(static_cast<ITessvarParameters*>(this), object);
        }
        return CTransInPlaceFilter::NonDelegatingQueryInterface(iid, object);
    }

    HRESULT CheckInputType(const CMediaType* type) override
    {
        // The length and the pointer are tested before the copy below reads a whole WAVEFORMATEX.
        // Longer blocks pass, and what follows the header is ignored.
        if (!IsEqualGUID(*type->Type(), MEDIATYPE_Audio) || !IsEqualGUID(*type->Subtype(), MEDIASUBTYPE_PCM) ||
            !IsEqualGUID(*type->FormatType(), FORMAT_WaveFormatEx) || type->FormatLength() < sizeof(WAVEFORMATEX) ||
            type->Format() == nullptr)
            return VFW_E_TYPE_NOT_ACCEPTED;
        WAVEFORMATEX format;
        // Copied into a local so that the fields can be read whatever the alignment of the format
        // block.
        std::memcpy(&format, type->Format(), sizeof format);
        // The block must be exactly two bytes per channel, 4 for stereo. An extensible tag is
        // refused even if it describes 16-bit PCM.
        if (format.wFormatTag != WAVE_FORMAT_PCM || format.wBitsPerSample != 16 || format.nChannels == 0 ||
            format.nSamplesPerSec == 0 || format.nBlockAlign != format.nChannels * 2) {
            LOG4CXX_DEBUG(TessvarFilterLog(), "CheckInputType(): refused PCM tag " << format.wFormatTag << ", "
                                        << format.wBitsPerSample << " bits, " << format.nChannels
                                        << " channels, block " << format.nBlockAlign);
            return VFW_E_TYPE_NOT_ACCEPTED;
        }
        return S_OK;
    }

    // Pass-through: the samples go on untouched.
    HRESULT Transform(IMediaSample*) override { return S_OK; }

    HRESULT STDMETHODCALLTYPE GetParameter(UINT index, float* value) override
    {
        if (!value)
            return E_POINTER;
        if (index >= kParameterCount)
            return E_INVALIDARG;
        // The audio path does not take this lock, so a caller reading a value cannot hold up
        // samples.
        std::lock_guard lock(m_parameterLock);
        *value = m_values[index];
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE SetParameter(UINT index, float value) override
    {
        // The index is tested first, so kRanges is not read past its end. NaN needs its own test
        // because both range comparisons are false for it.
        if (index >= kParameterCount || std::isnan(value) || value < kRanges[index].minimum ||
            value > kRanges[index].maximum) {
            LOG4CXX_WARN(TessvarFilterLog(), "SetParameter(): refused parameter " << index << " = " << value);
            return E_INVALIDARG;
        }
        std::lock_guard lock(m_parameterLock);
        m_values[index] = value;
        return S_OK;
    }

private:
    std::mutex m_parameterLock;
    float m_values[kParameterCount];
};

// Ties the class identifier to CreateInstance. The entry points and both registration calls use
// this same table.
const CFactoryTemplate g_Templates[] = {
    {L"Tessvar effects filter", &CLSID_TessvarFilter, TessvarFilter::CreateInstance, nullptr, nullptr},
};
const int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

// The class with its module, and the filter listed for the graph at a merit
// that keeps intelligent connect from inserting it.
const wchar_t kRegistrationScript[] = LR"(HKCR
{
    NoRemove CLSID
    {
        ForceRemove {3521B311-6262-45A8-A975-991A7FEB1A73} = s 'Tessvar effects filter'
        {
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'Both'
            }
        }
        NoRemove {083863F1-70DE-11D0-BD40-00A0C911CE86}
        {
            NoRemove Instance
            {
                ForceRemove {3521B311-6262-45A8-A975-991A7FEB1A73}
                {
                    val FriendlyName = s 'Tessvar effects filter'
                    val CLSID = s '{3521B311-6262-45A8-A975-991A7FEB1A73}'
                    val Merit = d 2097152
                    Pins
                    {
                        In0
                        {
                            val Types = s '{73647561-0000-0010-8000-00AA00389B71}/{00000001-0000-0010-8000-00AA00389B71}'
                        }
                        Out0
                        {
                            val Types = s '{73647561-0000-0010-8000-00AA00389B71}/{00000001-0000-0010-8000-00AA00389B71}'
                        }
                    }
                }
            }
        }
    }
}
)";

} // namespace

DSHOW_MODULE_ENTRY_POINTS(g_Templates, g_cTemplates)

STDAPI DllRegisterServer() { return Com::UpdateRegistryFromScript(kRegistrationScript, true, g_Templates); }

// Runs the registration script backwards. Keys marked ForceRemove go with all they hold, while
// those marked NoRemove, such as CLSID and the category with its Instance key, are shared with
// other classes and stay.
STDAPI DllUnregisterServer() { return Com::UpdateRegistryFromScript(kRegistrationScript, false, g_Templates); }
