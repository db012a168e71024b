/*
 * Keeps a list of recordings stored on a removable drive and submits them through a local folder.
 * Loading filters the entries, so that later deletes work on files directly in the drive's folder.
 * A submission runs on copies of the list items: PrepareForUpload retitles such a copy, copies its
 * files and notes each new file in m_copies. Items that are taken lose their drive files and their
 * list entry, while for the others the local copies are deleted and the list item stays unchanged.
 * The list, and m_copies during a submission, are guarded by m_lock, which stays held while
 * message boxes are open.
 */
#include "recorder/upload/usb_upload_list.h"

#include "foundation/settings/app_locations.h"
#include "foundation/settings/ovanta_file_utl.h"
#include "foundation/util/folder_size.h"
#include "foundation/util/shell_files.h"
#include "platform/mfc/win_app.h"
#include "platform/ui/message_box.h"
#include "platform/ui/messages.h"
#include "platform/win32/file_api.h"
#include "platform/win32/resources.h"
#include "platform/win32/security.h"
#include "platform/win32/text.h"
#include "recorder/app/shared/resource_text.h"

#include <log4cxx/logger.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

log4cxx::LoggerPtr UsbUploadListLog()
{
    // Created on the first call, so the logger also works for code that runs during static
    // initialization.
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("recorder.upload.UsbUploadList");
    return logger;
}

enum : UINT {
    IDS_COPYING_FROM_USB_KEY = 628,
    IDS_CONFIRM_DELETE = 20121,
    IDS_COPY_FROM_DEVICE_FAILED = 20138,
};

void RegisterUsbUploadStrings()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Win32::RegisterStringTable(nullptr, {
            {IDS_COPYING_FROM_USB_KEY, L"Copying recording files from USB key."},
            {IDS_CONFIRM_DELETE, L"Are you sure you want to permanently delete this presentation?"},
            {IDS_COPY_FROM_DEVICE_FAILED, L"Error copying files from the mobile storage device to local Hard Drive, "
                                          L"please try again later"},
        });
    });
}

// The comma expression exists for its side effect: the strings are registered during static
// initialization, before a message box here loads one.
[[maybe_unused]] const bool g_registered = (RegisterUsbUploadStrings(), true);

bool SameFile(const std::string& a, const std::string& b)
{
    // Compares device and inode, so two spellings of one path match, and so do hard links. If
    // either path cannot be read the answer is false, which callers treat as "different files".
    struct stat first {}, second {};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

} // namespace

CUsbUploadList::CUsbUploadList(const CString& listFile, const CString& driveFolder, const CString& localFolder)
    : m_list(false, kUploadStateSaved)
{
    m_driveFolder = driveFolder.IsEmpty() ? GetPortableRecordingsFolder() : driveFolder;
    m_localFolder = localFolder.IsEmpty() ? GetDataFolder(kDataFolderPortableUploads) : localFolder;
    // The base folder is set before Load because the list file holds bare names that become paths
    // in this folder.
    m_list.SetBaseFolder(m_driveFolder);
    m_list.SetOwnedFolder(m_driveFolder);
    m_list.Load(listFile.IsEmpty() ? GetPortableRecordingsListFile() : listFile);
    // Changes the list in memory; the list file keeps the dropped entries until the next Save.
    DropUnsafeEntries();
}

CUsbUploadList& CUsbUploadList::GetInstance()
{
    static CUsbUploadList instance;
    return instance;
}

void CUsbUploadList::DropUnsafeEntries()
{
    const fs::path folder = fs::path(Win32::ToUtf8(m_driveFolder)).lexically_normal();
    auto& items = m_list.Items();
    for (auto item = items.begin(); item != items.end();) {
        auto& files = item->presentation.files;
        for (auto file = files.begin(); file != files.end();) {
            const fs::path path(file->path);
            const std::string name = path.filename().string();
            // A bare name resolves directly inside the drive's folder.
            const bool bare = !name.empty() && name != "." && name != ".." && name.find('\\') == std::string::npos &&
                              (path.parent_path() / "").lexically_normal() == (folder / "").lexically_normal();
            if (bare) {
                ++file;
                continue;
            }
            LOG4CXX_WARN(UsbUploadListLog(), "DropUnsafeEntries(): the entry " << file->path << " is no bare file name; dropped");
            file = files.erase(file);
        }
        // Also removes a presentation that was loaded without files.
        if (files.empty())
            item = items.erase(item);
        else
            ++item;
    }
}

void CUsbUploadList::AddPresentation(const CPresentation& presentation, const CCachedLogin& presenter)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_list.Append(UploadListItem(presentation, presenter, kUploadStateSaved));
    m_list.Save();
}

void CUsbUploadList::GetPresentations(std::vector<UploadListItem>& out)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    out = m_list.Items();
}

bool CUsbUploadList::GetPresentation(int index, UploadListItem& out)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (index < 0 || static_cast<size_t>(index) >= m_list.Size())
        return false;
    out = m_list.At(static_cast<size_t>(index));
    return true;
}

void CUsbUploadList::SetPresentation(int index, CPresentation presentation, CString fullName)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // An index that is out of range changes nothing and skips the save.
    if (index < 0 || static_cast<size_t>(index) >= m_list.Size())
        return;
    m_list.At(static_cast<size_t>(index)).presentation = presentation;
    m_list.At(static_cast<size_t>(index)).presenter.fullName = fullName;
    m_list.Save();
}

void CUsbUploadList::DeleteDriveFiles(const CPresentation& presentation)
{
    for (const PresentationFile& file : presentation.files) {
        const CString path = Win32::FromUtf8(file.path);
        // The folder is checked again at the time of deletion, because AddPresentation and
        // SetPresentation store paths that never went through DropUnsafeEntries.
        if (QVXUtl::IsSubPath(path, m_driveFolder))
            ::DeleteFileW(path);
        else
            LOG4CXX_WARN(UsbUploadListLog(), "DeleteDriveFiles(): " << file.path << " lies outside the drive's folder; kept");
    }
}

bool CUsbUploadList::RemovePresentation(int index)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (index < 0 || static_cast<size_t>(index) >= m_list.Size())
        return false;
    // MB_DEFBUTTON2 makes No the default, so pressing Enter by reflex deletes nothing.
    if (AfxMessageBox(LoadResourceText(IDS_CONFIRM_DELETE), MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
        return false;
    // Must come before RemoveAt, which drops the item whose file paths are read here.
    DeleteDriveFiles(m_list.At(static_cast<size_t>(index)).presentation);
    m_list.RemoveAt(static_cast<size_t>(index));
    m_list.Save();
    return true;
}

CString CUsbUploadList::LocalTargetFor(const CString& source)
{
    const fs::path from(Win32::ToUtf8(source));
    const fs::path folder(Win32::ToUtf8(m_localFolder));
    fs::path target = folder / from.filename();
    // If another file holds "first.mp4", the next tries are "first (2).mp4" and "first (3).mp4".
    // Each try starts from the source's stem, so suffixes do not pile up. A source already in the
    // local folder is returned as it is, which tells the caller to skip the copy.
    for (int n = 2; fs::exists(target); ++n) {
        if (SameFile(target.string(), from.string()))
            return Win32::FromUtf8(target.string());
        target = folder / (from.stem().string() + " (" + std::to_string(n) + ")" + from.extension().string());
    }
    return Win32::FromUtf8(target.string());
}

bool CUsbUploadList::PrepareForUpload(CPresentation& presentation, CCachedLogin& presenter)
{
    // Changes the caller's object, so callers pass a copy of the list item; otherwise a second try
    // would prefix the name twice.
    presentation.title = presenter.fullName + L" - " + presentation.title;
    presentation.EnsureTitle();
    for (int i = 0; i < static_cast<int>(presentation.files.size()); ++i) {
        PresentationFile file = presentation.files[static_cast<size_t>(i)];
        const CString source = Win32::FromUtf8(file.path);
        // A skipped entry keeps its drive path: thumbnails are filtered out below, and a file that
        // is missing stays listed.
        if (file.type == kFileTypeThumbnail || GetFileAttributesW(source) == INVALID_FILE_ATTRIBUTES)
            continue;
        const CString target = LocalTargetFor(source);
        // A file that is its own target is not entered in m_copies, so a failed submission cannot
        // delete the original.
        if (!SameFile(Win32::ToUtf8(target), file.path)) {
            if (!QVXUtl::ShellCopyFiles(source, target, LoadResourceText(IDS_COPYING_FROM_USB_KEY))) {
                LOG4CXX_ERROR(UsbUploadListLog(), "PrepareForUpload(): cannot copy " << file.path);
                // Removes the copies made for earlier files of this presentation. The failed
                // target was never entered in m_copies.
                DeleteLocalCopies(presentation);
                AfxMessageBox(LoadResourceText(IDS_COPY_FROM_DEVICE_FAILED), MB_ICONERROR);
                return false;
            }
            // The key is the object's address, so DeleteLocalCopies must get this very object, not
            // an equal one.
            m_copies[&presentation].push_back(target);
            // The copy is opened to the NetworkService account for reading and writing.
            COvantaFileUtl().AddAccessEntry(target, L"NT AUTHORITY\\NetworkService", TRUSTEE_IS_NAME,
                                            GENERIC_READ | GENERIC_WRITE, GRANT_ACCESS, NO_INHERITANCE);
        }
        // The drive path has to be saved before path is overwritten with the local one.
        file.sourcePath = file.path;
        file.path = Win32::ToUtf8(target);
        presentation.SetFile(i, file);
    }
    // Only the entries: the drive's thumbnail goes with the item once handed over.
    std::vector<PresentationFile> kept;
    for (const PresentationFile& file : presentation.files)
        if (file.type != kFileTypeThumbnail)
            kept.push_back(file);
    presentation.files = kept;
    return true;
}

void CUsbUploadList::DeleteLocalCopies(const CPresentation& presentation)
{
    // Calling this twice is harmless: PrepareForUpload may already have cleaned up and erased the
    // entry before its caller gets here.
    const auto copies = m_copies.find(&presentation);
    if (copies == m_copies.end())
        return;
    for (const CString& copy : copies->second) {
        LOG4CXX_INFO(UsbUploadListLog(), "DeleteLocalCopies(): " << Win32::ToUtf8(copy) << " was not handed over");
        ::DeleteFileW(copy);
    }
    m_copies.erase(copies);
}

bool CUsbUploadList::UploadPresentation(IMainFrame* frame, int index)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (index < 0 || static_cast<size_t>(index) >= m_list.Size())
        return false;
    // The hand-over works on a copy: a failed try leaves the item as it was.
    UploadListItem handed = m_list.At(static_cast<size_t>(index));
    // Keys left from an earlier submission are addresses of dead objects, and a new item could
    // land on the same address.
    m_copies.clear();
    const bool taken = SubmitUploadListItem(*this, frame, handed, true);
    if (!taken)
        DeleteLocalCopies(handed.presentation);
    // After a success this forgets the copies without deleting them, since they now belong to the
    // upload.
    m_copies.clear();
    if (!taken)
        return false;
    // Uses the list's own item: its paths still name the drive and include the thumbnail, while
    // those in handed now name the local copies.
    DeleteDriveFiles(m_list.At(static_cast<size_t>(index)).presentation);
    m_list.RemoveAt(static_cast<size_t>(index));
    m_list.Save();
    return true;
}

bool CUsbUploadList::SubmitAll(IMainFrame* frame)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // This vector must not grow or shrink during the submission, because m_copies is keyed by the
    // addresses of its elements. Its indexes match those of m_list while the lock is held.
    std::vector<UploadListItem> handed = m_list.Items();
    std::vector<size_t> taken;
    m_copies.clear();
    const bool all = SubmitPresentations(*this, frame, handed, true, true, &taken);
    for (size_t i = 0; i < handed.size(); ++i)
        if (std::find(taken.begin(), taken.end(), i) == taken.end())
            DeleteLocalCopies(handed[i].presentation);
    m_copies.clear();
    // Goes from the back so that a removal does not shift the indexes still to come. With taken =
    // {0, 2}, removing 0 first would leave index 2 pointing at the former item 3. This relies on
    // taken being in ascending order.
    for (auto it = taken.rbegin(); it != taken.rend(); ++it) {
        DeleteDriveFiles(m_list.At(*it).presentation);
        m_list.RemoveAt(*it);
    }
    if (!taken.empty())
        m_list.Save();
    return all;
}
