// Folder copy with progress against "cp -r" on the same file system.
//
// Generates a tree (2 GiB unless VORLANE_BENCH_COPY_MIB says otherwise) in
// a fresh folder below VORLANE_BENCH_DIR, else the temporary folder (removed
// at the end), copies it once with
// QVXUtl::CopyFolderWithProgress and once with cp -r, and prints both times.
// Skips when the file system lacks room for the tree and two copies.

#include "testing/scratch_folder.h"

#include "foundation/util/folder_copy.h"

#include "platform/win32/text.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Times one folder copy by CopyFolderWithProgress and one by a spawned cp, both reading the same
// generated tree. Generate returns the bytes it wrote, and that total is used both for the
// throughput figures and as the value the final progress call must report. Seconds runs each
// copier between two syncs, and OnProgress records into a Progress object owned by main. The exit
// code is 0 when both copies succeed and the last progress value equals the total, or when the run
// is skipped for lack of room.
extern char** environ;

namespace fs = std::filesystem;

namespace {

struct Progress {
    unsigned long long calls = 0;
    unsigned long long last = 0;
};

// The address of main's Progress travels through the integer context, so that object must outlive
// the copy. The latest count replaces the previous one instead of being added, because main
// compares it with the whole tree's size.
void OnProgress(ULONGLONG done, ULONGLONG, DWORD_PTR context, int*)
{
    auto* progress = reinterpret_cast<Progress*>(context);
    ++progress->calls;
    progress->last = done;
}

// Large files in nested folders, plus many small ones.
unsigned long long Generate(const fs::path& root, unsigned long long totalMiB)
{
    const unsigned long long fileMiB = 4;
    // Whole files only: a request for 10 MiB gives two files and 8 MiB, which is why the bytes are
    // counted as they are written.
    const unsigned long long largeFiles = totalMiB / fileMiB;
    std::vector<char> buffer(1 << 20);
    unsigned seed = 12345;
    for (char& c : buffer) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 16);
    }
    unsigned long long bytes = 0;
    for (unsigned long long i = 0; i < largeFiles; ++i) {
        const fs::path folder = root / ("group" + std::to_string(i % 16)) / ("part" + std::to_string(i % 4));
        fs::create_directories(folder);
        std::ofstream out(folder / ("data" + std::to_string(i) + ".bin"), std::ios::binary);
        for (unsigned long long m = 0; m < fileMiB; ++m) {
            buffer[m] = static_cast<char>(i);   // no two files alike
            out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        }
        bytes += fileMiB << 20;
    }
    for (int i = 0; i < 1000; ++i) {
        const fs::path folder = root / "small" / std::to_string(i % 10);
        fs::create_directories(folder);
        std::ofstream out(folder / ("note" + std::to_string(i) + ".txt"), std::ios::binary);
        // Each note starts one byte further into the buffer. The furthest read ends at 999 + 1024
        // = 2023, well inside the 1 MiB buffer.
        out.write(buffer.data() + i, 1024);
        bytes += 1024;
    }
    return bytes;
}

// The first sync flushes earlier writes so they are not charged to this run; the second puts the
// copy's own write-back inside the measured time.
double Seconds(const std::function<bool()>& run, bool& ok)
{
    ::sync();
    const auto start = std::chrono::steady_clock::now();
    ok = run();
    ::sync();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool CopyWithCp(const fs::path& source, const fs::path& target)
{
    const std::string from = source.string();
    const std::string to = target.string();
    char* argv[] = {const_cast<char*>("cp"), const_cast<char*>("-r"), const_cast<char*>(from.c_str()),
                    const_cast<char*>(to.c_str()), nullptr};
    pid_t pid = 0;
    // posix_spawnp returns an error number rather than -1, so any nonzero value means cp never
    // started.
    if (::posix_spawnp(&pid, "cp", nullptr, nullptr, argv, environ) != 0)
        return false;
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

int main()
{
    const Vorlane::Testing::ScratchFolder scratch("util_copy_bench");
    if (scratch.Path().empty())
        return 2;
    const fs::path base = scratch.Path();
    const char* mib = std::getenv("VORLANE_BENCH_COPY_MIB");
    const unsigned long long totalMiB = mib && *mib ? std::strtoull(mib, nullptr, 10) : 2048;

    struct statvfs vfs {};
    // Room is needed for the source and two copies plus 256 MiB of slack: the default 2048 asks
    // for 6400 MiB. A failing statvfs also skips the run.
    if (::statvfs(base.c_str(), &vfs) != 0 ||
        static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_frsize < (3 * totalMiB + 256) << 20) {
        std::printf("util_copy_bench: skipped, %s has no room for %llu MiB three times\n", base.c_str(), totalMiB);
        fs::remove_all(base);
        return 0;
    }

    const fs::path source = base / "source";
    const unsigned long long bytes = Generate(source, totalMiB);
    const fs::path ours = base / "ours";
    fs::create_directories(ours);
    Progress progress;
    bool oursOk = false, cpOk = false;
    int result = -1;
    const double oursSeconds = Seconds(
        [&] {
            result = QVXUtl::CopyFolderWithProgress(Win32::FromUtf8(source.string()), Win32::FromUtf8(ours.string()),
                                                    true, OnProgress, reinterpret_cast<DWORD_PTR>(&progress), nullptr,
                                                    false);
            return result == QVXUtl::CopyFolderDone;
        },
        oursOk);
    fs::remove_all(ours);
    // The target must not exist yet, since cp -r would otherwise put the tree one level deeper,
    // inside it.
    const double cpSeconds = Seconds([&] { return CopyWithCp(source, base / "cp"); }, cpOk);
    fs::remove_all(base);

    const double mibTotal = static_cast<double>(bytes) / (1 << 20);
    std::printf("util_copy_bench: %.0f MiB in %s\n", mibTotal, base.parent_path().c_str());
    std::printf("  CopyFolderWithProgress: %7.2f s  %8.1f MiB/s  (result %d, %llu progress calls, last %llu of %llu bytes)\n",
                oursSeconds, mibTotal / oursSeconds, result, progress.calls, progress.last, bytes);
    std::printf("  cp -r:                  %7.2f s  %8.1f MiB/s%s\n", cpSeconds, mibTotal / cpSeconds,
                cpOk ? "" : "  (failed)");
    // If cp takes 4 s and our copy 5 s, this prints 0.80; above 1 our copy is the faster one.
    std::printf("ratio %.2f cp -r time / CopyFolderWithProgress time (aim 1.00)\n", cpSeconds / oursSeconds);
    return oursOk && cpOk && progress.last == bytes ? 0 : 1;
}
