/*
 * Checks advising, firing and injected faults on event points, using a small source object with
 * one point and sinks that write each call to a log. The first test advises sinks of different
 * kinds and compares the log with the expected order, before and after one is removed. The second
 * injects one fault at a time and tries it on the application events' point and on another point,
 * which must stay unaffected. The log is borrowed by the sinks, so they are unadvised before it
 * goes out of scope.
 */
#include "platform/outside/powerpoint/host/event_point.h"

#include "platform/outside/powerpoint/host/model_base.h"

#include "platform/com/object.h"
#include "platform/win32/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using PowerPointHost::EventPoint;
using PowerPointHost::EventPointContainer;

// An IID for these tests only. It differs from the application events' IID, so injected faults
// must not touch its point.
constexpr IID kEvents = Win32::MakeGuid("{6A1F0C90-52B4-4E7A-9D31-7C0B5E2A40C1}");

// The smallest object that can own an event point: it supplies the reference count and answers the
// container interface. The bases are built before the events member, so the point can take *this
// as its container.
class Source : public Com::UnknownImpl, public EventPointContainer {
public:
    Source(IUnknown* outer, REFIID iid = kEvents) : UnknownImpl(outer), events(*this, iid) { AddEventPoint(&events); }
    EventPoint events;

protected:
    void* FindInterface(REFIID iid) override
    {
        return IsEqualIID(iid, IID_IConnectionPointContainer) ? static_cast<IConnectionPointContainer*>(this) : nullptr;
    }
};

// Writes "<name>:<dispid>" into a shared log; a failing one fails every call.
class Recorder : public Com::UnknownImpl, public IDispatch {
public:
    // Each value leads Advise() down one path: stored directly, wrapped in an adapter, or refused.
    enum class Answers { EventsIid, DispatchOnly, Neither };
    Recorder(IUnknown* outer, std::vector<std::string>* log, std::string name, Answers answers, bool fails)
        : UnknownImpl(outer), m_log(log), m_name(std::move(name)), m_answers(answers), m_fails(fails)
    {
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override
    {
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                                     UINT*) override
    {
        // The entry also carries the argument count, as in "typed:2011:2". 99 stands for missing
        // parameters, and a suffix marks flags other than DISPATCH_METHOD, so either mistake shows
        // up when the logs are compared.
        m_log->push_back(m_name + ":" + std::to_string(id) + ":" + std::to_string(params ? params->cArgs : 99) +
                         (flags == DISPATCH_METHOD ? "" : ":not a method"));
        // The call is logged before it fails, which proves that a failing sink was reached.
        return m_fails ? RPC_E_DISCONNECTED : S_OK;
    }

protected:
    void* FindInterface(REFIID iid) override
    {
        if (m_answers == Answers::Neither)
            return nullptr;
        if (IsEqualIID(iid, IID_IDispatch) || (m_answers == Answers::EventsIid && IsEqualIID(iid, kEvents)))
            return static_cast<IDispatch*>(this);
        return nullptr;
    }

private:
    // Borrowed: the test's log must outlive every call to this sink.
    std::vector<std::string>* m_log;
    std::string m_name;
    Answers m_answers;
    bool m_fails;
};

// A sink is advised when it answers the events' IID or only IDispatch, and
// refused when it answers neither; events reach the sinks in advise order,
// past a failing one.
TEST(EventPointTest, AdvisesDispatchSinksAndFiresInAdviseOrderPastFailures)
{
    CComPtr<IConnectionPointContainer> source;
    ASSERT_EQ(Com::CreateInstance<Source>(&source), S_OK);
    CComPtr<IConnectionPoint> point;
    ASSERT_EQ(source->FindConnectionPoint(kEvents, &point), S_OK);
    CComPtr<IConnectionPoint> none;
    // The container has no point for this IID, so the lookup must fail rather than hand out the
    // nearest match.
    EXPECT_EQ(source->FindConnectionPoint(IID_IDispatch, &none), CONNECT_E_NOCONNECTION);

    std::vector<std::string> log;
    const struct {
        const char* name;
        Recorder::Answers answers;
        bool fails;
        HRESULT advised;
    } sinks[] = {
        {"typed", Recorder::Answers::EventsIid, false, S_OK},
        {"failing", Recorder::Answers::DispatchOnly, true, S_OK},
        {"plain", Recorder::Answers::DispatchOnly, false, S_OK},
        {"mute", Recorder::Answers::Neither, false, CONNECT_E_CANNOTCONNECT},
    };
    std::vector<DWORD> cookies;
    for (const auto& sink : sinks) {
        SCOPED_TRACE(sink.name);
        CComPtr<IUnknown> object;
        ASSERT_EQ(Com::CreateInstance<Recorder>(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object), &log,
                                                std::string(sink.name), sink.answers, sink.fails),
                  S_OK);
        DWORD cookie = 0;
        EXPECT_EQ(point->Advise(object, &cookie), sink.advised);
        // A refused sink must leave the cookie at 0; an accepted one must get a nonzero cookie.
        EXPECT_EQ(cookie != 0, SUCCEEDED(sink.advised));
        if (cookie)
            cookies.push_back(cookie);
    }
    // The cast holds because FindConnectionPoint() hands out the EventPoint object itself.
    auto* events = static_cast<EventPoint*>(point.p);
    // Three of the four sinks are advised; "mute" was refused.
    EXPECT_EQ(events->SinkCount(), 3u);
    events->Fire(2011, {CComVariant(1), CComVariant(2)});
    const std::vector<std::string> fired = {"typed:2011:2", "failing:2011:2", "plain:2011:2"};
    EXPECT_EQ(log, fired);

    log.clear();
    // Cookies were kept in advise order, so the first belongs to "typed". Removing it a second
    // time must report that there is no such connection.
    ASSERT_EQ(point->Unadvise(cookies[0]), S_OK);
    EXPECT_EQ(point->Unadvise(cookies[0]), CONNECT_E_NOCONNECTION);
    // An event without arguments reaches the two sinks left, in their old order and with a count
    // of 0.
    events->Fire(2014, {});
    const std::vector<std::string> after = {"failing:2014:0", "plain:2014:0"};
    EXPECT_EQ(log, after);
    // The source was declared before the log and is destroyed after it, so its sinks are dropped
    // while the log still exists.
    events->UnadviseAll();
}

// Faults on the application events' point refuse FindConnectionPoint and
// Advise there ("noobject": no point, S_FALSE without advice); other points
// and a cleared fault answer as before.
TEST(EventPointTest, InjectedFaultsRefuseTheApplicationEventsPoint)
{
    // Each row gives the fault and what the application events' point must then answer. Members
    // appear both with and without the "EApplication." prefix, and both forms must take effect. In
    // the first two rows no point is returned, so their advised value is not reached.
    const struct {
        const wchar_t* member;
        PowerPointHost::Fault fault;
        HRESULT found;
        HRESULT advised;
    } cases[] = {
        {L"EApplication.FindConnectionPoint", {E_ACCESSDENIED, false}, E_ACCESSDENIED, S_OK},
        {L"FindConnectionPoint", {S_OK, true}, S_OK, S_OK},
        {L"EApplication.Advise", {CONNECT_E_ADVISELIMIT, false}, S_OK, CONNECT_E_ADVISELIMIT},
        {L"Advise", {S_OK, true}, S_OK, S_FALSE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Win32::ToUtf8(c.member));
        PowerPointHost::InjectFault(c.member, c.fault);
        // The same fault is tried on both points; the run with kEvents must behave as if there
        // were no fault.
        for (const bool application : {true, false}) {
            const IID& iid = application ? PowerPoint::DIID_EApplication : kEvents;
            CComPtr<IConnectionPointContainer> source;
            ASSERT_EQ(Com::CreateInstance<Source>(&source, iid), S_OK);
            CComPtr<IConnectionPoint> point;
            const HRESULT found = source->FindConnectionPoint(iid, &point);
            EXPECT_EQ(found, application ? c.found : S_OK);
            // Reached on a failure and also on S_OK with a null point, so the pointer is tested
            // and not the result.
            if (!point) {
                EXPECT_TRUE(application) << "only the application events' point is refused";
                continue;
            }
            std::vector<std::string> log;
            CComPtr<IUnknown> sink;
            ASSERT_EQ(Com::CreateInstance<Recorder>(nullptr, IID_IUnknown, reinterpret_cast<void**>(&sink), &log,
                                                    std::string("sink"), Recorder::Answers::DispatchOnly, false),
                      S_OK);
            DWORD cookie = 0;
            EXPECT_EQ(point->Advise(sink, &cookie), application ? c.advised : S_OK);
            // S_FALSE passes for success but leaves the cookie at 0, so the expected sink count is
            // taken from the cookie.
            EXPECT_EQ(static_cast<EventPoint*>(point.p)->SinkCount(), cookie ? 1u : 0u);
            static_cast<EventPoint*>(point.p)->UnadviseAll();
        }
        // Injected faults outlive the objects of a row, so they are cleared before the next row
        // adds its own.
        PowerPointHost::ClearInjectedFaults();
    }
}

} // namespace
