// Simple dispatch sinks bound by a sink map: each event reaches the handler
// of its sink id and DISPID with the caller's arguments, one advice per sink,
// and an owner that goes away takes its advice with it.

#include "platform/com/apartment.h"
#include "platform/com/connection_points.h"
#include "platform/com/object.h"
#include "platform/com/sink_map.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>
#include <string>
#include <vector>

namespace {

// These and the infos below need static storage, because their addresses are template arguments of
// the sinks and of the entries' calls.
constexpr IID kButtonEvents = Win32::MakeGuid("{5A1C0E11-7B2D-4C3E-9F40-1D2E3F405162}");
constexpr IID kStatusEvents = Win32::MakeGuid("{5A1C0E12-7B2D-4C3E-9F40-1D2E3F405162}");

// Types stand in the handler's own parameter order, control then flag, while DISPPARAMS carries
// them reversed. The calling convention is stored, but Matches compares only the count, the
// parameter types and the result.
inline constexpr _ATL_FUNC_INFO kClickInfo = {CC_STDCALL, VT_EMPTY, 2, {VT_DISPATCH, VT_BOOL | VT_BYREF}};
inline constexpr _ATL_FUNC_INFO kNoArgumentsInfo = {CC_STDCALL, VT_EMPTY, 0, {}};

// A source with one outgoing interface, firing what a test gives it.
class SinkMapSource : public Com::UnknownImpl, public IDispatch, public Com::ConnectionPointContainerImpl {
public:
    // The point is registered in the body, when the member is already constructed. It lives inside
    // the container it is registered with, so both end together.
    SinkMapSource(IUnknown* outer, REFIID events) : UnknownImpl(outer), m_point(*this, events)
    {
        AddConnectionPoint(&m_point);
    }

    Com::ConnectionPoint& Point() { return m_point; }
    // Invoke of the one sink advised now.
    HRESULT Fire(DISPID id, DISPPARAMS& params, UINT* argError = nullptr, WORD flags = DISPATCH_METHOD)
    {
        const auto sinks = m_point.Sinks();
        // Zero or several sinks give E_UNEXPECTED, which no test expects from Fire. A lost advice
        // therefore cannot pass for the S_OK of an unmapped event.
        if (sinks.size() != 1)
            return E_UNEXPECTED;
        // The cast holds because a sink answers IUnknown, IDispatch and its DIID with the same
        // pointer. The null IID, locale and flags are ignored by the sink's Invoke.
        return static_cast<IDispatch*>(sinks[0].p)->Invoke(id, IID_NULL, 0, flags, &params, nullptr, nullptr,
                                                            argError);
    }

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override
    {
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    // The source is an IDispatch only so that it can be held and passed as a click's control. It
    // has no members to call, and its events go out through Fire.
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return DISP_E_MEMBERNOTFOUND;
    }

protected:
    // Each branch casts to the base it names before the result becomes void*. The bases lie at
    // different offsets, so returning plain this would hand out the wrong vtable.
    void* FindInterface(REFIID iid) override
    {
        if (IsEqualIID(iid, IID_IDispatch))
            return static_cast<IDispatch*>(this);
        if (IsEqualIID(iid, IID_IConnectionPointContainer))
            return static_cast<IConnectionPointContainer*>(this);
        return nullptr;
    }

private:
    Com::ConnectionPoint m_point;
};

// Each base is a distinct type with its own cookie and connection. The first two share a DIID and
// differ only in sink id. Callers must name a base through the aliases, since an unqualified
// DispEventAdvise or m_dwEventCookie would be ambiguous.
class SinkOwner : public IDispEventSimpleImpl<7580, SinkOwner, &kButtonEvents>,
                  public IDispEventSimpleImpl<7582, SinkOwner, &kButtonEvents>,
                  public IDispEventSimpleImpl<1, SinkOwner, &kStatusEvents> {
public:
    using RecordSink = IDispEventSimpleImpl<7580, SinkOwner, &kButtonEvents>;
    using StopSink = IDispEventSimpleImpl<7582, SinkOwner, &kButtonEvents>;
    using StatusSink = IDispEventSimpleImpl<1, SinkOwner, &kStatusEvents>;

    // The pointers are kept as received, without a reference. The holder that kept the control
    // alive is gone once the call returns, so tests compare these values and do not dereference
    // them.
    struct Click {
        std::string button;
        IDispatch* control;
        VARIANT_BOOL* cancel;
    };
    std::vector<Click> clicks;
    int statusChanges = 0;
    bool throwOnStatus = false;

    void OnClickRecord(IDispatch* control, VARIANT_BOOL* cancel) { clicks.push_back({"record", control, cancel}); }
    void OnClickStop(IDispatch* control, VARIANT_BOOL* cancel) { clicks.push_back({"stop", control, cancel}); }
    // Counts before throwing, so a test can tell a handler that ran and failed from one that was
    // never reached.
    void OnStatusChanged()
    {
        ++statusChanges;
        if (throwOnStatus)
            throw std::runtime_error("status");
    }

    // All three entries use DISPID 1, so the sink id and DIID decide. Event 1 on StopSink passes
    // the first entry because 7580 is not 7582, and stops at the second. Event 2 on StatusSink
    // matches none, reaches the null piid that ends the map and gets S_OK.
    BEGIN_SINK_MAP(SinkOwner)
        SINK_ENTRY_INFO(7580, kButtonEvents, 1, OnClickRecord, &kClickInfo)
        SINK_ENTRY_INFO(7582, kButtonEvents, 1, OnClickStop, &kClickInfo)
        SINK_ENTRY_INFO(1, kStatusEvents, 1, OnStatusChanged, &kNoArgumentsInfo)
    END_SINK_MAP()
};

// A source whose point, asked to unadvise, first calls its sink once more,
// as an event served while the unadvising call waits would.
class FiringPoint final : public IConnectionPoint {
public:
    // The container is held as a plain reference. The point is its member, so a counted one would
    // keep the container alive forever.
    FiringPoint(IConnectionPointContainer& container, REFIID iid) : m_container(container), m_iid(iid) {}
    ~FiringPoint()
    {
        if (m_sink)
            m_sink->Release();
    }
    // E_UNEXPECTED marks that no event has been fired yet. It differs from both results the test
    // looks for, S_OK and RPC_E_DISCONNECTED.
    HRESULT firedWhileUnadvising = E_UNEXPECTED;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IConnectionPoint)) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        *object = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
    }
    // References to the point count on the container, since the point cannot outlive the object it
    // is a member of.
    ULONG STDMETHODCALLTYPE AddRef() override { return m_container.AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return m_container.Release(); }
    HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) override
    {
        // The check for an existing sink comes first, so a second advice cannot overwrite the held
        // pointer. QueryInterface supplies the reference that is kept, which Unadvise or the
        // destructor releases.
        if (m_sink || FAILED(sink->QueryInterface(m_iid, reinterpret_cast<void**>(&m_sink))))
            return CONNECT_E_CANNOTCONNECT;
        *cookie = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override
    {
        if (!m_sink || cookie != 1)
            return CONNECT_E_NOCONNECTION;
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        // Fired while m_sink is still set and referenced. The cast to IDispatch holds because the
        // pointer is the sink's answer for its DIID.
        firedWhileUnadvising = static_cast<IDispatch*>(m_sink)->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &none,
                                                                      nullptr, nullptr, nullptr);
        // The member is cleared before the release, so neither a nested Unadvise nor the
        // destructor can release the sink a second time.
        std::exchange(m_sink, nullptr)->Release();
        return S_OK;
    }

private:
    IConnectionPointContainer& m_container;
    const IID m_iid;
    IUnknown* m_sink = nullptr;
};

class FiringSource : public Com::UnknownImpl, public IConnectionPointContainer {
public:
    explicit FiringSource(IUnknown* outer) : UnknownImpl(outer), point(*this, kStatusEvents) {}
    FiringPoint point;
    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID iid, IConnectionPoint** found) override
    {
        if (!IsEqualIID(iid, kStatusEvents))
            return CONNECT_E_NOCONNECTION;
        // The caller receives a counted pointer and must release it. The count goes to this source
        // through the point.
        point.AddRef();
        *found = &point;
        return S_OK;
    }

protected:
    void* FindInterface(REFIID iid) override
    {
        return IsEqualIID(iid, IID_IConnectionPointContainer) ? static_cast<IConnectionPointContainer*>(this)
                                                              : nullptr;
    }
};

class SinkMapTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // S_OK is required, not S_FALSE, which would mean that COM was already initialized on this
        // thread, for example by a test that did not balance its calls.
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        m_button = Make(kButtonEvents);
        m_status = Make(kStatusEvents);
    }
    void TearDown() override
    {
        // The sources are released here because the fixture's members are destroyed only after
        // TearDown, when COM would already be uninitialized.
        m_button.Release();
        m_status.Release();
        CoUninitialize();
    }
    static CComPtr<IDispatch> Make(REFIID events)
    {
        CComPtr<IDispatch> source;
        // EXPECT is used because a fatal ASSERT returns without a value and does not compile in a
        // function that returns one.
        EXPECT_EQ(Com::CreateInstance<SinkMapSource>(&source, events), S_OK);
        return source;
    }
    // An unchecked downcast, valid only for pointers that came from Make.
    static SinkMapSource& Source(IDispatch* source) { return *static_cast<SinkMapSource*>(source); }

    CComPtr<IDispatch> m_button;
    CComPtr<IDispatch> m_status;
};

TEST_F(SinkMapTest, EachEventReachesTheHandlerOfItsSinkWithTheCallersArguments)
{
    SinkOwner owner;
    ASSERT_EQ(owner.RecordSink::DispEventAdvise(m_button), S_OK);
    ASSERT_EQ(owner.StatusSink::DispEventAdvise(m_status), S_OK);
    EXPECT_NE(owner.RecordSink::m_dwEventCookie, kNoEventAdvice);
    // The other button sink has the same DIID but stays unadvised, since a cookie belongs to one
    // sink and not to the interface.
    EXPECT_EQ(owner.StopSink::m_dwEventCookie, kNoEventAdvice);

    // Click: the control and the cancel flag by reference, last first.
    VARIANT_BOOL cancel = VARIANT_FALSE;
    VARIANT args[2];
    VariantInit(&args[0]);
    args[0].vt = VT_BYREF | VT_BOOL;
    args[0].pboolVal = &cancel;
    VariantInit(&args[1]);
    args[1].vt = VT_DISPATCH;
    // The VARIANT borrows the pointer: no reference is added, so VariantClear must not be called
    // on it.
    args[1].pdispVal = m_button;
    DISPPARAMS click{args, nullptr, 2, 0};
    EXPECT_EQ(Source(m_button).Fire(1, click), S_OK);
    ASSERT_EQ(owner.clicks.size(), 1u);
    EXPECT_EQ(owner.clicks[0].button, "record");
    EXPECT_EQ(owner.clicks[0].control, m_button.p);
    // Equal addresses show that the handler gets the caller's own variable, so a value it writes
    // there would reach the source.
    EXPECT_EQ(owner.clicks[0].cancel, &cancel);
    EXPECT_EQ(owner.statusChanges, 0);

    DISPPARAMS none{nullptr, nullptr, 0, 0};
    EXPECT_EQ(Source(m_status).Fire(1, none), S_OK);
    EXPECT_EQ(owner.statusChanges, 1);
    EXPECT_EQ(owner.clicks.size(), 1u);

    // An event nobody maps is no error for its source.
    EXPECT_EQ(Source(m_status).Fire(2, none), S_OK);
    // The arguments do not matter here: no entry has DISPID 7, so the call ends before any count
    // or type is checked.
    EXPECT_EQ(Source(m_button).Fire(7, click), S_OK);
    EXPECT_EQ(owner.statusChanges, 1);
    EXPECT_EQ(owner.clicks.size(), 1u);

    EXPECT_EQ(owner.RecordSink::DispEventUnadvise(m_button), S_OK);
    EXPECT_EQ(owner.StatusSink::DispEventUnadvise(m_status), S_OK);
}

TEST_F(SinkMapTest, ArgumentsThatDoNotFitCallNothing)
{
    SinkOwner owner;
    ASSERT_EQ(owner.RecordSink::DispEventAdvise(m_button), S_OK);
    CComPtr<IUnknown> unknown;
    // Taken from m_status and not m_button, so the case with an unknown expects a control
    // different from the one in the plain case.
    ASSERT_EQ(m_status->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    VARIANT_BOOL cancel = VARIANT_FALSE;
    DISPID named = 0;

    struct Case {
        const char* name;
        VARTYPE controlType;
        VARTYPE cancelType;
        bool nullCancel;
        UINT count;
        UINT namedCount;
        HRESULT expected;
        // The expected index into rgvarg, set only on a type mismatch. A number for the control
        // gives 2 - 1 - 0 = 1, and a bad flag gives 0. The value 99 means the sink left it
        // untouched.
        UINT argError;
        bool called;
    };
    const Case cases[] = {
        {"the real shape", VT_DISPATCH, VT_BYREF | VT_BOOL, false, 2, 0, S_OK, 99, true},
        {"an unknown for the control", VT_UNKNOWN, VT_BYREF | VT_BOOL, false, 2, 0, S_OK, 99, true},
        {"no control", VT_EMPTY, VT_BYREF | VT_BOOL, false, 2, 0, S_OK, 99, true},
        {"the flag by value", VT_DISPATCH, VT_BOOL, false, 2, 0, DISP_E_TYPEMISMATCH, 0, false},
        {"a null flag reference", VT_DISPATCH, VT_BYREF | VT_BOOL, true, 2, 0, DISP_E_TYPEMISMATCH, 0, false},
        {"a number for the control", VT_I4, VT_BYREF | VT_BOOL, false, 2, 0, DISP_E_TYPEMISMATCH, 1, false},
        {"one argument", VT_DISPATCH, VT_BYREF | VT_BOOL, false, 1, 0, DISP_E_BADPARAMCOUNT, 99, false},
        {"no arguments", VT_DISPATCH, VT_BYREF | VT_BOOL, false, 0, 0, DISP_E_BADPARAMCOUNT, 99, false},
        {"a named argument", VT_DISPATCH, VT_BYREF | VT_BOOL, false, 2, 1, DISP_E_NONAMEDARGS, 99, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        owner.clicks.clear();
        VARIANT args[2];
        VariantInit(&args[0]);
        args[0].vt = c.cancelType;
        // Only the union member that fits the type is set. With VT_EMPTY for the control, neither
        // branch below applies and the handler receives null.
        if (c.cancelType == VT_BOOL)
            args[0].boolVal = VARIANT_TRUE;
        else
            args[0].pboolVal = c.nullCancel ? nullptr : &cancel;
        VariantInit(&args[1]);
        args[1].vt = c.controlType;
        if (c.controlType == VT_DISPATCH)
            args[1].pdispVal = m_button;
        else if (c.controlType == VT_UNKNOWN)
            args[1].punkVal = unknown;
        else if (c.controlType == VT_I4)
            args[1].lVal = 5;
        // With fewer arguments the last ones are kept: rgvarg holds them last first.
        DISPPARAMS params{args, c.namedCount ? &named : nullptr, c.count, c.namedCount};
        UINT argError = 99;
        EXPECT_EQ(Source(m_button).Fire(1, params, &argError), c.expected);
        EXPECT_EQ(argError, c.argError);
        EXPECT_EQ(owner.clicks.size(), c.called ? 1u : 0u);
        // The empty check guards the indexing below, because a failed EXPECT does not stop the
        // loop.
        if (c.called && !owner.clicks.empty()) {
            // An unknown arrives as its IDispatch; nothing as null.
            IDispatch* control = c.controlType == VT_DISPATCH ? m_button.p
                                 : c.controlType == VT_UNKNOWN ? m_status.p
                                                               : nullptr;
            EXPECT_EQ(owner.clicks[0].control, control);
            EXPECT_EQ(owner.clicks[0].cancel, &cancel);
        }
    }
    EXPECT_EQ(owner.RecordSink::DispEventUnadvise(m_button), S_OK);
}

TEST_F(SinkMapTest, OneAdvicePerSinkAndTheMarkerAfterUnadvising)
{
    SinkOwner owner;
    ASSERT_EQ(owner.RecordSink::DispEventAdvise(m_button), S_OK);
    const DWORD cookie = owner.RecordSink::m_dwEventCookie;
    // A sink has room for one cookie, so a second advice is refused for the same source and for
    // another one alike. The first advice and its cookie must survive the refusal.
    EXPECT_EQ(owner.RecordSink::DispEventAdvise(m_button), E_FAIL);
    EXPECT_EQ(owner.RecordSink::DispEventAdvise(m_status), E_FAIL);
    EXPECT_EQ(owner.RecordSink::m_dwEventCookie, cookie);
    EXPECT_EQ(Source(m_button).Point().Sinks().size(), 1u);

    // Another sink of the same interface advises on its own.
    ASSERT_EQ(owner.StopSink::DispEventAdvise(m_status), CONNECT_E_NOCONNECTION);
    // m_status offers only kStatusEvents, so the search for the button DIID fails. The result is
    // not E_FAIL, which shows that RecordSink's advice does not block StopSink, and the failure
    // leaves the marker in place.
    EXPECT_EQ(owner.StopSink::m_dwEventCookie, kNoEventAdvice);

    EXPECT_EQ(owner.RecordSink::DispEventUnadvise(m_button), S_OK);
    EXPECT_EQ(owner.RecordSink::m_dwEventCookie, kNoEventAdvice);
    EXPECT_TRUE(Source(m_button).Point().Sinks().empty());
    EXPECT_EQ(owner.RecordSink::DispEventUnadvise(m_button), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(owner.RecordSink::DispEventAdvise(nullptr), E_POINTER);

    // Advised again after the withdrawal.
    ASSERT_EQ(owner.RecordSink::DispEventAdvise(m_button), S_OK);
    EXPECT_NE(owner.RecordSink::m_dwEventCookie, kNoEventAdvice);
    EXPECT_EQ(owner.RecordSink::DispEventUnadvise(m_button), S_OK);
}

TEST_F(SinkMapTest, ASinkAnswersItsInterfacesAndCountsNothing)
{
    SinkOwner owner;
    // The cast goes through one named sink because SinkOwner contains three IDispatch bases and a
    // direct conversion would be ambiguous.
    IDispatch* record = static_cast<SinkOwner::RecordSink*>(&owner);
    IDispatch* status = static_cast<SinkOwner::StatusSink*>(&owner);
    for (const IID* iid : {&IID_IUnknown, &IID_IDispatch, &kButtonEvents}) {
        void* answered = nullptr;
        EXPECT_EQ(record->QueryInterface(*iid, &answered), S_OK);
        EXPECT_EQ(answered, static_cast<void*>(record));
    }
    // Starts as non-null, so the check below proves that a refused query clears the pointer.
    void* none = &owner;
    EXPECT_EQ(record->QueryInterface(kStatusEvents, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    EXPECT_NE(static_cast<void*>(record), static_cast<void*>(status)) << "each sink is an identity of its own";
    EXPECT_EQ(record->AddRef(), 1u);
    EXPECT_EQ(record->Release(), 1u);
    // One release more than was added still answers 1. The owner's lifetime alone ends a sink,
    // whatever the count of calls.
    EXPECT_EQ(record->Release(), 1u);
    UINT count = 9;
    EXPECT_EQ(record->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
}

TEST_F(SinkMapTest, AHandlerThatThrowsFailsTheEventAndNothingEscapes)
{
    SinkOwner owner;
    owner.throwOnStatus = true;
    ASSERT_EQ(owner.StatusSink::DispEventAdvise(m_status), S_OK);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    EXCEPINFO exception{};
    // Invoke is called directly because Fire passes no EXCEPINFO. The raw pointer outlives the
    // temporary list, since the sink is part of owner.
    auto* sink = static_cast<IDispatch*>(Source(m_status).Point().Sinks()[0].p);
    EXPECT_EQ(sink->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, &exception, nullptr), DISP_E_EXCEPTION);
    EXPECT_EQ(exception.scode, E_UNEXPECTED);
    EXPECT_EQ(sink->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr), DISP_E_EXCEPTION)
        << "no parameters at all are no arguments";
    // Both calls reached the handler, including the one with null parameters, and failed only
    // because it threw.
    EXPECT_EQ(owner.statusChanges, 2);
    EXPECT_EQ(owner.StatusSink::DispEventUnadvise(m_status), S_OK);
}

TEST_F(SinkMapTest, AnOwnerThatGoesAwayTakesItsAdviceWithIt)
{
    {
        SinkOwner owner;
        ASSERT_EQ(owner.RecordSink::DispEventAdvise(m_button), S_OK);
        ASSERT_EQ(owner.StatusSink::DispEventAdvise(m_status), S_OK);
        EXPECT_EQ(Source(m_button).Point().Sinks().size(), 1u);
    }
    // The sources outlive the owner, so their lists show the withdrawal. StopSink was never
    // advised, and its destruction has nothing to withdraw.
    EXPECT_TRUE(Source(m_button).Point().Sinks().empty());
    EXPECT_TRUE(Source(m_status).Point().Sinks().empty());
}

} // namespace

namespace {

TEST_F(SinkMapTest, AnEventWhileTheOwnersEndUnadvisesReachesNothingOfTheOwner)
{
    CComPtr<IConnectionPointContainer> source;
    ASSERT_EQ(Com::CreateInstance<FiringSource>(&source), S_OK);
    // The reference stays valid only while source holds the object, which it does until the test
    // ends.
    FiringPoint& point = static_cast<FiringSource*>(source.p)->point;
    {
        // Unadvised by the owner itself: the owner still takes the event.
        SinkOwner owner;
        ASSERT_EQ(owner.StatusSink::DispEventAdvise(source), S_OK);
        EXPECT_EQ(owner.StatusSink::DispEventUnadvise(source), S_OK);
        EXPECT_EQ(point.firedWhileUnadvising, S_OK);
        EXPECT_EQ(owner.statusChanges, 1);
    }
    // Reset so that the second check cannot be met by the result of the first block.
    point.firedWhileUnadvising = E_UNEXPECTED;
    {
        SinkOwner owner;
        // Left advised on purpose. The owner's members are destroyed before its bases, so the
        // unadvising in ~SimpleSinkBase happens when statusChanges is gone. By then the object's
        // dynamic type is SimpleSinkBase, so the virtual Invoke reaches the base version, which
        // never looks at the sink map.
        ASSERT_EQ(owner.StatusSink::DispEventAdvise(source), S_OK);
    }
    EXPECT_EQ(point.firedWhileUnadvising, RPC_E_DISCONNECTED) << "the owner was already gone";
}

} // namespace
