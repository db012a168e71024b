// Calls between two processes, each in a single-threaded apartment:
// IDispatch::Invoke round trips (a 64-character BSTR in, an I4 back) and the
// same method through the dual interface's virtual table, beside a raw
// AF_UNIX request and reply of the same sizes between the same two kinds of
// process. The three take turns in rounds, so that a change in the machine's
// load falls on all alike; prints calls per second of each round and the
// median over the rounds of each rate as a share of the raw one.
// VORLANE_BENCH_COM_SECONDS sets the time per measure (default 1 s).
//
// The program is its own local server: started with "/Embedding" it serves
// the benchmark's class until its client has gone.

#include "platform/com/apartment.h"
#include "platform/com/apartment_calls.h"
#include "platform/com/activation.h"
#include "platform/com/dispatch.h"
#include "platform/com/local_server.h"
#include "platform/com/object.h"
#include "platform/com/remoting.h"
#include "platform/com/type_info_dispatch.h"
#include "platform/win32/regkey.h"
#include "platform/win32/sync.h"
#include "platform/win32/text.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Outside the anonymous namespace: a compiler that saw every class of an
// interface would call the one it knows instead of the proxy's slot.
struct IBenchTarget : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE Measure(BSTR text, LONG* length) = 0;

protected:
    ~IBenchTarget() = default;
};

COM_DECLARE_IID(IBenchTarget, "{6C1A2B3D-4E5F-4A6B-8C7D-9E0F1A2B3C03}")

namespace {

using Clock = std::chrono::steady_clock;

constexpr CLSID CLSID_BenchTarget = Win32::MakeGuid("{6C1A2B3D-4E5F-4A6B-8C7D-9E0F1A2B3C02}");

std::wstring Program() { return Win32::WideFromUtf8(std::filesystem::read_symlink("/proc/self/exe").string()); }

class Target : public Com::UnknownImpl, public Com::TypeInfoDispatch<IBenchTarget> {
public:
    explicit Target(IUnknown* outer) : UnknownImpl(outer) {}
    HRESULT FinalConstruct() override { return LoadTypeInfoFromFile(Program().c_str()); }
    HRESULT STDMETHODCALLTYPE Measure(BSTR text, LONG* length) override
    {
        *length = static_cast<LONG>(SysStringLen(text));
        return S_OK;
    }

protected:
    void* FindInterface(REFIID iid) override
    {
        static constexpr Com::InterfaceEntry table[] = {
            COM_INTERFACE_ENTRY(Target, IBenchTarget), COM_INTERFACE_ENTRY(Target, IDispatch), {}};
        return Com::FindInTable(this, table, iid);
    }
};

HRESULT CreateTarget(IUnknown* outer, REFIID iid, void** object) { return Com::CreateInstance<Target>(outer, iid, object); }

double Seconds()
{
    const char* text = std::getenv("VORLANE_BENCH_COM_SECONDS");
    const double seconds = text ? std::atof(text) : 1.0;
    return seconds > 0 ? seconds : 1.0;
}

// Calls call for the measuring time; calls per second.
template <class Call>
double Rate(Call call)
{
    for (int i = 0; i < 200; ++i) // warm up
        if (!call())
            return 0;
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(Seconds());
    long calls = 0;
    while (Clock::now() < end) {
        for (int i = 0; i < 100; ++i)
            if (!call())
                return 0;
        calls += 100;
    }
    return calls / std::chrono::duration<double>(Clock::now() - start).count();
}

int Serve()
{
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    IClassFactory* factory = nullptr;
    Com::CreateInstance<Com::ClassFactory>(nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory), CreateTarget);
    DWORD cookie = 0;
    if (FAILED(CoRegisterClassObject(CLSID_BenchTarget, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie)))
        return 4;
    HANDLE never = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    bool connected = false;
    const auto deadline = Clock::now() + std::chrono::minutes(10);
    while (Clock::now() < deadline) {
        DWORD index = 0;
        CoWaitForMultipleHandles(0, 50, 1, &never, &index); // serves the calls meanwhile
        const int clients = Com::Remote::IncomingConnections();
        connected = connected || clients > 0;
        if (connected && clients == 0)
            break;
    }
    CoRevokeClassObject(cookie);
    factory->Release();
    CloseHandle(never);
    CoUninitialize();
    return 0;
}

// The raw exchange: a peer process answers each request of requestBytes
// with replyBytes, for as long as its socket stays open. The socket is closed
// on exec, so that the local server started later holds no end of it.
class RawPeer {
public:
    RawPeer(std::size_t requestBytes, std::size_t replyBytes)
        : m_request(requestBytes, 'q'), m_reply(replyBytes, '\0')
    {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
            return;
        m_peer = ::fork();
        if (m_peer == 0) {
            ::close(fds[0]);
            std::string request(requestBytes, '\0'), reply(replyBytes, 'r');
            for (;;) {
                std::size_t got = 0;
                while (got < requestBytes) {
                    const ssize_t n = ::recv(fds[1], request.data() + got, requestBytes - got, 0);
                    if (n <= 0)
                        ::_exit(0);
                    got += static_cast<std::size_t>(n);
                }
                if (::send(fds[1], reply.data(), replyBytes, MSG_NOSIGNAL) != static_cast<ssize_t>(replyBytes))
                    ::_exit(0);
            }
        }
        ::close(fds[1]);
        m_fd = m_peer > 0 ? fds[0] : -1;
        if (m_peer < 0)
            ::close(fds[0]);
    }
    ~RawPeer()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        if (m_peer > 0)
            ::waitpid(m_peer, nullptr, 0);
    }
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    double Rate()
    {
        if (m_fd < 0)
            return 0;
        return ::Rate([&] {
            if (::send(m_fd, m_request.data(), m_request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(m_request.size()))
                return false;
            std::size_t got = 0;
            while (got < m_reply.size()) {
                const ssize_t n = ::recv(m_fd, m_reply.data() + got, m_reply.size() - got, 0);
                if (n <= 0)
                    return false;
                got += static_cast<std::size_t>(n);
            }
            return true;
        });
    }

private:
    std::string m_request, m_reply;
    int m_fd = -1;
    pid_t m_peer = -1;
};

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

constexpr int kRounds = 5;

// The processes with an endpoint in the root's COM folder (the local server among them).
std::vector<pid_t> EndpointProcesses(const std::filesystem::path& root)
{
    std::vector<pid_t> processes;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(root / "run" / "com", ec)) {
        const pid_t pid = static_cast<pid_t>(std::atol(entry.path().stem().c_str()));
        if (pid > 0 && pid != ::getpid())
            processes.push_back(pid);
    }
    return processes;
}

// Waits until process pid has ended, so that it writes nothing into the
// root once that is removed.
void WaitForEnd(pid_t pid)
{
    if (pid <= 0)
        return;
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0)
        return; // gone already
    pollfd ended{fd, POLLIN, 0};
    ::poll(&ended, 1, 60000);
    ::close(fd);
}

double Load()
{
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

// The measures, in the root that VORLANE_ROOT names.
int Measure()
{
    // The raw peer first, before this process has threads to fork with.
    // Sizes: our frames for this call (measured below) are about these.
    const std::size_t requestBytes = 5 + 8 + 16 + 2 + 4 + 4 + 2 + 1 + 4 + 2 + 2 + 4 + 128;
    const std::size_t replyBytes = 5 + 4 + 2 + 4 + 4;
    RawPeer rawPeer(requestBytes + 4, replyBytes + 4);

    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    wchar_t clsid[39];
    StringFromGUID2(CLSID_BenchTarget, clsid, 39);
    CRegKey server;
    server.Create(HKEY_CLASSES_ROOT, (std::wstring(L"CLSID\\") + clsid + L"\\LocalServer32").c_str());
    server.SetStringValue(nullptr, Program().c_str());
    ITypeLib* library = nullptr;
    if (FAILED(LoadTypeLibEx(Program().c_str(), REGKIND_REGISTER, &library)))
        return 3;
    library->Release();
    IBenchTarget* target = nullptr;
    if (FAILED(CoCreateInstance(CLSID_BenchTarget, nullptr, CLSCTX_LOCAL_SERVER, Com::IidOf<IBenchTarget>(),
                                reinterpret_cast<void**>(&target)))) {
        std::fprintf(stderr, "com_remote_bench: the server did not start\n");
        return 3;
    }
    CComBSTR text(std::wstring(64, L'x').c_str());
    VARIANT arg;
    VariantInit(&arg);
    arg.vt = VT_BSTR;
    arg.bstrVal = text;
    DISPPARAMS params{&arg, nullptr, 1, 0};
    std::vector<double> invokeRatios, vtableRatios;
    bool ok = true;
    for (int round = 1; round <= kRounds; ++round) {
        const double raw = rawPeer.Rate();
        const double invoke = Rate([&] {
            VARIANT result;
            VariantInit(&result);
            return target->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr) == S_OK &&
                   result.lVal == 64;
        });
        const double vtable = Rate([&] {
            LONG length = 0;
            return target->Measure(text, &length) == S_OK && length == 64;
        });
        std::printf("round %d: raw AF_UNIX request/reply %.0f round trips/s, IDispatch::Invoke %.0f calls/s, "
                    "vtable call through the dual proxy %.0f calls/s\n",
                    round, raw, invoke, vtable);
        ok = ok && raw > 0 && invoke > 0 && vtable > 0;
        invokeRatios.push_back(raw > 0 ? invoke / raw : 0);
        vtableRatios.push_back(raw > 0 ? vtable / raw : 0);
    }
    target->Release();
    CoUninitialize();
    std::printf("median of %d rounds; load %.2f\n", kRounds, Load());
    std::printf("ratio %.2f vtable call / raw request-reply (aim 0.7)\n", Median(vtableRatios));
    std::printf("ratio %.2f IDispatch::Invoke / raw request-reply (aim 0.7)\n", Median(invokeRatios));
    return ok ? 0 : 1;
}

} // namespace

// The measures run in a child process: the server ends once that has gone,
// and only then is the root removed, with nothing left behind.
int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[argc - 1], "/Embedding") == 0)
        return Serve();
    char pattern[] = "/tmp/vorlane-com-bench-XXXXXX";
    if (!::mkdtemp(pattern))
        return 2;
    ::setenv("VORLANE_ROOT", pattern, 1);
    std::fflush(stdout);
    const pid_t measures = ::fork(); // no threads yet
    if (measures == 0)
        std::exit(Measure());
    int status = 0;
    while (measures > 0 && ::waitpid(measures, &status, 0) < 0 && errno == EINTR) {
    }
    for (const pid_t process : EndpointProcesses(pattern))
        WaitForEnd(process);
    std::filesystem::remove_all(pattern);
    return measures > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
