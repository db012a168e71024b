// The plug-in's pipe client against the real uploader registered as a service.

#include "plugin/upload_service.h"

#include "foundation/util/portavo_service.h"

#include "platform/win32/service_manager.h"
#include "testing/portavo_fixture.h"
#include "testing/service_fixture.h"

#include <gtest/gtest.h>


namespace {

int RunPortavo(const char* argument) { return Vorlane::Testing::RunPortavoOnce(VORLANE_PORTAVO, argument); }

class PluginPortavo : public Vorlane::Testing::ServiceFixture {};

TEST_F(PluginPortavo, AFailedCallStartsTheStoppedUploaderAndTheNextIsAnswered)
{
    ASSERT_EQ(RunPortavo("/installquiet"), 0);
    EXPECT_EQ(Vorlane::Testing::QueryService(kPortavoServiceName).dwProcessId, 0u);

    YarbekUploaderCommunicator::PluginUploadService service;
    // The call that finds no uploader is not repeated: it answers as failed.
    EXPECT_FALSE(service.IsManagerAlive());
    const SERVICE_STATUS_PROCESS status = Vorlane::Testing::QueryService(kPortavoServiceName);
    EXPECT_NE(status.dwProcessId, 0u) << "the service was started";
    ASSERT_TRUE(Vorlane::Testing::WaitForServiceState(kPortavoServiceName, SERVICE_RUNNING, std::chrono::seconds(10)));
    EXPECT_EQ(Vorlane::Testing::QueryService(kPortavoServiceName).dwProcessId, status.dwProcessId)
        << "started once";
    // Answered now ("Dead": the uploader has no server to ask).
    YarbekUploaderCommunicator::Request request;
    request.SetTaskName(L"IsManagerAlive");
    YarbekUploaderCommunicator::Response reply;
    EXPECT_EQ(service.Pipe().Transact(request, reply), 1);
    EXPECT_FALSE(reply.IsEmpty());
}

} // namespace
