#pragma once
// The lists of presentations that wait for upload (imported media, the
// portable copy's saved recordings), their XML file, and the hand-over of
// their ready items to the uploader through the main frame.

#include "foundation/presentation/presentation.h"
#include "recorder/upload/cached_login.h"
#include "platform/win32/cstring.h"

#include <cstddef>
#include <vector>

class IMainFrame;

// States of UploadListItem::state.
enum UploadListState : int {
    kUploadStateNone = -1,
    kUploadStateSaved = 0,          // a saved recording ready to submit (portable list)
    kUploadStateWaiting = 1,        // waiting for processing
    kUploadStateFailed = 2,         // processing failed
    kUploadStateDiskFull = 3,       // processing failed for lack of disk space
    kUploadStateReady = 4,          // processed, ready to submit
};

struct UploadListItem {
    UploadListItem() = default;
    UploadListItem(const CPresentation& presentation, const CCachedLogin& presenter, int state)
        : presentation(presentation), presenter(presenter), state(state)
    {
    }

    CPresentation presentation;
    CCachedLogin presenter;
    int state = kUploadStateNone;
    CString statusText;
};

// The owning list's last step before a presentation is handed over.
class CUploadHelper {
public:
    virtual ~CUploadHelper() = default;
    virtual bool PrepareForUpload(CPresentation& presentation, CCachedLogin& presenter) = 0;
};

class CPresentationList {
public:
    // fullPaths: file entries are written with their full paths, else with
    // their names only. Items read from the file get stateOfReadItems.
    CPresentationList(bool fullPaths, int stateOfReadItems);

    // Reads the file; the path is remembered either way (a missing or
    // malformed file gives an empty list). True when it was read.
    bool Load(const CString& path);
    bool Save();
    // Deletes the source files of every item (only those below the owned
    // folder when one is set) and empties the list.
    void Clear();
    void RemoveAt(std::size_t index);

    // Replaces the items with what the XML text lists; false when it does
    // not parse.
    bool ReadXml(const std::string& text);
    std::string WriteXml() const;

    // Files that Clear may delete must lie in this folder (empty: any).
    void SetOwnedFolder(const CString& folder) { m_ownedFolder = folder; }
    // Bare names read from the file resolve against this folder; without
    // one, against GetPresentationBaseFolder.
    void SetBaseFolder(const CString& folder)
    {
        m_baseFolder = folder;
        m_hasBaseFolder = true;
    }

    std::size_t Size() const { return m_items.size(); }
    UploadListItem& At(std::size_t index) { return m_items.at(index); }
    const UploadListItem& At(std::size_t index) const { return m_items.at(index); }
    void Append(const UploadListItem& item) { m_items.push_back(item); }
    std::vector<UploadListItem>& Items() { return m_items; }
    const std::vector<UploadListItem>& Items() const { return m_items; }
    const CString& GetPath() const { return m_path; }

private:
    std::vector<UploadListItem> m_items;
    CString m_path;
    int m_stateOfReadItems;
    bool m_fullPaths;
    CString m_ownedFolder;
    CString m_baseFolder;
    bool m_hasBaseFolder = false;
};

// Hands one item over: true only when the frame took it (a job was written).
// A missing uploader shows a box and asks for no profile.
bool SubmitUploadListItem(CUploadHelper& uploadHelper, IMainFrame* frame, UploadListItem& item, bool forceSignIn);

// Hands over every item in state 0 or 4 under one profile. handedOver, when
// given, receives the indices of the items the frame took, also when another
// failed (then a box tells so and the result is false). True shows the
// results dialog.
bool SubmitPresentations(CUploadHelper& uploadHelper, IMainFrame* frame, std::vector<UploadListItem>& items,
                         bool forceSignIn, bool showDetails, std::vector<std::size_t>* handedOver = nullptr);

// The usage events of one submitted presentation.
void LogSubmitUsage(const CPresentation& presentation);
