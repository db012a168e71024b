/*
 * Gives a test a private directory under the system's temporary folder and publishes its path in
 * VORLANE_ROOT, which child processes inherit. The constructor saves the earlier value and the
 * destructor puts it back, so nested objects must go in reverse order of creation. The file
 * helpers take full paths and do not consult the variable.
 */
#include "testing/temp_root.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace Vorlane::Testing {

TempRoot::TempRoot()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "vorlane-test-XXXXXX").string();
    // mkdtemp rewrites the X characters in place, so pattern holds the real path afterwards.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
    if (const char* previous = std::getenv("VORLANE_ROOT")) {
        m_hadPrevious = true;
        m_previous = previous;
    }
    ::setenv("VORLANE_ROOT", m_path.c_str(), 1);
}

TempRoot::~TempRoot()
{
    if (m_hadPrevious)
        ::setenv("VORLANE_ROOT", m_previous.c_str(), 1);
    else
        ::unsetenv("VORLANE_ROOT");
    // VORLANE_KEEP_ROOT keeps the folder for a look after a failure.
    if (::getenv("VORLANE_KEEP_ROOT"))
        return;
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

std::filesystem::path CurrentRoot()
{
    const char* root = std::getenv("VORLANE_ROOT");
    return root ? std::filesystem::path(root) : std::filesystem::path();
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes)
{
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace Vorlane::Testing
