// Chunked upload through the service objects against the curl program's
// PUT of the same file to the test server's bench sink, on loopback.
//
//   upload_bench [MiB]      (default 1024; also $UPLOAD_BENCH_MIB)
//
// Runs: curl baseline, clean upload at the default chunk size, and the upload
// again with every 10th AppendData failing in turn by stat fail, HTTP 503, a
// reset in the middle of the body and a short acceptance, plus one stall past
// a 2 s layer time-out. Every stored copy
// must have the source's SHA-256; the exit code is 1 when one does not.

#include "platform/win32/text.h"
#include "tools/ovanta-server/faults.h"
#include "tools/ovanta-server/server.h"
#include "tools/ovanta-server/server_config.h"
#include "uploader/api/byte_stream.h"
#include "uploader/api/ovanta_client.h"
#include "uploader/service/event_log.h"

#include <openssl/evp.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using Vorlane::OvantaServer::FaultRule;
using Clock = std::chrono::steady_clock;

constexpr int32_t kDefaultChunkSize = 4194304;

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

double CpuOf(int who)
{
    rusage usage {};
    getrusage(who, &usage);
    return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

long PeakRssKiB(int who)
{
    rusage usage {};
    getrusage(who, &usage);
    return usage.ru_maxrss;
}

std::string Sha256(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "missing";
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
    std::vector<char> block(1 << 20);
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        EVP_DigestUpdate(context, block.data(), static_cast<size_t>(in.gcount()));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_DigestFinal_ex(context, digest, &length);
    EVP_MD_CTX_free(context);
    std::string hex;
    char byte[3];
    for (unsigned i = 0; i < length; ++i) {
        std::snprintf(byte, sizeof(byte), "%02x", digest[i]);
        hex += byte;
    }
    return hex;
}

void Generate(const std::filesystem::path& path, uint64_t bytes)
{
    std::ofstream out(path, std::ios::binary);
    std::mt19937_64 random(20261215);
    std::vector<uint64_t> block(1 << 17); // 1 MiB
    for (uint64_t written = 0; written < bytes;) {
        for (auto& word : block)
            word = random();
        const uint64_t size = std::min<uint64_t>(bytes - written, block.size() * sizeof(uint64_t));
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(size));
        written += size;
    }
}

struct Run {
    const char* name;
    double wall = 0;
    double cpu = 0;
    long peakRssKiB = 0;
    size_t requests = 0;
    size_t retries = 0;
    bool identical = false;
};

void Print(const Run& run, uint64_t bytes)
{
    const double mib = static_cast<double>(bytes) / 1048576.0;
    std::printf("%-8s wall %8.3f s  %8.1f MiB/s  cpu %7.3f s  peak rss %7ld KiB  requests %5zu  retries %3zu  %s\n",
                run.name, run.wall, run.wall > 0 ? mib / run.wall : 0.0, run.cpu, run.peakRssKiB, run.requests,
                run.retries, run.identical ? "sha256 ok" : "SHA-256 MISMATCH");
}

Ovanta::ClientSettings Settings()
{
    Ovanta::ClientSettings settings;
    settings.clientId = L"0f8fad5b-d9cb-469f-a165-70867728950e";
    settings.computerName = L"BENCH-01";
    settings.clientVersion = L"5.2.0.118";
    return settings;
}

// Signs in and creates a presentation and a file record; false on failure.
bool Prepare(const CString& url, const CString& local, CString& authCode, CString& fileId)
{
    Ovanta::Auth auth(url, Settings());
    CString email, name;
    if (auth.Authenticate(L"alice", L"secret", email, authCode, name) != 0)
        return false;
    Ovanta::Presentation presentation(url, Settings());
    CString id, link;
    bool cloud = false;
    int status = 0;
    if (presentation.Create(authCode, L"7d1e2f30-4a5b-4c6d-8e9f-a0b1c2d3e4f5", L"", L"", L"", L"", L"1", L"", L"",
                            L"", L"", L"", L"", L"", L"", false, L"", id, link, cloud, status)
        != 0)
        return false;
    Ovanta::File file(local, url, Settings());
    return file.Create(authCode, id, local, L"1", L"1", L"video", L"", L"", fileId) == 0;
}

// Request hooks that set the layer's send and receive time-outs.
class LayerTimeOuts final : public IHttpOptions {
public:
    explicit LayerTimeOuts(DWORD milliseconds) : m_milliseconds(milliseconds) {}
    DWORD HttpOptionsOpen() override { return 0; }
    DWORD HttpOptionsConnect(HINTERNET) override { return 0; }
    DWORD HttpOpenRequest(HINTERNET) override { return 0; }
    DWORD HttpOptionsSendRequest(HINTERNET request) override
    {
        DWORD value = m_milliseconds;
        InternetSetOption(request, INTERNET_OPTION_RECEIVE_TIMEOUT, &value, sizeof value);
        InternetSetOption(request, INTERNET_OPTION_SEND_TIMEOUT, &value, sizeof value);
        return 0;
    }

private:
    DWORD m_milliseconds;
};

// timeOutMs: the layer's send and receive time-outs, 0 for the defaults.
Run Upload(const char* name, Vorlane::OvantaServer::Server& server, const std::filesystem::path& local,
           const std::string& sourceSha, DWORD timeOutMs)
{
    Run run {name};
    const CString url = Win32::FromUtf8(server.EndpointUrl());
    const CString path = Win32::FromUtf8(local.string());
    CString authCode, fileId;
    if (!Prepare(url, path, authCode, fileId)) {
        std::fprintf(stderr, "%s: preparing the file record failed\n", name);
        return run;
    }
    const size_t journalBefore = server.GetJournal().Snapshot().size();
    sync(); // earlier runs' dirty pages would throttle this run's writes
    const double cpuBefore = CpuOf(RUSAGE_THREAD);
    const auto start = Clock::now();
    int result = -1;
    try {
        LayerTimeOuts timeOuts(timeOutMs);
        Ovanta::File file(path, url, Settings());
        if (timeOutMs)
            file.Api().RestClient().SetOptions(&timeOuts);
        CFileByteStream source(path);
        result = file.Upload(authCode, &source, fileId, kDefaultChunkSize, nullptr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", name, e.what());
    }
    run.wall = std::chrono::duration<double>(Clock::now() - start).count();
    run.cpu = CpuOf(RUSAGE_THREAD) - cpuBefore;
    run.peakRssKiB = PeakRssKiB(RUSAGE_SELF);
    std::set<std::string> offsets;
    const auto journal = server.GetJournal().Snapshot();
    for (size_t i = journalBefore; i < journal.size(); ++i) {
        ++run.requests;
        if (journal[i].method != "Ovanta.File.AppendData")
            continue;
        for (const auto& p : journal[i].parameters)
            if (p.name == "offset" && !offsets.insert(p.decoded).second)
                ++run.retries;
    }
    if (result != 0)
        std::fprintf(stderr, "%s: Upload gave %d\n", name, result);
    run.identical = result == 0 && Sha256(server.StoredFilePath(std::stoll(Win32::ToUtf8(fileId)))) == sourceSha;
    return run;
}

Run Curl(Vorlane::OvantaServer::Server& server, const std::filesystem::path& local,
         const std::filesystem::path& stateDir, const std::string& sourceSha)
{
    Run run {"curl"};
    const std::string target = "http://127.0.0.1:" + std::to_string(server.Port()) + "/bench/baseline";
    sync();
    const double cpuBefore = CpuOf(RUSAGE_CHILDREN);
    const auto start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        execlp("curl", "curl", "-sS", "-o", "/dev/null", "-T", local.c_str(), target.c_str(),
               static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = -1;
    if (child > 0)
        waitpid(child, &status, 0);
    run.wall = std::chrono::duration<double>(Clock::now() - start).count();
    run.cpu = CpuOf(RUSAGE_CHILDREN) - cpuBefore;
    run.peakRssKiB = PeakRssKiB(RUSAGE_CHILDREN);
    run.requests = 1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::fprintf(stderr, "curl: failed (status %d)\n", status);
    run.identical = Sha256(stateDir / "bench" / "baseline") == sourceSha;
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    uint64_t mib = 1024;
    if (argc > 1)
        mib = std::strtoull(argv[1], nullptr, 10);
    else if (const char* value = std::getenv("UPLOAD_BENCH_MIB"))
        mib = std::strtoull(value, nullptr, 10);
    if (mib == 0) {
        std::fprintf(stderr, "usage: upload_bench [MiB]\n");
        return 2;
    }
    const uint64_t bytes = mib * 1048576;

    char rootTemplate[] = "/tmp/upload-bench-XXXXXX";
    if (!mkdtemp(rootTemplate)) {
        std::perror("mkdtemp");
        return 2;
    }
    const std::filesystem::path root = rootTemplate;
    setenv("VORLANE_ROOT", root.c_str(), 1);
    RegisterEventLogSource(kUploaderEventLogName, kUploaderEventSourceName, L"/opt/portavo/messages.dll",
                           kUploaderEventCategoryCount);

    const std::filesystem::path local = root / "lecture.mp4";
    Generate(local, bytes);
    const std::string sourceSha = Sha256(local);

    const std::filesystem::path stateDir = root / "server";
    auto config = Vorlane::OvantaServer::DefaultTestConfig(stateDir);
    config.benchSink = true;
    Vorlane::OvantaServer::Server server(config);
    std::string error;
    if (!server.Start(error)) {
        std::fprintf(stderr, "server: %s\n", error.c_str());
        return 2;
    }

    std::printf("upload_bench: %llu MiB, chunk size %d\n", static_cast<unsigned long long>(mib), kDefaultChunkSize);
    const Run curl = Curl(server, local, stateDir, sourceSha);
    Print(curl, bytes);
    const Run clean = Upload("clean", server, local, sourceSha, 0);
    Print(clean, bytes);

    // Every 10th AppendData fails, the four kinds in turn.
    const uint64_t calls = bytes / kDefaultChunkSize * 2 + 40;
    for (uint64_t call = 10, turn = 0; call <= calls; call += 10, ++turn) {
        FaultRule rule = turn % 4 == 0 ? FaultRule::StatFail(6, "Bench fault")
                       : turn % 4 == 1 ? FaultRule::HttpStatus(503, false)
                       : turn % 4 == 2 ? FaultRule::ResetAfterBody(kDefaultChunkSize / 2)
                                       : FaultRule::ShortAccept(kDefaultChunkSize / 3);
        server.AddFault(rule.On("Ovanta.File.AppendData").AtCall(call));
    }
    // One stall past a 2 s layer time-out.
    server.AddFault(FaultRule::Stall(3000).On("Ovanta.File.AppendData").AtCall(15));
    const Run faults = Upload("faults", server, local, sourceSha, 2000);
    Print(faults, bytes);

    if (curl.wall > 0 && clean.wall > 0)
        std::printf("clean / curl throughput: %.2f\n", curl.wall / clean.wall);
    server.Stop();
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return curl.identical && clean.identical && faults.identical ? 0 : 1;
}
