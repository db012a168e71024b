// Seeds of platform_av_demux_fuzz: the kit's own test movie (H.264 and AAC in
// MP4, written by its muxer), whole and cut in its header, its samples and
// before its end.

#include "platform/av/av_test_media.h"
#include "testing/fuzz_seeds.h"

#include <system_error>

int main(int argc, char** argv)
{
    using namespace Vorlane::Testing;
    const auto folder = SeedFolder(argc, argv);
    if (folder.empty())
        return 2;
    av_log_set_level(AV_LOG_QUIET);
    const auto movie = folder / "movie.mp4";
    if (FAILED(AvTesting::WriteTestMovie(movie)))
        return 1;
    std::error_code error;
    const std::size_t size = std::filesystem::file_size(movie, error);
    return WriteCutCopies(movie, CutsOf(size, {0.02, 0.3, 0.7})) ? 0 : 1;
}
