// The ovanta-server program: URL line, demo setup, journal file, restart on
// the same state folder after a kill, and a clean exit on SIGTERM.

#include "testing/temp_root.h"
#include "tools/ovanta-server/test_certificates.h"
#include "tools/ovanta-server/test_client.h"
#include "tools/ovanta-server/test_requests.h"
#include "tools/ovanta-server/test_session.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program; it hands the test's own environment to the child.
extern char** environ;

namespace Vorlane::OvantaServer {
namespace {

// A running server process and the read end of its standard output. As a local variable it also
// ends the child when a failed ASSERT leaves the test early.
struct Program {
    pid_t pid = -1;
    int output = -1;
    std::string url;

    ~Program()
    {
        // The test on pid matters: kill with -1 would signal every process the user may signal.
        // The wait after it reaps the child, so no zombie stays.
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (output >= 0)
            ::close(output);
    }

    // Starts the program and reads its URL line.
    bool Start(const std::vector<std::string>& arguments)
    {
        int pipeFds[2];
        if (::pipe(pipeFds) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's standard output becomes the write end of the pipe, and it drops the read
        // end, which is the test's.
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        std::vector<std::string> all = {OVANTA_SERVER_PROGRAM};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        // The pointers lead into the strings of `all`, which must stay unchanged until the spawn.
        for (auto& a : all)
            argv.push_back(a.data());
        // The argument list has to end in a null pointer.
        argv.push_back(nullptr);
        const int r = ::posix_spawn(&pid, OVANTA_SERVER_PROGRAM, &actions, nullptr, argv.data(), environ);
        // The parent's write end is closed next; while it stayed open, a child that died would not
        // show as end of file.
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        // Stored before the result is checked, so the destructor closes it even when the spawn
        // failed.
        output = pipeFds[0];
        if (r != 0)
            return false;
        char c;
        // Reads byte by byte up to the newline, which is not kept. Gives up after 10 seconds
        // without a byte, at end of file, or at 200 characters. pid stays set then, so the caller
        // can still collect the child.
        while (url.size() < 200) {
            pollfd p{output, POLLIN, 0};
            if (::poll(&p, 1, 10000) <= 0 || ::read(output, &c, 1) != 1)
                return false;
            if (c == '\n')
                return true;
            url += c;
        }
        return false;
    }

    uint16_t Port() const
    {
        const size_t colon = url.rfind(':');
        return static_cast<uint16_t>(std::stoi(url.substr(colon + 1)));
    }

    // Sends the signal and returns the exit status (-1 when killed by a signal).
    int Signal(int signal)
    {
        ::kill(pid, signal);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // The process is reaped and its number may be used again, so the destructor must not
        // signal it.
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

// Runs the program twice with the same arguments. SIGKILL leaves the first run no chance to save
// anything on the way out, so what the second run finds was written while calls were being served.
TEST(Program, ServesTheDemoSetupAndKeepsStateAcrossAKill)
{
    const auto root = Testing::CurrentRoot();
    // Port 0 lets the system pick a free port, which is why the tests read it from the URL line.
    const std::vector<std::string> arguments = {"--config", OVANTA_SERVER_DEMO_CONFIG, "--state", (root / "state").string(),
        "--port", "0", "--journal", (root / "journal.jsonl").string()};

    std::string authCode;
    int64_t file = 0;
    {
        Program program;
        ASSERT_TRUE(program.Start(arguments));
        EXPECT_EQ(program.url.rfind("http://127.0.0.1:", 0), 0u) << program.url;
        EXPECT_EQ(program.url.substr(program.url.size() - 5), "/rest");
        Testing::RawSession session(program.Port());
        authCode = session.SignIn("demo", "demo");
        EXPECT_EQ(authCode, "demo-00000001");
        EXPECT_NE(session.Call("Ovanta.Profile.GetUserProfilesRecordSettings", {}).body.find("Demo lectures"), std::string::npos);
        const int64_t presentation = session.CreatePresentation("Demo");
        EXPECT_EQ(presentation, 1000);
        file = session.CreateFile(presentation, "demo.mp4", 1000);
        EXPECT_EQ(Testing::ReplyElement(session.Append(file, 0, std::string(1000, 'd')).body, "bytesReceived"), "1000");
        // -1 confirms that the signal ended the process and that it had not exited by itself
        // before.
        EXPECT_EQ(program.Signal(SIGKILL), -1);
    }
    std::ifstream journal(root / "journal.jsonl");
    std::vector<std::string> lines;
    for (std::string line; std::getline(journal, line);)
        lines.push_back(line);
    // One line for each call above: sign-in, record settings, presentation, file, append. The
    // sign-in is therefore lines[0] and the append lines[4].
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_NE(lines[0].find("\"method\":\"Ovanta.Auth.Authenticate\""), std::string::npos) << lines[0];
    // For the binary part the line gives a size and a digest.
    EXPECT_NE(lines[4].find("\"name\":\"fileData\",\"size\":1000,\"sha256\":\""), std::string::npos) << lines[4];
    EXPECT_NE(lines[4].find("\"violated\":false"), std::string::npos);

    Program again;
    ASSERT_TRUE(again.Start(arguments));
    Testing::RawSession session(again.Port());
    // No second sign-in: the code issued before the kill is used again with the new process.
    session.Options().authCode = authCode;
    EXPECT_EQ(session.CurrentFileSize(file), 1000u);
    EXPECT_EQ(Testing::ReadFile(root / "state" / "files" / std::to_string(file)), std::string(1000, 'd'));
    // The first presentation got 1000, so the numbering has to go on from the saved state and not
    // start over.
    EXPECT_EQ(session.CreatePresentation("After restart"), 1001);
    EXPECT_EQ(again.Signal(SIGTERM), 0);
}

// The demo setup signs in through the browser: its login type names the
// sign-in page on the server's own address, and that page sends the demo
// user's browser on to the recorder's loopback listener.
TEST(Program, TheDemoSetupSignsInThroughItsOwnSignInPage)
{
    const auto root = Testing::CurrentRoot();
    Program program;
    ASSERT_TRUE(program.Start({"--config", OVANTA_SERVER_DEMO_CONFIG, "--state", (root / "state").string(),
        "--port", "0"}));
    Testing::RawSession session(program.Port());
    const std::string type = session.Call("Ovanta.Info.GetLoginType", {}).body;
    EXPECT_EQ(Testing::ReplyElement(type, "useVorlaneLogin"), "True") << type;
    EXPECT_EQ(Testing::ReplyElement(type, "VorlaneLoginUrl"), program.url + "/login") << type;
    EXPECT_EQ(Testing::ReplyElement(type, "VorlaneLoginLandingPage"), program.url + "/landing") << type;

    const std::string page = program.url.substr(program.url.find('/', 7)) + "/login";
    const std::string key = std::string("apiKey=") + kDefaultApiKey;
    struct Case {
        std::string query;
        int status;
        std::string location;
    };
    // The right password redirects to the port named in the query, a wrong one gets a page with
    // status 200, and another apiKey gets 403.
    for (const Case& c : std::vector<Case>{
             {key + "&port=5123&userName=demo&password=demo", 302,
              "http://127.0.0.1:5123/?success=true&authcode="},
             {key + "&port=5123&userName=demo&password=wrong", 200, ""},
             {"apiKey=0&port=5123&userName=demo&password=demo", 403, ""},
         }) {
        const Testing::RawResponse reply = Testing::Exchange(program.Port(),
            "GET " + page + "?" + c.query + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        EXPECT_EQ(reply.status, c.status) << c.query;
        // Only the beginning is compared, because the code after "authcode=" is not fixed here.
        // For rows with an empty location this holds whatever the header says, so their status is
        // the real check.
        EXPECT_EQ(reply.Header("Location").substr(0, c.location.size()), c.location) << c.query;
    }
    const Testing::RawResponse landing = Testing::Exchange(program.Port(),
        "GET " + program.url.substr(program.url.find('/', 7)) + "/landing HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(landing.status, 200);
    EXPECT_EQ(program.Signal(SIGTERM), 0);
}

// With a certificate chain and key on the command line the printed URL must change to https, and a
// call over TLS must be answered.
TEST(Program, ServesHttpsWithTheGivenChain)
{
    const auto root = Testing::CurrentRoot();
    Testing::TestPki pki;
    const auto files = pki.Issue(Testing::CertificateKind::Valid, root / "pki", "server");
    Program program;
    ASSERT_TRUE(program.Start({"--config", OVANTA_SERVER_DEMO_CONFIG, "--state", (root / "state").string(), "--port", "0",
        "--tls-cert", files.chain.string(), "--tls-key", files.key.string()}));
    EXPECT_EQ(program.url.rfind("https://127.0.0.1:", 0), 0u) << program.url;
    long verify = -1;
    auto client = Testing::RawClient::ConnectTls(program.Port(), {pki.WriteCaCertificate(root / "pki").string(), "", "127.0.0.1"}, &verify);
    // Stops the test when no connection was made, since client is dereferenced next.
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->Send(Testing::CallRequest("Ovanta.Info.Version", {})));
    EXPECT_EQ(Testing::ReplyElement(client->ReadResponse().body, "version"), "5.2.0");
    EXPECT_EQ(program.Signal(SIGTERM), 0);
}

// Leaves out --config, which the other tests pass. The program has to end without a URL line, so
// Start meets end of file and returns false, and the exit status must be 2.
TEST(Program, RefusesABadCommandLine)
{
    Program program;
    EXPECT_FALSE(program.Start({"--state", (Testing::CurrentRoot() / "s").string()}));
    // Start did spawn a process, so it is collected here. No signal is sent, as that could hide
    // the program's own exit status.
    int status = 0;
    ::waitpid(program.pid, &status, 0);
    // Already reaped, so the destructor must leave this number alone.
    program.pid = -1;
    EXPECT_EQ(WEXITSTATUS(status), 2);
}

} // namespace
} // namespace Vorlane::OvantaServer
