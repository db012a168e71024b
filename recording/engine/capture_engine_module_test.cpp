// The engine binds QVXRec3 from the program's folder only: there it records;
// a program without it beside gets clean failures, even with a copy on the
// dynamic linker's search path.

#include "recording/engine/engine_test_support.h"

#include "foundation/settings/app_locations.h"
#include "foundation/settings/display_information.h"
#include "foundation/settings/ovanta_file_utl.h"
#include "foundation/xml/xml_parser.h"
#include "platform/devices/testing/devices_test_api.h"
#include "platform/outside/qvxrec3/qvxrec3_test_support.h"
#include "platform/vfw/vfw_test_media.h"
#include "testing/child_process.h"
#include "testing/temp_root.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace EngineTesting {
namespace {

namespace fs = std::filesystem;

TEST(CaptureEngineModule, FromTheProgramFolderItRecords)
{
    ASSERT_EQ(Devices::Test::UseMachine(Qvxrec3Testing::MachineXml()), "");
    Devices::Test::UseManualClock();
    ASSERT_TRUE(VfwTesting::InstallQvx2());
    InstallSystemDisplayInformation();
    ASSERT_TRUE(IsCaptureEngineAvailable());
    CPresentation presentation;
    presentation.manifestPath = (Vorlane::Testing::CurrentRoot() / "presentation.xml").string();
    CPresentation test;
    {
        // The engine is destroyed at the end of this block, before the presentation it was given
        // is examined.
        CRecordEngine engine(true, &presentation, &test);
        ASSERT_TRUE(engine.Prepare(kRecordingNormal, false));
        ASSERT_TRUE(engine.Start(kRecordingNormal));
        // Two steps of 500 ms make 1000 ms of recording; the check for more than 900 allows for a
        // little loss at the ends.
        for (int i = 0; i < 2; ++i)
            Devices::Test::Advance(std::chrono::milliseconds(500));
        engine.StopOnEvent();
    }
    ASSERT_FALSE(presentation.files.empty());
    EXPECT_GT(presentation.files[0].fileDuration, 900);
}

// A start that failed leaves no set behind.
bool EngineTestingNoSets()
{
    // The checker loads the list when it is built, and it deletes the parser and the file helper
    // itself.
    CDisasterRecoveryChecker checker(new XmlParsing::CXmlParser, new COvantaFileUtl, GetRecorderFilesDirectory());
    return checker.sets.GetSize() == 0;
}

// Runs in the child process. Each check returns a code of its own, so the exit status tells the
// parent which one failed.
int WithoutTheModule(const std::vector<std::string>&)
{
    // Collecting starts before the engine is first asked for: the absent module is logged once in
    // a process, when the table is bound.
    LogLines log;
    CPresentation presentation, test;
    CRecordEngine engine(true, &presentation, &test);
    if (IsCaptureEngineAvailable())
        return 10;
    if (engine.Prepare(kRecordingNormal, false) || engine.IsPrepared())
        return 11;
    if (engine.Start(kRecordingNormal) || engine.IsCapturing() || engine.GetRecordingSize() != 0)
        return 12;
    engine.StopOnEvent();
    if (!presentation.files.empty())
        return 13;
    if (!EngineTestingNoSets())
        return 15;
    if (!log.Contains("ERROR CaptureEngine(): QVXRec3 is not in the program's folder") ||
        !log.Contains("ERROR LogError(): Invalid Parameter: BrsoSetStartPaused"))
        return 14;
    return 0;
}
// The name must match the argument that the test below passes to the child.
const Vorlane::Testing::ChildMainRegistration kWithoutTheModule("without-the-module", WithoutTheModule);

// The binding is made once in a process, so the state without the module needs a fresh one.
TEST(CaptureEngineModule, AProgramWithoutItFailsCleanlyThoughACopyIsOnTheSearchPath)
{
    // This program, alone in a folder; the build's program folder, holding
    // the module, on the search path.
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const fs::path bare = Vorlane::Testing::CurrentRoot() / "bare";
    fs::create_directories(bare);
    fs::copy_file(self, bare / self.filename());
    // Without this copy on the search path a failed binding would prove nothing.
    ASSERT_TRUE(fs::exists(self.parent_path() / "QVXRec3.so"));
    const std::string search = "LD_LIBRARY_PATH=" + self.parent_path().string();
    // An inherited value is left out below, so the child sees only this one.
    std::vector<std::string> environment = {search};
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("LD_LIBRARY_PATH=", 0) != 0)
            environment.push_back(*e);
    // Points into the strings of environment, which must not change until the spawn. The list has
    // to end with a null pointer.
    std::vector<char*> envp;
    for (std::string& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = (bare / self.filename()).string();
    std::string sw = "--vorlane-child", name = "without-the-module";
    char* argv[] = {program.data(), sw.data(), name.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    EXPECT_EQ(Vorlane::Testing::WaitChild(pid), 0);
}

} // namespace
} // namespace EngineTesting
