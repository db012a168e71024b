// Bytes as a media file through File Source (Async): sniffing, the splitter
// the type names, the decoders and the AVI decompressor (with qvx2
// installed) into null renderers without a clock, run to the end.

#include "platform/com/activation.h"
#include "platform/com/apartment.h"
#include "platform/com/comptr.h"
#include "platform/com/memory.h"
#include "platform/dshow/graph/graph_interfaces.h"
#include "platform/dshow/media_type.h"
#include "platform/dshow/playback/playback.h"
#include "platform/vfw/codec_manager.h"
#include "platform/win32/module.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// One path serves the whole process: LLVMFuzzerInitialize sets it and each input overwrites the
// file there, so fuzzers running side by side need a VORLANE_ROOT of their own.
std::filesystem::path g_input;

template <class I>
CComPtr<I> Create(REFCLSID clsid)
{
    // The result of CoCreateInstance is dropped: a class that can't be made leaves the pointer
    // null, and that is what callers test.
    CComPtr<I> object;
    CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, Com::IidOf<I>(), reinterpret_cast<void**>(&object));
    return object;
}

// An empty vector stands both for no pin of that direction and for a failed enumeration; callers
// treat the two alike.
std::vector<CComPtr<IPin>> Pins(IBaseFilter* filter, PIN_DIRECTION wanted)
{
    std::vector<CComPtr<IPin>> pins;
    CComPtr<IEnumPins> all;
    if (FAILED(filter->EnumPins(&all)))
        return pins;
    // The release in the step expression empties pin before Next writes through its address again;
    // without it the former reference would leak. The vector's copy keeps its own reference.
    for (CComPtr<IPin> pin; all->Next(1, &pin, nullptr) == S_OK; pin.Release()) {
        PIN_DIRECTION direction;
        if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == wanted)
            pins.push_back(pin);
    }
    return pins;
}

// The pin through the first decoder that takes it into a null renderer, or
// straight into one.
void Sink(IGraphBuilder* graph, IPin* pin)
{
    // Stays the caller's pin unless a decoder connects and has an output; the null renderer at the
    // end goes onto whichever pin this is.
    CComPtr<IPin> out(pin);
    for (const GUID* clsid : {&CLSID_VorlaneVideoDecoder, &CLSID_VorlaneAudioDecoder, &CLSID_AVIDec}) {
        CComPtr<IBaseFilter> decoder = Create<IBaseFilter>(*clsid);
        if (!decoder)
            continue;
        // ConnectDirect needs both filters in the graph, so the decoder is added before it is
        // tried and taken out again if it refuses. Otherwise unconnected decoders would pile up
        // with every stream.
        graph->AddFilter(decoder, nullptr);
        const std::vector<CComPtr<IPin>> inputs = Pins(decoder, PINDIR_INPUT);
        if (!inputs.empty() && graph->ConnectDirect(pin, inputs[0], nullptr) == S_OK) {
            const std::vector<CComPtr<IPin>> outputs = Pins(decoder, PINDIR_OUTPUT);
            if (!outputs.empty())
                out = outputs[0];
            break;
        }
        graph->RemoveFilter(decoder);
    }
    CComPtr<IBaseFilter> null = Create<IBaseFilter>(CLSID_NullRenderer);
    if (!null)
        return;
    graph->AddFilter(null, nullptr);
    const std::vector<CComPtr<IPin>> inputs = Pins(null, PINDIR_INPUT);
    // A failure here is let go, so one stream that finds no sink doesn't keep the others from
    // running.
    if (!inputs.empty())
        graph->ConnectDirect(out, inputs[0], nullptr);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (!std::getenv("VORLANE_ROOT")) {
        // mkdtemp writes the folder's name over the X's, so this must be a writable array and not
        // a pointer to a literal.
        char folder[] = "/tmp/vorlane-playback-fuzz-XXXXXX";
        if (::mkdtemp(folder))
            ::setenv("VORLANE_ROOT", folder, 1);
    }
    g_input = std::filesystem::path(std::getenv("VORLANE_ROOT") ? std::getenv("VORLANE_ROOT") : "/tmp") / "fuzz-input.bin";
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    DShow::RegisterPlaybackFilters();
    // The screen codec from the program's folder, as the recorder installs it.
    if (HMODULE module = Win32::LoadProgramFolderLibrary(L"qvx2_codec.dll"))
        if (FARPROC proc = GetProcAddress(module, "DriverProc"))
            ICInstall(ICTYPE_VIDEO, MAKEFOURCC('q', 'v', 'x', '2'), reinterpret_cast<LPARAM>(proc), nullptr,
                      ICINSTALL_FUNCTION);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    {
        // The inner scope closes the stream, which flushes the bytes to disk before Load opens the
        // same path.
        std::ofstream file(g_input, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    CComPtr<IGraphBuilder> graph = Create<IGraphBuilder>(CLSID_FilterGraph);
    CComPtr<IBaseFilter> source = Create<IBaseFilter>(CLSID_AsyncReader);
    if (!graph || !source)
        return 0;
    graph->AddFilter(source, L"Source");
    CComPtr<IFileSourceFilter> file;
    source->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&file));
    if (!file || FAILED(file->Load(g_input.wstring().c_str(), nullptr)))
        return 0;
    // Load got no type, so this is the one the source settled on itself. The name isn't needed,
    // but it is the caller's to free, like the type's format block.
    LPWSTR name = nullptr;
    AM_MEDIA_TYPE type{};
    if (FAILED(file->GetCurFile(&name, &type)))
        return 0;
    CoTaskMemFree(name);
    const bool avi = IsEqualGUID(type.subtype, MEDIASUBTYPE_Avi);
    FreeMediaType(type);
    // Whatever isn't AVI goes to the other splitter, bytes of an unrecognised kind (GUID_NULL)
    // included.
    CComPtr<IBaseFilter> splitter = Create<IBaseFilter>(avi ? CLSID_AviSplitter : CLSID_VorlaneMediaSplitter);
    if (!splitter)
        return 0;
    graph->AddFilter(splitter, L"Splitter");
    const std::vector<CComPtr<IPin>> sourcePins = Pins(source, PINDIR_OUTPUT);
    const std::vector<CComPtr<IPin>> splitterInputs = Pins(splitter, PINDIR_INPUT);
    if (sourcePins.empty() || splitterInputs.empty() ||
        graph->ConnectDirect(sourcePins[0], splitterInputs[0], nullptr) != S_OK)
        return 0;
    // Pins has finished enumerating before the first Sink call, so connections made in the loop
    // can't upset an open enumerator.
    for (const CComPtr<IPin>& pin : Pins(splitter, PINDIR_OUTPUT))
        Sink(graph, pin);
    CComPtr<IMediaFilter> media;
    CComPtr<IMediaControl> control;
    CComPtr<IMediaEvent> events;
    graph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&media));
    graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
    graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events));
    if (!media || !control || !events)
        return 0;
    // Set before Run: without a clock the renderers don't wait for time stamps, and an input takes
    // only as long as its decoding.
    media->SetSyncSource(nullptr);
    if (SUCCEEDED(control->Run())) {
        LONG code = 0;
        // The wait ends after ten seconds even if the graph never reports completion. Neither
        // result nor code is looked at, as each outcome is acceptable here.
        events->WaitForCompletion(10000, &code);
    }
    // Called after a failed Run too, since some filters may have started by then.
    control->Stop();
    return 0;
}
