/*
 * Builds a ready configuration for tests by filling in the state folder, two users and their
 * profile answers, and leaves the other settings at their defaults.
 */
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
        "<profileList><profile title=\"Lecture\" id=\"101\" "
        "supportsImageUploads=\"true\" supportsVideoUploads=\"true\"/></profileList>"
        "<folderTree><folder hash=\"f0\" name=\"My Presentations\"/></folderTree>";
    // The key is the user name from the list above. Guest has no entry of its own here.
    config.userProfiles["alice"] =
        "<profileList><profile title=\"Alice's lectures\" id=\"102\" "
        "supportsImageUploads=\"true\" supportsVideoUploads=\"true\"/></profileList>"
        "<folderTree><folder hash=\"a0\" name=\"Alice\"><folder hash=\"a1\" name=\"Term 1\"/></folder></folderTree>";
    return config;
}

} // namespace Vorlane::OvantaServer
