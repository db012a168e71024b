/*
 * Tests monikers, their enumerator, the running object table and site holding through the public
 * COM calls. A small object sets a flag when built and clears it when destroyed, so the tests can
 * check who holds a reference at a given moment. Typically a local pointer is dropped, the flag
 * must stay true while a table or another object still holds the reference, and it must turn false
 * once that holder lets go. The table outlives a single test, so registrations are revoked before
 * a test ends.
 */
#include "platform/com/com.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// Serves both as the class of the generic monikers and as the class that Thing reports.
constexpr CLSID kDeviceMonikerClass = Win32::MakeGuid("{4315D437-5B8C-11D0-BD3B-00A0C911CE86}");

// An object that reports its death.
class Thing : public Com::UnknownImpl, public IPersist, public Com::ObjectWithSiteImpl {
public:
    // The flag belongs to the test and must outlive the object, since the destructor writes to it.
    Thing(IUnknown* outer, bool* alive) : UnknownImpl(outer), m_alive(alive) { *m_alive = true; }
    ~Thing() override { *m_alive = false; }
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) override
    {
        *clsid = kDeviceMonikerClass;
        return S_OK;
    }

protected:
    void* FindInterface(REFIID iid) override
    {
        static constexpr Com::InterfaceEntry table[] = {
            COM_INTERFACE_ENTRY(Thing, IPersist), COM_INTERFACE_ENTRY(Thing, IObjectWithSite), {}};
        return Com::FindInTable(this, table, iid);
    }

private:
    bool* m_alive;
};

// Yields an empty text if the call fails, after recording the failure, and frees the returned name
// so that callers need not.
std::wstring DisplayName(IMoniker* moniker)
{
    LPOLESTR name = nullptr;
    EXPECT_EQ(moniker->GetDisplayName(nullptr, nullptr, &name), S_OK);
    std::wstring text = name ? name : L"";
    CoTaskMemFree(name);
    return text;
}

// Puts "!" before the name, so Item(L"a") displays as "!a". A temporary passed straight into a
// call lives until that full expression ends.
CComPtr<IMoniker> Item(const wchar_t* name)
{
    CComPtr<IMoniker> moniker;
    EXPECT_EQ(CreateItemMoniker(L"!", name, &moniker), S_OK);
    return moniker;
}

TEST(Moniker, GenericMonikerBindsToItsObjectAndItsBag)
{
    bool alive = false;
    CComPtr<IPropertyBag> bag;
    ASSERT_EQ(Com::CreatePropertyBag(&bag), S_OK);
    CComVariant friendly(L"Camera");
    bag->Write(L"FriendlyName", &friendly);
    // Counts calls of the bind function, to show that creating the moniker does not bind and that
    // one BindToObject makes one call.
    int binds = 0;
    CComPtr<IMoniker> moniker;
    ASSERT_EQ(Com::CreateMoniker(
                  L"@device:sw:camera", bag,
                  [&](REFIID iid, void** object) {
                      ++binds;
                      return Com::CreateInstance<Thing>(nullptr, iid, object, &alive);
                  },
                  kDeviceMonikerClass, &moniker),
              S_OK);

    CComPtr<IPersist> bound;
    ASSERT_EQ(moniker->BindToObject(nullptr, nullptr, IID_PPV_ARGS(&bound)), S_OK);
    EXPECT_TRUE(alive);
    EXPECT_EQ(binds, 1);
    // This was the last reference: the moniker keeps none to what it bound, so the object dies
    // here.
    bound.Release();
    EXPECT_FALSE(alive);

    CComPtr<IPropertyBag> storage;
    ASSERT_EQ(moniker->BindToStorage(nullptr, nullptr, IID_PPV_ARGS(&storage)), S_OK);
    CComVariant read;
    ASSERT_EQ(storage->Read(L"FriendlyName", &read, nullptr), S_OK);
    EXPECT_TRUE(read == friendly);
    CComPtr<IStream> stream;
    // The moniker does have a bag, so the refusal comes from the interface asked for.
    EXPECT_EQ(moniker->BindToStorage(nullptr, nullptr, IID_PPV_ARGS(&stream)), E_NOINTERFACE);

    EXPECT_EQ(DisplayName(moniker), L"@device:sw:camera");
    CLSID clsid{};
    EXPECT_EQ(moniker->GetClassID(&clsid), S_OK);
    EXPECT_TRUE(IsEqualCLSID(clsid, kDeviceMonikerClass));
    // Has the same name and class but neither bag nor bind function, which shows that equality and
    // hash ignore both. It also serves below for the two "nothing there" errors.
    CComPtr<IMoniker> same;
    ASSERT_EQ(Com::CreateMoniker(L"@device:sw:camera", nullptr, {}, kDeviceMonikerClass, &same), S_OK);
    EXPECT_EQ(moniker->IsEqual(same), S_OK);
    DWORD a = 0, b = 0;
    moniker->Hash(&a);
    same->Hash(&b);
    EXPECT_EQ(a, b);
    EXPECT_EQ(moniker->IsEqual(Item(L"@device:sw:camera")), S_FALSE); // another class
    CComPtr<IUnknown> none;
    EXPECT_EQ(same->BindToObject(nullptr, nullptr, IID_PPV_ARGS(&none)), MK_E_NOOBJECT);
    EXPECT_EQ(same->BindToStorage(nullptr, nullptr, IID_PPV_ARGS(&storage)), MK_E_NOSTORAGE);
    CComPtr<IMoniker> composite;
    EXPECT_EQ(moniker->ComposeWith(same, FALSE, &composite), E_NOTIMPL);
    // The out pointer must be null after the refusal.
    EXPECT_EQ(composite, nullptr);
}

TEST(Moniker, EnumeratorEndsWithSFalse)
{
    // These pointers hold references of their own, apart from those the enumerator takes.
    std::vector<CComPtr<IMoniker>> held = {Item(L"a"), Item(L"b"), Item(L"c")};
    CComPtr<IEnumMoniker> enumerator;
    ASSERT_EQ(Com::CreateEnumMoniker({held[0], held[1], held[2]}, &enumerator), S_OK);

    // Next hands out raw pointers that carry a reference, so the test releases whatever it
    // fetched.
    IMoniker* got[2] = {};
    ULONG fetched = 0;
    ASSERT_EQ(enumerator->Next(2, got, &fetched), S_OK);
    EXPECT_EQ(fetched, 2u);
    EXPECT_EQ(DisplayName(got[0]), L"!a");
    EXPECT_EQ(DisplayName(got[1]), L"!b");
    got[0]->Release();
    got[1]->Release();

    CComPtr<IEnumMoniker> clone;
    ASSERT_EQ(enumerator->Clone(&clone), S_OK);
    // One of three is left after the first two, so asking for two gives S_FALSE with a count of 1.
    // Just got[0] was filled by this call; got[1] must not be released again.
    ASSERT_EQ(enumerator->Next(2, got, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 1u);
    EXPECT_EQ(DisplayName(got[0]), L"!c");
    got[0]->Release();
    // The count pointer may be null when a single element is asked for.
    EXPECT_EQ(enumerator->Next(1, got, nullptr), S_FALSE);

    EXPECT_EQ(clone->Skip(1), S_OK); // the clone kept its own position
    // The clone was taken at position 2 of 3: the first skip reaches the end and this one finds
    // nothing to pass.
    EXPECT_EQ(clone->Skip(1), S_FALSE);
    EXPECT_EQ(clone->Reset(), S_OK);
    ASSERT_EQ(clone->Next(1, got, nullptr), S_OK);
    EXPECT_EQ(DisplayName(got[0]), L"!a");
    got[0]->Release();
}

TEST(Moniker, ItemMonikersShowDelimiterAndNameAndIgnoreCase)
{
    CComPtr<IMoniker> graph = Item(L"FilterGraph 0012ab pid 0042");
    EXPECT_EQ(DisplayName(graph), L"!FilterGraph 0012ab pid 0042");
    EXPECT_EQ(graph->IsEqual(Item(L"FILTERGRAPH 0012AB PID 0042")), S_OK);
    EXPECT_EQ(graph->IsEqual(Item(L"FilterGraph 0012ab pid 0043")), S_FALSE);
    DWORD a = 0, b = 0;
    graph->Hash(&a);
    // Spelled in another case than the original; equal monikers must hash alike or hashed lookups
    // would miss them.
    Item(L"filtergraph 0012AB pid 0042")->Hash(&b);
    EXPECT_EQ(a, b);
    DWORD kind = 0;
    EXPECT_EQ(graph->IsSystemMoniker(&kind), S_OK);
    EXPECT_EQ(kind, DWORD{MKSYS_ITEMMONIKER});
    CComPtr<IMoniker> noItem;
    EXPECT_EQ(CreateItemMoniker(L"!", nullptr, &noItem), E_INVALIDARG);
}

TEST(RunningObjectTable, ObjectsRegisteredOnOneThreadAreFoundOnAnother)
{
    bool alive = false;
    DWORD cookie = 0;
    // Joined at once, so the threads run one after the other and the captured locals need no lock.
    // An ASSERT failing inside leaves just the lambda, not the test.
    std::thread([&] {
        CComPtr<IRunningObjectTable> table;
        ASSERT_EQ(GetRunningObjectTable(0, &table), S_OK);
        CComPtr<IPersist> thing;
        ASSERT_EQ(Com::CreateInstance<Thing>(&thing, &alive), S_OK);
        // The thread's own pointer goes away with the lambda, which leaves the table's reference
        // to keep the object alive.
        ASSERT_EQ(table->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, thing, Item(L"Graph"), &cookie), S_OK);
    }).join();
    EXPECT_TRUE(alive); // held by the table

    std::thread([&] {
        CComPtr<IRunningObjectTable> table;
        ASSERT_EQ(GetRunningObjectTable(0, &table), S_OK);
        EXPECT_EQ(table->IsRunning(Item(L"graph")), S_OK);
        // With no newly running moniker given, this must go through the table, and the name
        // matches despite its case.
        EXPECT_EQ(Item(L"GRAPH")->IsRunning(nullptr, nullptr, nullptr), S_OK);
        CComPtr<IUnknown> found;
        ASSERT_EQ(table->GetObject(Item(L"Graph"), &found), S_OK);
        CComQIPtr<IPersist> persist(found.p);
        EXPECT_NE(persist, nullptr);
        CComPtr<IPersist> bound;
        EXPECT_EQ(Item(L"Graph")->BindToObject(nullptr, nullptr, IID_PPV_ARGS(&bound)), S_OK);
        // Binding through an equal moniker must reach the very object the table returned.
        EXPECT_EQ(bound, persist);

        CComPtr<IEnumMoniker> running;
        ASSERT_EQ(table->EnumRunning(&running), S_OK);
        IMoniker* name = nullptr;
        bool listed = false;
        // Looks for the name instead of counting entries, so other registrations in the process do
        // no harm. The name is released on each pass because Next handed over a reference.
        while (running->Next(1, &name, nullptr) == S_OK) {
            listed = listed || DisplayName(name) == L"!Graph";
            name->Release();
        }
        EXPECT_TRUE(listed);
    }).join();

    CComPtr<IRunningObjectTable> table;
    ASSERT_EQ(GetRunningObjectTable(0, &table), S_OK);
    EXPECT_EQ(table->Revoke(cookie), S_OK);
    // The second thread's pointers were released when it ended, so revoking drops the last
    // reference and destroys the object at once.
    EXPECT_FALSE(alive);
    EXPECT_EQ(table->IsRunning(Item(L"Graph")), S_FALSE);
    CComPtr<IUnknown> gone;
    EXPECT_EQ(table->GetObject(Item(L"Graph"), &gone), MK_E_UNAVAILABLE);
    // A cookie is good for one Revoke; afterwards it is unknown.
    EXPECT_EQ(table->Revoke(cookie), E_INVALIDARG);
}

TEST(RunningObjectTable, EqualNamesGetNewCookiesAndFlagsDoNotChangeOwnership)
{
    bool firstAlive = false, secondAlive = false;
    CComPtr<IRunningObjectTable> table;
    ASSERT_EQ(GetRunningObjectTable(0, &table), S_OK);
    DWORD first = 0, second = 0;
    {
        CComPtr<IPersist> a, b;
        ASSERT_EQ(Com::CreateInstance<Thing>(&a, &firstAlive), S_OK);
        ASSERT_EQ(Com::CreateInstance<Thing>(&b, &secondAlive), S_OK);
        ASSERT_EQ(table->Register(0, a, Item(L"Same"), &first), S_OK);
        // "!SAME" equals "!Same" ignoring case. The result is a success code that reports the
        // duplicate, and the registration still gets a cookie of its own.
        ASSERT_EQ(table->Register(ROTFLAGS_ALLOWANYCLIENT, b, Item(L"SAME"), &second), MK_S_MONIKERALREADYREGISTERED);
    }
    EXPECT_NE(first, second);
    // The local pointers are gone, so the table holds both objects, although neither was
    // registered with the keep-alive flag.
    EXPECT_TRUE(firstAlive);
    EXPECT_TRUE(secondAlive);
    EXPECT_EQ(table->Revoke(first), S_OK);
    EXPECT_FALSE(firstAlive);
    EXPECT_EQ(table->IsRunning(Item(L"Same")), S_OK); // the second registration stays
    EXPECT_EQ(table->Revoke(second), S_OK);
    EXPECT_FALSE(secondAlive);

    // Starts at a nonzero value to show that a refused registration resets the cookie to 0.
    DWORD cookie = 7;
    EXPECT_EQ(table->Register(0, nullptr, Item(L"X"), &cookie), E_INVALIDARG);
    EXPECT_EQ(cookie, 0u);
    EXPECT_EQ(table->Revoke(0xDEAD), E_INVALIDARG);
    LPRUNNINGOBJECTTABLE none = nullptr;
    // The first argument is reserved and must be 0.
    EXPECT_EQ(GetRunningObjectTable(1, &none), E_INVALIDARG);
}

TEST(ObjectWithSite, HoldsItsSiteUntilReplaced)
{
    bool objectAlive = false, siteAlive = false;
    CComPtr<IObjectWithSite> object;
    ASSERT_EQ(Com::CreateInstance<Thing>(&object, &objectAlive), S_OK);
    CComPtr<IPersist> none;
    // Without a site the answer is E_FAIL, distinct from the E_NOINTERFACE below, where a site
    // exists but lacks the interface.
    EXPECT_EQ(object->GetSite(IID_PPV_ARGS(&none)), E_FAIL);
    {
        CComPtr<IPersist> site;
        ASSERT_EQ(Com::CreateInstance<Thing>(&site, &siteAlive), S_OK);
        EXPECT_EQ(object->SetSite(site), S_OK);
    }
    // The creating pointer has gone out of scope, so the object's reference is what keeps the site
    // alive.
    EXPECT_TRUE(siteAlive);
    CComPtr<IPersist> site;
    EXPECT_EQ(object->GetSite(IID_PPV_ARGS(&site)), S_OK);
    CComPtr<IStream> wrong;
    EXPECT_EQ(object->GetSite(IID_PPV_ARGS(&wrong)), E_NOINTERFACE);
    // This reference must go first, or the site would survive the SetSite(nullptr) that is meant
    // to destroy it.
    site.Release();
    EXPECT_EQ(object->SetSite(nullptr), S_OK);
    EXPECT_FALSE(siteAlive);
}

} // namespace
