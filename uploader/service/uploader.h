#pragma once
// The uploader service's one central object, shared by all its threads.

#include "uploader/service/uploader_folders.h"
#include "uploader/service/uploader_settings.h"

class Uploader {
public:
    Uploader() = default;
    virtual ~Uploader() = default;
    Uploader(const Uploader&) = delete;
    Uploader& operator=(const Uploader&) = delete;

    // Completes Portavo.config with every missing key's default and rewrites
    // UploaderVersion, ComputerName and ClientId. false, writing nothing,
    // when the file is missing or not well-formed.
    bool EnsureConfigFile(UploaderService::IOvantaFileUtl& fileUtil, UploaderService::IOvantaWinBase& winBase);

    // Loads Portavo.config into settings; they stay unchanged when the file
    // cannot be read. A missing key reads as empty, 0 or false.
    void ReadConfig(UploaderSettings& settings);

    UploaderSettings m_settings;
};
