// Writes the seed corpus of the request fuzz target into the folder given:
// a request of every task with a payload of the kind it reads, a payload that
// fills its field, a message one byte over, and short and empty messages.

#include "foundation/util/uploader_pipe.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

struct Seed {
    const char16_t* task;
    const char* payload;
};

const Seed kSeeds[] = {
    {u"IsManagerAlive", ""},
    {u"GetLoginType", ""},
    {u"IsEndpointAvailable", "https://ovanta.example"},
    {u"Authenticate",
     "<Authenticate><username>ann</username><password>secret</password><email>ann@example.org</email></Authenticate>"},
    {u"GetUserProfilesRecordSettings",
     "<GetUserProfilesRecordSettings><authCode>Zm9v</authCode></GetUserProfilesRecordSettings>"},
    {u"Upload",
     "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><uploaderMsg Version=\"3.0\"><authenticate><authCode>A1</authCode>"
     "<userName>ann</userName></authenticate><uploadJob date=\"Thu May 02 10:15:00 2024\"><presentation "
     "Version=\"1.0\"><title>T</title><files><file type=\"0\">/r/a.mp4</file></files></presentation>"
     "<endpoint>https://ovanta.example</endpoint></uploadJob></uploaderMsg>"},
    {u"SetIgnoreSslErrors", "true"},
    {u"RestartUploads", ""},
    {u"ShouldIgnoreSslErrors", ""},
    {u"RefreshEndpoints", ""},
    {u"SetEndpoint", "<SetEndpoint><Endpoint>https://ovanta.example</Endpoint><Sync>true</Sync></SetEndpoint>"},
    {u"IsUploaderAlive", ""},
    {u"GetLastEndpoint", ""},
    {u"GetTeamId", ""},
    {u"SetTeamId", "0b5c6a52-6a43-4f7e-9d51-0c1f3a2b4d60"},
    {u"GetUploaderVersion", ""},
    {u"HasValidAuthCode", "<HasValidAuthCode><AuthCode>Zm9v</AuthCode></HasValidAuthCode>"},
    {u"GetManagerVersion", ""},
    {u"IsDefaultEndpointSslCertificateValid", ""},
    {u"GetUpdateActionForClient",
     "<UpdateActionForClient><recorderVersion>4.2.0.17</recorderVersion><isPortable>false</isPortable>"
     "</UpdateActionForClient>"},
    {u"GetAvailableClientVersion", ""},
    {u"GetFlexibleAPIVersion", ""},
    {u"UsageData", "<UsageData><event name=\"start\"/></UsageData>"},
    {u"GetPresentationUrl", "C:\\Users\\ann\\Documents\\Lecture 1\\Lecture 1.xml"},
    {u"ClearPresentationUrls", ""},
    {u"HasContactedServerBefore", ""},
    {u"HasUploadingPresentations", ""},
    {u"DelUploadingAndProcessingPresentations", ""},
    {u"NoSuchTask", "<x/>"},
    {u"Caf\u00e9\u6587\U0001F393", "Gr\xC3\xBC\xC3\x9F" "e"},
};

bool Write(const std::filesystem::path& file, const std::string& bytes)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    bool ok = true;
    int index = 0;
    // The tasks' requests end after their payload's zero: the rest of a
    // message is zeros the reader never looks at, and short seeds keep the
    // fuzzer fast.
    for (const Seed& seed : kSeeds) {
        std::string message = PipeRequest::MakeMessage(seed.task, seed.payload);
        message.resize(std::min(message.size(), PipeRequest::kNameBytes + std::string(seed.payload).size() + 1));
        ok &= Write(folder / ("task-" + std::to_string(index++)), message);
    }

    // The longest task name, a payload filling its field, and the same one byte over.
    const std::u16string longName(PipeRequest::kNameUnits, u'T');
    std::string full = PipeRequest::MakeMessage(longName, std::string(PipeRequest::kPayloadBytes, 'x'));
    ok &= Write(folder / "full-payload", full);
    ok &= Write(folder / "one-byte-over", full + "y");
    // Messages that end inside the name and inside the payload.
    ok &= Write(folder / "cut-in-name", PipeRequest::MakeMessage(u"IsUploaderAlive", "").substr(0, 9));
    ok &= Write(folder / "cut-in-payload", PipeRequest::MakeMessage(u"SetTeamId", "team").substr(0, 83));
    ok &= Write(folder / "empty", "");
    return ok ? 0 : 1;
}
