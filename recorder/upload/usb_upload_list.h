#pragma once
// The recordings the portable copy saved on its drive, and their submission:
// files are copied into the local recordings folder, handed over, and only
// then removed from the drive.

#include "recorder/upload/upload_list.h"
#include "recorder/upload/upload_list_interface.h"

#include <map>
#include <mutex>
#include <vector>

class IMainFrame;

class CUsbUploadList : public IUploadList, public CUploadHelper {
public:
    // Empty arguments: "recordings.xml" in the portable recordings folder,
    // that folder, and the local recordings folder.
    explicit CUsbUploadList(const CString& listFile = CString(), const CString& driveFolder = CString(),
                            const CString& localFolder = CString());

    // The process's list, loaded on the first call.
    static CUsbUploadList& GetInstance();

    // Appends a saved recording (state 0) and saves.
    void AddPresentation(const CPresentation& presentation, const CCachedLogin& presenter);

    void GetPresentations(std::vector<UploadListItem>& out) override;
    bool GetPresentation(int index, UploadListItem& out) override;
    void SetPresentation(int index, CPresentation presentation, CString fullName) override;
    // Asks first; deletes the item's files in the drive's recordings folder.
    bool RemovePresentation(int index) override;

    // Prefixes the presenter's name to the title and copies the files into
    // the local recordings folder; the entries then name the copies.
    bool PrepareForUpload(CPresentation& presentation, CCachedLogin& presenter) override;

    // True when the frame took the item; its drive files go only then.
    bool UploadPresentation(IMainFrame* frame, int index);
    // Every item the frame took leaves the list with its drive files, also
    // when another failed. True when all went.
    bool SubmitAll(IMainFrame* frame);

private:
    void DropUnsafeEntries();
    void DeleteDriveFiles(const CPresentation& presentation);
    // The copies PrepareForUpload made for a presentation that was not
    // handed over, so that a retry neither leaks nor renames them.
    void DeleteLocalCopies(const CPresentation& presentation);
    // The copy's path in the local folder: the file's own name, or "name (n).ext"
    // when another file has it; source itself when it already lies there.
    CString LocalTargetFor(const CString& source);

    std::recursive_mutex m_lock;
    CPresentationList m_list;
    CString m_driveFolder;
    CString m_localFolder;
    // Copies made in the local folder during one submission, by the
    // presentation being prepared (the submission's own copy of the item).
    std::map<const CPresentation*, std::vector<CString>> m_copies;
};
