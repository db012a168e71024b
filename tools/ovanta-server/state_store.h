#pragma once
// The runtime state of an instance (sign-ins, presentations, files, id
// counters) and the bytes of uploaded files. The state is rewritten as
// <state>/state.xml after each change, so an instance started again on the
// same folder goes on where it stopped. File bytes are <state>/files/<id>;
// their size on disk is the stored size.

#include "tools/ovanta-server/server_config.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Vorlane::OvantaServer {

using Fields = std::vector<std::pair<std::string, std::string>>;

struct AuthCodeRecord {
    std::string code;
    std::string user;
    bool revoked = false;
};

struct PresentationRecord {
    int64_t id = 0;
    std::string user;
    std::string url;
    bool cloud = false;
    bool cancelled = false;
    std::string uploaderAction;
    Fields parameters;          // the method's own string parameters, decoded
    uint64_t diagnosticsSize = 0; // bytes in <state>/diagnostics/<id>
};

struct FileRecord {
    int64_t id = 0;
    int64_t presentationId = 0;
    Fields fields; // declared by File.Create
};

struct RuntimeState {
    std::vector<AuthCodeRecord> authCodes;
    std::map<int64_t, PresentationRecord> presentations;
    std::map<int64_t, FileRecord> files;
    int64_t nextPresentationId = 0;
    int64_t nextFileId = 0;
    uint64_t signIns = 0;
};

class StateStore {
public:
    // Creates the folders, then loads state.xml, or seeds it from the configuration.
    bool Open(const std::filesystem::path& stateDir, const ServerConfig& config, std::string& error);

    std::unique_lock<std::mutex> Lock() const { return std::unique_lock(m_mutex); }
    // Both need the lock.
    RuntimeState& State() { return m_state; }
    bool Save(std::string& error);

    std::filesystem::path FilePath(int64_t fileId) const;
    std::filesystem::path DiagnosticsPath(int64_t presentationId) const;
    const std::filesystem::path& Dir() const { return m_dir; }

private:
    bool Load(const std::filesystem::path& file, std::string& error);

    mutable std::mutex m_mutex;
    std::filesystem::path m_dir;
    RuntimeState m_state;
};

} // namespace Vorlane::OvantaServer
