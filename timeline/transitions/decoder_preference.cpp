/*
 * Steers which decoders a DirectShow graph picks. ApplyDecoderPreference creates three fixed
 * decoders and puts them into the graph's filter cache, then names the last of them as the
 * preferred filter for two AAC subtypes. It returns false at the first interface or object it
 * cannot get, with a warning in the log.
 */
#include "timeline/transitions/decoder_preference.h"

#include "platform/com/activation.h"
#include "platform/com/comptr.h"
#include "platform/dshow/graph/graph_interfaces.h"
#include "platform/dshow/interfaces.h"
#include "platform/win32/guid.h"
#include "platform/win32/text.h"

#include <log4cxx/logger.h>

namespace {

log4cxx::LoggerPtr DecoderPreferenceLog()
{
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("DecoderPreference");
    return logger;
}

// Cached in this order; the last also decodes the sound.
constexpr CLSID kDecoders[] = {
    Win32::MakeGuid("{2A55FF12-1657-41D7-9D2D-A2CDC6978FF2}"),
    Win32::MakeGuid("{96B9D0ED-8D13-4171-A983-B84D88D627BE}"),
    Win32::MakeGuid("{19987CEE-DEE8-49DC-98EC-F21380AA9E68}"),
};
// The audio subtypes of the wave-format tags 0x00FF and 0x1600: raw and ADTS AAC.
constexpr GUID kRawAac = Win32::MakeGuid("{000000FF-0000-0010-8000-00AA00389B71}");
constexpr GUID kAdtsAac = Win32::MakeGuid("{00001600-0000-0010-8000-00AA00389B71}");

std::string Text(REFGUID guid)
{
    // A GUID in braces takes 38 characters and a terminator, so 40 are enough.
    wchar_t text[40] = {};
    StringFromGUID2(guid, text, 40);
    return Win32::ToUtf8(text);
}

} // namespace

// COM must be initialised on the calling thread, since CoCreateInstance is used. False does not
// mean the graph is unchanged: if the second decoder is missing, the first is already in the cache
// and stays there.
bool ApplyDecoderPreference(IUnknown* graph)
{
    if (graph == nullptr)
        return false;
    CComPtr<IGraphConfig> config;
    if (FAILED(graph->QueryInterface(IID_IGraphConfig, reinterpret_cast<void**>(&config))) || !config) {
        LOG4CXX_WARN(DecoderPreferenceLog(), "ApplyDecoderPreference(): the graph has no filter cache");
        return false;
    }
    // The preferences are set only after this loop, so they are not touched unless all three
    // decoders could be created.
    for (const CLSID& clsid : kDecoders) {
        CComPtr<IBaseFilter> decoder;
        const HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IBaseFilter,
                                            reinterpret_cast<void**>(&decoder));
        if (FAILED(hr) || !decoder) {
            LOG4CXX_WARN(DecoderPreferenceLog(), "ApplyDecoderPreference(): decoder " << Text(clsid)
                                                                         << " is not installed (0x" << std::hex
                                                                         << static_cast<unsigned long>(hr)
                                                                         << "); the graph chooses its decoders");
            return false;
        }
        config->AddFilterToCache(decoder);
    }
    CComPtr<IAMPluginControl> plugins;
    const HRESULT hr = CoCreateInstance(CLSID_DirectShowPluginControl, nullptr, CLSCTX_ALL, IID_IAMPluginControl,
                                        reinterpret_cast<void**>(&plugins));
    if (FAILED(hr) || !plugins) {
        LOG4CXX_WARN(DecoderPreferenceLog(), "ApplyDecoderPreference(): no plug-in control (0x" << std::hex
                                                                                 << static_cast<unsigned long>(hr) << ")");
        return false;
    }
    // Index 2 relies on the order of kDecoders; moving its entries would hand the sound to another
    // filter.
    plugins->SetPreferredClsid(kRawAac, &kDecoders[2]);
    plugins->SetPreferredClsid(kAdtsAac, &kDecoders[2]);
    return true;
}
