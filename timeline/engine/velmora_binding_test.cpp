// The Velmora binding in a program whose folder first lacks Velmora: the
// colour cannot be set, then, once the module is there, it is set and the
// smooth scale that COM makes for the render engine letterboxes in it.

#include "timeline/engine/output_geometry.h"
#include "timeline/graph/testing/velmora_render.h"

#include "platform/com/apartment.h"
#include "platform/com/bstr.h"
#include "platform/com/comptr.h"
#include "platform/des/render/testing/media_types.h"
#include "platform/des/render/testing/position_coded_source.h"
#include "platform/win32/text.h"
#include "testing/child_process.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>

// Handed to posix_spawn so that the child inherits this process's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// A 160x120 picture scaled to a height of 180 is 240 wide, which leaves (320 - 240) / 2 = 40
// columns on each side: bars at x 0-39 and 280-319.
constexpr LONG kGroupWidth = 320;
constexpr LONG kGroupHeight = 180;

// 4:3 pictures in a 16:9 group, aspect kept: bars left and right.
std::vector<BYTE> RenderLetterboxedFrame()
{
    // Must come before the render, which creates the source by its class ID.
    Des::Testing::RegisterPositionCodedSource();
    CComPtr<IAMTimeline> timeline;
    if (FAILED(CoCreateInstance(CLSID_AMTimeline, nullptr, CLSCTX_INPROC_SERVER, IID_IAMTimeline,
                                reinterpret_cast<void**>(&timeline))))
        return {};
    CComPtr<IAMTimelineObj> groupNode, trackNode, clip;
    timeline->CreateEmptyNode(&groupNode, TIMELINE_MAJOR_TYPE_GROUP);
    CComQIPtr<IAMTimelineGroup> group(groupNode.p);
    AM_MEDIA_TYPE type = RenderTesting::VideoType(kGroupWidth, kGroupHeight);
    group->SetMediaType(&type);
    FreeMediaType(type);
    group->SetOutputFPS(15);
    timeline->AddGroup(groupNode);
    timeline->CreateEmptyNode(&trackNode, TIMELINE_MAJOR_TYPE_TRACK);
    CComQIPtr<IAMTimelineComp>(groupNode.p)->VTrackInsBefore(trackNode, -1);
    timeline->CreateEmptyNode(&clip, TIMELINE_MAJOR_TYPE_SOURCE);
    CComQIPtr<IAMTimelineSrc> source(clip.p);
    // Timeline and media range are both one second, so the source plays at normal speed.
    clip->SetStartStop(0, 10000000);
    source->SetMediaTimes(0, 10000000);
    source->SetMediaName(CComBSTR(L"video:id=1,w=160,h=120,fps=15,len=1"));
    source->SetStretchMode(RESIZEF_PRESERVEASPECTRATIO);
    clip->SetSubObjectGUID(CLSID_PositionCodedSource);
    if (FAILED(CComQIPtr<IAMTimelineTrack>(trackNode.p)->SrcAdd(clip)))
        return {};
    return TimelineTesting::RenderFirstFrame(timeline, TimelineTesting::kVelmoraSmoothScale);
}

bool IsGreen(const std::vector<BYTE>& frame, LONG x, LONG y)
{
    // The frame is stored bottom-up with four bytes per pixel in the order blue, green, red, while
    // y counts from the top. Row 90 is therefore stored row 89.
    const BYTE* pixel = &frame[static_cast<std::size_t>((kGroupHeight - 1 - y) * kGroupWidth + x) * 4];
    return pixel[0] == 0x00 && pixel[1] == 0xFF && pixel[2] == 0x00;
}

int Fail(int code, const char* what)
{
    std::fprintf(stderr, "velmora-letterbox: %s\n", what);
    return code;
}

// The exit code and the line on stderr name the first expectation that failed.
int LetterboxMain(const std::vector<std::string>&)
{
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)))
        return Fail(10, "no apartment");
    // Both calls have to fail while the module is absent. They also make the failed first attempt
    // that the later calls must not be stuck with.
    if (LoadVelmoraModule() != nullptr || SetSmoothScaleBackgroundColor(0x0000FF00) != E_FAIL)
        return Fail(11, "Velmora was found before it was there");
    wchar_t program[4096] = {};
    const DWORD length = GetModuleFileNameW(nullptr, program, 4096);
    // The path is that of the linked or copied program, so Velmora is installed into the test's
    // own folder.
    const fs::path path = Win32::ToUtf8(std::wstring(program, length));
    if (!TimelineTesting::InstallVelmora(path.parent_path(), path.string() + ".manifest"))
        return Fail(12, "Velmora could not be put beside the program");
    // The same colour call as before, in the same process, now has to succeed.
    if (SetSmoothScaleBackgroundColor(0x0000FF00) != S_OK || LoadVelmoraModule() == nullptr)
        return Fail(13, "the binding did not try again");
    const std::vector<BYTE> frame = RenderLetterboxedFrame();
    if (frame.size() != static_cast<std::size_t>(kGroupWidth * kGroupHeight * 4))
        return Fail(14, "no frame was rendered");
    // Takes both edges of the left bar, a point inside it, and both edges of the right bar, all at
    // half height.
    for (const LONG x : {0L, 10L, 39L, 280L, 319L})
        if (!IsGreen(frame, x, 90))
            return Fail(15, "a bar is not in the colour set");
    // Column 41 lies just inside the picture, whose first column is 40. This catches a colour that
    // fills the whole frame.
    if (IsGreen(frame, 160, 90) || IsGreen(frame, 41, 90))
        return Fail(16, "the picture itself is in the bars' colour");
    return 0;
}
// The name must match the last word of the command line that the test builds below.
const Vorlane::Testing::ChildMainRegistration g_letterbox("velmora-letterbox", LetterboxMain);

} // namespace

// Runs the check in a child process, since this one may already have looked for Velmora or loaded
// it.
TEST(VelmoraBinding, ColourIsSetOnceVelmoraIsThereAndTheSmoothScaleBarsTakeIt)
{
    // The test program again, from a folder of its own.
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const fs::path app = Vorlane::Testing::CurrentRoot() / "app";
    fs::create_directories(app);
    const fs::path program = app / self.filename();
    std::error_code ec;
    // A link cannot cross file systems, for example, so a copy is the fallback.
    fs::create_hard_link(self, program, ec);
    if (ec) {
        ASSERT_TRUE(fs::copy_file(self, program)) << program;
    }
    std::vector<std::string> words = {program.string(), "--vorlane-child", "velmora-letterbox"};
    // The pointers refer into words, which must stay unchanged until the spawn. posix_spawn needs
    // the closing null pointer.
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    // A code from 10 to 16 tells which step of the child failed.
    EXPECT_EQ(Vorlane::Testing::WaitChild(pid), 0);
}
