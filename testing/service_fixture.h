#pragma once
// Services in tests: a fixture that stops every service the test started,
// and waits for a service's state as another process would see it.

#include "platform/win32/service_manager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace Vorlane::Testing {

// Stops every service that has a status file in the current root: the stop
// control (SIGTERM) to its process first, then, after grace or once it has
// gone, SIGKILL to its host's process group. Returns when all are gone.
void StopAllServices(std::chrono::milliseconds grace = std::chrono::milliseconds(5000));

// Polls the service's status (QueryServiceStatusEx) until it is in state;
// on time-out a failure naming the state, exit code and process last seen.
// The last status read goes to *status.
::testing::AssertionResult WaitForServiceState(const std::wstring& serviceName, DWORD state, std::chrono::milliseconds timeout,
                         SERVICE_STATUS_PROCESS* status = nullptr);

// The last status of a service as QueryServiceStatusEx reports it.
SERVICE_STATUS_PROCESS QueryService(const std::wstring& serviceName);

class ServiceFixture : public ::testing::Test {
protected:
    void TearDown() override { StopAllServices(); }
};

} // namespace Vorlane::Testing
