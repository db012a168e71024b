#pragma once
// Media source managers on simulated devices: a manager whose groups a test
// may make itself, a group and a writer manager that log what they are
// asked, a listener that keeps what it is told, and the media clock in frame
// steps with ffprobe read-backs.

#include "media/manager/group_test_fixture.h"
#include "media/manager/media_group_mf.h"
#include "media/manager/media_source_manager.h"

#include "platform/mf/file/media_test_support.h"
#include "platform/win32/system_info.h"
#include "platform/win32/text.h"
#include "testing/temp_root.h"

#include <cmath>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace ManagerTest {

// The Media Foundation group with its reader in sight, so that a test on
// the manual clock can let the reader take each frame before the next.
class ReaderGroupMF : public CMediaGroupMF {
public:
    ReaderGroupMF(IResolutionRestrictions* restrictions, bool allowSeveralVideoSources)
        : CMediaGroupMF(restrictions, allowSeveralVideoSources)
    {
        std::lock_guard guard(Lock());
        Live().insert(this);
    }
    ~ReaderGroupMF() override
    {
        std::lock_guard guard(Lock());
        Live().erase(this);
    }
    // Waits until the reader of every such group alive has taken what is due.
    static void SettleAll()
    {
        std::vector<CComPtr<IMFSourceReader>> readers;
        {
            std::lock_guard guard(Lock());
            for (ReaderGroupMF* group : Live())
                if (group->m_pSourceReader)
                    readers.emplace_back(group->m_pSourceReader);
        }
        for (IMFSourceReader* reader : readers)
            EXPECT_TRUE(MediaFoundation::CaptureTest::WaitReaderIdle(reader, 5000));
    }

private:
    static std::mutex& Lock()
    {
        static std::mutex lock;
        return lock;
    }
    static std::set<ReaderGroupMF*>& Live()
    {
        static std::set<ReaderGroupMF*> live;
        return live;
    }
};

class TestManager : public CMediaSourceManager {
public:
    using CMediaSourceManager::AddAudioDevice;
    using CMediaSourceManager::AddVideoDevice;
    using CMediaSourceManager::RemoveDevice;

    // Each group made, with the factory's unless makeGroup is set.
    IMediaGroup* CreateGroupObject(bool allowSeveralVideoSources) override
    {
        IMediaGroup* group = makeGroup ? makeGroup(allowSeveralVideoSources)
                                       : CMediaSourceManager::CreateGroupObject(allowSeveralVideoSources);
        if (dynamic_cast<CMediaGroupMF*>(group)) {
            group->Release();
            group = new ReaderGroupMF(this, allowSeveralVideoSources);
        }
        made.push_back(group);
        return group;
    }

    std::function<IMediaGroup*(bool)> makeGroup;
    std::vector<IMediaGroup*> made;
};

// A writer manager that answers as told and logs the calls that matter here.
class LoggingWriter : public IFileWriterManager {
public:
    explicit LoggingWriter(std::vector<std::string>& log) : m_log(log) {}
    bool SetDeviceManager(IMFDXGIDeviceManager*) override { return true; }
    bool Start(const CString&, int type, bool) override
    {
        m_log.push_back("writer start " + std::to_string(type));
        started = answer;
        return answer;
    }
    void Pause() override { m_log.push_back("writer pause"); }
    void Resume() override { m_log.push_back("writer resume"); }
    bool StopAndWait() override
    {
        m_log.push_back("writer stop");
        started = false;
        return answer;
    }
    LONGLONG GetElapsedMs() override { return elapsed; }
    bool IsStarted() override { return started; }
    bool IsPaused() override { return false; }
    void SetVideoSourceValues(int, int) override {}
    void SetFrameRate(float) override {}
    bool SetProfile(const CString&) override
    {
        m_log.push_back("writer profile");
        return answer;
    }
    int AddStream() override { return 0; }
    bool SetStreamInfo(int, IQvxMediaTypeInfo*) override { return true; }
    bool SetStreamFrameSize(int, UINT32, UINT32) override { return true; }
    bool SetStreamFrameRate(int, UINT32) override { return true; }
    bool OnSourcesPaused() override { return true; }
    bool OnSourcesResumed() override { return true; }
    bool OnSourceRemoved() override { return true; }

    bool answer = true;
    bool started = false;
    LONGLONG elapsed = 0;

private:
    std::vector<std::string>& m_log;
};

// A group that logs its calls into a log that outlives it.
class LoggingGroup : public IMediaGroup, public IMediaSrcMgrListener {
public:
    LoggingGroup(std::vector<std::string>& log, bool withWriter) : m_log(log)
    {
        if (withWriter)
            writer = std::make_unique<LoggingWriter>(log);
    }
    ~LoggingGroup() override { m_log.push_back("deleted"); }
    long Release() override
    {
        m_log.push_back(std::string("release") + (started ? " started" : ""));
        delete this;
        return 0;
    }
    bool AddVideoSource(int id, ICameraConfig*, bool, DWORD mask, INT_PTR, IMediaSampleListenerMF*,
                        IMFDXGIDeviceManager*, ICompressionConfig*) override
    {
        m_log.push_back("video " + std::to_string(id) + " mask " + std::to_string(mask));
        return accept;
    }
    bool AddAudioSource(int id, IAudioConfig*, DWORD mask, INT_PTR, IMediaSampleListenerMF*,
                        ICompressionConfig*) override
    {
        m_log.push_back("audio " + std::to_string(id) + " mask " + std::to_string(mask));
        return accept;
    }
    bool Start() override { return Log("start", started = true); }
    bool Pause() override { return Log("pause", true); }
    bool Resume() override { return Log("resume", true); }
    bool Stop() override
    {
        started = false;
        return Log("stop", true);
    }
    bool IsStarted() override { return started; }
    bool UsesDevice(const DunveyDsUtils::CSystemDevice&) override { return false; }
    IFileWriterManager* GetFileWriterManager() override { return writer.get(); }
    bool SetSourceRotateFlip(int id, int angle, bool h, bool v) override
    {
        m_log.push_back("rotate " + std::to_string(id) + " " + std::to_string(angle) + (h ? " h" : "") +
                        (v ? " v" : ""));
        return true;
    }
    bool GetSourceMediaInfo(int, IQvxMediaTypeInfo**) override { return Log("source info", true); }
    bool GetSourceMediaType(int, CMediaType*) override { return Log("source type", true); }
    bool GetOutputMediaInfo(int, IQvxMediaTypeInfo**) override { return Log("output info", true); }
    bool GetOutputMediaType(int, CMediaType*) override { return Log("output type", true); }

    void OnMediaSourceArrived(const DunveyDsUtils::CSystemDevice&, int) override { m_log.push_back("told"); }
    void OnMediaSourceRemoved(const DunveyDsUtils::CSystemDevice&, int) override { m_log.push_back("told"); }
    void OnRecordingSourceChanged(const DunveyDsUtils::CSystemDevice&, bool) override { m_log.push_back("told"); }

    std::unique_ptr<LoggingWriter> writer;
    bool started = false;
    bool accept = true;

private:
    bool Log(const char* what, bool result)
    {
        m_log.push_back(what);
        return result;
    }
    std::vector<std::string>& m_log;
};

// What a listener was told, as "arrived <kind> <FriendlyName>",
// "removed <kind> <FriendlyName>" and "changed <lost> <FriendlyName>".
class TellingListener : public IMediaSrcMgrListener {
public:
    void OnMediaSourceArrived(const DunveyDsUtils::CSystemDevice& record, int kind) override
    {
        Add("arrived " + std::to_string(kind) + " " + Name(record));
    }
    void OnMediaSourceRemoved(const DunveyDsUtils::CSystemDevice& record, int kind) override
    {
        Add("removed " + std::to_string(kind) + " " + Name(record));
        if (onRemoved)
            onRemoved();
    }
    void OnRecordingSourceChanged(const DunveyDsUtils::CSystemDevice& record, bool lost) override
    {
        Add(std::string("changed ") + (lost ? "lost " : "kept ") + Name(record));
    }
    static std::string Name(const DunveyDsUtils::CSystemDevice& record)
    {
        return Win32::ToUtf8(record.m_strFriendlyName.GetString());
    }
    void Add(std::string line) { told.push_back(std::move(line)); }

    std::vector<std::string> told;
    std::function<void()> onRemoved;
};

inline std::filesystem::path CameraProfile()
{
    return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "Ovanta_Camera_Video_and_Audio_CBR.prx";
}

inline CString Wide(const std::filesystem::path& path)
{
    return CString(Win32::WideFromUtf8(path.string()).c_str());
}

// Moves the media clock by seconds in steps of a 15 fps frame, each taken
// by the readers of the Media Foundation groups.
inline void Play(double seconds)
{
    const int steps = static_cast<int>(std::lround(seconds * 15));
    for (int k = 0; k < steps; ++k) {
        Devices::Test::Advance(std::chrono::nanoseconds(666667 * 100));
        ReaderGroupMF::SettleAll();
    }
}

// What ffprobe reads of a recording: codecs, size and durations.
struct Probed {
    std::string format, video, audio;
    int width = 0, height = 0;
    double duration = -1, videoDuration = -1, audioDuration = -1;
};

inline Probed ProbeRecording(const std::filesystem::path& file)
{
    const auto probe = MediaTesting::Probe(file);
    auto get = [&](const std::string& key) {
        const auto found = probe.find(key);
        return found == probe.end() ? std::string() : found->second;
    };
    Probed out;
    out.format = get("format.format_name");
    auto seconds = [](const std::string& text) { return text.empty() || text == "N/A" ? -1.0 : std::stod(text); };
    out.duration = seconds(get("format.duration"));
    for (int i = 0; i < 2; ++i) {
        const std::string s = "streams.stream." + std::to_string(i) + ".";
        if (get(s + "codec_type") == "video") {
            out.video = get(s + "codec_name");
            out.width = std::atoi(get(s + "width").c_str());
            out.height = std::atoi(get(s + "height").c_str());
            out.videoDuration = seconds(get(s + "duration"));
        } else if (get(s + "codec_type") == "audio") {
            out.audio = get(s + "codec_name");
            out.audioDuration = seconds(get(s + "duration"));
        }
    }
    return out;
}

// The two group kinds the factory makes: DirectShow on Windows 7, Media
// Foundation on Windows 10 (the switch is on by default).
struct GroupKind {
    const char* name;
    DWORD major, minor, build;
};
inline constexpr GroupKind kGroupKinds[] = {{"DirectShow", 6, 1, 7601}, {"Media Foundation", 10, 0, 19045}};

inline void UseGroupKind(const GroupKind& kind)
{
    Win32::SetReportedWindowsVersion(kind.major, kind.minor, kind.build);
}

// The group machine with Windows 7 reported (the DirectShow group and
// enumerator) unless a test asks for another version.
class ManagerFixture : public GroupTest::GroupFixture {
protected:
    // The camera offers 15 frames a second only.
    std::string MachineText() const override
    {
        std::string text = GroupTest::GroupFixture::MachineText();
        for (std::size_t at; (at = text.find("fps=\"30 15\"")) != std::string::npos;)
            text.replace(at, 11, "fps=\"15\"");
        return text;
    }
    void SetUp() override
    {
        GroupTest::GroupFixture::SetUp();
        Win32::SetReportedWindowsVersion(6, 1, 7601);
    }
    void TearDown() override
    {
        Win32::ResetReportedWindowsVersion();
        GroupTest::GroupFixture::TearDown();
    }
    // The first record of a list by FriendlyName.
    static DunveyDsUtils::CSystemDevice Listed(const DunveyDsUtils::DeviceArray& list, const wchar_t* name)
    {
        for (INT_PTR i = 0; i < list.GetSize(); ++i)
            if (list[i].m_strFriendlyName == name)
                return list[i];
        ADD_FAILURE() << "no " << Win32::ToUtf8(name);
        return {};
    }
    static std::vector<std::string> Names(const DunveyDsUtils::DeviceArray& list)
    {
        std::vector<std::string> names;
        for (INT_PTR i = 0; i < list.GetSize(); ++i)
            names.push_back(TellingListener::Name(list[i]));
        return names;
    }
};

} // namespace ManagerTest
