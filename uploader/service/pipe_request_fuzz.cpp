// libFuzzer target for the pipe's requests: any message, of any length, is
// read within its fields and answers as an unknown task would; the payload of
// a known task is then read as that task reads it (the values of its XML
// document, an upload job, a flag or text).

#include "foundation/presentation/upload_job.h"
#include "foundation/util/uploader_pipe.h"
#include "foundation/xml/xml_parser.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

// The values each task with an XML payload reads.
struct PayloadValues {
    std::u16string_view task;
    const wchar_t* paths[3];
};

const PayloadValues kPayloads[] = {
    {u"Authenticate", {L"/Authenticate/username/text()", L"/Authenticate/password/text()", L"/Authenticate/email/text()"}},
    {u"GetUserProfilesRecordSettings", {L"/GetUserProfilesRecordSettings/authCode/text()", nullptr, nullptr}},
    {u"SetEndpoint", {L"/SetEndpoint/Endpoint/text()", L"/SetEndpoint/Sync/text()", nullptr}},
    {u"HasValidAuthCode", {L"/HasValidAuthCode/AuthCode/text()", nullptr, nullptr}},
    {u"GetUpdateActionForClient",
     {L"/UpdateActionForClient/recorderVersion/text()", L"/UpdateActionForClient/isPortable/text()", nullptr}},
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const PipeRequest request = PipeRequest::FromMessage(data, size);
    if (request.taskName.size() > PipeRequest::kNameUnits || request.payload.size() > PipeRequest::kPayloadBytes)
        std::abort();
    PipeReply reply;
    reply.Append(L"Unknown task: " + request.TaskName());
    const CString text = request.PayloadText();
    if (reply.Message().size() != PipeReply::kMessageBytes)
        std::abort();
    for (const PayloadValues& payload : kPayloads) {
        if (payload.task != request.taskName)
            continue;
        XmlParsing::CXmlParser parser;
        if (!parser.LoadXml(text))
            break;
        for (const wchar_t* path : payload.paths) {
            CString value;
            if (path)
                parser.GetValue(path, value);
        }
    }
    if (request.taskName == u"Upload") {
        CUploadJob job;
        job.LoadFromText(request.payload);
    }
    return 0;
}
