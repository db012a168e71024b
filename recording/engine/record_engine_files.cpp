// A segment's temporary folder and file names, its entry in the recovery
// list, and the hand-over of its files to the presentation.

#include "recording/engine/record_engine.h"

#include "foundation/settings/app_locations.h"
#include "foundation/settings/ovanta_file_utl.h"
#include "foundation/util/file_utils.h"
#include "foundation/util/path_utils.h"
#include "foundation/xml/xml_parser.h"
#include "platform/win32/file_api.h"
#include "platform/win32/text.h"
#include "recording/engine/capture_engine.h"
#include "recording/engine/disaster_recovery_checker.h"
#include "recording/engine/media_file_readers.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <log4cxx/logger.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

log4cxx::LoggerPtr RecordEngineFilesLog() { return log4cxx::Logger::getLogger("CRecordEngine"); }

constexpr wchar_t kTempPrefix[] = L"Ovanta_";
// The size in characters, terminator included, of the buffer that receives a capture's file name.
constexpr DWORD kFileNameCharacters = 512;

// The screen file's name with ".avi" replaced by suffix.
CString Sibling(const CString& screen, const wchar_t* suffix)
{
    // The path is split first so that a dot in a folder's name is not taken for the extension. A
    // name without a dot simply gets the suffix.
    CString folder, name;
    QVXUtl::SplitPath(screen, &folder, &name);
    const int dot = name.ReverseFind(L'.');
    if (dot >= 0)
        name = name.Left(dot);
    return folder + name + suffix;
}

// The POSIX calls below need UTF-8 and the platform's own separators.
std::string Utf8Path(const CString& path) { return Win32::ToUtf8(QVXUtl::NormalizeSeparators(path)); }

// A file the engine makes under the user's folders is the user's alone.
void MakePrivate(const CString& path) { ::chmod(Utf8Path(path).c_str(), 0600); }

void CreatePrivately(const CString& path)
{
    // Creates an empty file only where there is none. An existing file keeps its contents and its
    // mode, and the failed open is then no error.
    const int fd = ::open(Utf8Path(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0)
        ::close(fd);
}

CDisasterRecoveryChecker* OpenRecoveryList()
{
    // The caller owns the result; both callers put it into a unique_ptr.
    return new CDisasterRecoveryChecker(new XmlParsing::CXmlParser, new COvantaFileUtl, GetRecorderFilesDirectory());
}

} // namespace

bool CRecordEngine::CreateTempFolder()
{
    // Emptied first, so a failure does not leave the previous segment's folder in use.
    m_tempFolder.Empty();
    const CString temp = QVXUtl::GetTempFolder();
    CString folder;
    if (temp.IsEmpty() || !QVXUtl::CreateUniqueFileName(temp, kTempPrefix, L"", folder, false, false)) {
        LOG4CXX_ERROR(RecordEngineFilesLog(), "CreateTempFolder(): No unique name in the temporary folder " << Win32::ToUtf8(temp));
        return false;
    }
    // The file held the name; the folder takes its place, its user's alone.
    DeleteFileW(folder);
    // Fails if the name has been taken again since the file was deleted, so a folder made by
    // someone else is not used.
    if (::mkdir(Utf8Path(folder).c_str(), 0700) != 0) {
        LOG4CXX_ERROR(RecordEngineFilesLog(), "CreateTempFolder(): Could not make " << Win32::ToUtf8(folder) << ": "
                                 << std::strerror(errno));
        return false;
    }
    QVXUtl::AddTrailingBackslash(folder);
    m_tempFolder = folder;
    return true;
}

bool CRecordEngine::MakeRecordingFileNames()
{
    // All names are cleared first, so a part that is switched off has an empty path and not the
    // file of the segment before.
    m_screenFile.Empty();
    m_cameraFile.Empty();
    m_systemAudioFile.Empty();
    m_tocFile.Empty();
    const CString recordings = GetDataFolder(kDataFolderRecordings);
    // Only the screen's name is tested for uniqueness; the camera, sound and slide files take
    // theirs from it.
    if (recordings.IsEmpty() ||
        !QVXUtl::CreateUniqueFileName(recordings, m_test ? L"TEST" : L"REC_", L"avi", m_screenFile, false, false)) {
        LOG4CXX_ERROR(RecordEngineFilesLog(), "MakeRecordingFileNames(): No unique name in the recordings folder "
                                 << Win32::ToUtf8(recordings));
        return false;
    }
    MakePrivate(m_screenFile);
    if (m_cameraEnabled)
        m_cameraFile = Sibling(m_screenFile, L"_cam.wmv");
    if (m_systemAudio)
        m_systemAudioFile = Sibling(m_screenFile, L"_sysaudio.wav");
    if (!m_test)
        m_tocFile = Sibling(m_screenFile, L"_ppt.xml");
    // A test stops here and leaves no trace in the recovery list.
    if (m_test)
        return true;

    std::unique_ptr<CDisasterRecoveryChecker> checker(OpenRecoveryList());
    // Saved before the capture starts, so a recording that breaks off can be found from its folder
    // and file names.
    checker->AddSet(CDisasterRecoveryChecker::CTempRecordingSet(m_tempFolder, m_screenFile, m_cameraFile, m_tocFile,
                                                                m_systemAudioFile));
    checker->userName = GetPresenterName();
    checker->Save();
    // Remembers which sets belong to this recording, so a cancel deletes these and leaves older
    // ones alone.
    m_recordingSets.push_back(m_screenFile);
    return true;
}

void CRecordEngine::FinalizeSegment()
{
    const CaptureEngineCalls& brso = CaptureEngine();
    HBRSOCAPTURE live = Live();
    const DWORD length = brso.BrsoGetMediaLength(live);
    if (length == 0) {
        LOG4CXX_DEBUG(RecordEngineFilesLog(), "FinalizeSegment(): The segment holds nothing; nothing handed over");
        return;
    }
    RecordingFiles files;
    files.screenWidth = m_captureRect.right - m_captureRect.left;
    files.screenHeight = m_captureRect.bottom - m_captureRect.top;
    // The length is unsigned and the field is an int. Values above 0x7FFFFFFF ms, about 24.8 days,
    // would turn negative without the limit.
    files.screenDuration = static_cast<int>(std::min<DWORD>(length, 0x7FFFFFFF));
    files.screenPath = Win32::ToUtf8(m_screenFile);
    files.tocPath = Win32::ToUtf8(m_tocFile);
    files.audioPath = Win32::ToUtf8(m_systemAudioFile);
    files.cameraPath = Win32::ToUtf8(m_cameraFile);
    GetVideoFileInfo(m_cameraFile, files.cameraDuration, files.cameraWidth, files.cameraHeight);
    // Filled in by UpdateSystemAudioDurations when the recording stops.
    files.audioDuration = 0;

    if (m_test) {
        if (m_testPresentation)
            m_testPresentation->AddRecordingFiles(files);
        return;
    }
    // Earlier segments that have stopped go first, so the segments keep their order.
    HandOverStopped();
    std::lock_guard<std::mutex> lock(m_renderingLock);
    // Being stopped is not enough: with an earlier segment still queued, this one queues behind it
    // to keep the order.
    if (m_rendering.empty() && brso.BrsoGetCaptureState(live) == kCaptureStopped)
        HandOver(files, m_screenFile);
    else
        m_rendering.push_back(RenderingCapture{live, files});
}

// Hands over stopped captures from the front of the queue. If the first still renders and the
// second has stopped, neither goes yet.
void CRecordEngine::HandOverStopped()
{
    const CaptureEngineCalls& brso = CaptureEngine();
    std::vector<HBRSOCAPTURE> finished;
    {
        std::lock_guard<std::mutex> lock(m_renderingLock);
        while (!m_rendering.empty()) {
            const RenderingCapture& head = m_rendering.front();
            if (brso.BrsoGetCaptureState(head.capture) != kCaptureStopped)
                break;
            wchar_t name[kFileNameCharacters] = {};
            // Without its name the capture stays at the front and is tried again at the next call.
            if (!brso.BrsoGetFileNameW(head.capture, name, kFileNameCharacters))
                break;
            name[kFileNameCharacters - 1] = L'\0';
            HandOver(head.files, CString(name));
            // Only noted here and destroyed further down, so the two locks are not held together.
            finished.push_back(head.capture);
            m_rendering.erase(m_rendering.begin());
        }
    }
    // A capture that a new recording let go of lives only until its hand-over.
    std::lock_guard<std::mutex> lock(m_captureLock);
    for (HBRSOCAPTURE capture : finished)
        if (std::find(m_captures.begin(), m_captures.end(), capture) == m_captures.end())
            brso.BrsoDestroyCapture(capture);
}

void CRecordEngine::HandOver(const RecordingFiles& files, const CString& screenFile)
{
    // Comes before the size check, so a later cancel deletes neither a segment that was handed
    // over nor one left for recovery.
    m_recordingSets.erase(std::remove(m_recordingSets.begin(), m_recordingSets.end(), screenFile),
                          m_recordingSets.end());
    if (QVXUtl::GetFileSizeByName(screenFile, 0) == 0) {
        // Its temporary files are all that is left: the set stays for recovery.
        LOG4CXX_ERROR(RecordEngineFilesLog(), "HandOver(): The capture stopped without its file " << Win32::ToUtf8(screenFile)
                                 << "; the recording stays in the recovery list");
        return;
    }
    // The presentation is saved before the set leaves the recovery list. If the program ends in
    // between, the recording is in both places rather than in neither.
    if (m_presentation) {
        m_presentation->AddRecordingFiles(files);
        SavePresentation(*m_presentation);
    }
    std::unique_ptr<CDisasterRecoveryChecker> checker(OpenRecoveryList());
    checker->RemoveSet(screenFile);
    checker->Save();
}

void CRecordEngine::UpdateSystemAudioDurations(CPresentation& presentation)
{
    for (std::size_t i = 0; i < presentation.files.size(); ++i) {
        // Works on a copy and puts it back through SetFile at the same index.
        PresentationFile file = presentation.files[i];
        if (file.type != kFileTypeSound)
            continue;
        int duration = 0;
        // A sound file whose duration cannot be read keeps the value it had.
        if (!GetAudioFileDuration(Win32::FromUtf8(file.path), duration))
            continue;
        file.fileDuration = duration;
        presentation.SetFile(static_cast<int>(i), file);
    }
}

void CRecordEngine::SavePresentation(CPresentation& presentation)
{
    // A presentation without a manifest path has nowhere to be written.
    if (presentation.manifestPath.empty())
        return;
    // Puts an empty file with the user's own rights in place first, so a new manifest does not
    // start out with wider ones.
    CreatePrivately(Win32::FromUtf8(presentation.manifestPath));
    if (!presentation.Save())
        LOG4CXX_ERROR(RecordEngineFilesLog(), "SavePresentation(): Could not write " << presentation.manifestPath);
}

void CRecordEngine::AddRecoveredRecording(const CString& screen, const CString& toc, const CString& systemAudio,
                                          const CString& camera)
{
    // The names are taken over even when there is no presentation to add them to.
    m_screenFile = screen;
    m_tocFile = toc;
    m_systemAudioFile = systemAudio;
    m_cameraFile = camera;
    if (!m_presentation)
        return;
    RecordingFiles files;
    // The screen file decides: if it cannot be read, no segment is added, though the presentation
    // is still updated and saved.
    if (GetVideoFileInfo(screen, files.screenDuration, files.screenWidth, files.screenHeight)) {
        files.screenPath = Win32::ToUtf8(screen);
        files.tocPath = Win32::ToUtf8(toc);
        files.audioPath = Win32::ToUtf8(systemAudio);
        files.cameraPath = Win32::ToUtf8(camera);
        GetVideoFileInfo(camera, files.cameraDuration, files.cameraWidth, files.cameraHeight);
        files.audioDuration = 0;
        m_presentation->AddRecordingFiles(files);
    }
    UpdateSystemAudioDurations(*m_presentation);
    SavePresentation(*m_presentation);
}
