/*
 * Turns the temporary files of an interrupted recording into finished ones.
 * RecoverTempRecordingSet finds the captured video, completes the contents file, has the capture
 * engine rebuild the screen recording, and then sees to the system sound and the camera file.
 * While the engine works, it reports through RecoveryProgressCallback, which posts the progress to
 * the window named in the context. Only a missing video or a failed rebuild fails the set; trouble
 * with the other files is logged at most.
 */
#include "recording/engine/recording_recovery.h"

#include "platform/ui/ui.h"
#include "platform/win32/text.h"
#include "recording/camera/camera.h"
#include "recording/engine/capture_engine.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <log4cxx/logger.h>
#include <string>
#include <system_error>

namespace {
log4cxx::LoggerPtr g_recordingRecoveryLog = log4cxx::Logger::getLogger("RecordingRecovery");

namespace fs = std::filesystem;

constexpr char kTocEnd[] = "</TOCEntries>";
constexpr std::uintmax_t kMaxTocBytes = 0x7FFFFFFE;

// The lowest name among the folder's regular "*.avi" files; empty when none.
fs::path FirstAvi(const fs::path& folder)
{
    std::error_code error;
    fs::path first;
    // A folder that cannot be opened gives the end iterator at once. If a later step fails, the
    // loop ends with the lowest name found so far.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const fs::path& path = it->path();
        std::string extension = path.extension().string();
        for (char& c : extension)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::error_code typeError;
        if (extension != ".avi" || !it->is_regular_file(typeError))
            continue;
        // Directory order is unspecified, so comparing names makes the choice repeatable.
        if (first.empty() || path.filename() < first.filename())
            first = path;
    }
    return first;
}

// folder/name when that file exists and the path fits MAX_PATH, else empty.
CString ExistingFile(const fs::path& folder, const char* name)
{
    const fs::path path = folder / name;
    std::error_code error;
    if (!fs::is_regular_file(path, error))
        return CString();
    const CString wide(Win32::WideFromUtf8(path.string()).c_str());
    // MAX_PATH counts the terminator, so at most 259 characters pass; a longer path is treated as
    // a missing file.
    return wide.GetLength() < MAX_PATH ? wide : CString();
}

} // namespace

bool RepairTocFile(const CString& path)
{
    const fs::path file = Win32::ToUtf8(path);
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return false;
    // Also turns away a path that opens but has no file size, such as a directory.
    std::error_code error;
    const std::uintmax_t size = fs::file_size(file, error);
    if (error || size > kMaxTocBytes)
        return false;
    std::string bytes(size, '\0');
    if (!in.read(bytes.data(), std::streamsize(size)) || in.gcount() != std::streamsize(size))
        return false;
    in.close();
    // The tag counts wherever it stands, so text after it, such as a final newline, does not lead
    // to a second one.
    if (bytes.find(kTocEnd) != std::string::npos)
        return true;
    // Appended, so that a failed write keeps the entries written so far.
    std::ofstream out(file, std::ios::binary | std::ios::app);
    // The size less one leaves out the string's terminating null, which would otherwise end up in
    // the file.
    if (!out || !out.write(kTocEnd, sizeof kTocEnd - 1) || !out.flush()) {
        LOG4CXX_WARN(g_recordingRecoveryLog, "RepairTocFile(): Failed to complete " << file.string());
        return false;
    }
    return true;
}

// Cuts the reported share down to whole percent: 0.999 becomes 99. Posting means that the engine
// does not wait for the window to handle the message.
int RecoveryProgressCallback(double value, void* context)
{
    const auto* recovery = static_cast<const CRecoveryContext*>(context);
    if (!recovery)
        return 1;
    double percent = std::trunc(value * 100);
    if (!std::isfinite(percent))
        percent = 0;
    // Converting a double outside the range of int is undefined, so the value is limited before
    // the cast.
    percent = std::fmax(std::fmin(percent, double(std::numeric_limits<int>::max())),
                        double(std::numeric_limits<int>::min()));
    PostMessageW(recovery->progressWindow, kRecoveryProgressMessage, 0, LPARAM(int(percent)));
    return 1;
}

bool RecoverTempRecordingSet(const CRecoveryContext& context)
{
    const fs::path folder = Win32::ToUtf8(context.tempRecordingDirectory);
    // An empty directory name is not searched and ends as a set without video.
    const fs::path video = context.tempRecordingDirectory.IsEmpty() ? fs::path() : FirstAvi(folder);
    const CString microphone = ExistingFile(folder, "Ovanta__micaudio.wav");
    const CString systemRaw = ExistingFile(folder, "Ovanta__sysaudioraw.wav");

    std::error_code error;
    // A failed size query returns the largest value, not 0, so error needs its own test after the
    // call.
    if (video.empty() || fs::file_size(video, error) == 0 || error) {
        LOG4CXX_WARN(g_recordingRecoveryLog, "RecoverTempRecordingSet(): No captured video in " << folder.string());
        return false;
    }

    // Waits until a video is known to exist, so a set that cannot be rebuilt keeps its contents
    // file unchanged. The result is ignored, because the recording is worth rebuilding without its
    // contents.
    RepairTocFile(context.tableOfContentsFile);
    PostMessageW(context.progressWindow, kRecoveryStatusMessage, 1, 0);

    const std::wstring videoPath = Win32::WideFromUtf8(video.string());
    // An absent microphone file is passed as an empty name. The engine hands the context back to
    // the callback, so it must stay alive throughout this call.
    const BOOL rebuilt = CaptureEngine().BrsoRecoverType2AVI(videoPath.c_str(), microphone, context.screenRecordingFile,
                                                             &RecoveryProgressCallback,
                                                             const_cast<CRecoveryContext*>(&context));
    if (!rebuilt) {
        LOG4CXX_ERROR(g_recordingRecoveryLog, "RecoverTempRecordingSet(): The capture engine could not rebuild " << video.string()
                                                                                                 << " (error "
                                                                                                 << CaptureEngine().BrsoGetLastError(nullptr)
                                                                                                 << ")");
        return false;
    }
    // From here on the screen recording exists, so a failure costs just the sound or the camera
    // index and the set still succeeds.
    if (!systemRaw.IsEmpty() &&
        !CaptureEngine().BrsoRecoverSystemAudio(systemRaw, context.systemAudioFile, 0, 0))
        LOG4CXX_WARN(g_recordingRecoveryLog, "RecoverTempRecordingSet(): Failed to rebuild the system sound of " << folder.string());
    if (!context.cameraRecordingFile.IsEmpty()) {
        if (!CCamera::ReindexCameraFile(context.cameraRecordingFile))
            LOG4CXX_WARN(g_recordingRecoveryLog, "RecoverTempRecordingSet(): Failed to reindex "
                                     << Win32::ToUtf8(context.cameraRecordingFile));
    }
    return true;
}
