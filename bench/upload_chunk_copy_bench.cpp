// The batch import's chunked copy (CopyFileInChunks) beside "cp" and a raw
// read/write loop of the same chunk size, on one file system in one run.
//
// Generates one file (1 GiB unless VORLANE_BENCH_COPY_MIB says otherwise) in
// a fresh folder below VORLANE_BENCH_DIR, else the temporary folder (removed
// at the end), then copies it in rounds, each
// round once with every copier in turn; prints the best time of each (the
// copy and the write-back of its data) and the ratio of our throughput to
// cp's. Skips when the file system lacks room for the file and two copies.

#include "testing/scratch_folder.h"

#include "recorder/upload/batch_upload_processing_thread.h"

#include "platform/win32/text.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

void Generate(const fs::path& path, unsigned long long mib)
{
    std::vector<char> buffer(1 << 20);
    unsigned seed = 2024;
    for (char& c : buffer) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 16);
    }
    std::ofstream out(path, std::ios::binary);
    for (unsigned long long m = 0; m < mib; ++m) {
        buffer[m % buffer.size()] = static_cast<char>(m); // no two MiB alike
        out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    }
}

bool CopyWithCp(const fs::path& source, const fs::path& target)
{
    const std::string from = source.string();
    const std::string to = target.string();
    char* argv[] = {const_cast<char*>("cp"), const_cast<char*>(from.c_str()), const_cast<char*>(to.c_str()), nullptr};
    pid_t pid = 0;
    if (::posix_spawnp(&pid, "cp", nullptr, nullptr, argv, environ) != 0)
        return false;
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// read(2) and write(2) through one 64 KiB buffer, as plain as a copy gets.
bool CopyWithLoop(const fs::path& source, const fs::path& target)
{
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        ::close(in);
        return false;
    }
    std::vector<char> buffer(64 * 1024);
    bool ok = true;
    for (;;) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(out, buffer.data() + done, static_cast<size_t>(got - done));
            if (put <= 0) {
                ok = false;
                break;
            }
            done += put;
        }
        if (!ok)
            break;
    }
    ::close(in);
    return ::close(out) == 0 && ok;
}

struct Copier {
    const char* name;
    std::function<bool(const fs::path&, const fs::path&)> copy;
    double best = 1e30;
    bool ok = true;
};

} // namespace

int main()
{
    const Vorlane::Testing::ScratchFolder scratch("upload_chunk_copy_bench");
    if (scratch.Path().empty())
        return 2;
    const fs::path base = scratch.Path();
    const char* mibText = std::getenv("VORLANE_BENCH_COPY_MIB");
    const unsigned long long mib = mibText && *mibText ? std::strtoull(mibText, nullptr, 10) : 1024;
    constexpr int kRounds = 3;

    struct statvfs vfs {};
    if (::statvfs(base.c_str(), &vfs) != 0 ||
        static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_frsize < (3 * mib + 256) << 20) {
        std::printf("upload_chunk_copy_bench: skipped, %s has no room for %llu MiB three times\n", base.c_str(), mib);
        fs::remove_all(base);
        return 0;
    }
    const fs::path source = base / "source.bin";
    Generate(source, mib);
    ::sync();

    std::vector<Copier> copiers = {
        {"CopyFileInChunks", [](const fs::path& from, const fs::path& to) {
             return CopyFileInChunks(Win32::FromUtf8(from.string()), Win32::FromUtf8(to.string())) ==
                    CopyResult::Copied;
         }},
        {"cp", CopyWithCp},
        {"read/write loop", CopyWithLoop},
    };
    for (int round = 0; round < kRounds; ++round) {
        for (Copier& copier : copiers) {
            const fs::path target = base / "copy.bin";
            ::sync();
            const auto start = std::chrono::steady_clock::now();
            const bool ok = copier.copy(source, target);
            ::sync();
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::error_code error;
            copier.ok = copier.ok && ok && fs::file_size(target, error) == fs::file_size(source);
            copier.best = std::min(copier.best, seconds);
            fs::remove(target, error);
        }
    }
    fs::remove_all(base);

    std::printf("upload_chunk_copy_bench: %llu MiB in %s, best of %d rounds\n", mib, base.parent_path().c_str(), kRounds);
    bool allOk = true;
    for (const Copier& copier : copiers) {
        std::printf("  %-17s %7.3f s  %8.1f MiB/s%s\n", copier.name, copier.best,
                    static_cast<double>(mib) / copier.best, copier.ok ? "" : "  (failed)");
        allOk = allOk && copier.ok;
    }
    // Throughput relative to cp: 1.0 is as fast, above is faster.
    std::printf("ratio %.2f cp time / CopyFileInChunks time (aim 1.00)\n", copiers[1].best / copiers[0].best);
    std::printf("ratio %.2f read/write loop time / CopyFileInChunks time (aim 1.00)\n", copiers[2].best / copiers[0].best);
    return allOk ? 0 : 1;
}
