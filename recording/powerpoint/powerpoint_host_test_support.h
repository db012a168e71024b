#pragma once
// The presentation host for the tests of its clients: registered in the
// test's root and started by COM from a thread that is a single-threaded
// apartment, as the recorder's user-interface thread is. Scripts open
// through the host's control interface and their shows run there.

#include "platform/com/comptr.h"
#include "platform/outside/powerpoint/powerpoint.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace PowerPointTesting {

// The object's identity (its IUnknown), as processes compare them.
CComPtr<IUnknown> Identity(IUnknown* object);

// Dispatches this thread's messages (and the calls queued for it) until
// done() holds; false after 20 s.
bool PumpUntil(const std::function<bool()>& done);

// The host of one test: registered, started, driven and ended from the
// calling thread, which is a single-threaded apartment already.
class HostSession {
public:
    ::testing::AssertionResult Start();
    // Clears the faults and quits the host.
    void End();
    // Opens a presentation of the script's text.
    CComPtr<PowerPoint::_Presentation> Open(const std::string& script);
    // Runs the presentation's show at position (the first slide for 1).
    CComPtr<PowerPoint::SlideShowView> Show(PowerPoint::_Presentation* presentation, LONG position = 1);
    HRESULT Fire(DISPID id, const CComVariant& first = CComVariant(), const CComVariant& second = CComVariant());
    // Sinks the host holds on the application's events.
    int AdvisedSinks();

    CComPtr<PowerPoint::_Application> application;
    CComPtr<PowerPoint::IPowerPointHostControl> control;
};

// A test on the framework's single-threaded apartment with a host of its own.
class HostTest : public ::testing::Test, protected HostSession {
protected:
    void SetUp() override;
    void TearDown() override;
};

} // namespace PowerPointTesting
