/*
 * Drives a filter graph through its COM interfaces and checks the results of adding, naming,
 * connecting, rendering and removing filters. A graph test registers the converters or renderers
 * it needs, calls Build with the subtypes of the source and the sink, and then asks the graph to
 * connect or render; registrations come first because the graph picks its intermediates from them.
 * Results are read back from filter names, pin states and return codes, and two callback classes
 * act as the graph's site to watch or veto choices. The last tests feed malformed entries and type
 * text to the registry reader.
 */
#include "platform/dshow/graph/graph_test_fixture.h"

#include "platform/win32/regkey.h"
#include "platform/win32/text.h"
#include "platform/win32/time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

using namespace GraphTest;

namespace {

// A builder callback that records its calls and vetoes one class.
class RecordingCallback : public Com::UnknownImpl, public IAMGraphBuilderCallback {
public:
    // With the default CLSID_NULL no converter of these tests matches the veto, so such a callback
    // records and accepts.
    explicit RecordingCallback(IUnknown* outer, CLSID veto = CLSID_NULL) : UnknownImpl(outer), m_veto(veto) {}
    HRESULT STDMETHODCALLTYPE SelectedFilter(IMoniker* moniker) override
    {
        const std::wstring clsid = BagText(moniker, L"CLSID");
        // The name is stored before the verdict, so a vetoed filter counts as asked too.
        selected.push_back(BagText(moniker, L"FriendlyName"));
        return clsid == ClassText(m_veto) ? E_FAIL : S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreatedFilter(IBaseFilter*) override
    {
        ++created;
        return S_OK;
    }
    std::vector<std::wstring> selected;
    int created = 0;

protected:
    void* FindInterface(REFIID iid) override
    {
        return IsEqualIID(iid, IID_IAMGraphBuilderCallback) ? static_cast<IAMGraphBuilderCallback*>(this) : nullptr;
    }

private:
    CLSID m_veto;
};

CComPtr<RecordingCallback> MakeCallback(CLSID veto = CLSID_NULL)
{
    return CComPtr<RecordingCallback>(new Com::Object<RecordingCallback>(nullptr, veto));
}

// --- building --------------------------------------------------------------------------

TEST_F(FilterGraphTest, AddsFiltersUnderUniqueNamesInOrder)
{
    Build({}, {});
    CComPtr<IBaseFilter> second = MakeSink({});
    CComPtr<IBaseFilter> third = MakeSink({});
    CComPtr<IBaseFilter> null;
    ASSERT_EQ(CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(&null)),
              S_OK);
    // VFW_S_DUPLICATE_NAME is a success code: the filter is added, with a four-digit number behind
    // the wanted name. The first clash gives Sink 0001 and the second Sink 0002.
    EXPECT_EQ(graph->AddFilter(second, L"Sink"), VFW_S_DUPLICATE_NAME);
    EXPECT_EQ(graph->AddFilter(third, L"Sink"), VFW_S_DUPLICATE_NAME);
    EXPECT_EQ(graph->AddFilter(null, nullptr), S_OK);
    // A filter can be in the graph once; a different name does not make a second entry of the same
    // object.
    EXPECT_EQ(graph->AddFilter(second, L"Again"), E_INVALIDARG);
    EXPECT_EQ(graph->AddFilter(nullptr, L"None"), E_POINTER);
    EXPECT_EQ(Names(graph), (std::vector<std::wstring>{L"Source", L"Sink", L"Sink 0001", L"Sink 0002", L"Null Renderer"}));

    CComPtr<IBaseFilter> found;
    EXPECT_EQ(graph->FindFilterByName(L"Sink 0001", &found), S_OK);
    EXPECT_EQ(found.p, second.p);
    // Lookup by name is case sensitive, and a miss must leave the result pointer empty.
    EXPECT_EQ(graph->FindFilterByName(L"sink", &found), VFW_E_NOT_FOUND);
    EXPECT_FALSE(found);
}

TEST_F(FilterGraphTest, FilterEnumeratorFallsOutOfSyncUntilReset)
{
    Build({}, {});
    CComPtr<IEnumFilters> filters;
    ASSERT_EQ(graph->EnumFilters(&filters), S_OK);
    CComPtr<IBaseFilter> more = MakeSink({});
    graph->AddFilter(more, L"More");
    IBaseFilter* next[4] = {};
    ULONG fetched = 0;
    // AddFilter changed the list after the enumerator was made, so it refuses to go on rather than
    // mix the old list with the new.
    EXPECT_EQ(filters->Next(4, next, &fetched), VFW_E_ENUM_OUT_OF_SYNC);
    EXPECT_EQ(filters->Reset(), S_OK);
    // S_FALSE says that fewer were delivered than asked for: four wanted, and Source, Sink and
    // More are there.
    EXPECT_EQ(filters->Next(4, next, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 3u);
    for (ULONG i = 0; i < fetched; ++i)
        next[i]->Release();
}

TEST_F(FilterGraphTest, ConnectDirectAnswersEachRuleWithItsCode)
{
    RegisterConverter(0);
    Build({}, {});
    // This sink stays outside the graph until the not-in-graph answer has been checked.
    CComPtr<IBaseFilter> missed = MakeSink({});
    CComPtr<IPin> missedIn = PinOf(missed, PINDIR_INPUT);
    CComPtr<IBaseFilter> converter;
    ASSERT_EQ(CoCreateInstance(ConverterClass(0), nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(&converter)),
              S_OK);
    ASSERT_EQ(graph->AddFilter(converter, L"Converter"), S_OK);
    CComPtr<IPin> converterIn = PinOf(converter, PINDIR_INPUT);
    CComPtr<IPin> converterOut = PinOf(converter, PINDIR_OUTPUT);

    EXPECT_EQ(graph->ConnectDirect(nullptr, in, nullptr), E_POINTER);
    EXPECT_EQ(graph->ConnectDirect(out, missedIn, nullptr), VFW_E_NOT_IN_GRAPH);
    ASSERT_EQ(graph->AddFilter(missed, L"Missed"), S_OK);
    EXPECT_EQ(graph->ConnectDirect(in, out, nullptr), VFW_E_INVALID_DIRECTION);
    EXPECT_EQ(graph->ConnectDirect(converterOut, converterIn, nullptr), VFW_E_CIRCULAR_GRAPH);
    EXPECT_EQ(graph->ConnectDirect(out, missedIn, nullptr), S_OK);
    EXPECT_EQ(graph->ConnectDirect(out, in, nullptr), VFW_E_ALREADY_CONNECTED);

    // Disconnect frees one side only.
    EXPECT_EQ(graph->Disconnect(out), S_OK);
    EXPECT_FALSE(IsConnected(out));
    // The peer still counts as connected, so a full break takes a Disconnect on both pins.
    EXPECT_TRUE(IsConnected(missedIn));
    EXPECT_EQ(graph->Disconnect(missedIn), S_OK);

    ASSERT_EQ(graph->ConnectDirect(out, in, nullptr), S_OK);
    // Pause may answer S_FALSE while the change of state is under way, so the check takes any
    // success code.
    ASSERT_TRUE(SUCCEEDED(As<IMediaControl>(graph)->Pause()));
    // Neither pin is connected at this point, which leaves the paused state as the reason for the
    // refusal.
    EXPECT_EQ(graph->ConnectDirect(converterOut, missedIn, nullptr), VFW_E_NOT_STOPPED);
    EXPECT_EQ(graph->Disconnect(in), VFW_E_NOT_STOPPED);
    ASSERT_EQ(As<IMediaControl>(graph)->Stop(), S_OK);

    // Removing a filter stops it and frees both sides of its connections.
    EXPECT_EQ(graph->RemoveFilter(sink), S_OK);
    EXPECT_FALSE(IsConnected(out));
    EXPECT_FALSE(IsConnected(in));
    EXPECT_EQ(graph->RemoveFilter(sink), VFW_E_NOT_FOUND);
}

TEST_F(FilterGraphTest, DescribesAFourFilterGraph)
{
    RegisterConverter(0);
    RegisterConverter(1);
    Build({kSubtypeA}, {kSubtypeC});
    ASSERT_EQ(graph->Connect(out, in), S_OK);
    const std::string a = "{:0STS-0000-0010-8000-00AA00389B71}";
    // Filters are listed in the order they were added, so the converters stand behind Sink. The
    // connections then follow the stream, with the media type agreed between the two pins.
    EXPECT_EQ(DShow::Testing::DescribeGraph(graph),
              "filter Source {47A7E5FF-0000-4F00-9000-000000000002}\n"
              "filter Sink {47A7E5FF-0000-4F00-9000-000000000001}\n"
              "filter Convert A to B {47A7E500-0000-4F00-9000-000000000000}\n"
              "filter Convert B to C {47A7E500-0000-4F00-9000-000000000001}\n"
              "Source.Out -> Convert A to B.XForm In: MEDIATYPE_Video {3A305354-0000-0010-8000-00AA00389B71} "
              "FORMAT_VideoInfo 64x48 32 400000\n"
              "Convert A to B.XForm Out -> Convert B to C.XForm In: MEDIATYPE_Video "
              "{3B305354-0000-0010-8000-00AA00389B71} FORMAT_VideoInfo 64x48 32 400000\n"
              "Convert B to C.XForm Out -> Sink.In: MEDIATYPE_Video {3C305354-0000-0010-8000-00AA00389B71} "
              "FORMAT_VideoInfo 64x48 32 400000\n");
}

// --- intelligent connect ------------------------------------------------------------------

TEST_F(FilterGraphTest, ConnectsThroughRegisteredConvertersAskingTheSiteFirst)
{
    RegisterConverter(0);
    RegisterConverter(1);
    Build({kSubtypeA}, {kSubtypeC});
    CComPtr<RecordingCallback> callback = MakeCallback();
    ASSERT_EQ(As<IObjectWithSite>(graph)->SetSite(static_cast<IAMGraphBuilderCallback*>(callback)), S_OK);
    // The journal starts after Build, so the fixture's own setup is not in the list compared
    // below.
    DShow::Testing::StartJournal();
    ASSERT_EQ(graph->Connect(out, in), S_OK);

    std::vector<std::string> calls;
    for (const std::string& line : DShow::Testing::TakeJournal())
        if (line.rfind("SelectedFilter", 0) == 0 || line.rfind("CreatedFilter", 0) == 0 ||
            line.rfind("AddFilter", 0) == 0)
            calls.push_back(line);
    // The callback is asked before an intermediate is created and told about the new object next;
    // the filter joins the graph last.
    EXPECT_EQ(calls, (std::vector<std::string>{
                         "SelectedFilter Convert A to B: S_OK", "CreatedFilter Convert A to B: S_OK",
                         "AddFilter Convert A to B", "SelectedFilter Convert B to C: S_OK",
                         "CreatedFilter Convert B to C: S_OK", "AddFilter Convert B to C"}));
    EXPECT_EQ(callback->created, 2);
    // The graph outlasts this local callback, so the site is cleared before the callback goes.
    As<IObjectWithSite>(graph)->SetSite(nullptr);
}

TEST_F(FilterGraphTest, ChoosesTheIntermediateByCacheThenPreferenceThenMeritAndVeto)
{
    struct Case {
        const char* label;
        bool vetoFirst;
        bool preferOther;
        bool cacheOther;
        const wchar_t* chosen;
        size_t asked; // SelectedFilter calls
    };
    // Both converters turn A into B, with class 0 at MERIT_NORMAL + 2 and class 2 one below it.
    // Left alone, class 0 wins after one question; with class 0 vetoed, the second question goes
    // to class 2; a preferred class 2 is asked first; a cached class 2 is used without a question.
    const Case cases[] = {
        {"highest merit", false, false, false, L"Convert A to B", 1},
        {"veto lets the next win", true, false, false, L"Other A to B", 2},
        {"preference beats merit", false, true, false, L"Other A to B", 1},
        {"cached goes first, unasked", false, false, true, L"Other A to B", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        RegisterConverter(0, MERIT_NORMAL + 2);
        RegisterConverter(2, MERIT_NORMAL + 1);
        Build({kSubtypeA}, {kSubtypeB});
        CComPtr<RecordingCallback> callback = MakeCallback(c.vetoFirst ? ConverterClass(0) : CLSID_NULL);
        As<IObjectWithSite>(graph)->SetSite(static_cast<IAMGraphBuilderCallback*>(callback));
        CComPtr<IAMPluginControl> plugins;
        ASSERT_EQ(CoCreateInstance(CLSID_DirectShowPluginControl, nullptr, CLSCTX_ALL, IID_IAMPluginControl,
                                   reinterpret_cast<void**>(&plugins)),
                  S_OK);
        const CLSID other = ConverterClass(2);
        // The preference is set through a separate object and not on the graph, so it has to be
        // taken back at the end of the round.
        if (c.preferOther)
            plugins->SetPreferredClsid(Subtype(kSubtypeA), &other);
        CComPtr<IBaseFilter> cached;
        if (c.cacheOther) {
            CoCreateInstance(other, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(&cached));
            ASSERT_EQ(As<IGraphConfig>(graph)->AddFilterToCache(cached), S_OK);
        }

        ASSERT_EQ(graph->Connect(out, in), S_OK);
        const std::vector<std::wstring> names = Names(graph);
        // Source, Sink and one intermediate: names come in the order of adding, so index 2 is the
        // filter the graph chose.
        ASSERT_EQ(names.size(), 3u);
        EXPECT_EQ(names[2].substr(0, std::wcslen(c.chosen)), c.chosen);
        EXPECT_EQ(callback->selected.size(), c.asked);
        if (c.cacheOther) {
            CComPtr<IEnumFilters> left;
            As<IGraphConfig>(graph)->EnumCacheFilter(&left);
            IBaseFilter* filter = nullptr;
            ULONG fetched = 0;
            EXPECT_EQ(left->Next(1, &filter, &fetched), S_FALSE) << "a used filter leaves the cache";
        }
        // A null class removes the preference for this subtype, which would otherwise carry over
        // into the next round.
        plugins->SetPreferredClsid(Subtype(kSubtypeA), nullptr);
        As<IObjectWithSite>(graph)->SetSite(nullptr);
    }
}

TEST_F(FilterGraphTest, CachedFilterInTheGraphIsRefused)
{
    Build({}, {});
    EXPECT_EQ(As<IGraphConfig>(graph)->AddFilterToCache(sink), E_INVALIDARG);
    CComPtr<IBaseFilter> spare = MakeSink({});
    EXPECT_EQ(As<IGraphConfig>(graph)->AddFilterToCache(spare), S_OK);
    EXPECT_EQ(As<IGraphConfig>(graph)->RemoveFilterFromCache(spare), S_OK);
    // S_FALSE is a success code that tells nothing was there to remove.
    EXPECT_EQ(As<IGraphConfig>(graph)->RemoveFilterFromCache(spare), S_FALSE);
}

TEST_F(FilterGraphTest, InsertsAtMostFourIntermediates)
{
    struct Case {
        int steps;
        HRESULT expected;
    };
    // The source has subtype 0 and the sink the number of steps. Four intermediates are the most
    // the graph may insert, so a chain of five must fail.
    for (const Case c : {Case{4, S_OK}, Case{5, VFW_E_CANNOT_CONNECT}}) {
        SCOPED_TRACE(c.steps);
        // The same five converters are registered in both rounds, so the longer chain does not
        // fail for want of a converter.
        for (int index = 3; index <= 7; ++index)
            RegisterConverter(index);
        Build({0}, {c.steps});
        EXPECT_EQ(graph->Connect(out, in), c.expected);
        if (FAILED(c.expected)) {
            // A failed search must take out the filters it tried, or they would stay in the graph
            // unconnected.
            EXPECT_EQ(Names(graph), (std::vector<std::wstring>{L"Source", L"Sink"})) << "no stray filter";
            EXPECT_FALSE(IsConnected(out));
        } else {
            EXPECT_EQ(Names(graph).size(), 6u);
            EXPECT_TRUE(IsConnected(in));
        }
    }
}

TEST_F(FilterGraphTest, GivesUpAfterSixtyFourCreations)
{
    // Fifty refusers, tried first at every step, exhaust the creations before
    // the second converter is reached.
    for (int index = 0; index < kRefusers; ++index)
        RegisterConverter(kFirstRefuser + index, MERIT_NORMAL + 1, true);
    // The route from A to C exists through these two. Fifty refusers and converter 0 use up 51 of
    // the 64 creations, which leaves 13 for the second step, where fifty refusers again stand
    // before converter 1.
    RegisterConverter(0);
    RegisterConverter(1);
    Build({kSubtypeA}, {kSubtypeC});
    EXPECT_EQ(graph->Connect(out, in), VFW_E_CANNOT_CONNECT);
    EXPECT_EQ(Names(graph), (std::vector<std::wstring>{L"Source", L"Sink"}));
    EXPECT_FALSE(IsConnected(out));
}

TEST_F(FilterGraphTest, RendersThroughConvertersIntoARegisteredRenderer)
{
    RegisterConverter(0);
    RegisterConverter(1);
    RegisterTestRenderer(kSubtypeC);
    Build({kSubtypeA}, {});
    EXPECT_EQ(graph->Render(out), S_OK);
    EXPECT_EQ(Names(graph), (std::vector<std::wstring>{L"Source", L"Sink", L"Convert A to B", L"Convert B to C",
                                                       L"Test Renderer"}));
    // Nothing renders subtype 9: the graph is left as it was.
    CComPtr<IBaseFilter> lonely = MakeSource({9});
    graph->AddFilter(lonely, L"Lonely");
    EXPECT_EQ(graph->Render(PinOf(lonely, PINDIR_OUTPUT)), VFW_E_CANNOT_RENDER);
    // Five filters from the first render plus Lonely make six; a leftover from the failed attempt
    // would raise the count.
    EXPECT_EQ(Names(graph).size(), 6u);
}

TEST_F(FilterGraphTest, RendersWhatItCanOfAFilterWithTwoOutputs)
{
    RegisterTestSplitter();
    RegisterTestRenderer(kSubtypeB);
    Build({kSubtypeA}, {});
    // The splitter's first output has subtype B, which the renderer takes; its second has subtype
    // 9, for which nothing is registered. Partial render is a success code, and the half that
    // worked stays in the graph.
    EXPECT_EQ(graph->Render(out), VFW_S_PARTIAL_RENDER);
    EXPECT_EQ(Names(graph), (std::vector<std::wstring>{L"Source", L"Sink", L"Test Splitter", L"Test Renderer"}));
    // The registration is not tied to this graph, so it is withdrawn before the splitter can
    // become a candidate elsewhere.
    DShow::UnregisterPlatformFilter(CLSID_TestSplitter);
}

// A callback that, like a filter blocker owned by its engine, counts no
// references, and vetoes filters whose module has a given file name.
class FileNameBlocker : public IAMGraphBuilderCallback {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IAMGraphBuilderCallback)) {
            *object = static_cast<IAMGraphBuilderCallback*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // The constant answers mean that no release can destroy the object: the test that owns it
    // decides when it goes and must clear the graph's site first.
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 0; }
    HRESULT STDMETHODCALLTYPE SelectedFilter(IMoniker* moniker) override
    {
        ++calls;
        const std::wstring clsid = BagText(moniker, L"CLSID");
        CRegKey key;
        // The class id leads to the module path under InprocServer32. Without that key there is no
        // file name to judge by, and the filter is accepted.
        if (clsid.empty() ||
            key.Open(HKEY_LOCAL_MACHINE, (L"Software\\Classes\\CLSID\\" + clsid + L"\\InprocServer32").c_str(),
                     KEY_READ) != ERROR_SUCCESS)
            return S_OK; // cannot be judged
        CString path;
        if (key.QueryStringValue(nullptr, path) != ERROR_SUCCESS)
            return S_OK;
        std::wstring file = path.GetString();
        // With no separator in the path find_last_of gives npos, and adding 1 wraps it to 0, so
        // the whole text is kept as the file name.
        file = file.substr(file.find_last_of(L"/\\") + 1);
        return file == L"GraphTestModule.so" ? E_FAIL : S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreatedFilter(IBaseFilter*) override { return S_OK; }
    int calls = 0;
};

TEST_F(FilterGraphTest, NonCountingSiteVetoesModuleFiltersByFileName)
{
    // The merits fix the order of questions: converter 0 at plus 2 is asked first and vetoed, the
    // platform filter at plus 1 comes second and is accepted, and converter 2 at plain
    // MERIT_NORMAL is not reached. That makes two calls.
    RegisterConverter(0, MERIT_NORMAL + 2);
    RegisterConverter(2, MERIT_NORMAL);
    DShow::PlatformFilter platform;
    platform.clsid = Win32::MakeGuid("{47A7E5FF-0000-4F00-9000-0000000000AB}");
    platform.friendlyName = L"Platform A to B";
    platform.merit = MERIT_NORMAL + 1;
    platform.pins = {{PINDIR_INPUT, {{MEDIATYPE_Video, Subtype(kSubtypeA)}}},
                     {PINDIR_OUTPUT, {{MEDIATYPE_Video, Subtype(kSubtypeB)}}}};
    // The platform entry borrows the class object of converter 2, so a working filter appears
    // under a class id of its own.
    platform.getClassObject = [](REFCLSID, REFIID iid, void** object) {
        return CoGetClassObject(ConverterClass(2), CLSCTX_INPROC_SERVER, nullptr, iid, object);
    };
    DShow::RegisterPlatformFilter(platform);

    Build({kSubtypeA}, {kSubtypeB});
    auto blocker = std::make_unique<FileNameBlocker>();
    As<IObjectWithSite>(graph)->SetSite(blocker.get());
    ASSERT_EQ(graph->Connect(out, in), S_OK);
    EXPECT_EQ(Names(graph)[2], L"Platform A to B");
    EXPECT_EQ(blocker->calls, 2) << "the module filter was asked and vetoed, the platform one accepted";

    // A cleared site is never called again, even after it is gone.
    As<IObjectWithSite>(graph)->SetSite(nullptr);
    blocker.reset();
    // Disconnecting and removing the intermediate makes the next Connect choose again, which is
    // the moment a site still remembered would be called.
    graph->Disconnect(out);
    graph->Disconnect(in);
    CComPtr<IBaseFilter> converter;
    graph->FindFilterByName(L"Platform A to B", &converter);
    graph->RemoveFilter(converter);
    EXPECT_EQ(graph->Connect(out, in), S_OK);
    DShow::UnregisterPlatformFilter(platform.clsid);
}

// --- the registry ---------------------------------------------------------------------

TEST_F(FilterGraphTest, SkipsMalformedRegistryEntriesOnly)
{
    // The one sound entry; it must be found in spite of the broken ones beside it.
    RegisterConverter(0);
    const std::wstring instances = L"CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\";
    struct Case {
        const wchar_t* key;
        const wchar_t* clsid;
        bool dwordMerit;
        const wchar_t* types;
        bool server;
    };
    // The rows break one value in turn: the class id, a Merit stored as text, a type list that
    // does not parse, and a missing server key.
    const Case cases[] = {
        {L"bad-id", L"not a class id", true, nullptr, true},
        {L"{47A7E500-0000-4F00-9000-0000000000F1}", L"{47A7E500-0000-4F00-9000-0000000000F1}", false, nullptr, true},
        {L"{47A7E500-0000-4F00-9000-0000000000F2}", L"{47A7E500-0000-4F00-9000-0000000000F2}", true, L"{oops}/x", true},
        {L"{47A7E500-0000-4F00-9000-0000000000F3}", L"{47A7E500-0000-4F00-9000-0000000000F3}", true, nullptr, false},
    };
    for (const Case& c : cases) {
        CRegKey entry;
        entry.Create(HKEY_CLASSES_ROOT, (instances + c.key).c_str());
        entry.SetStringValue(L"CLSID", c.clsid);
        entry.SetStringValue(L"FriendlyName", L"Broken");
        if (c.dwordMerit)
            entry.SetDWORDValue(L"Merit", MERIT_NORMAL);
        else
            entry.SetStringValue(L"Merit", L"high");
        if (c.types) {
            CRegKey pin;
            pin.Create(entry, L"Pins\\In0");
            pin.SetStringValue(L"Types", c.types);
        }
        if (c.server) {
            CRegKey server;
            server.Create(HKEY_CLASSES_ROOT, (std::wstring(L"CLSID\\") + c.clsid + L"\\InprocServer32").c_str());
            server.SetStringValue(nullptr, ConverterModulePath().c_str());
        }
    }
    std::vector<std::wstring> found;
    // Platform filters are registered from code and can show up here as well, so they are left out
    // of the comparison.
    for (const DShow::FilterCandidate& candidate : DShow::FindFilterCandidates())
        if (!candidate.platform)
            found.push_back(candidate.friendlyName);
    EXPECT_EQ(found, std::vector<std::wstring>{L"Convert A to B"});
}

TEST(FilterRegistryText, ParsesTypePairs)
{
    struct Case {
        const wchar_t* text;
        bool ok;
        size_t count;
    };
    // The two ids of a pair are parted by a slash and pairs by semicolons, with blanks allowed
    // around them. Empty text is a valid list of none, while a lone id or a second half that is
    // not an id makes the parse fail.
    const Case cases[] = {
        {L"", true, 0},
        {L"{73646976-0000-0010-8000-00AA00389B71}/{00000000-0000-0000-0000-000000000000}", true, 1},
        {L" {73646976-0000-0010-8000-00AA00389B71} / {32595559-0000-0010-8000-00AA00389B71} ;"
         L"{73647561-0000-0010-8000-00AA00389B71}/{00000001-0000-0010-8000-00AA00389B71}",
         true, 2},
        {L"{73646976-0000-0010-8000-00AA00389B71}", false, 0},
        {L"{73646976-0000-0010-8000-00AA00389B71}/vids", false, 0},
    };
    for (const Case& c : cases) {
        std::vector<DShow::MediaTypePair> pairs;
        EXPECT_EQ(DShow::ParseMediaTypePairs(c.text, pairs), c.ok) << Win32::ToUtf8(c.text);
        EXPECT_EQ(pairs.size(), c.count) << Win32::ToUtf8(c.text);
        if (c.ok) {
            std::vector<DShow::MediaTypePair> again;
            // The round trip compares pairs and not text, so the formatter may choose its own
            // spacing.
            ASSERT_TRUE(DShow::ParseMediaTypePairs(DShow::FormatMediaTypePairs(pairs), again));
            EXPECT_EQ(again, pairs);
        }
    }
}

} // namespace
