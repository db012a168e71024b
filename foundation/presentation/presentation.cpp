// The presentation record: its files, identifiers, creation date and title.

#include "foundation/presentation/presentation.h"

#include "foundation/util/text_utils.h"
#include "foundation/xml/xml_parser.h"
#include "platform/win32/guid.h"
#include "platform/win32/time.h"

#include <log4cxx/logger.h>
#include <tinyxml.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The logger is created on first use, which keeps it independent of the order in which static
// objects start up.
log4cxx::LoggerPtr PresentationLog()
{
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("CPresentation");
    return logger;
}

constexpr int kMaxTitleUnits = 197;

// Adds in 64 bits, since overflow of an int is undefined: INT_MAX plus 1 gives INT_MAX.
int AddClamped(int a, int b)
{
    const std::int64_t sum = std::int64_t{a} + b;
    return static_cast<int>(std::clamp<std::int64_t>(sum, INT_MIN, INT_MAX));
}

// Removes a file or a symbolic link; folders and missing files are left alone.
void DeleteListedFile(const std::string& path, const char* function)
{
    // The bytes as listed: a text with a zero byte names no file.
    if (path.empty() || path.find('\0') != std::string::npos)
        return;
    // lstat looks at a link itself, not at its target. A link to a folder therefore passes the
    // folder test, and unlink removes the link alone.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return;
    if (::unlink(path.c_str()) != 0)
        LOG4CXX_DEBUG(PresentationLog(), function << "(): could not delete " << path);
}

// The first characters of text that take at most limit UTF-16 units.
CString CutToUtf16Units(const CString& text, int limit)
{
    int units = 0;
    int count = 0;
    for (; count < text.GetLength(); ++count) {
        // A character above 0xFFFF takes two UTF-16 units. With a limit of 3, two letters and an
        // emoji would need 4, so the two letters are kept and the emoji is dropped whole, not
        // split.
        const int size = static_cast<unsigned>(text[count]) > 0xFFFFu ? 2 : 1;
        if (units + size > limit)
            break;
        units += size;
    }
    return count < text.GetLength() ? text.Left(count) : text;
}

} // namespace

// A null folder path gives an empty folder. Each object built here draws a new identifier.
CPresentation::CPresentation(const wchar_t* folderPath)
    : folder(folderPath ? ToUtf8String(CString(folderPath)) : std::string()), uniqueId(MakeUniqueId())
{
}

CPresentation::~CPresentation() = default;

// Goes back to the state of a new object, with a new identifier, but keeps the folder and the
// manifest path. They are moved into the fresh object first because the assignment replaces
// everything.
void CPresentation::Reset()
{
    CPresentation fresh;
    fresh.manifestPath = std::move(manifestPath);
    fresh.folder = std::move(folder);
    *this = std::move(fresh);
}

bool CPresentation::AddFile(int type, int width, int height, int fileDuration, const std::string& path, int order)
{
    if (path.empty() || IsFileListed(path))
        return false;
    PresentationFile file;
    file.path = path;
    file.type = type;
    file.order = order;
    file.fileDuration = fileDuration;
    file.fileWidth = width;
    file.fileHeight = height;
    file.fileId = -1;
    files.push_back(std::move(file));
    // Just screen files lengthen the presentation, and the trim end moves to the new end: files of
    // 5000 and 3000 added to a new duration of 0 give 8000 for both.
    if (type == kFileTypeScreen) {
        duration = AddClamped(duration, fileDuration);
        trimend = duration;
    }
    maxresolution.first = std::max(maxresolution.first, width);
    maxresolution.second = std::max(maxresolution.second, height);
    return true;
}

void CPresentation::AddRecordingFiles(const RecordingFiles& recording)
{
    // An empty path names no file, so it cannot be listed already.
    for (const std::string* path : {&recording.screenPath, &recording.tocPath, &recording.cameraPath})
        if (!path->empty() && IsFileListed(*path))
            return;
    // The files of one recording share the same order value; FindFile tells them apart by type.
    AddFile(kFileTypeScreen, recording.screenWidth, recording.screenHeight, recording.screenDuration,
            recording.screenPath, nextOrder);
    AddFile(kFileTypeToc, 0, 0, 0, recording.tocPath, nextOrder);
    AddFile(kFileTypeSound, 0, 0, recording.audioDuration, recording.audioPath, nextOrder);
    if (!recording.cameraPath.empty())
        AddFile(kFileTypeCamera, recording.cameraWidth, recording.cameraHeight, recording.cameraDuration,
                recording.cameraPath, nextOrder);
    // Stops at INT_MAX instead of overflowing.
    if (nextOrder < INT_MAX)
        ++nextOrder;
}

bool CPresentation::IsFileListed(const std::string& path) const
{
    return std::any_of(files.begin(), files.end(), [&](const PresentationFile& file) { return file.path == path; });
}

// Copies the first entry that matches both values; without a match the caller's file is left as it
// was.
bool CPresentation::FindFile(int order, int type, PresentationFile& file) const
{
    for (const PresentationFile& entry : files) {
        if (entry.order == order && entry.type == type) {
            file = entry;
            return true;
        }
    }
    return false;
}

bool CPresentation::SetFile(int index, const PresentationFile& file)
{
    if (index < 0 || static_cast<size_t>(index) >= files.size())
        return false;
    files[static_cast<size_t>(index)] = file;
    // The replaced entry may have been the largest, so the maximum is worked out again from the
    // whole list.
    UpdateMaxResolution();
    return true;
}

// Starts from zero and so can shrink, while AddFile just raises the maximum. Width and height are
// taken separately: 1920x1080 and 1080x1920 give 1920x1920.
void CPresentation::UpdateMaxResolution()
{
    maxresolution = {0, 0};
    for (const PresentationFile& file : files) {
        maxresolution.first = std::max(maxresolution.first, file.fileWidth);
        maxresolution.second = std::max(maxresolution.second, file.fileHeight);
    }
}

std::string CPresentation::GetThumbnailPath() const
{
    for (const PresentationFile& file : files)
        if (file.type == kFileTypeThumbnail)
            return file.path;
    return std::string();
}

std::string CPresentation::GetTocPath() const
{
    for (const PresentationFile& file : files)
        if (file.type == kFileTypeToc)
            return file.path;
    return std::string();
}

void CPresentation::DeleteFiles()
{
    // Logged before Reset, which empties the list and changes the identifier.
    LOG4CXX_INFO(PresentationLog(), "DeleteFiles(): presentation " << ToUtf8String(uniqueId) << ", " << files.size() << " files");
    for (const PresentationFile& file : files)
        DeleteListedFile(file.path, "DeleteFiles");
    Reset();
}

// Works on sourcePath, not path; entries with an empty one are skipped by DeleteListedFile.
void CPresentation::DeleteSourceFiles()
{
    LOG4CXX_INFO(PresentationLog(), "DeleteSourceFiles(): presentation " << ToUtf8String(uniqueId));
    for (const PresentationFile& file : files)
        DeleteListedFile(file.sourcePath, "DeleteSourceFiles");
    Reset();
}

void CPresentation::DeleteThumbnailFiles()
{
    // The other entries move to a new list in their old order. A thumbnail's entry goes even if
    // its file could not be deleted.
    std::vector<PresentationFile> kept;
    for (PresentationFile& file : files) {
        if (file.type == kFileTypeThumbnail)
            DeleteListedFile(file.path, "DeleteThumbnailFiles");
        else
            kept.push_back(std::move(file));
    }
    files = std::move(kept);
}

void CPresentation::SetCreationDateNow()
{
    SYSTEMTIME now{};
    GetLocalTime(&now);
    CStringA text;
    text.Format("%04u-%02u-%02u %02u:%02u:%02u %s", unsigned{now.wYear}, unsigned{now.wMonth}, unsigned{now.wDay},
                unsigned{now.wHour}, unsigned{now.wMinute}, unsigned{now.wSecond},
                ToUtf8String(GetTimeZoneSuffix()).c_str());
    creationdate = text.GetString();
}

void CPresentation::EnsureTitle()
{
    // A title that is already set wins over the one in the table of contents, yet it is cut to the
    // limit as well.
    if (title.IsEmpty()) {
        const std::string toc = GetTocPath();
        if (!toc.empty())
            title = FromUtf8String(ReadTocTitle(toc));
    }
    title = CutToUtf16Units(title, kMaxTitleUnits);
}

CString MakeUniqueId()
{
    GUID guid{};
    // The braced form has 38 characters and a terminator, so 40 is enough. Trimming the braces
    // leaves 36.
    wchar_t text[40] = {};
    if (CoCreateGuid(&guid) != S_OK || StringFromGUID2(guid, text, 40) == 0)
        return CString(L"BadID");
    CString id(text);
    id.TrimLeft(L'{');
    id.TrimRight(L'}');
    return id;
}

CString GetTimeZoneSuffix()
{
    TIME_ZONE_INFORMATION zone{};
    const DWORD id = GetTimeZoneInformation(&zone);
    if (id == TIME_ZONE_ID_INVALID)
        return CString();
    // The bias is UTC minus local time in minutes, so its sign is the reverse of the suffix's. A
    // bias of -60 with a daylight bias of -60 gives -120 and "+0200"; 210 gives 3 * 100 + 30 and
    // "-0330".
    const long offset = long{zone.Bias} + (id == TIME_ZONE_ID_DAYLIGHT ? zone.DaylightBias : zone.StandardBias);
    const long minutes = std::labs(offset);
    CString suffix;
    suffix.Format(offset >= 0 ? L"-%4.4d" : L"+%4.4d", static_cast<int>(minutes / 60 * 100 + minutes % 60));
    return suffix;
}

// A file that can't be loaded gives an empty title, the same as one without text there.
std::string ReadTocTitle(const std::string& path)
{
    XmlParsing::CXmlParser parser;
    if (!parser.LoadFileUtf8(path))
        return std::string();
    CString value;
    parser.GetNodeValue(parser.GetRootElement(), L"/TOCEntries/TOCEntry/TOCTitle", value);
    std::string title = ToUtf8String(value);
    StripControlChars(title);
    return title;
}

// Removes bytes 1 to 31 and 127; bytes of multi-byte UTF-8 characters are 128 or more and stay.
// Returns where the last removal took place, counted in the text as shortened by then, or -1 if
// there was none: "a\tb\n" becomes "ab" and returns 2.
int StripControlChars(std::string& text)
{
    int last = -1;
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if ((byte >= 1 && byte <= 31) || byte == 127) {
            // The next byte moves into position i, so i must not advance here, or the second of
            // two neighbours would be missed.
            text.erase(i, 1);
            last = static_cast<int>(i);
        } else {
            ++i;
        }
    }
    return last;
}
