/*
 * Gives each graph test a graph that holds a source and a sink, not yet connected, along with
 * helpers that read names and COM properties. SetUp must run first, as it initialises COM,
 * registers the graph classes and switches to manual ticks. A test then calls Build to fill the
 * members, and TearDown reverses the process-wide settings. The CComPtr members own the filters,
 * while rawSource and rawSink merely point at the same objects.
 */
#pragma once
// The fixture of the graph tests: a fresh graph with a source and a sink.

#include "platform/dshow/graph/describe_graph.h"
#include "platform/dshow/graph/graph_test_filters.h"

#include "platform/com/apartment.h"
#include "platform/com/property_bag.h"
#include "platform/win32/time.h"

#include <gtest/gtest.h>

namespace GraphTest {

// REFERENCE_TIME counts units of 100 ns, so 10,000,000 of them make one second.
inline constexpr REFERENCE_TIME kSecond = 10000000;

// Gives a null pointer when the object lacks the interface; the object itself must not be null.
template <class I>
inline CComPtr<I> As(IUnknown* object)
{
    CComPtr<I> result;
    object->QueryInterface(Com::IidOf<I>(), reinterpret_cast<void**>(&result));
    return result;
}

inline std::vector<std::wstring> Names(IFilterGraph* graph)
{
    std::vector<std::wstring> names;
    CComPtr<IEnumFilters> filters;
    graph->EnumFilters(&filters);
    for (;;) {
        CComPtr<IBaseFilter> filter;
        ULONG fetched = 0;
        if (filters->Next(1, &filter, &fetched) != S_OK)
            break;
        FILTER_INFO info{};
        filter->QueryFilterInfo(&info);
        // QueryFilterInfo hands out a counted graph pointer, so without this Release each listed
        // filter would leak a graph reference.
        if (info.pGraph)
            info.pGraph->Release();
        names.emplace_back(info.achName);
    }
    return names;
}

// An empty result can mean no bag, no such value, or a value that is not a string.
inline std::wstring BagText(IMoniker* moniker, LPCOLESTR name)
{
    CComPtr<IPropertyBag> bag;
    if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag))))
        return {};
    CComVariant value;
    if (FAILED(bag->Read(name, &value, nullptr)) || value.vt != VT_BSTR)
        return {};
    return value.bstrVal;
}

class FilterGraphTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        DShow::RegisterGraphClasses();
        Win32::SetManualTicks(true);
    }
    void TearDown() override
    {
        DShow::Testing::StopJournal();
        DShow::UnregisterPlatformFilter(CLSID_TestSink);
        Win32::SetManualTicks(false);
        CoUninitialize();
    }

    // Source and sink in a new graph.
    void Build(const SourceOptions& source, const SinkOptions& sink)
    {
        graph = MakeGraph();
        ASSERT_TRUE(graph);
        // The parameters hide the members of the same name, hence this-> here and below.
        this->source = MakeSource(source, &rawSource);
        this->sink = MakeSink(sink, &rawSink);
        ASSERT_EQ(graph->AddFilter(this->source, L"Source"), S_OK);
        ASSERT_EQ(graph->AddFilter(this->sink, L"Sink"), S_OK);
        out = PinOf(this->source, PINDIR_OUTPUT);
        in = PinOf(this->sink, PINDIR_INPUT);
    }

    CComPtr<IGraphBuilder> graph;
    CComPtr<IBaseFilter> source, sink;
    TestSource* rawSource = nullptr;
    TestSink* rawSink = nullptr;
    CComPtr<IPin> out, in;
};

} // namespace GraphTest
