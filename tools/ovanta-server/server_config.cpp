#include "tools/ovanta-server/server_config.h"

namespace Vorlane::OvantaServer {

ServerConfig DefaultTestConfig(const std::filesystem::path& stateDir)
{
    ServerConfig config;
    config.stateDir = stateDir;
    config.users = {
        {"alice", "secret", "alice@example.test", "Alice Example", false},
        {"Guest", "", "", "Guest", true},
    };
    config.defaultProfiles =
        "<profileList><profile title=\"Lecture\" id=\"3b0c5a52-6a43-4f7e-9d51-0c1f3a2b4d60\" "
        "supportsImageUploads=\"true\" supportsVideoUploads=\"true\"/></profileList>"
        "<folderTree><folder hash=\"f0\" name=\"My Presentations\"/></folderTree>";
    config.userProfiles["alice"] =
        "<profileList><profile title=\"Alice's lectures\" id=\"7d1e2f30-4a5b-4c6d-8e9f-a0b1c2d3e4f5\" "
        "supportsImageUploads=\"true\" supportsVideoUploads=\"true\"/></profileList>"
        "<folderTree><folder hash=\"a0\" name=\"Alice\"><folder hash=\"a1\" name=\"Term 1\"/></folder></folderTree>";
    return config;
}

} // namespace Vorlane::OvantaServer
