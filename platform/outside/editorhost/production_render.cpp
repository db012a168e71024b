// The editor's render step and the recording's metadata.
#include "platform/outside/editorhost/editor_host.h"

#include "platform/win32/locale_time.h"
#include "platform/win32/text.h"

#include <log4cxx/logger.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <system_error>

namespace EditorHost {

namespace {

log4cxx::LoggerPtr ProductionRenderLog() { return log4cxx::Logger::getLogger("EditorHost.Render"); }

std::filesystem::path PathOf(const CString& text) { return std::filesystem::path(Win32::ToUtf8(text)); }

CString TextOf(const std::filesystem::path& path) { return Win32::FromUtf8(path.string().c_str()); }

} // namespace

// Joins the user locale's short date and time with a space. If either conversion fails the result
// is empty, never half a timestamp.
CString FormatRecordTime(const SYSTEMTIME& time)
{
    wchar_t date[128] = {};
    wchar_t clock[128] = {};
    if (GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &time, nullptr, date, 128) == 0 ||
        GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &time, nullptr, clock, 128) == 0)
        return CString();
    return CString(date) + L" " + clock;
}

// Keeps the position of an existing item and changes only the first match; a type not yet present
// goes to the end.
void SetMetadata(Production& production, const CString& type, const CString& value)
{
    for (auto& item : production.metadata) {
        if (item.first == type) {
            item.second = value;
            return;
        }
    }
    production.metadata.emplace_back(type, value);
}

void SetRecordingMetadata(Production& production, const CString& title, const CString& description,
                          const SYSTEMTIME& recordTime)
{
    SetMetadata(production, kMetaTitle, title);
    SetMetadata(production, kMetaDescription, description);
    SetMetadata(production, kMetaRecordTime, FormatRecordTime(recordTime));
}

// Copies the sources into the output folder and writes the production info beside them. produced
// stays empty on failure, but files copied before the failure remain in the folder.
bool RenderProduction(const Production& production, std::vector<CString>& produced, CString& error)
{
    produced.clear();
    if (production.outputFolder.IsEmpty() || production.outputFolder[0] != L'/') {
        error = L"the output folder must be an absolute path: " + production.outputFolder;
        return false;
    }
    const std::filesystem::path folder = PathOf(production.outputFolder);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // Tests the error code because create_directories also returns false when the folder already
    // exists, which is fine here.
    if (ec) {
        error = L"the output folder " + production.outputFolder + L" could not be created: " +
                Win32::FromUtf8(ec.message().c_str());
        return false;
    }
    std::set<std::filesystem::path> names;
    std::vector<CString> files;
    for (const CString& source : production.sources) {
        const std::filesystem::path from = PathOf(source);
        const std::filesystem::path name = from.filename();
        if (!std::filesystem::is_regular_file(from, ec)) {
            error = L"the source " + source + L" is no readable file";
            return false;
        }
        // Sources are flattened into one folder, so /a/clip.mp4 and /b/clip.mp4 would both become
        // clip.mp4; the second is refused. The info file's name is reserved in any letter case.
        if (CString(TextOf(name)).CompareNoCase(kProductionInfoFileName) == 0 || !names.insert(name).second) {
            error = L"the source " + source + L" would overwrite another file of the production";
            return false;
        }
        const std::filesystem::path to = folder / name;
        // Overwriting allows rendering again into the same folder; clashes within one production
        // were excluded above.
        std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
        if (ec) {
            error = L"the source " + source + L" could not be copied: " + Win32::FromUtf8(ec.message().c_str());
            return false;
        }
        files.push_back(TextOf(to));
    }
    const std::filesystem::path infoPath = folder / Win32::ToUtf8(kProductionInfoFileName);
    // Added before the XML is built, so the info file lists itself as the last entry.
    files.push_back(TextOf(infoPath));
    {
        std::ofstream info(infoPath, std::ios::binary | std::ios::trunc);
        info << Win32::ToUtf8(ProductionInfoXml(files, L"UTF-8"));
        // Closing flushes the buffer, so a write that fails only then is still caught by the test
        // below.
        info.close();
        if (!info) {
            error = L"the production info " + TextOf(infoPath) + L" could not be written";
            return false;
        }
    }
    LOG4CXX_INFO(ProductionRenderLog(), "RenderProduction(): " << files.size() << " files in " << folder.string());
    // Comes after the log line, which still needs the size of files.
    produced = std::move(files);
    return true;
}

} // namespace EditorHost
