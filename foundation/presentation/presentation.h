#pragma once
// One presentation handed to the server: a finished recording or media
// uploaded in a batch, with its manifest fields and its ordered file list.
// Paths are UTF-8; the manifest's reading and writing are in
// presentation_manifest.cpp.

#include "platform/win32/cstring.h"

#include <string>
#include <utility>
#include <vector>

namespace XmlParsing {
class CXmlParser;
}
class IOvantaCommonFileUtl;

// File types of PresentationFile::type.
enum PresentationFileType : int {
    kFileTypeScreen = 0,     // screen video, or the video of a batch upload
    kFileTypeToc = 1,        // table of contents of a recording
    kFileTypeThumbnail = 2,
    kFileTypeCamera = 13,
    kFileTypeSound = 14,     // the computer's sound beside the screen
    kFileTypePicture = 18,   // picture of a batch upload
    kFileTypeProject = 19,   // editor project of a batch upload
};

struct PresentationFile {
    std::string path;
    std::string sourcePath; // where the file was copied from; never in the manifest
    int type = 0;
    int order = 0;          // the recording (segment) the file belongs to
    int fileDuration = 0;   // ms
    int fileWidth = 0;
    int fileHeight = 0;
    int fileId = -1;        // -1 until the server knows the file
};

// The files of one finished recording.
struct RecordingFiles {
    int screenWidth = 0;
    int screenHeight = 0;
    int screenDuration = 0;
    std::string screenPath;
    std::string tocPath;
    std::string audioPath;
    std::string cameraPath; // empty without camera
    int cameraWidth = 0;
    int cameraHeight = 0;
    int cameraDuration = 0;
    int audioDuration = 0;
};

class CPresentation {
public:
    // Bare file names read from a manifest resolve against folder.
    explicit CPresentation(const wchar_t* folder = nullptr);
    virtual ~CPresentation();
    CPresentation(const CPresentation&) = default;
    CPresentation& operator=(const CPresentation&) = default;

    // Every field to its initial value except manifestPath and folder; a new uniqueId.
    void Reset();

    // False for an empty path or one listed already (byte for byte).
    bool AddFile(int type, int width, int height, int duration, const std::string& path, int order);
    // Screen, TOC, sound and (when set) camera under nextOrder, then nextOrder + 1;
    // nothing when the screen, TOC or camera path is listed already.
    void AddRecordingFiles(const RecordingFiles& recording);
    bool IsFileListed(const std::string& path) const;
    bool FindFile(int order, int type, PresentationFile& file) const;
    bool SetFile(int index, const PresentationFile& file);
    void UpdateMaxResolution();
    std::string GetThumbnailPath() const;
    std::string GetTocPath() const;

    // Delete the listed files (failures ignored; a folder is left alone, a
    // symbolic link is removed, not its target). The first two end with Reset.
    void DeleteFiles();
    void DeleteSourceFiles();
    void DeleteThumbnailFiles();

    // "2024-01-31 14:05:00 +0100".
    void SetCreationDateNow();
    // An empty title takes the first title of the table of contents; the
    // title is then cut to 197 UTF-16 units, never inside a character.
    void EnsureTitle();

    // The manifest document, built afresh in parser.
    void WritePresentationManifest(XmlParsing::CXmlParser& parser, bool fullPaths) const;
    // Appends what the document lists; true when files are listed and all exist.
    // Existence is asked of fileUtl, or of a COvantaCommonFileUtl when null.
    bool ReadPresentationManifest(XmlParsing::CXmlParser& parser, IOvantaCommonFileUtl* fileUtl = nullptr);
    bool Load(const std::string& path);
    bool LoadFromXmlText(const std::string& text, IOvantaCommonFileUtl* fileUtl = nullptr);
    // Full paths, to manifestPath. False leaves the old file as it was.
    bool Save();
    // With the XML declaration; only file names unless fullPaths.
    std::string ToXml(bool fullPaths) const;

    std::string manifestPath;
    int profileId = -1;
    CString title;
    CString description;
    std::string creationdate;
    int duration = 0;                         // ms, sum of the screen files
    std::pair<int, int> maxresolution{0, 0};  // width, height
    std::string diagnostics;
    int trimstart = 0;
    int trimend = 0;                          // 0: the end of the recording
    std::vector<PresentationFile> files;
    int nextOrder = 0;
    std::string folder;
    int isVideoUploadedByUser = 0;
    std::string batchSourceFile;
    CString uniqueId;
    CString folderHash;
    int transcriptionOption = 1;
};

// A new GUID in registry form without braces; "BadID" when none can be made.
CString MakeUniqueId();
// "+0100" east of UTC, "-0500" west of it, "-0000" in UTC; empty when the
// zone cannot be read.
CString GetTimeZoneSuffix();
// The first entry's title of a table-of-contents file; empty when unreadable.
std::string ReadTocTitle(const std::string& path);
// Removes every byte 1..31 and 127. Returns the index at which the last byte
// was removed (in the text as it was then), -1 when none was.
int StripControlChars(std::string& text);
