/*
 * Keeps a list of recording file sets in Recovery.xml and deletes the files and temporary folders
 * that the sets name. Building a checker loads the list into sets. AddSet and RemoveSet change
 * only that memory and need a Save afterwards, while RemoveAllSets, DeleteRecordingSets and
 * DeleteAllRecordings save by themselves. Save writes the document anew from userName and sets.
 * Since the paths come from a file, each deletion first checks what the path really is.
 */
#include "recording/engine/disaster_recovery_checker.h"

#include "foundation/settings/ovanta_file_utl.h"
#include "foundation/util/file_utils.h"
#include "foundation/util/path_utils.h"
#include "foundation/xml/xml_parser.h"
#include "platform/win32/text.h"

#include <fcntl.h>
#include <log4cxx/logger.h>
#include <sys/stat.h>
#include <tinyxml.h>
#include <unistd.h>

namespace {

log4cxx::LoggerPtr DisasterRecoveryCheckerLog() { return log4cxx::Logger::getLogger("recording.engine.CDisasterRecoveryChecker"); }

constexpr wchar_t kFileName[] = L"Recovery.xml";
constexpr wchar_t kTempPrefix[] = L"Ovanta_";

// One mutex for all checkers in the process. It is recursive, so a thread that already holds it
// can take it again without blocking itself.
std::recursive_mutex& ListMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

CString TextOf(const TiXmlElement* element)
{
    const char* text = element->GetText();
    return text ? Win32::FromUtf8(text) : CString();
}

void AppendChild(XmlParsing::IXmlParser* parser, TiXmlElement* recording, const wchar_t* name, const CString& value)
{
    if (value.IsEmpty())
        return;
    parser->SetNodeText(parser->AppendElement(recording, name), value);
}

// A new list is its user's alone; an existing one keeps its mode.
void CreatePrivately(const std::string& path)
{
    // O_EXCL makes the call fail on an existing file, which is why its mode stays as it is. A
    // failure is not passed on, since Save reports it when the list cannot be written.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0)
        ::close(fd);
}

} // namespace

CDisasterRecoveryChecker::CTempRecordingSet::CTempRecordingSet(const CString& tempDirectory, const CString& screenFile,
                                                                const CString& cameraFile, const CString& tocFile,
                                                                const CString& systemAudioFile)
    : tempRecordingDirectory(tempDirectory),
      screenRecordingFile(screenFile),
      tableOfContentsFile(tocFile),
      cameraRecordingFile(cameraFile),
      systemAudioFile(systemAudioFile)
{
}

// Takes ownership of parser and fileUtl; the destructor deletes both.
CDisasterRecoveryChecker::CDisasterRecoveryChecker(XmlParsing::IXmlParser* parser, IOvantaFileUtl* fileUtl,
                                                   const CString& folder)
    : parser(parser), fileUtl(fileUtl), m_lock(ListMutex())
{
    filePath = QVXUtl::CombinePath(folder, kFileName);
    if (filePath.GetLength() >= MAX_PATH) {
        LOG4CXX_ERROR(DisasterRecoveryCheckerLog(), "CDisasterRecoveryChecker(): The list's path is too long: " << Win32::ToUtf8(filePath));
        // The empty path makes Save return false, so the list then lives only in memory.
        filePath.Empty();
        return;
    }
    Load();
}

CDisasterRecoveryChecker::~CDisasterRecoveryChecker()
{
    delete parser;
    delete fileUtl;
}

void CDisasterRecoveryChecker::Load()
{
    // A list that cannot be read counts as empty, as when none has been saved yet.
    if (!parser || !parser->LoadFile(filePath))
        return;
    parser->GetValue(L"/Recovery/UserName", userName);
    TiXmlNode* recordings = nullptr;
    parser->FindChildNode(parser->GetRootElement(), L"/Recovery/Recordings", recordings);
    if (!recordings)
        return;
    for (TiXmlNode* child = recordings->FirstChild(); child; child = child->NextSibling()) {
        CTempRecordingSet set;
        for (TiXmlElement* e = child->FirstChildElement(); e; e = e->NextSiblingElement()) {
            const std::string name = e->ValueStr();
            if (name == "ScreenRecordingFile")
                set.screenRecordingFile = TextOf(e);
            else if (name == "SystemAudioFile")
                set.systemAudioFile = TextOf(e);
            else if (name == "TableOfContentsFile")
                set.tableOfContentsFile = TextOf(e);
            else if (name == "TempRecordingDirectory")
                set.tempRecordingDirectory = TextOf(e);
            else if (name == "CameraRecordingFile")
                set.cameraRecordingFile = TextOf(e);
        }
        // A set with none of these three is dropped, even if it names a camera or system audio
        // file. Nodes that are no elements, such as comments, arrive here with nothing filled in
        // and are dropped as well.
        if (!set.tempRecordingDirectory.IsEmpty() || !set.screenRecordingFile.IsEmpty() ||
            !set.tableOfContentsFile.IsEmpty())
            sets.Add(set);
    }
}

void CDisasterRecoveryChecker::AddSet(const CTempRecordingSet& set) { sets.Add(set); }

// Ignores case and stops at the first match. The files and the folder stay on disk.
void CDisasterRecoveryChecker::RemoveSet(const CString& screenFile)
{
    for (INT_PTR i = 0; i < sets.GetSize(); ++i)
        if (sets[i].screenRecordingFile.CompareNoCase(screenFile) == 0) {
            sets.RemoveAt(i);
            return;
        }
}

bool CDisasterRecoveryChecker::Save()
{
    if (!parser || filePath.IsEmpty())
        return false;
    parser->LoadXml(L"<Recovery><UserName /></Recovery>");
    if (!userName.IsEmpty())
        parser->SetValue(L"/Recovery/UserName/", userName);
    TiXmlElement* recordings = parser->CreateElement(L"/Recovery/Recordings");
    if (!recordings)
        return false;
    for (INT_PTR i = 0; i < sets.GetSize(); ++i) {
        const CTempRecordingSet& set = sets[i];
        TiXmlElement* recording = parser->AppendElement(recordings, L"Recording");
        AppendChild(parser, recording, L"ScreenRecordingFile", set.screenRecordingFile);
        AppendChild(parser, recording, L"TableOfContentsFile", set.tableOfContentsFile);
        AppendChild(parser, recording, L"CameraRecordingFile", set.cameraRecordingFile);
        AppendChild(parser, recording, L"TempRecordingDirectory", set.tempRecordingDirectory);
        AppendChild(parser, recording, L"SystemAudioFile", set.systemAudioFile);
    }
    // Must come before SaveFile, so that a new list has its private mode before anything is
    // written to it.
    CreatePrivately(Win32::ToUtf8(filePath));
    if (!parser->SaveFile(filePath)) {
        LOG4CXX_ERROR(DisasterRecoveryCheckerLog(), "Save(): Could not write " << Win32::ToUtf8(filePath));
        return false;
    }
    return true;
}

void CDisasterRecoveryChecker::DeleteAllRecordings()
{
    // The files go first, while sets still names them; RemoveAllSets then deletes the folders and
    // empties the list.
    for (INT_PTR i = 0; i < sets.GetSize(); ++i)
        DeleteFiles(sets[i]);
    RemoveAllSets();
}

void CDisasterRecoveryChecker::RemoveAllSets()
{
    for (INT_PTR i = 0; i < sets.GetSize(); ++i)
        DeleteTempFolder(sets[i].tempRecordingDirectory);
    sets.RemoveAll();
    Save();
}

void CDisasterRecoveryChecker::DeleteRecordingSets(const std::vector<CString>& screenFiles, bool keepFiles)
{
    bool changed = false;
    // The index moves on only past a set that stays, because RemoveAt shifts the next one into its
    // place. With sets A, B and C of which A and B are listed, i stays 0 for both removals and
    // becomes 1 after C.
    for (INT_PTR i = 0; i < sets.GetSize();) {
        const CTempRecordingSet set = sets[i];
        bool listed = false;
        // An empty name never matches, so a set without a screen file cannot be chosen by an empty
        // entry.
        for (const CString& screen : screenFiles)
            listed = listed || (!screen.IsEmpty() && screen == set.screenRecordingFile);
        if (!listed) {
            ++i;
            continue;
        }
        // keepFiles only skips the deletion of the listed files; the folder goes either way.
        DeleteTempFolder(set.tempRecordingDirectory);
        if (!keepFiles)
            DeleteFiles(set);
        sets.RemoveAt(i);
        changed = true;
    }
    if (changed)
        Save();
}

void CDisasterRecoveryChecker::DeleteFiles(const CTempRecordingSet& set)
{
    DeleteListedFile(set.tableOfContentsFile);
    DeleteListedFile(set.screenRecordingFile);
    DeleteListedFile(set.systemAudioFile);
    DeleteListedFile(set.cameraRecordingFile);
}

void CDisasterRecoveryChecker::DeleteListedFile(const CString& path)
{
    if (path.IsEmpty() || !fileUtl)
        return;
    struct stat st {};
    const std::string name = Win32::ToUtf8(QVXUtl::NormalizeSeparators(path));
    // lstat looks at the path itself and not at a link's target, so a link to a folder is not
    // taken for a folder. A file already gone is passed over without a log entry.
    if (::lstat(name.c_str(), &st) != 0)
        return;
    if (S_ISDIR(st.st_mode)) {
        LOG4CXX_WARN(DisasterRecoveryCheckerLog(), "DeleteListedFile(): " << name << " is a folder; left alone");
        return;
    }
    fileUtl->DeleteFile(path);
}

// Only a real folder directly in the user's temporary folder named
// "Ovanta_..." is deleted; a link is removed, never followed.
void CDisasterRecoveryChecker::DeleteTempFolder(const CString& listed)
{
    if (listed.IsEmpty() || !fileUtl)
        return;
    // Both paths are brought to one form, without a trailing separator, since they are compared as
    // text.
    CString folder = QVXUtl::NormalizeSeparators(listed);
    QVXUtl::RemoveTrailingBackslash(folder);
    CString temp = QVXUtl::GetTempFolder();
    QVXUtl::RemoveTrailingBackslash(temp);
    CString parent, name;
    QVXUtl::SplitPath(folder, &parent, &name);
    QVXUtl::RemoveTrailingBackslash(parent);
    const std::string path = Win32::ToUtf8(folder);
    // The prefix has 7 characters, so the name needs at least 8. With a temporary folder of /tmp,
    // /tmp/Ovanta_12 passes, while /tmp/Ovanta_ is too short and /tmp/a/Ovanta_12 has another
    // parent.
    const bool placed = !temp.IsEmpty() && parent == temp && name.GetLength() > static_cast<int>(std::wcslen(kTempPrefix))
                        && name.Left(static_cast<int>(std::wcslen(kTempPrefix))) == kTempPrefix;
    struct stat st {};
    if (!placed || ::lstat(path.c_str(), &st) != 0) {
        if (placed)
            return; // gone already
        LOG4CXX_WARN(DisasterRecoveryCheckerLog(), "DeleteTempFolder(): " << path << " is no temporary folder of a recording; left alone");
        return;
    }
    if (S_ISLNK(st.st_mode)) {
        LOG4CXX_WARN(DisasterRecoveryCheckerLog(), "DeleteTempFolder(): " << path << " is a link; the link alone is removed");
        ::unlink(path.c_str());
        return;
    }
    if (!S_ISDIR(st.st_mode)) {
        LOG4CXX_WARN(DisasterRecoveryCheckerLog(), "DeleteTempFolder(): " << path << " is no folder; left alone");
        return;
    }
    // A failure is only logged; the callers drop the set from the list all the same.
    if (!fileUtl->DeleteWithShell(folder, false))
        LOG4CXX_WARN(DisasterRecoveryCheckerLog(), "DeleteTempFolder(): Could not delete " << path);
}
