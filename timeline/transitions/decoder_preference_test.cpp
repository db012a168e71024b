// The decoder preference over the graph's filter cache and the plug-in control.
#include "timeline/transitions/decoder_preference.h"

#include "platform/com/apartment.h"
#include "platform/com/comptr.h"
#include "platform/dshow/factory.h"
#include "platform/dshow/graph/filter_registry.h"
#include "platform/dshow/graph/graph_interfaces.h"
#include "platform/dshow/testing/dshow_testing.h"
#include "platform/mmtypes/system_classes.h"
#include "platform/win32/guid.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The tests compare cache contents and preferences with these three classes, so they must match
// the ones ApplyDecoderPreference uses, in its caching order.
constexpr CLSID kFirst = Win32::MakeGuid("{2A55FF12-1657-41D7-9D2D-A2CDC6978FF2}");
constexpr CLSID kSecond = Win32::MakeGuid("{96B9D0ED-8D13-4171-A983-B84D88D627BE}");
constexpr CLSID kThird = Win32::MakeGuid("{19987CEE-DEE8-49DC-98EC-F21380AA9E68}");
// The first field holds the wave format tag, 0x00FF or 0x1600; the rest is the common base of
// audio subtypes derived from such tags.
constexpr GUID kRawAac = Win32::MakeGuid("{000000FF-0000-0010-8000-00AA00389B71}");
constexpr GUID kAdtsAac = Win32::MakeGuid("{00001600-0000-0010-8000-00AA00389B71}");

// A decoder stand-in of each class: a filter that reports that class.
template <const CLSID& Clsid>
CUnknown* NewStub(LPUNKNOWN, HRESULT*)
{
    // The filter reports Clsid as its own class, which is how Cached() can tell the three stubs
    // apart.
    return new DShow::Testing::CountingRenderer(true, Clsid);
}
const CFactoryTemplate kStubs[] = {
    {L"first decoder", &kFirst, NewStub<kFirst>, nullptr, nullptr},
    {L"second decoder", &kSecond, NewStub<kSecond>, nullptr, nullptr},
    {L"third decoder", &kThird, NewStub<kThird>, nullptr, nullptr},
};
HRESULT StubClassObject(REFCLSID clsid, REFIID iid, void** object)
{
    // One function serves all three registrations, as the table is searched by class. The 3 is the
    // length of kStubs and has to change with it.
    return DShow::GetClassObject(kStubs, 3, clsid, iid, object);
}

class DecoderPreference : public testing::Test {
protected:
    void SetUp() override
    {
        // COM must be initialised on this thread before the two objects below can be created.
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        DShow::RegisterGraphClasses();
        ASSERT_EQ(graph.CoCreateInstance(CLSID_FilterGraph), S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_DirectShowPluginControl, nullptr, CLSCTX_ALL, IID_IAMPluginControl,
                                   reinterpret_cast<void**>(&plugins)),
                  S_OK);
    }
    void TearDown() override
    {
        // Registrations and preferences outlast a single test, so all of them are undone here,
        // even those a test never made. Otherwise the tests that expect a missing decoder or no
        // preference would depend on the order of running.
        for (const CLSID& clsid : {kFirst, kSecond, kThird})
            DShow::UnregisterPlatformFilter(clsid);
        plugins->SetPreferredClsid(kRawAac, nullptr);
        plugins->SetPreferredClsid(kAdtsAac, nullptr);
        // Both pointers are released by hand because the members' destructors run only after
        // CoUninitialize.
        plugins = nullptr;
        graph = nullptr;
        CoUninitialize();
    }
    static void Register(const CLSID& clsid)
    {
        DShow::PlatformFilter filter;
        filter.clsid = clsid;
        filter.friendlyName = L"stub decoder";
        filter.getClassObject = StubClassObject;
        DShow::RegisterPlatformFilter(filter);
    }
    // The classes of the cached filters, in order.
    std::vector<CLSID> Cached()
    {
        CComPtr<IGraphConfig> config;
        graph->QueryInterface(IID_IGraphConfig, reinterpret_cast<void**>(&config));
        std::vector<CLSID> classes;
        CComPtr<IEnumFilters> filters;
        // A graph without a cache gives an empty list, the same as an empty cache.
        if (!config || FAILED(config->EnumCacheFilter(&filters)))
            return classes;
        for (;;) {
            CComPtr<IBaseFilter> filter;
            ULONG fetched = 0;
            // The end of the enumeration is S_FALSE, a success code, so the test is against S_OK
            // and not FAILED.
            if (filters->Next(1, &filter, &fetched) != S_OK)
                break;
            CLSID clsid = CLSID_NULL;
            filter->GetClassID(&clsid);
            classes.push_back(clsid);
        }
        return classes;
    }
    CLSID Preferred(const GUID& subtype)
    {
        // Starting from the null class makes a lookup that writes nothing read as "no preference".
        CLSID clsid = CLSID_NULL;
        plugins->GetPreferredClsid(subtype, &clsid);
        return clsid;
    }

    CComPtr<IGraphBuilder> graph;
    CComPtr<IAMPluginControl> plugins;
};

TEST_F(DecoderPreference, CachesTheThreeDecodersAndPrefersTheLastForAac)
{
    for (const CLSID& clsid : {kFirst, kSecond, kThird})
        Register(clsid);
    EXPECT_TRUE(ApplyDecoderPreference(graph));
    EXPECT_EQ(Cached(), (std::vector<CLSID>{kFirst, kSecond, kThird}));
    EXPECT_EQ(Preferred(kRawAac), kThird);
    EXPECT_EQ(Preferred(kAdtsAac), kThird);
}

TEST_F(DecoderPreference, StopsAtAMissingDecoderKeepingThoseCachedBefore)
{
    // Only the second decoder is missing. The third is registered to show that the work stops at
    // the gap and does not skip over it.
    Register(kFirst);
    Register(kThird);
    EXPECT_FALSE(ApplyDecoderPreference(graph));
    EXPECT_EQ(Cached(), std::vector<CLSID>{kFirst});
    EXPECT_EQ(Preferred(kRawAac), CLSID_NULL);
    EXPECT_EQ(Preferred(kAdtsAac), CLSID_NULL);
}

TEST_F(DecoderPreference, IsNotAppliedWhereTheDecodersAreNotInstalled)
{
    EXPECT_FALSE(ApplyDecoderPreference(graph));
    EXPECT_TRUE(Cached().empty());
    EXPECT_EQ(Preferred(kRawAac), CLSID_NULL);
}

TEST_F(DecoderPreference, NeedsAGraphWithAFilterCache)
{
    // With all decoders registered, a failure can only come from the graph passed in.
    for (const CLSID& clsid : {kFirst, kSecond, kThird})
        Register(clsid);
    DShow::Testing::Held<DShow::Testing::TestGraph> plain;
    EXPECT_FALSE(ApplyDecoderPreference(static_cast<IFilterGraph*>(plain.get())));
    EXPECT_FALSE(ApplyDecoderPreference(nullptr));
    EXPECT_EQ(Preferred(kRawAac), CLSID_NULL);
}

} // namespace
