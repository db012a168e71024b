/*
 * Tests COM aggregation and interface lookup. Outer creates the module's thing with its own owner
 * as the controlling unknown and keeps the thing's non-delegating IUnknown. Interfaces that Outer
 * lacks are asked of that pointer, so a caller sees one object with one identity and one reference
 * count. The aggregation tests check this from both sides, then check that creation is refused
 * where aggregation is not possible. The last test registers no module: a local class answers
 * QueryInterface from a table.
 */
#include "platform/com/test_module/com_test_support.h"

using namespace ComTesting;

namespace {

struct IOuterThing : IUnknown {
    virtual LONG STDMETHODCALLTYPE Identify() = 0;

protected:
    // Protected and non-virtual, so nobody can delete an object through this interface; its
    // lifetime is ended by Release() alone.
    ~IOuterThing() = default;
};

} // namespace

COM_DECLARE_IID(IOuterThing, "{BE6F7081-92A3-44C5-D6E7-F8091A2B3C4D}")

namespace {

// An outer object that aggregates the module's thing and hands out its
// IDispatch and connection points as its own.
class Outer : public Com::UnknownImpl, public IOuterThing {
public:
    explicit Outer(IUnknown* outer) : UnknownImpl(outer) {}
    ~Outer() override
    {
        // Null when FinalConstruct() did not get as far as creating the thing.
        if (m_inner)
            m_inner->Release();
    }

    // The thing is created with GetOwner() as its outer, so its interfaces send their
    // QueryInterface, AddRef and Release there. An aggregated object may only be asked for
    // IID_IUnknown at creation: that pointer alone answers for the inner object itself, and
    // FindInterface() needs it to reach the thing without being sent back here.
    HRESULT FinalConstruct() override
    {
        return CoCreateInstance(CLSID_ComTestThing, GetOwner(), CLSCTX_INPROC_SERVER, IID_IUnknown,
                                reinterpret_cast<void**>(&m_inner));
    }
    LONG STDMETHODCALLTYPE Identify() override { return 1; }

protected:
    // Answers its own interface first and passes any other iid to the thing. Null means that
    // neither has it, or that there is no thing yet.
    void* FindInterface(REFIID iid) override
    {
        if (IsEqualIID(iid, Com::IidOf<IOuterThing>()))
            return static_cast<IOuterThing*>(this);
        void* delegated = nullptr;
        if (!m_inner || FAILED(m_inner->QueryInterface(iid, &delegated)))
            return nullptr;
        static_cast<IUnknown*>(delegated)->Release(); // counted on us; the caller counts again
        return delegated;
    }

private:
    IUnknown* m_inner = nullptr; // the thing's non-delegating unknown
};

class AggregationTest : public ComTest {
protected:
    void SetUp() override
    {
        ComTest::SetUp();
        RegisterModule();
    }
};

TEST_F(AggregationTest, EveryInterfaceOfTheAggregateAnswersTheOutersUnknown)
{
    CComPtr<IOuterThing> outer;
    ASSERT_EQ(Com::CreateInstance<Outer>(&outer), S_OK);
    CComQIPtr<IDispatch> dispatch(outer.p);
    ASSERT_TRUE(dispatch);
    CComQIPtr<IConnectionPointContainer> container(dispatch.p);
    ASSERT_TRUE(container);

    CComPtr<IUnknown> identity;
    ASSERT_EQ(outer->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    // COM's identity rule: asking any interface of an object for IUnknown must give the same
    // pointer. Both pieces belong to the inner thing, yet they must name the outer's unknown.
    for (IUnknown* piece : {static_cast<IUnknown*>(dispatch.p), static_cast<IUnknown*>(container.p)}) {
        CComPtr<IUnknown> asked;
        ASSERT_EQ(piece->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&asked)), S_OK);
        EXPECT_EQ(asked.p, identity.p);
    }
    // From the inner interfaces back to the outer's own.
    CComQIPtr<IOuterThing> back(container.p);
    ASSERT_TRUE(back);
    EXPECT_EQ(back.p, outer.p);
    // IsEqualObject() compares the IUnknown of both sides, not the interface pointers, which
    // differ here.
    EXPECT_TRUE(dispatch.IsEqualObject(outer));

    // The aggregate works as one object.
    ASSERT_EQ(Com::PutProperty(dispatch, DISPID_ComTestValue, CComVariant(5)), S_OK);
    CComVariant value;
    ASSERT_EQ(Com::GetProperty(dispatch, DISPID_ComTestValue, &value), S_OK);
    EXPECT_EQ(value, CComVariant(5));

    // Counts go to the outer: releasing all but one keeps everything alive.
    identity.Release();
    container.Release();
    back.Release();
    outer.Release();
    // Only dispatch, an interface of the inner thing, holds the aggregate now. Had its reference
    // been counted on the thing alone, outer.Release() would have destroyed Outer already.
    EXPECT_EQ(CallExport(ModulePath(), "DllCanUnloadNow"), S_FALSE);
    dispatch.Release();
    EXPECT_EQ(Com::CanUnloadModule(), S_OK);
}

TEST_F(AggregationTest, RefusalsGiveNoAggregation)
{
    CComPtr<IOuterThing> outer;
    ASSERT_EQ(Com::CreateInstance<Outer>(&outer), S_OK);
    // Two separate grounds for the same error: a class that does not support aggregation at all,
    // and one that does but is asked for something other than IUnknown while an outer is given.
    const struct {
        const char* name;
        CLSID clsid;
        IID iid;
    } cases[] = {
        {"class refusing aggregation", CLSID_ComTestLoner, IID_IUnknown},
        {"outer asking for another interface", CLSID_ComTestThing, IID_IDispatch},
    };
    for (const auto& c : cases) {
        // Starts as a non-null dummy, so the null check below proves that the failing call cleared
        // it.
        void* inner = reinterpret_cast<void*>(1);
        EXPECT_EQ(CoCreateInstance(c.clsid, outer, CLSCTX_INPROC_SERVER, c.iid, &inner), CLASS_E_NOAGGREGATION)
            << c.name;
        EXPECT_EQ(inner, nullptr) << c.name;

        // The same refusal straight from the class factory. Getting the factory succeeds in both
        // cases, because the outer only comes into play in CreateInstance().
        CComPtr<IClassFactory> factory;
        ASSERT_EQ(CoGetClassObject(c.clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                   reinterpret_cast<void**>(&factory)),
                  S_OK);
        EXPECT_EQ(factory->CreateInstance(outer, c.iid, &inner), CLASS_E_NOAGGREGATION) << c.name;
        EXPECT_EQ(inner, nullptr) << c.name;
    }
}

TEST(ObjectTest, QueryInterfaceFollowsTheTable)
{
    class Plain : public Com::UnknownImpl, public IOuterThing, public IComTestLoner {
    public:
        explicit Plain(IUnknown* outer) : UnknownImpl(outer) {}
        LONG STDMETHODCALLTYPE Identify() override { return 1; }
        LONG STDMETHODCALLTYPE Answer() override { return 2; }

    protected:
        void* FindInterface(REFIID iid) override
        {
            static constexpr Com::InterfaceEntry table[] = {
                COM_INTERFACE_ENTRY(Plain, IOuterThing), COM_INTERFACE_ENTRY(Plain, IComTestLoner), {}};
            return Com::FindInTable(this, table, iid);
        }
    };
    CComPtr<IOuterThing> first;
    ASSERT_EQ(Com::CreateInstance<Plain>(&first), S_OK);
    // The live object holds one module lock. The exact numbers here and at the end assume that no
    // other object holds one during this test.
    EXPECT_EQ(Com::ModuleLocks(), 1);
    CComPtr<IComTestLoner> second;
    ASSERT_EQ(first->QueryInterface(&second), S_OK);
    EXPECT_EQ(second->Answer(), 2);
    CComPtr<IDispatch> missing;
    EXPECT_EQ(first->QueryInterface(&missing), E_NOINTERFACE);
    EXPECT_EQ(missing.p, nullptr);
    EXPECT_EQ(first->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    // Both interfaces share one count.
    first->AddRef();
    // first and second hold one reference each and the extra AddRef() makes three. Releasing it
    // through the other interface gives 2, which leaves exactly the two references the smart
    // pointers give back below.
    EXPECT_EQ(second->Release(), 2u);
    first.Release();
    second.Release();
    EXPECT_EQ(Com::ModuleLocks(), 0);
}

} // namespace
