#pragma once
// Reading a table-of-contents file back in tests: its entries, whether it
// has its header and footer, and what xmllint says of it.

#include <filesystem>
#include <string>
#include <vector>

namespace EngineTesting {

struct TocFileEntry {
    std::string title;
    double time = 0; // TOCTime, in seconds
    std::string body;
    std::string notes;
};

struct TocFileContents {
    bool header = false;
    bool footer = false;
    std::vector<TocFileEntry> entries;
    std::string text;
};

TocFileContents ReadTocFile(const std::filesystem::path& file);
// "" when xmllint --noout accepts the file, else what it said.
std::string XmllintComplaint(const std::filesystem::path& file);

} // namespace EngineTesting
