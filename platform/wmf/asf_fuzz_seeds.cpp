// Seeds of platform_wmf_asf_fuzz: camera recordings of the Windows Media
// writer (a short one, one with a pause, one whose writing stopped without an
// end, as a killed recorder leaves it), and the short one cut in its header,
// in its first data packets and before its end.

#include "platform/wmf/wmv_test_support.h"
#include "testing/fuzz_seeds.h"

#include <system_error>

int main(int argc, char** argv)
{
    using namespace Vorlane::Testing;
    const auto folder = SeedFolder(argc, argv);
    if (folder.empty())
        return 2;
    WmvTesting::Recording brief;
    brief.seconds = 0.3;
    WmvTesting::Recording paused = brief;
    paused.seconds = 0.4;
    paused.pauseAt = 0.2;
    paused.pauseLength = 1.0;
    WmvTesting::Recording stopped;
    stopped.seconds = 0.5;
    stopped.progress = [](double written) { return written < 0.25; };
    const auto whole = folder / "brief.wmv";
    if (WmvTesting::WriteCameraFile(whole, brief) != S_OK || WmvTesting::WriteCameraFile(folder / "paused.wmv", paused) != S_OK ||
        FAILED(WmvTesting::WriteCameraFile(folder / "stopped.wmv", stopped)))
        return 1;
    std::error_code error;
    const std::size_t size = std::filesystem::file_size(whole, error);
    return WriteCutCopies(whole, CutsOf(size, {0.01, 0.05, 0.2, 0.6})) ? 0 : 1;
}
