/*
 * Wraps a std::function as an IMFAsyncCallback, so that a test can hand a lambda to the work and
 * event queues: MakeCallback builds the object and Invoke runs the function. It all sits in an
 * unnamed namespace, so each source that includes it gets its own copy and the definitions don't
 * clash at link time.
 */
#pragma once
// Test helpers: an asynchronous callback that runs a function.

#include "platform/com/comptr.h"
#include "platform/com/object.h"
#include "platform/mf/mfapi.h"

#include <functional>

#include <gtest/gtest.h>

namespace {

// A callback that runs a function.
class Callback : public Com::UnknownImpl, public IMFAsyncCallback {
public:
    Callback(IUnknown* outer, std::function<void(IMFAsyncResult*)> run, DWORD queue = 0)
        : UnknownImpl(outer), m_run(std::move(run)), m_queue(queue)
    {
    }
    HRESULT STDMETHODCALLTYPE GetParameters(DWORD* flags, DWORD* queue) override
    {
        *flags = 0;
        *queue = m_queue;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult* result) override
    {
        m_run(result);
        return S_OK;
    }

protected:
    void* FindInterface(REFIID iid) override
    {
        static constexpr Com::InterfaceEntry table[] = {COM_INTERFACE_ENTRY(Callback, IMFAsyncCallback), {}};
        return Com::FindInTable(this, table, iid);
    }

private:
    std::function<void(IMFAsyncResult*)> m_run;
    DWORD m_queue;
};

CComPtr<IMFAsyncCallback> MakeCallback(std::function<void(IMFAsyncResult*)> run, DWORD queue = 0)
{
    CComPtr<IMFAsyncCallback> callback;
    // A failure is recorded but doesn't end the test, since the ASSERT macros can't be used in a
    // function that returns a value.
    EXPECT_EQ(Com::CreateInstance<Callback>(&callback, std::move(run), queue), S_OK);
    return callback;
}

} // namespace
