// Writes the fuzz target's seeds into the folder given: box layouts of the
// tests' writer and small clips made by ffmpeg.

#include "timeline/mediainfo/media_info_test_files.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

int main(int argc, char** argv)
{
    using namespace MediaInfoTesting;
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    std::filesystem::create_directories(argv[1]);
    setenv("VORLANE_ROOT", argv[1], 1);
    TrackLayout sound;
    sound.handler = "soun";
    sound.codec = "mp4a";
    sound.timescale = 48000;
    TrackLayout wide;
    wide.tkhdVersion = 1;
    wide.mdhdVersion = 1;
    Bytes movie = FileType();
    Append(movie, Movie({TrackLayout{}, sound}));
    Append(movie, Box("mdat", Bytes(64, 0)));
    WriteFile(Folder() / "movie.mp4", movie);
    Bytes versions = FileType();
    Append(versions, Box("mdat", Bytes(16, 0), true));
    Append(versions, Movie({wide}));
    WriteFile(Folder() / "versions.mp4", versions);
    for (const char* name : {"clip.mp4", "tone.m4a", "turned.mov"})
        Fixture(name);
    return 0;
}
