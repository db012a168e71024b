// Intelligent connect against the same chain built by hand, in one run:
// Connect (source A -> sink B through "Convert A to B") and Render (source A
// -> converter -> registered renderer), each with 0, 10 and 50 registered
// candidates of higher merit that refuse the connection. Prints the times,
// the ratio to the hand-built chain and the cost of one refusal.

#include "platform/dshow/graph/graph_test_fixture.h"
#include "platform/win32/regkey.h"

#include <chrono>
#include <cstdio>
#include <functional>

using namespace GraphTest;

namespace {

// Each measurement runs this many rounds and the fastest one counts, since interruptions by other
// work only make a round slower.
constexpr int kRounds = 3;

double BestSeconds(const std::function<void()>& build, int kBuilds = 100)
{
    // The result is seconds per build: rounds of 0.020, 0.018 and 0.025 s with 100 builds give
    // 0.018 / 100, printed as 180.0 us.
    double best = 1e9;
    for (int round = 0; round < kRounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kBuilds; ++i)
            build();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best / kBuilds;
}

// Both variants start from this, so the ratio compares like with like. Members initialise in
// declaration order, and out is taken from source, so source has to stay above it.
struct Chain {
    CComPtr<IGraphBuilder> graph = MakeGraph();
    CComPtr<IBaseFilter> source = MakeSource({kSubtypeA});
    CComPtr<IPin> out = PinOf(source, PINDIR_OUTPUT);
    Chain() { graph->AddFilter(source, L"Source"); }
};

// Activates a new instance on each call, so the hand-built time includes COM activation.
CComPtr<IBaseFilter> Create(REFCLSID clsid)
{
    CComPtr<IBaseFilter> filter;
    CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(&filter));
    return filter;
}

void HandBuilt(bool render)
{
    Chain chain;
    CComPtr<IBaseFilter> converter = Create(ConverterClass(0));
    chain.graph->AddFilter(converter, L"Convert A to B");
    CComPtr<IBaseFilter> sink = render ? Create(CLSID_TestSink) : MakeSink({kSubtypeB});
    chain.graph->AddFilter(sink, L"Sink");
    if (FAILED(chain.graph->ConnectDirect(chain.out, PinOf(converter, PINDIR_INPUT), nullptr)) ||
        FAILED(chain.graph->ConnectDirect(PinOf(converter, PINDIR_OUTPUT), PinOf(sink, PINDIR_INPUT), nullptr)))
        ADD_FAILURE() << "hand-built chain failed";
}

void Intelligent(bool render)
{
    Chain chain;
    HRESULT hr;
    if (render) {
        hr = chain.graph->Render(chain.out);
    } else {
        // Connect needs its target in the graph beforehand; Render is given none and has to find a
        // renderer itself.
        CComPtr<IBaseFilter> sink = MakeSink({kSubtypeB});
        chain.graph->AddFilter(sink, L"Sink");
        hr = chain.graph->Connect(chain.out, PinOf(sink, PINDIR_INPUT));
    }
    if (FAILED(hr))
        ADD_FAILURE() << "intelligent connect failed";
}

class GraphBench : public FilterGraphTest {};

TEST_F(GraphBench, IntelligentConnectBesideHandBuiltChains)
{
    RegisterConverter(0, MERIT_NORMAL);
    RegisterTestRenderer(kSubtypeB);
    int registered = 0;
    for (const bool render : {false, true}) {
        // Measured once per kind and reused for all three refuser counts, as HandBuilt names its
        // filters and searches for none.
        const double hand = BestSeconds([&] { HandBuilt(render); });
        double withNone = 0;
        for (const int refusers : {0, 10, 50}) {
            // The count carries over, so only the missing refusers are added: none, then 10, then
            // 40 more to reach 50.
            for (; registered < refusers; ++registered)
                RegisterConverter(kFirstRefuser + registered, MERIT_NORMAL + 1);
            // Fewer builds once refusers slow each one down; BestSeconds divides by the number, so
            // the results stay comparable.
            const double smart = BestSeconds([&] { Intelligent(render); }, refusers ? 10 : 100);
            if (refusers == 0)
                withNone = smart;
            std::printf("%-7s %2d refusing: hand-built %8.1f us, intelligent %8.1f us", render ? "Render" : "Connect",
                        refusers, hand * 1e6, smart * 1e6);
            // The extra time shared among the refusers: 900 us against 400 us without them, for 10
            // refusers, prints 50.0 us.
            if (refusers)
                std::printf(", %.1f us per refusal", (smart - withNone) / refusers * 1e6);
            // 200 us by hand against 400 us for intelligent connect prints 0.50; above 1 the
            // intelligent way was faster.
            std::printf("\nratio %.2f hand-built time / intelligent %s time, %d refusing (aim 0.50)\n", hand / smart,
                        render ? "Render" : "Connect", refusers);
        }
        // Later rounds begin with all refusers registered; drop them for the next kind.
        for (int index = 0; index < registered; ++index) {
            CRegKey classes;
            classes.Open(HKEY_CLASSES_ROOT, L"CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance");
            classes.RecurseDeleteKey(ClassText(ConverterClass(kFirstRefuser + index)).c_str());
        }
        // The next kind has to measure its first pass without refusers again.
        registered = 0;
    }
}

} // namespace
