#pragma once
// The recovery list "Recovery.xml" in the recorder files folder: every
// recording started and not yet finished, with its temporary folder and its
// output files, and the presenter it belongs to.
//
// An object lives for one use: construct (load), change, save, destroy. From
// construction to destruction it holds one process-wide lock, so that two
// users never interleave their load-change-save.

#include "platform/win32/collections.h"
#include "platform/win32/cstring.h"

#include <mutex>
#include <vector>

namespace XmlParsing {
class IXmlParser;
}
class IOvantaFileUtl;

class CDisasterRecoveryChecker {
public:
    class CTempRecordingSet {
    public:
        CTempRecordingSet() = default;
        // The camera file comes before the table of contents here.
        CTempRecordingSet(const CString& tempDirectory, const CString& screenFile, const CString& cameraFile,
                          const CString& tocFile, const CString& systemAudioFile);

        CString tempRecordingDirectory;
        CString screenRecordingFile;
        CString tableOfContentsFile;
        CString cameraRecordingFile;
        CString systemAudioFile;
    };

    // Takes ownership of parser and fileUtl and loads folder's "Recovery.xml".
    CDisasterRecoveryChecker(XmlParsing::IXmlParser* parser, IOvantaFileUtl* fileUtl, const CString& folder);
    // Does not save.
    virtual ~CDisasterRecoveryChecker();
    CDisasterRecoveryChecker(const CDisasterRecoveryChecker&) = delete;
    CDisasterRecoveryChecker& operator=(const CDisasterRecoveryChecker&) = delete;

    void AddSet(const CTempRecordingSet& set);
    // The first set whose screen file equals the name without regard to case.
    void RemoveSet(const CString& screenFile);
    // Writes the whole list; false when the file could not be written.
    bool Save();
    // Every set's four files, then RemoveAllSets.
    void DeleteAllRecordings();
    // Every set's temporary folder; then the list is emptied and saved.
    void RemoveAllSets();
    // The sets whose screen file is one of screenFiles (exactly) lose their
    // temporary folders and, unless keepFiles, their four files; they leave
    // the list, which is saved.
    void DeleteRecordingSets(const std::vector<CString>& screenFiles, bool keepFiles = false);

    CString userName;
    XmlParsing::IXmlParser* parser = nullptr;
    IOvantaFileUtl* fileUtl = nullptr;
    CString filePath;
    CArray<CTempRecordingSet> sets;

private:
    void Load();
    void DeleteFiles(const CTempRecordingSet& set);
    void DeleteTempFolder(const CString& folder);
    void DeleteListedFile(const CString& path);

    std::unique_lock<std::recursive_mutex> m_lock;
};
