#pragma once
// A fresh VORLANE_ROOT for the lifetime of one object. The test main gives every
// test one automatically; tests that need a second root make their own.

#include <filesystem>
#include <string>

namespace Vorlane::Testing {

class TempRoot {
public:
    TempRoot();                       // creates the directory and points VORLANE_ROOT at it
    ~TempRoot();                      // restores the previous VORLANE_ROOT and removes the tree
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
    std::string m_previous;
    bool m_hadPrevious = false;
};

// The root the current test runs in.
std::filesystem::path CurrentRoot();

// Writes a whole file, creating its parent folders.
void WriteFile(const std::filesystem::path& path, const std::string& bytes);
// Reads a whole file; empty when it does not exist.
std::string ReadFile(const std::filesystem::path& path);

} // namespace Vorlane::Testing
