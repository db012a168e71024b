/*
 * Holds presentations that wait for upload, stores them as XML and passes them to the main frame
 * for submission. Load reads the file and feeds its text through ReadXml. Save goes the other way,
 * through WriteXml to the path that Load remembered, so Load has to run first. Both submit
 * functions check for a live uploader, ask for a profile, let the CUploadHelper prepare the
 * presentation, record usage and then call the frame's SubmitPresentation. A base folder matters
 * only if set before reading, an owned folder only if set before Clear.
 */
#include "recorder/upload/upload_list.h"

#include "foundation/settings/app_locations.h"
#include "foundation/util/file_utils.h"
#include "foundation/util/file_version_info.h"
#include "foundation/util/folder_size.h"
#include "foundation/util/usage_data.h"
#include "foundation/xml/xml_parser.h"
#include "platform/mfc/win_app.h"
#include "platform/ui/message_box.h"
#include "platform/win32/resources.h"
#include "platform/win32/text.h"
#include "recorder/app/shared/main_frame_interface.h"
#include "recorder/app/shared/resource_text.h"
#include "recorder/upload/presentation_helper.h"
#include "recorder/upload/results_dlg.h"
#include "recorder/upload/upload_list_strings.h"
#include "recorder/upload/uploader_communicator_interface.h"

#include <log4cxx/logger.h>

#include <mutex>
#include <string>

namespace {

log4cxx::LoggerPtr UploadListLog()
{
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("recorder.upload.UploadList");
    return logger;
}

// Goes into the Version attribute of the saved list. If the module path or its version resource
// cannot be read, the result is empty and the list is still written.
CString RecorderFileVersion()
{
    CString module;
    QVXUtl::CFileVersionInfo info;
    if (QVXUtl::GetModuleFilePath(nullptr, &module) && info.Load(module))
        return info.GetFileVersionString();
    return CString();
}

// Gatekeeper for both submit functions. A null frame or a null communicator counts as no uploader,
// so after a true result the caller may use frame without testing it again.
bool UploaderAlive(IMainFrame* frame)
{
    IUploaderCommunicator* communicator = frame ? frame->GetUploaderCommunicator() : nullptr;
    if (communicator && communicator->IsUploaderAlive())
        return true;
    AfxMessageBox(LoadResourceText(IDS_NO_UPLOADER_PRESENT), MB_ICONINFORMATION);
    return false;
}

} // namespace

void RegisterUploadListStrings()
{
    // The flag lets this function be called repeatedly, from the initializer below or elsewhere,
    // while the table is registered once.
    static std::once_flag once;
    std::call_once(once, [] {
        Win32::RegisterStringTable(nullptr, {
            {IDS_NO_UPLOADER_PRESENT, L"Cannot upload. No uploader present."},
            {IDS_PORTABLE_COPY_FAILED,
             L"Unable to copy all of the required files from the mobile storage device to your local machine."},
        });
    });
}

namespace {
// Runs the registration during static initialization, before any message box here looks up its
// text.
[[maybe_unused]] const bool g_registered = (RegisterUploadListStrings(), true);
} // namespace

CPresentationList::CPresentationList(bool fullPaths, int stateOfReadItems)
    : m_stateOfReadItems(stateOfReadItems), m_fullPaths(fullPaths)
{
}

bool CPresentationList::Load(const CString& path)
{
    m_path = path;
    // Emptied before the file is touched, so a failed load cannot leave items of a previous path
    // behind.
    m_items.clear();
    XmlParsing::CXmlParser parser;
    if (!parser.LoadFile(path)) {
        LOG4CXX_WARN(UploadListLog(), "Load(): cannot read " << Win32::ToUtf8(path) << "; the list starts empty");
        return false;
    }
    // The parsed document is turned back into text so that files and in-memory XML share the
    // single reading path in ReadXml.
    std::string text;
    parser.GetXmlText(text, true);
    return ReadXml(text);
}

bool CPresentationList::ReadXml(const std::string& text)
{
    m_items.clear();
    XmlParsing::CXmlParser parser;
    if (!parser.ParseUtf8(text) || !parser.GetRootElement()) {
        LOG4CXX_WARN(UploadListLog(), "ReadXml(): the list does not parse");
        return false;
    }
    // Read once for the whole list. An empty folder is passed on to each CPresentation as a null
    // pointer.
    const CString baseFolder = m_hasBaseFolder ? m_baseFolder : GetPresentationBaseFolder();
    // XPath positions count from 1, and the first missing index ends the loop: with two
    // presenters, presenter[3] is not found and reading stops.
    for (int d = 1;; ++d) {
        const std::string presenterPath = "/ovanta/presenter[" + std::to_string(d) + "]";
        if (!parser.HasNode(presenterPath.c_str()))
            break;
        CCachedLogin presenter;
        std::string value;
        parser.GetIndexedAttribute(presenterPath, "username", "", value);
        presenter.userName = Win32::FromUtf8(value);
        parser.GetIndexedAttribute(presenterPath, "fullname", "", value);
        presenter.fullName = Win32::FromUtf8(value);
        parser.GetIndexedAttribute(presenterPath, "email", "", value);
        presenter.email = Win32::FromUtf8(value);
        parser.GetIndexedAttribute(presenterPath, "authCode", "", value);
        presenter.authCode = Win32::FromUtf8(value);
        for (int c = 1;; ++c) {
            const std::string path = presenterPath + "/presentations/presentation[" + std::to_string(c) + "]";
            if (!parser.HasNode(path.c_str()))
                break;
            std::string xml;
            parser.GetNodeXml(Win32::FromUtf8(path), xml);
            if (xml.empty())
                break;
            CPresentation presentation(baseFolder.IsEmpty() ? nullptr : static_cast<const wchar_t*>(baseFolder));
            presentation.LoadFromXmlText(xml);
            if (presentation.files.empty()) {
                LOG4CXX_WARN(UploadListLog(), "ReadXml(): presentation " << c << " of presenter " << d
                                                                  << " lists no files; dropped");
                // Skips just this entry; the next index is still tried, so one presentation
                // without files does not cut off those after it.
                continue;
            }
            // The XML carries no state, so each item gets the one given to the constructor. The
            // presenter is copied into every item, which lets items be edited or removed
            // independently.
            m_items.emplace_back(presentation, presenter, m_stateOfReadItems);
        }
    }
    return true;
}

// Writes one presenter element per item, without grouping. Three items of the same user become
// three presenter elements with one presentation each, and ReadXml turns them back into three
// items in the same order. The item's state and status text are not stored.
std::string CPresentationList::WriteXml() const
{
    XmlParsing::CXmlParser document;
    document.SetAttribute(L"/ovanta", L"Version", RecorderFileVersion());
    for (const UploadListItem& item : m_items) {
        XmlParsing::CXmlParser presenter;
        presenter.SetAttribute(L"/presenter", L"authCode", item.presenter.authCode);
        presenter.SetAttribute(L"/presenter", L"fullname", item.presenter.fullName);
        presenter.SetAttribute(L"/presenter", L"username", item.presenter.userName);
        presenter.SetAttribute(L"/presenter", L"email", item.presenter.email);
        TiXmlNode* presentations = nullptr;
        presenter.FindNode(L"/presenter/presentations", presentations, true);
        // Works on a copy because the source paths are blanked for the file alone; the items in
        // memory still need them, for instance in Clear.
        CPresentation written = item.presentation;
        if (!m_fullPaths)
            for (PresentationFile& file : written.files)
                file.sourcePath.clear();
        presenter.AppendXmlFragment(L"/presenter/presentations", written.ToXml(m_fullPaths));
        std::string fragment;
        presenter.GetXmlText(fragment, false);
        document.AppendXmlFragment(L"/ovanta", fragment);
    }
    std::string text;
    document.GetXmlText(text, true);
    return text;
}

bool CPresentationList::Save()
{
    XmlParsing::CXmlParser document;
    if (!document.ParseUtf8(WriteXml()) || !document.SaveFile(m_path)) {
        LOG4CXX_ERROR(UploadListLog(), "Save(): cannot write " << Win32::ToUtf8(m_path));
        return false;
    }
    return true;
}

void CPresentationList::Clear()
{
    // Takes items from the front until none is left. The reference to the front item is dead after
    // the erase, so it is fetched anew in each round.
    while (!m_items.empty()) {
        CPresentation& presentation = m_items.front().presentation;
        if (!m_ownedFolder.IsEmpty()) {
            for (PresentationFile& file : presentation.files) {
                if (!file.sourcePath.empty() && !QVXUtl::IsSubPath(Win32::FromUtf8(file.sourcePath), m_ownedFolder)) {
                    LOG4CXX_WARN(UploadListLog(), "Clear(): " << file.sourcePath << " lies outside "
                                                        << Win32::ToUtf8(m_ownedFolder) << "; kept");
                    // Blanking the path withholds the file from DeleteSourceFiles below. With an
                    // owned folder D:\Pool, a file in C:\Media stays on disk while one in
                    // D:\Pool\a goes to deletion. The item itself is erased either way.
                    file.sourcePath.clear();
                }
            }
        }
        presentation.DeleteSourceFiles();
        m_items.erase(m_items.begin());
    }
}

// Drops the entry but leaves its source files on disk, unlike Clear. An index past the end is
// ignored.
void CPresentationList::RemoveAt(std::size_t index)
{
    if (index < m_items.size())
        m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(index));
}

void LogSubmitUsage(const CPresentation& presentation)
{
    std::shared_ptr<IOvantaUsageData> usage = OvantaUsageData::GetInstance().GetImpl();
    usage->EventTrackTxt(L"Batch Upload", L"Submitted batch", IsPortableMode() ? L"Portable submit" : L"Batch submit");
    usage->EventTrackNum(L"Recording", L"Title length", presentation.title.GetLength());
    usage->EventTrackNum(L"Recording", L"Description length", presentation.description.GetLength());
    // A trimend of 0 stands for the full length. With duration 60000, trimstart 0 and trimend 0
    // the end becomes 60000 and nothing is reported; a trimend of 45000 differs from the duration
    // and counts as trimmed.
    const int trimEnd = presentation.trimend != 0 ? presentation.trimend : presentation.duration;
    if (presentation.trimstart != 0 || trimEnd != presentation.duration)
        usage->EventTrack(L"Recording", L"Trimmed");
}

// Does not look at the item's state, so the caller decides whether it is ready. The profile id is
// stored before PrepareForUpload, which therefore sees it and may still change both presentation
// and presenter.
bool SubmitUploadListItem(CUploadHelper& uploadHelper, IMainFrame* frame, UploadListItem& item, bool forceSignIn)
{
    if (!UploaderAlive(frame))
        return false;
    const bool hasImage = CPresentationHelper::HasFileOfType(item.presentation, kFileTypePicture);
    const bool hasVideo = CPresentationHelper::HasFileOfType(item.presentation, kFileTypeScreen);
    int profileId = -1;
    if (!frame->ChooseUploadProfile(&profileId, forceSignIn, hasVideo, hasImage))
        return false;
    item.presentation.profileId = profileId;
    if (!uploadHelper.PrepareForUpload(item.presentation, item.presenter))
        return false;
    LogSubmitUsage(item.presentation);
    const bool taken = frame->SubmitPresentation(&item.presentation);
    if (!taken)
        LOG4CXX_ERROR(UploadListLog(), "SubmitUploadListItem(): the hand-off of " << Win32::ToUtf8(item.presentation.uniqueId)
                                                                           << " failed");
    return taken;
}

bool SubmitPresentations(CUploadHelper& uploadHelper, IMainFrame* frame, std::vector<UploadListItem>& items,
                         bool forceSignIn, bool showDetails, std::vector<std::size_t>* handedOver)
{
    // Cleared before the first early return, so a caller never reads indices left from an earlier
    // call.
    if (handedOver)
        handedOver->clear();
    if (!UploaderAlive(frame))
        return false;
    // The profile is chosen once for the batch, so the media kinds are collected over all items,
    // including those the loop will skip.
    const bool hasImage = CPresentationHelper::AnyHasFileOfType(items, kFileTypePicture);
    const bool hasVideo = CPresentationHelper::AnyHasFileOfType(items, kFileTypeScreen);
    int profileId = -1;
    if (!frame->ChooseUploadProfile(&profileId, forceSignIn, hasVideo, hasImage))
        return false;

    bool failed = false;
    // A failing item does not stop the rest. With states 0, 1, 4, 4 and a failed preparation of
    // item 2, item 1 is passed over without counting as a failure, handedOver ends as 0 and 3, and
    // the result is false.
    for (std::size_t i = 0; i < items.size(); ++i) {
        UploadListItem& item = items[i];
        if (item.state != kUploadStateSaved && item.state != kUploadStateReady)
            continue;
        item.presentation.profileId = profileId;
        if (!uploadHelper.PrepareForUpload(item.presentation, item.presenter)) {
            LOG4CXX_ERROR(UploadListLog(), "SubmitPresentations(): item " << i << " could not be prepared");
            failed = true;
            continue;
        }
        LogSubmitUsage(item.presentation);
        if (!frame->SubmitPresentation(&item.presentation)) {
            LOG4CXX_ERROR(UploadListLog(), "SubmitPresentations(): the hand-off of item " << i << " failed");
            failed = true;
            continue;
        }
        if (handedOver)
            handedOver->push_back(i);
    }
    if (failed) {
        AfxMessageBox(LoadResourceText(IDS_PORTABLE_COPY_FAILED), MB_ICONWARNING);
        return false;
    }
    if (showDetails) {
        // A list of one passes its creation date to the dialog as a key; longer lists pass none.
        if (items.size() == 1) {
            const CString key = Win32::FromUtf8(items.front().presentation.creationdate);
            CResultsDlg(frame, ResultsListSubmittedOne, key).DoModal();
        } else {
            CResultsDlg(frame, ResultsListSubmittedMany, nullptr).DoModal();
        }
    } else {
        CResultsDlg(frame, ResultsSubmittedBatch, nullptr).DoModal();
    }
    return true;
}
