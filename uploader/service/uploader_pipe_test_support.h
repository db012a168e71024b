#pragma once
// Shared by the pipe tests: an uploader started as Portavo starts it.

#include "platform/win32/text.h"
#include "testing/temp_root.h"
#include "uploader/service/replies_test_support.h"
#include "uploader/service/uploader.h"
#include "uploader/service/uploader_folders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace Vorlane::Testing {

// A Portavo.config holding extra elements, completed as at start; the
// settings loaded, the test server as the only (reachable) endpoint.
inline void StartLikePortavo(Uploader& uploader, const std::string& url, const std::string& extra = {})
{
    UploaderService::COvantaFileUtl fileUtil;
    UploaderService::COvantaWinBase winBase;
    WriteFile(std::filesystem::path(Win32::ToUtf8(fileUtil.GetConfigFilePath())),
              "<Portavo>" + extra + "</Portavo>\n");
    ASSERT_TRUE(uploader.EnsureConfigFile(fileUtil, winBase));
    uploader.ReadConfig(uploader.m_settings);
    std::filesystem::create_directories(
        std::filesystem::path(Win32::ToUtf8(uploader.m_settings.QueuedPresentations)).parent_path());
    PrepareUploader(uploader, Win32::FromUtf8(url));
    uploader.m_endpoints.SetEndpointAvailability(Win32::FromUtf8(url), true);
}

} // namespace Vorlane::Testing
