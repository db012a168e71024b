// 512 MiB over loopback HTTP: URLDownloadToFileW with the update's progress
// callback, beside `curl -s -o` against the same server, best of three each.
// Prints both throughputs and our share of curl's (aim: at least 0.9).

#include "recorder/app/dialogs/update_download.h"

#include "platform/ui/message_queue.h"
#include "platform/wininet/test_download_server.h"
#include "platform/wininet/url_download.h"
#include "platform/win32/text.h"
#include "testing/scratch_folder.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// 512 * 2^20 = 536870912 bytes; the same number goes into the requested path and is compared with
// the size of each finished file.
constexpr std::uint64_t kSize = 512ull << 20;

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

} // namespace

int main()
{
    Vorlane::Testing::ScratchFolder folder("update-download-bench");
    Vorlane::Testing::DownloadServer server;
    if (folder.Path().empty() || !server.Listening()) {
        std::fprintf(stderr, "update_download_bench: no scratch folder or server\n");
        return 1;
    }
    const std::string url = server.Url("/bytes/" + std::to_string(kSize) + "/Setup.exe");
    const auto ours = folder.Path() / "ours.exe";
    const auto theirs = folder.Path() / "curl.exe";

    // Start values far above any real round, so that the first measurement replaces them.
    double bestOurs = 1e9, bestCurl = 1e9;
    for (int round = 0; round < 3; ++round) {
        // Without this, the size check below could pass on the file of the round before.
        std::filesystem::remove(ours);
        auto start = std::chrono::steady_clock::now();
        auto* callback = new CDownloadCallback(nullptr);   // steps go to this thread's queue
        const HRESULT result = URLDownloadToFileW(nullptr, Win32::WideFromUtf8(url).c_str(),
                                                  ours.wstring().c_str(), 0, callback);
        // Gives up the reference that came with new; the download call has returned by then.
        callback->Release();
        bestOurs = std::min(bestOurs, Seconds(start));
        MSG msg{};
        // Empties the thread messages left by the progress steps, which the handle value -1
        // selects, so that they do not pile up over the rounds. It runs after the time was taken.
        while (PeekMessage(&msg, reinterpret_cast<HWND>(-1), 0, 0, PM_REMOVE)) {
        }
        // The size is looked up only after a successful result, because file_size throws when the
        // file does not exist.
        if (result != S_OK || std::filesystem::file_size(ours) != kSize) {
            std::fprintf(stderr, "update_download_bench: our download failed (0x%08X)\n",
                         static_cast<unsigned>(result));
            return 1;
        }

        // Curl's time includes starting the shell and the curl process, which is small beside a
        // transfer of this size.
        start = std::chrono::steady_clock::now();
        const std::string command = "curl -s -o '" + theirs.string() + "' '" + url + "'";
        if (std::system(command.c_str()) != 0 || std::filesystem::file_size(theirs) != kSize) {
            std::fprintf(stderr, "update_download_bench: curl failed\n");
            return 1;
        }
        bestCurl = std::min(bestCurl, Seconds(start));
    }
    // Both sides move the same number of bytes, so the throughput ratio is the inverse ratio of
    // the times: 0.40 s for ours and 0.50 s for curl give 1280 and 1024 MiB/s, a ratio of 1.25.
    const double mib = static_cast<double>(kSize) / (1 << 20);
    std::printf("update download, 512 MiB over loopback: ours %.0f MiB/s, curl %.0f MiB/s, ratio %.2f x curl\n",
                mib / bestOurs, mib / bestCurl, bestCurl / bestOurs);
    return 0;
}
