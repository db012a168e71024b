// Everything a recording and the repair of one put on the disk is readable by
// their user alone, whatever the umask lets through.
#include "platform/outside/qvxrec3/qvxrec3_test_support.h"

#include <fstream>
#include <sys/stat.h>

namespace Qvxrec3Testing {
namespace {

namespace fs = std::filesystem;

// Every file and folder below root with its permission bits.
std::map<std::string, unsigned> Listing(const fs::path& root)
{
    std::map<std::string, unsigned> entries;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) == 0)
            entries[fs::relative(it->path(), root).string() + (S_ISDIR(st.st_mode) ? "/" : "")] = st.st_mode & 07777;
    }
    return entries;
}

class RecordingModes : public EngineTest {
protected:
    void SetUp() override
    {
        m_umask = ::umask(022);
        EngineTest::SetUp();
        m_root = std::getenv("VORLANE_ROOT");
        m_before = Listing(m_root);
    }
    void TearDown() override
    {
        EngineTest::TearDown();
        ::umask(m_umask);
    }
    // Notes what appeared since the last look.
    void Look()
    {
        for (const auto& [name, mode] : Listing(m_root))
            if (!m_before.count(name) && !m_made.count(name))
                m_made[name] = mode;
    }

    fs::path m_root;
    std::map<std::string, unsigned> m_before, m_made;
    mode_t m_umask = 022;
};

TEST_F(RecordingModes, EveryFileAndFolderOfARecordingAndOfItsRepairIsTheUsersAlone)
{
    // A recording with its temporary files, and one whose render fails and
    // whose temporary files are then repaired into the recordings folder.
    // Parts left by a crashed render, open to others.
    for (const char* stale : {"rec.avi.part", "rec_sysaudio.wav.part"}) {
        std::ofstream(out / stale) << "left over";
        ::chmod((out / stale).c_str(), 0644);
    }
    m_before = Listing(m_root);
    HBRSOCAPTURE h = Configure();
    ASSERT_TRUE(BrsoStartCapture(h));
    ASSERT_TRUE(recorder.WaitFor(2));
    Advance(1000);
    Look();
    ASSERT_TRUE(BrsoStopCapture(h));
    ASSERT_TRUE(recorder.WaitFor(8));
    Look();

    const fs::path kept = temp.parent_path() / "Ovanta_2";
    fs::create_directories(kept);
    ::chmod(kept.c_str(), 0700);
    m_before = Listing(m_root);
    for (const auto& [name, mode] : m_made)
        m_before.erase(name);
    Recorder second;
    HBRSOCAPTURE k = BrsoCreateCaptureW();
    handles.push_back(k);
    second.Register(k);
    const RECT rect{0, 0, 320, 240};
    ASSERT_TRUE(BrsoSetInput(k, 2, 0, &rect));
    ASSERT_TRUE(BrsoSetAviAudioFormat(k, ImaFormat()));
    ASSERT_TRUE(BrsoSetSystemAudio(k, 1));
    ASSERT_TRUE(BrsoSetSystemAudioFileNameW(k, Wide(out / "k_sysaudio.wav").c_str()));
    ASSERT_TRUE(BrsoSetTempFolderW(k, (Wide(kept) + L"\\").c_str(), L"Kept_"));
    ASSERT_TRUE(BrsoSetFileNameW(k, Wide(out / "missing" / "k.avi").c_str()));
    ASSERT_TRUE(BrsoStartCapture(k));
    ASSERT_TRUE(second.WaitFor(2));
    Advance(500);
    ASSERT_TRUE(BrsoStopCapture(k));
    ASSERT_TRUE(second.WaitFor(8));
    ASSERT_TRUE(BrsoDestroyCapture(k));   // before second goes
    handles.pop_back();
    Look();
    ASSERT_TRUE(BrsoRecoverType2AVI(Wide(kept / "Kept__screen.avi").c_str(), Wide(kept / "Kept__micaudio.wav").c_str(),
                                    Wide(out / "repaired.avi").c_str(), nullptr, nullptr));
    ASSERT_TRUE(BrsoRecoverSystemAudio(Wide(kept / "Kept__sysaudioraw.wav").c_str(),
                                       Wide(out / "repaired_sysaudio.wav").c_str(), 0, 0));
    Look();

    const std::string t = fs::relative(temp, m_root).string() + "/", k2 = fs::relative(kept, m_root).string() + "/",
                      o = fs::relative(out, m_root).string() + "/";
    const std::map<std::string, unsigned> expected = {
        {t + "Ovanta__screen.avi", 0600},   {t + "Ovanta__micaudio.wav", 0600}, {t + "Ovanta__sysaudioraw.wav", 0600},
        {o + "rec.avi", 0600},              {o + "rec_sysaudio.wav", 0600},
        {k2 + "Kept__screen.avi", 0600},    {k2 + "Kept__micaudio.wav", 0600},  {k2 + "Kept__sysaudioraw.wav", 0600},
        {o + "repaired.avi", 0600},         {o + "repaired_sysaudio.wav", 0600},
    };
    // What the machine's first use leaves (font caches, the registry's lock,
    // device state) is no part of a recording.
    const auto machineState = [](const std::string& name) {
        return name.starts_with("cache/") || name.starts_with("registry/") || name.starts_with("run/");
    };
    std::map<std::string, unsigned> recorded;
    std::string listing;
    for (const auto& [name, mode] : m_made) {
        char octal[8];
        std::snprintf(octal, sizeof octal, "%04o", mode);
        listing += "\n  " + std::string(octal) + " " + name;
        if (!machineState(name))
            recorded[name] = mode;
    }
    EXPECT_EQ(recorded, expected) << "what the recordings made:" << listing;
    for (const auto& [name, mode] : recorded)
        EXPECT_EQ(mode, name.back() == '/' ? 0700u : 0600u) << name;
}

} // namespace
} // namespace Qvxrec3Testing
