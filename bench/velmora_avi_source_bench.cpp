// The AVI file source read through IAsyncReader the way a splitter reads it
// (64 KiB aligned sync reads, then queued requests) beside pread of the same
// blocks. Both run on a warm cache. VELMORA_BENCH_MIB sets the file's size
// (1024 by default).

#include "filters/async_filter.h"
#include "platform/dshow/samples.h"
#include "platform/win32/errors.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr LONG kBlock = 64 * 1024;
constexpr int kInFlight = 4;

double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A RIFF AVI header and then filler, written once.
bool WriteFile(const std::string& path, long long bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    std::vector<char> block(kBlock);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>(i * 31);
    std::memcpy(block.data(), "RIFF\0\0\0\0AVI LIST", 16);
    for (long long done = 0; done < bytes; done += kBlock)
        if (::write(fd, block.data(), kBlock) != kBlock) {
            ::close(fd);
            return false;
        }
    ::close(fd);
    return true;
}

double PreadPass(const std::string& path, long long bytes, unsigned long long* sum)
{
    const int fd = ::open(path.c_str(), O_RDONLY);
    std::vector<unsigned char> buffer(kBlock);
    const auto start = std::chrono::steady_clock::now();
    for (long long position = 0; position < bytes; position += kBlock) {
        const ssize_t n = ::pread(fd, buffer.data(), kBlock, position);
        if (n > 0)
            *sum += buffer[0] + buffer[static_cast<size_t>(n) - 1];
    }
    const double seconds = Seconds(start);
    ::close(fd);
    return seconds;
}

} // namespace

int main()
{
    const char* mib = std::getenv("VELMORA_BENCH_MIB");
    const long long bytes = (mib ? std::atoll(mib) : 1024) * 1024 * 1024;
    const std::string path = (std::filesystem::temp_directory_path() / "velmora_avi_source_bench.avi").string();
    if (!WriteFile(path, bytes)) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return 1;
    }

    HRESULT hr = S_OK;
    CUnknown* made = Velmora::CAsyncFilter::CreateInstance(nullptr, &hr);
    made->NonDelegatingAddRef();
    auto* filter = static_cast<Velmora::CAsyncFilter*>(made);
    const std::wstring name = std::filesystem::path(path).wstring();
    if (filter->Load(name.c_str(), nullptr) != S_OK) {
        std::fprintf(stderr, "Load failed\n");
        return 1;
    }
    IAsyncReader* reader = nullptr;
    static_cast<IPin*>(filter->GetPin(0))->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&reader));

    auto* allocator = new CMemAllocator(L"bench allocator", nullptr, &hr);
    allocator->NonDelegatingAddRef();
    ALLOCATOR_PROPERTIES request{kInFlight, kBlock, 1, 0}, actual{};
    allocator->SetProperties(&request, &actual);
    allocator->Commit();

    unsigned long long sumPread = 0, sumSync = 0, sumQueued = 0;
    PreadPass(path, bytes, &sumPread); // warms the cache
    sumPread = 0;
    const double pread = PreadPass(path, bytes, &sumPread);

    // Aligned sync reads, one block at a time.
    IMediaSample* sample = nullptr;
    allocator->GetBuffer(&sample, nullptr, nullptr, 0);
    auto start = std::chrono::steady_clock::now();
    for (long long position = 0; position < bytes; position += kBlock) {
        REFERENCE_TIME from = position * 10'000'000LL, to = (position + kBlock) * 10'000'000LL;
        sample->SetTime(&from, &to);
        if (FAILED(reader->SyncReadAligned(sample)))
            return 1;
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        sumSync += data[0] + data[sample->GetActualDataLength() - 1];
    }
    const double sync = Seconds(start);
    sample->Release();

    // Queued requests, kInFlight at a time.
    start = std::chrono::steady_clock::now();
    long long next = 0;
    int pending = 0;
    while (next < bytes || pending > 0) {
        while (pending < kInFlight && next < bytes) {
            IMediaSample* s = nullptr;
            allocator->GetBuffer(&s, nullptr, nullptr, 0);
            REFERENCE_TIME from = next * 10'000'000LL, to = (next + kBlock) * 10'000'000LL;
            s->SetTime(&from, &to);
            if (FAILED(reader->Request(s, 0)))
                return 1;
            next += kBlock;
            ++pending;
        }
        IMediaSample* done = nullptr;
        DWORD_PTR user = 0;
        if (FAILED(reader->WaitForNext(10000, &done, &user)) || !done)
            return 1;
        BYTE* data = nullptr;
        done->GetPointer(&data);
        sumQueued += data[0] + data[done->GetActualDataLength() - 1];
        done->Release();
        --pending;
    }
    const double queued = Seconds(start);

    reader->Release();
    allocator->Decommit();
    allocator->NonDelegatingRelease();
    made->NonDelegatingRelease();
    std::filesystem::remove(path);

    const double mibs = static_cast<double>(bytes) / (1024.0 * 1024.0);
    std::printf("file %.0f MiB, blocks of %ld KiB\n", mibs, static_cast<long>(kBlock / 1024));
    std::printf("pread            %8.3f s  %8.0f MiB/s\n", pread, mibs / pread);
    std::printf("SyncReadAligned  %8.3f s  %8.0f MiB/s  ratio %.2f\n", sync, mibs / sync, pread / sync);
    std::printf("queued Requests  %8.3f s  %8.0f MiB/s  ratio %.2f\n", queued, mibs / queued, pread / queued);
    if (sumSync != sumPread || sumQueued != sumPread) {
        std::fprintf(stderr, "the readers saw other bytes than pread\n");
        return 1;
    }
    return 0;
}
