// Chunked upload through the service objects against the curl program on
// loopback, both to the same test server:
//   - curl's single PUT of the file to the bench sink (the limit), and
//   - curl sending the same signed multipart requests the upload sends (the
//     size query, then one AppendData per chunk of the same size) over one
//     kept-alive connection, streamed from body files made beforehand in
//     /dev/shm. The server keeps its state and stored files in /dev/shm too,
//     and each stored copy is removed once its SHA-256 is checked.
//
//   upload_bench [MiB] [rounds] [upload]   (default 1024 and 3; also $UPLOAD_BENCH_MIB)
//
// With "upload" only the upload runs, once per round (for a profiler).
//
// Each round runs the three side by side; the ratios printed are the medians
// over the rounds. Then the upload runs once more with every 10th AppendData
// failing in turn by stat fail, HTTP 503, a reset in the middle of the body
// and a short acceptance, plus one stall past a 2 s layer time-out. Every
// stored copy must have the source's SHA-256; the exit code is 1 when one
// does not.

#include "platform/win32/text.h"
#include "tools/ovanta-server/faults.h"
#include "tools/ovanta-server/server.h"
#include "tools/ovanta-server/server_config.h"
#include "tools/ovanta-server/test_requests.h"
#include "uploader/api/byte_stream.h"
#include "uploader/api/ovanta_client.h"
#include "uploader/service/event_log.h"

#include <openssl/evp.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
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

// A stored copy, once checked, makes room for the next (the server's state is in memory).
void Drop(const std::filesystem::path& path)
{
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

struct Run {
    const char* name;
    double wall = 0;
    double cpu = 0; // the whole process (client and server) plus curl
    long peakRssKiB = 0;
    size_t requests = 0;
    size_t retries = 0;
    std::map<std::string, size_t> methods {}; // requests per method
    bool identical = false;
};

double Load()
{
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

void Print(const Run& run, uint64_t bytes)
{
    const double mib = static_cast<double>(bytes) / 1048576.0;
    std::printf("%-13s wall %8.3f s  %8.1f MiB/s  cpu %7.3f s  peak rss %7ld KiB  requests %5zu  retries %3zu  %s\n",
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
    if (presentation.Create(authCode, L"102", L"", L"", L"", L"", L"1", L"", L"",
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

// Counts the journal's requests since `from`, and AppendData offsets sent twice.
void CountRequests(Vorlane::OvantaServer::Server& server, size_t from, Run& run)
{
    std::set<std::string> offsets;
    const auto journal = server.GetJournal().Snapshot();
    for (size_t i = from; i < journal.size(); ++i) {
        ++run.requests;
        ++run.methods[journal[i].method];
        if (journal[i].method != "Ovanta.File.AppendData")
            continue;
        for (const auto& p : journal[i].parameters)
            if (p.name == "offset" && !offsets.insert(p.decoded).second)
                ++run.retries;
    }
}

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
    const double cpuBefore = CpuOf(RUSAGE_SELF);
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
    run.cpu = CpuOf(RUSAGE_SELF) - cpuBefore;
    run.peakRssKiB = PeakRssKiB(RUSAGE_SELF);
    CountRequests(server, journalBefore, run);
    if (result != 0)
        std::fprintf(stderr, "%s: Upload gave %d\n", name, result);
    const auto stored = server.StoredFilePath(std::stoll(Win32::ToUtf8(fileId)));
    run.identical = result == 0 && Sha256(stored) == sourceSha;
    Drop(stored);
    return run;
}

// Runs curl with the arguments; fills wall, cpu and peak memory.
bool RunCurl(const std::vector<std::string>& arguments, Run& run)
{
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    sync();
    const double cpuBefore = CpuOf(RUSAGE_SELF) + CpuOf(RUSAGE_CHILDREN);
    const auto start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        execvp("curl", argv.data());
        _exit(127);
    }
    int status = -1;
    if (child > 0)
        waitpid(child, &status, 0);
    run.wall = std::chrono::duration<double>(Clock::now() - start).count();
    run.cpu = CpuOf(RUSAGE_SELF) + CpuOf(RUSAGE_CHILDREN) - cpuBefore;
    run.peakRssKiB = PeakRssKiB(RUSAGE_CHILDREN);
    const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!ok)
        std::fprintf(stderr, "%s: curl failed (status %d)\n", run.name, status);
    return ok;
}

Run CurlPut(Vorlane::OvantaServer::Server& server, const std::filesystem::path& local,
            const std::filesystem::path& stateDir, const std::string& sourceSha)
{
    Run run {"curl put"};
    const std::string target = "http://127.0.0.1:" + std::to_string(server.Port()) + "/bench/baseline";
    const bool ok = RunCurl({"curl", "-sS", "-o", "/dev/null", "-T", local.string(), target}, run);
    run.requests = 1;
    run.identical = ok && Sha256(stateDir / "bench" / "baseline") == sourceSha;
    Drop(stateDir / "bench" / "baseline");
    return run;
}

// A quoted value of a curl config file.
std::string Quoted(const std::string& text)
{
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// The signed size query and one signed AppendData request per chunk of the
// upload's chunk size, as curl sends them one after the other.
Run CurlRequests(Vorlane::OvantaServer::Server& server, const std::filesystem::path& local, uint64_t bytes,
                 const std::filesystem::path& scratch, const std::string& sourceSha)
{
    namespace T = Vorlane::Testing;
    Run run {"curl requests"};
    const CString url = Win32::FromUtf8(server.EndpointUrl());
    CString authCode, fileId;
    if (!Prepare(url, Win32::FromUtf8(local.string()), authCode, fileId)) {
        std::fprintf(stderr, "%s: preparing the file record failed\n", run.name);
        return run;
    }
    T::CallOptions options;
    options.authCode = Win32::ToUtf8(authCode);
    options.computerName = "BENCH-01";
    const std::string id = Win32::ToUtf8(fileId);
    std::error_code ec;
    std::filesystem::create_directories(scratch, ec);
    const std::string common = "header = \"Accept: */*\"\nuser-agent = \"HttpClient\"\noutput = \"/dev/null\"\n"
                               "globoff\n";
    std::string config = "url = " + Quoted(server.EndpointUrl() + "?"
                                           + T::QueryString(T::SignedParameters("Ovanta.File.GetCurrentFileSize",
                                                                                {{"fileId", id}}, options)))
                       + "\n" + common;
    std::ifstream in(local, std::ios::binary);
    std::string chunk(kDefaultChunkSize, '\0');
    for (uint64_t offset = 0, index = 0; offset < bytes; offset += chunk.size(), ++index) {
        chunk.resize(static_cast<size_t>(std::min<uint64_t>(kDefaultChunkSize, bytes - offset)));
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        const auto parameters = T::SignedParameters(
            "Ovanta.File.AppendData", {{"fileId", id}, {"offset", std::to_string(offset)}, {"fileData", chunk, true}},
            options);
        const auto body = scratch / ("body-" + std::to_string(index));
        std::ofstream(body, std::ios::binary) << T::MultipartBody(parameters);
        // Streamed from the file as the upload streams its chunk (-d would read every body at start).
        config += "next\nurl = " + Quoted(server.EndpointUrl()) + "\nrequest = \"POST\"\nupload-file = "
                + Quoted(body.string())
                + "\nheader = \"Content-Type: multipart/form-data; boundary=7d44e178b0434\"\nheader = \"Expect:\"\n"
                + common;
    }
    const auto configFile = scratch / "requests.curl";
    std::ofstream(configFile) << config;
    const size_t journalBefore = server.GetJournal().Snapshot().size();
    const bool ok = RunCurl({"curl", "-sS", "-K", configFile.string()}, run);
    CountRequests(server, journalBefore, run);
    run.identical = ok && Sha256(server.StoredFilePath(std::stoll(id))) == sourceSha;
    Drop(server.StoredFilePath(std::stoll(id)));
    std::filesystem::remove_all(scratch, ec);
    return run;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    uint64_t mib = 1024;
    if (argc > 1)
        mib = std::strtoull(argv[1], nullptr, 10);
    else if (const char* value = std::getenv("UPLOAD_BENCH_MIB"))
        mib = std::strtoull(value, nullptr, 10);
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const bool uploadOnly = argc > 3 && std::string(argv[3]) == "upload";
    if (mib == 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: upload_bench [MiB] [rounds]\n");
        return 2;
    }
    const uint64_t bytes = mib * 1048576;

    char rootTemplate[] = "/tmp/upload-bench-XXXXXX";
    if (!mkdtemp(rootTemplate)) {
        std::perror("mkdtemp");
        return 2;
    }
    const std::filesystem::path root = rootTemplate;
    const std::filesystem::path scratch = std::filesystem::path("/dev/shm") / root.filename();
    setenv("VORLANE_ROOT", root.c_str(), 1);
    RegisterEventLogSource(kUploaderEventLogName, kUploaderEventSourceName, L"/opt/portavo/messages.dll",
                           kUploaderEventCategoryCount);

    const std::filesystem::path local = root / "lecture.mp4";
    Generate(local, bytes);
    const std::string sourceSha = Sha256(local);

    // The server stores into memory too, so that the machine's disk, shared
    // and written back at its own pace, sets neither side's time.
    const std::filesystem::path stateDir = std::filesystem::path("/dev/shm") / (root.filename().string() + "-server");
    auto config = Vorlane::OvantaServer::DefaultTestConfig(stateDir);
    config.benchSink = true;
    config.partDigests = false; // the stored copies are checked below
    Vorlane::OvantaServer::Server server(config);
    std::string error;
    if (!server.Start(error)) {
        std::fprintf(stderr, "server: %s\n", error.c_str());
        return 2;
    }

    std::printf("upload_bench: %llu MiB, chunk size %d, %d rounds, load %.2f\n", static_cast<unsigned long long>(mib),
                kDefaultChunkSize, rounds, Load());
    bool identical = true;
    std::vector<double> againstRequests, againstPut;
    for (int round = 0; round < rounds && uploadOnly; ++round) {
        const Run clean = Upload("upload", server, local, sourceSha, 0);
        Print(clean, bytes);
        identical = identical && clean.identical;
    }
    for (int round = 0; round < rounds && !uploadOnly; ++round) {
        const Run put = CurlPut(server, local, stateDir, sourceSha);
        const Run requests = CurlRequests(server, local, bytes, scratch, sourceSha);
        const Run clean = Upload("upload", server, local, sourceSha, 0);
        for (const Run* run : {&put, &requests, &clean}) {
            Print(*run, bytes);
            identical = identical && run->identical;
        }
        if (clean.wall > 0) {
            againstRequests.push_back(requests.wall / clean.wall);
            againstPut.push_back(put.wall / clean.wall);
            std::printf("round %d: upload / curl requests %.2f, upload / curl put %.2f, load %.2f\n", round + 1,
                        againstRequests.back(), againstPut.back(), Load());
        }
    }
    std::printf("ratio %.2f curl requests time / upload time, median of %d (aim 0.95)\n", Median(againstRequests), rounds);
    std::printf("ratio %.2f curl put time / upload time, median of %d (aim 0.95)\n", Median(againstPut), rounds);

    if (uploadOnly) {
        server.Stop();
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
        std::filesystem::remove_all(stateDir, ignored);
        return identical ? 0 : 1;
    }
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
    for (const auto& [method, count] : faults.methods)
        std::printf("  %-30s %5zu requests\n", method.c_str(), count);
    identical = identical && faults.identical;
    std::printf("load at the end %.2f\n", Load());

    server.Stop();
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    std::filesystem::remove_all(scratch, ignored);
    std::filesystem::remove_all(stateDir, ignored);
    return identical ? 0 : 1;
}
