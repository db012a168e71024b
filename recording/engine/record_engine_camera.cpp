// The engine's camera: opened at Prepare, written with each segment, kept
// across a rollover and released at the presenter's stop, a cancel, a
// failure or a new microphone.

#include "recording/engine/record_engine.h"

#include "platform/ui/message_box.h"
#include "platform/ui/messages.h"
#include "platform/win32/text.h"
#include "recording/camera/camera.h"
#include "recording/engine/capture_engine.h"

#include <log4cxx/logger.h>
#include <sys/stat.h>

namespace {
log4cxx::LoggerPtr RecordEngineCameraLog() { return log4cxx::Logger::getLogger("CRecordEngine"); }

constexpr wchar_t kCameraQuestion[] =
    L"Vorlane Ovanta Recorder was unable to initialize the camera. The camera may be in use by another "
    L"application.\n\nWould you like to continue recording without camera video?";
} // namespace

bool CRecordEngine::PrepareToStartCamera()
{
    ReleaseCamera();
    auto camera = std::make_unique<CCamera>(m_cameraPath);
    const int microphone = m_microphone.load();
    camera->SetMicrophone(microphone);
    // The camera's media group records the microphone.
    CaptureEngine().BrsoSetAudioSource(Live(), 0);
    if (!camera->Open()) {
        camera->Release();
        LOG4CXX_ERROR(RecordEngineCameraLog(), "PrepareToStartCamera(): Failed to start camera sampling");
        return false;
    }
    std::lock_guard<std::mutex> lock(m_captureLock);
    m_camera = std::move(camera);
    m_cameraMicrophone = microphone;
    return true;
}

bool CRecordEngine::AskToRecordWithoutCamera()
{
    return MessageBoxW(nullptr, kCameraQuestion, L"Vorlane Ovanta Recorder", MB_YESNO | MB_ICONQUESTION) == IDYES;
}

void CRecordEngine::StartCamera()
{
    if (!m_camera)
        return;
    // The camera's file waits for the screen's clock: ResumeCamera starts it
    // when the capture reports capturing (at once or at the first Resume).
    if (m_cameraFile.IsEmpty() || !m_camera->StartRecording(m_cameraFile, true)) {
        LOG4CXX_ERROR(RecordEngineCameraLog(), "Start(): The camera could not start; recording the screen alone");
        m_cameraFile.Empty();
        ReleaseCamera();
    }
}

void CRecordEngine::StopCamera(StopReason reason)
{
    if (!m_camera)
        return;
    m_camera->StopWriter();
    if (m_camera->HasFailed() || reason == kStopByPresenter || m_microphone.load() != m_cameraMicrophone) {
        if (m_camera->HasFailed())
            LOG4CXX_WARN(RecordEngineCameraLog(), "Stop(): The camera has failed and is released");
        ReleaseCamera();
    }
}

void CRecordEngine::ReleaseCamera()
{
    std::unique_ptr<CCamera> camera;
    {
        // Size reads on other threads see the camera or none, never a deleted one.
        std::lock_guard<std::mutex> lock(m_captureLock);
        camera = std::move(m_camera);
    }
    if (camera)
        camera->Release();
}

DWORD CRecordEngine::GetCameraFileSize()
{
    std::lock_guard<std::mutex> lock(m_captureLock);
    if (!m_camera || m_camera->GetOutputFile().IsEmpty())
        return 0;
    struct stat info {};
    if (::stat(Win32::ToUtf8(m_camera->GetOutputFile()).c_str(), &info) != 0)
        return 0;
    return static_cast<DWORD>(info.st_size);
}

DWORD CRecordEngine::GetCameraRecordedMs()
{
    std::lock_guard<std::mutex> lock(m_captureLock);
    return m_camera ? m_camera->Manager().GetGroupWriterElapsedMs(m_camera->GetGroupKey()) : 0;
}
