/*
 * Turns a filter graph into text that can be compared, and switches the journal on and off.
 * DescribeGraph first collects the filters, writes a line with the name and class of each, then
 * writes a line for each connection with its media type. A null graph, or one that cannot list its
 * filters, gives an empty string.
 */
#include "platform/dshow/graph/describe_graph.h"

#include "platform/dshow/graph/filter_graph.h"
#include "platform/mmtypes/identifiers.h"
#include "platform/win32/text.h"

#include <sstream>

namespace DShow::Testing {
namespace {

// Uses the known name if there is one, else the braced hexadecimal form. That form has 38
// characters plus a terminator, which fits the buffer of 40.
std::string GuidLabel(REFGUID guid)
{
    if (const wchar_t* name = MmTypes::GuidNameOf(guid))
        return Win32::ToUtf8(name);
    WCHAR text[40] = {};
    StringFromGUID2(guid, text, 40);
    return Win32::ToUtf8(text);
}

// Video of 640 by 480 at 24 bits and 333333 units per frame gives " 640x480 24 333333"; 44100 Hz
// stereo at 16 bits gives " 44100/2/16". Other formats, or blocks too short to read, give an empty
// string.
std::string FormatDetails(const AM_MEDIA_TYPE& type)
{
    std::ostringstream text;
    if (IsEqualGUID(type.formattype, FORMAT_VideoInfo) && type.pbFormat && type.cbFormat >= sizeof(VIDEOINFOHEADER)) {
        const auto* info = reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
        text << ' ' << info->bmiHeader.biWidth << 'x' << info->bmiHeader.biHeight << ' '
             << info->bmiHeader.biBitCount << ' ' << info->AvgTimePerFrame;
    } else if (IsEqualGUID(type.formattype, FORMAT_WaveFormatEx) && type.pbFormat &&
               type.cbFormat >= sizeof(WAVEFORMATEX) - sizeof(WORD)) {
        const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat);
        text << ' ' << wave->nSamplesPerSec << '/' << wave->nChannels << '/' << wave->wBitsPerSample;
    }
    return text.str();
}

} // namespace

std::string DescribeGraph(IFilterGraph* graph)
{
    if (!graph)
        return {};
    std::vector<CComPtr<IBaseFilter>> filters;
    CComPtr<IEnumFilters> filterEnum;
    if (FAILED(graph->EnumFilters(&filterEnum)) || !filterEnum)
        return {};
    for (;;) {
        IBaseFilter* filter = nullptr;
        ULONG fetched = 0;
        if (filterEnum->Next(1, &filter, &fetched) != S_OK || !filter)
            break;
        // The smart pointer takes its own reference, so the one from Next is released right after.
        filters.emplace_back(filter);
        filter->Release();
    }
    std::ostringstream text;
    for (CComPtr<IBaseFilter>& filter : filters) {
        CLSID clsid = CLSID_NULL;
        filter->GetClassID(&clsid);
        text << "filter " << Win32::ToUtf8(Detail::FilterName(filter)) << ' ' << GuidLabel(clsid) << '\n';
    }
    for (CComPtr<IBaseFilter>& filter : filters)
        for (CComPtr<IPin>& pin : Detail::PinsOf(filter)) {
            // Starting from output pins alone lists each connection once, not once from either
            // end.
            if (Detail::DirectionOf(pin) != PINDIR_OUTPUT)
                continue;
            CComPtr<IPin> peer = Detail::PeerOf(pin);
            if (!peer)
                continue;
            AM_MEDIA_TYPE type{};
            text << Win32::ToUtf8(Detail::FilterName(filter)) << '.' << Win32::ToUtf8(Detail::PinName(pin)) << " -> "
                 << Win32::ToUtf8(Detail::FilterName(Detail::FilterOf(peer))) << '.'
                 << Win32::ToUtf8(Detail::PinName(peer));
            if (SUCCEEDED(pin->ConnectionMediaType(&type))) {
                text << ": " << GuidLabel(type.majortype) << ' ' << GuidLabel(type.subtype) << ' '
                     << GuidLabel(type.formattype) << FormatDetails(type);
                // ConnectionMediaType returned a copy whose format block belongs to this function.
                FreeMediaType(type);
            }
            text << '\n';
        }
    return text.str();
}

void StartJournal() { Detail::SetJournal(true); }
std::vector<std::string> TakeJournal() { return Detail::TakeJournal(); }
void StopJournal() { Detail::SetJournal(false); }

} // namespace DShow::Testing
