/*
 * These tests drive one connection point of a test object through advising, firing, enumerating
 * and unadvising. The fixture creates the object by class identifier and looks up its point for
 * DIID_ComTestEvents, which the tests then share through m_point. Events are raised from outside,
 * by a dispatch call on the object, and checked in the list of texts that each EventSink records.
 * The raw EventSink pointers hold no reference, so the CComPtr filled by the same MakeSink call
 * has to outlive their use.
 */
#include "platform/com/test_module/com_test_support.h"

using namespace ComTesting;

namespace {

class ConnectionPointTest : public ComTest {
protected:
    // The base set-up and the module registration come first because CoCreateInstance needs the
    // class to be registered.
    void SetUp() override
    {
        ComTest::SetUp();
        RegisterModule();
        ASSERT_EQ(m_thing.CoCreateInstance(CLSID_ComTestThing), S_OK);
        CComQIPtr<IConnectionPointContainer> container(m_thing.p);
        ASSERT_TRUE(container);
        ASSERT_EQ(container->FindConnectionPoint(DIID_ComTestEvents, &m_point), S_OK);
    }
    // The members would otherwise be released only by the fixture's destructor, after
    // ComTest::TearDown has run. They are let go here so that the object is released while the
    // base set-up still stands.
    void TearDown() override
    {
        m_point.Release();
        m_thing.Release();
        ComTest::TearDown();
    }
    // The arguments are given in reading order and CallMethod reverses them, so the object
    // receives the number in rgvarg[0] and the text in rgvarg[1]. The sinks then record L"slide"
    // and 3 as "Happened(slide,3)".
    HRESULT Fire(const wchar_t* text, int number)
    {
        return Com::CallMethod(m_thing, DISPID_ComTestFire, {CComVariant(text), CComVariant(number)});
    }

    CComPtr<IDispatch> m_thing;
    CComPtr<IConnectionPoint> m_point;
};

TEST_F(ConnectionPointTest, EverySinkGetsTheEventUntilItUnadvises)
{
    EventSink* first = nullptr;
    EventSink* second = nullptr;
    CComPtr<IDispatch> firstSink = MakeSink(&first);
    CComPtr<IDispatch> secondSink = MakeSink(&second);
    DWORD firstCookie = 0, secondCookie = 0;
    ASSERT_EQ(m_point->Advise(firstSink, &firstCookie), S_OK);
    // The second sink goes through the client helper, which finds the point from the source by
    // itself. Both ways must reach the same point, so one Fire is seen by both sinks and the
    // cookies differ.
    ASSERT_EQ(Com::Advise(m_thing, secondSink, DIID_ComTestEvents, &secondCookie), S_OK);
    EXPECT_NE(firstCookie, 0u);
    EXPECT_NE(secondCookie, 0u);
    EXPECT_NE(firstCookie, secondCookie);

    ASSERT_EQ(Fire(L"slide", 3), S_OK);
    EXPECT_EQ(first->events, std::vector<std::wstring>{L"Happened(slide,3)"});
    EXPECT_EQ(second->events, std::vector<std::wstring>{L"Happened(slide,3)"});

    ASSERT_EQ(m_point->Unadvise(firstCookie), S_OK);
    ASSERT_EQ(Fire(L"next", 4), S_OK);
    EXPECT_EQ(first->events.size(), 1u);
    EXPECT_EQ(second->events, (std::vector<std::wstring>{L"Happened(slide,3)", L"Happened(next,4)"}));

    // A cookie is spent by its first Unadvise, so repeating it gives the same answer as a number
    // that names no connection.
    EXPECT_EQ(m_point->Unadvise(firstCookie), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(m_point->Unadvise(12345), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(Com::Unadvise(m_thing, DIID_ComTestEvents, secondCookie), S_OK);

    // A cookie is not handed out twice.
    DWORD again = 0;
    ASSERT_EQ(m_point->Advise(firstSink, &again), S_OK);
    EXPECT_NE(again, firstCookie);
    EXPECT_NE(again, secondCookie);
    ASSERT_EQ(m_point->Unadvise(again), S_OK);
}

TEST_F(ConnectionPointTest, SinksWithoutTheInterfaceCannotConnect)
{
    EventSink* sink = nullptr;
    CComPtr<IDispatch> plain = MakeSink(&sink, false);
    // The value 99 makes the clearing visible: a refused Advise must write 0 and not leave the old
    // value behind.
    DWORD cookie = 99;
    EXPECT_EQ(m_point->Advise(plain, &cookie), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(cookie, 0u);
    EXPECT_EQ(m_point->Advise(nullptr, &cookie), E_POINTER);

    CComQIPtr<IConnectionPointContainer> container(m_thing.p);
    CComPtr<IConnectionPoint> none;
    EXPECT_EQ(container->FindConnectionPoint(IID_IDispatch, &none), CONNECT_E_NOCONNECTION);
    // The lookup of the point fails before the sink is considered, so the result is
    // CONNECT_E_NOCONNECTION and not CONNECT_E_CANNOTCONNECT.
    EXPECT_EQ(Com::Advise(m_thing, plain, IID_IDispatch, &cookie), CONNECT_E_NOCONNECTION);
}

TEST_F(ConnectionPointTest, AFailingSinkDoesNotStopTheOthers)
{
    EventSink* failing = nullptr;
    EventSink* healthy = nullptr;
    CComPtr<IDispatch> failingSink = MakeSink(&failing, true, E_FAIL);
    CComPtr<IDispatch> healthySink = MakeSink(&healthy);
    DWORD cookies[2] = {};
    // The failing sink is advised first on purpose. Sinks are called in advise order, so the
    // healthy sink's event proves that firing went on after the failure, while E_FAIL still
    // reaches the caller.
    ASSERT_EQ(m_point->Advise(failingSink, &cookies[0]), S_OK);
    ASSERT_EQ(m_point->Advise(healthySink, &cookies[1]), S_OK);
    EXPECT_EQ(Fire(L"x", 1), E_FAIL);
    EXPECT_EQ(failing->events.size(), 1u);
    EXPECT_EQ(healthy->events.size(), 1u);
    for (DWORD cookie : cookies)
        m_point->Unadvise(cookie);
}

TEST_F(ConnectionPointTest, EnumeratorsAreSnapshots)
{
    EventSink* sink = nullptr;
    CComPtr<IDispatch> sinkObject = MakeSink(&sink);
    DWORD cookie = 0;
    ASSERT_EQ(m_point->Advise(sinkObject, &cookie), S_OK);
    CComPtr<IEnumConnections> connections;
    ASSERT_EQ(m_point->EnumConnections(&connections), S_OK);
    ASSERT_EQ(m_point->Unadvise(cookie), S_OK); // after the snapshot

    CONNECTDATA data[2] = {};
    ULONG fetched = 0;
    // Two entries are asked for and one is held, so the call fills one, reports fetched as 1 and
    // answers S_FALSE.
    EXPECT_EQ(connections->Next(2, data, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 1u);
    EXPECT_EQ(data[0].dwCookie, cookie);
    EXPECT_TRUE(CComPtr<IUnknown>(data[0].pUnk).IsEqualObject(sinkObject));
    // Next hands out a counted reference in a plain pointer, which the caller has to release.
    data[0].pUnk->Release();
    // The enumerator is at its end here. A null count is accepted when one entry is asked for, but
    // asking for two without a count is an argument error even at the end.
    EXPECT_EQ(connections->Next(1, data, nullptr), S_FALSE);
    EXPECT_EQ(connections->Next(2, data, nullptr), E_POINTER);
    ASSERT_EQ(connections->Reset(), S_OK);
    EXPECT_EQ(connections->Skip(1), S_OK);
    EXPECT_EQ(connections->Skip(1), S_FALSE);
    connections->Reset();
    CComPtr<IEnumConnections> clone;
    // The clone is taken just after a Reset, so it starts at the first entry and can still deliver
    // it.
    ASSERT_EQ(connections->Clone(&clone), S_OK);
    ASSERT_EQ(clone->Next(1, data, nullptr), S_OK);
    data[0].pUnk->Release();

    CComQIPtr<IConnectionPointContainer> container(m_thing.p);
    CComPtr<IEnumConnectionPoints> points;
    ASSERT_EQ(container->EnumConnectionPoints(&points), S_OK);
    IConnectionPoint* point = nullptr;
    ASSERT_EQ(points->Next(1, &point, &fetched), S_OK);
    // The enumerator gives the very point that FindConnectionPoint gave, so plain pointer
    // comparison is enough.
    EXPECT_EQ(point, m_point.p);
    IID iid{};
    ASSERT_EQ(point->GetConnectionInterface(&iid), S_OK);
    EXPECT_TRUE(IsEqualIID(iid, DIID_ComTestEvents));
    CComPtr<IConnectionPointContainer> owner;
    ASSERT_EQ(point->GetConnectionPointContainer(&owner), S_OK);
    EXPECT_EQ(owner.p, container.p);
    point->Release();
    EXPECT_EQ(points->Next(1, &point, nullptr), S_FALSE);
}

TEST_F(ConnectionPointTest, EnumeratorsCheckTheirArgumentsBeforeMoving)
{
    EventSink* sink = nullptr;
    CComPtr<IDispatch> sinkObject = MakeSink(&sink);
    DWORD cookie = 0;
    ASSERT_EQ(m_point->Advise(sinkObject, &cookie), S_OK);
    // A null sink still clears the cookie it was given.
    DWORD given = 99;
    EXPECT_EQ(m_point->Advise(nullptr, &given), E_POINTER);
    EXPECT_EQ(given, 0u);

    CComPtr<IEnumConnections> connections;
    ASSERT_EQ(m_point->EnumConnections(&connections), S_OK);
    struct Case {
        ULONG count;
        bool array;
        bool fetchedPointer;
        HRESULT result;
        ULONG fetched;
    } const cases[] = {
        {0, true, false, S_OK, 0},     // nothing asked, nothing to count
        {0, true, true, S_OK, 0},
        {2, true, false, E_POINTER, 0}, // more than one needs a count
        {1, false, true, E_POINTER, 0},
        {0, false, false, E_POINTER, 0},
        {3, true, true, S_FALSE, 1},    // the one entry, then the end
    };
    // All rows use one enumerator without a Reset, so their order matters. The first five must
    // leave the position at the start, or the last row would not find its one entry.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "Next(" << c.count << ", " << c.array << ", " << c.fetchedPointer << ")");
        CONNECTDATA data[3] = {};
        // Starting at 77 shows that the count is written even when the call fails, as in the row
        // with a null array, which expects 0.
        ULONG fetched = 77;
        EXPECT_EQ(connections->Next(c.count, c.array ? data : nullptr, c.fetchedPointer ? &fetched : nullptr),
                  c.result);
        if (c.fetchedPointer) {
            EXPECT_EQ(fetched, c.fetched);
        }
        for (ULONG i = 0; i < c.fetched; ++i) {
            EXPECT_EQ(data[i].dwCookie, cookie);
            data[i].pUnk->Release();
        }
    }
    ASSERT_EQ(m_point->Unadvise(cookie), S_OK);
}

TEST_F(ConnectionPointTest, ReleasingTheSourceReleasesItsSinks)
{
    EventSink* sink = nullptr;
    CComPtr<IDispatch> sinkObject = MakeSink(&sink);
    DWORD cookie = 0;
    ASSERT_EQ(m_point->Advise(sinkObject, &cookie), S_OK);
    // Both references have to go, since a reference to the point also keeps its container alive.
    m_point.Release();
    m_thing.Release();
    // AddRef returning 2 means that only the test's own reference was left. A reference still held
    // by the point would make it 3.
    EXPECT_EQ(sinkObject->AddRef(), 2u);
    EXPECT_EQ(sinkObject->Release(), 1u);
}

} // namespace
