#pragma once
// A scratch folder for a benchmark or a fuzz target: a fresh folder below
// $VORLANE_BENCH_DIR, else $TMPDIR, else /tmp, removed with everything in it
// when the object goes.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace Vorlane::Testing {

class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& prefix)
    {
        const char* base = std::getenv("VORLANE_BENCH_DIR");
        if (!base || !*base)
            base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
        if (::mkdtemp(pattern.data()))
            m_path = std::filesystem::absolute(pattern);
        else
            std::perror(pattern.c_str());
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    // Empty when the folder could not be made.
    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

} // namespace Vorlane::Testing
