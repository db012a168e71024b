/*
 * Prepares media files for upload on one background thread. AddFile appends a waiting entry to
 * m_list and wakes Run, which copies the source into the batch folder, classifies the copy, adds a
 * thumbnail when the content is usable and writes the result back to the entry. The submit methods
 * then pass entries on for upload and drop those that were taken. m_lock guards the list but is
 * not held while copying, classifying or submitting, so entries are found again by source path.
 * The list lasts for one run: ClearAll empties it and deletes the copies at start and at stop.
 */
#include "recorder/upload/batch_upload_processing_thread.h"

#include "foundation/presentation/media_file_info.h"
#include "foundation/settings/app_locations.h"
#include "foundation/util/file_utils.h"
#include "foundation/util/folder_size.h"
#include "foundation/util/path_utils.h"
#include "foundation/util/usage_data.h"
#include "platform/com/comptr.h"
#include "platform/gdi/gdiplus/gdiplus.h"
#include "platform/shell/image/shell_image.h"
#include "platform/ui/message_queue.h"
#include "platform/win32/file_api.h"
#include "platform/win32/file_classes.h"
#include "platform/win32/module.h"
#include "platform/win32/text.h"
#include "recorder/upload/presentation_helper.h"
#include "recording/png_encoder.h"

#include <log4cxx/logger.h>

#include <chrono>
#include <cwctype>
#include <vector>

namespace {

log4cxx::LoggerPtr BatchUploadProcessingThreadLog()
{
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("recorder.upload.BatchUploadProcessingThread");
    return logger;
}

// Also serves as the end-of-file test in CopyFileInChunks, where a read shorter than this ends the
// loop.
constexpr UINT kChunkSize = 65536;
constexpr const wchar_t* kCopyPrefix = L"BatchUpload_";

// The text after the file name's last ".", in lower case; empty without one.
CString LowerExtension(const CString& path)
{
    // The folder is split off first so that a dot in a folder name is not taken for the extension.
    // "Clip.Final.MP4" gives "mp4", and a name ending in a dot gives an empty text.
    CString folder, name;
    QVXUtl::SplitPath(path, &folder, &name);
    const int dot = name.ReverseFind(L'.');
    if (dot < 0)
        return CString();
    CString extension = name.Mid(dot + 1);
    extension.MakeLower();
    return extension;
}

// The comparison is case-sensitive, so the argument must already be in lower case, as
// LowerExtension returns it.
bool IsImageExtension(const CString& extension)
{
    for (const wchar_t* known : {L"jpeg", L"jpg", L"png", L"gif"})
        if (extension == known)
            return true;
    return false;
}

// Takes its own copy of the text and lowers it, so "AVC1" and "avc1" both match while the caller's
// text keeps its case for the log and the status text.
bool IsAcceptedCodec(CString fourCC)
{
    fourCC.MakeLower();
    for (const wchar_t* known : {L"avc1", L"wmv3", L"qvxc", L"qvx2"})
        if (fourCC == known)
            return true;
    return false;
}

// The four bytes of a FourCC as text (Latin-1; a zero ends it).
CString FourCCText(DWORD compression)
{
    CString text;
    for (int i = 0; i < 4; ++i) {
        // The lowest byte is the first character: 0x31435641 yields 0x41, 0x56, 0x43, 0x31, which
        // is "AVC1". A value of 0 stops at once and gives an empty text, which IsAcceptedCodec
        // rejects.
        const wchar_t c = static_cast<wchar_t>((compression >> (8 * i)) & 0xFF);
        if (c == 0)
            break;
        text += c;
    }
    return text;
}

// The result of the deletion is ignored, so a file that is already gone or still open elsewhere
// does not disturb the caller.
void DeleteQuietly(const CString& path)
{
    if (!path.IsEmpty())
        ::DeleteFileW(path);
}

using CreateItemFunction = HRESULT (*)(PCWSTR, IBindCtx*, REFIID, void**);

// The shell's item factory, looked up once for the process.
CreateItemFunction ShellCreateItem()
{
    // The library is not freed, which keeps the function pointer valid for the life of the
    // process. A failed lookup is remembered as null too, and MakeThumbnail then returns no
    // thumbnail.
    static const CreateItemFunction function = [] {
        ShellImage::RegisterExports();
        HMODULE shell = LoadLibraryW(L"Shell32.dll");
        return shell ? reinterpret_cast<CreateItemFunction>(GetProcAddress(shell, "SHCreateItemFromParsingName"))
                     : nullptr;
    }();
    return function;
}

std::unique_ptr<CBatchUploadProcessingThread>& InstanceHolder()
{
    static std::unique_ptr<CBatchUploadProcessingThread> instance;
    return instance;
}

// Guards the creation and stopping of the shared instance only; the list has its own m_lock.
std::mutex& InstanceLock()
{
    static std::mutex lock;
    return lock;
}

} // namespace

// Copies with a fixed buffer and polls the optional stop flag between chunks, so a long copy can
// be given up. Any outcome but Copied removes the partial target, and a stopped copy is reported
// as Failed.
CopyResult CopyFileInChunks(const CString& source, const CString& copy, const std::atomic<bool>* stop)
{
    CFile in;
    CFileException openError;
    // Writing by others is denied while the copy runs, so the length read below stays comparable
    // with the bytes copied.
    if (!in.Open(source, CFile::modeRead | CFile::shareDenyWrite, &openError)) {
        LOG4CXX_WARN(BatchUploadProcessingThreadLog(), "CopyFileInChunks(): cannot open " << Win32::ToUtf8(source));
        return CopyResult::Failed;
    }
    CFile out;
    if (!out.Open(copy, CFile::modeCreate | CFile::modeWrite | CFile::shareDenyWrite, &openError)) {
        LOG4CXX_WARN(BatchUploadProcessingThreadLog(), "CopyFileInChunks(): cannot create " << Win32::ToUtf8(copy));
        return CopyResult::Failed;
    }
    CopyResult result = CopyResult::Failed;
    try {
        const ULONGLONG length = in.GetLength();
        std::vector<unsigned char> buffer(kChunkSize);
        ULONGLONG copied = 0;
        for (;;) {
            const UINT read = in.Read(buffer.data(), kChunkSize);
            out.Write(buffer.data(), read);
            copied += read;
            // A short read means the end of the file. With 70000 bytes the reads are 65536 and
            // 4464; with exactly 131072 they are 65536, 65536 and 0. The total must equal the
            // initial length, otherwise the copy counts as failed.
            if (read < kChunkSize) {
                result = copied == length ? CopyResult::Copied : CopyResult::Failed;
                break;
            }
            if (stop && stop->load()) {
                LOG4CXX_INFO(BatchUploadProcessingThreadLog(), "CopyFileInChunks(): stopped");
                break;
            }
        }
        // Closed inside the try so that an error raised on closing also turns the result into a
        // failure.
        out.Close();
    } catch (CFileException* error) {
        result = error->m_cause == CFileException::diskFull ? CopyResult::DiskFull : CopyResult::Failed;
        LOG4CXX_WARN(BatchUploadProcessingThreadLog(), "CopyFileInChunks(): " << Win32::ToUtf8(source) << " -> " << Win32::ToUtf8(copy)
                                                      << " failed, error " << error->m_lOsError);
        error->Delete();
        // The target must be closed before the deletion below, because Windows refuses to delete a
        // file held open without delete sharing.
        out.Close();
    }
    if (result != CopyResult::Copied)
        DeleteQuietly(copy);
    return result;
}

CBatchUploadProcessingThread::CBatchUploadProcessingThread(const CString& listFile, const CString& batchFolder)
    : m_list(true, kUploadStateReady)
{
    // An empty argument selects the application's default location, here for the folder and below
    // for the list file.
    m_batchFolder = batchFolder.IsEmpty() ? GetDataFolder(kDataFolderBatchUploads) : batchFolder;
    m_list.Load(listFile.IsEmpty() ? GetBatchUploadListFile() : listFile);
}

CBatchUploadProcessingThread::~CBatchUploadProcessingThread()
{
    // The worker uses this object, and destroying a std::thread that is still joinable ends the
    // process, so it is joined first.
    Stop();
}

CBatchUploadProcessingThread& CBatchUploadProcessingThread::GetInstance()
{
    // Creation and start happen under one lock, so simultaneous first callers share a single
    // running worker.
    std::lock_guard<std::mutex> lock(InstanceLock());
    auto& instance = InstanceHolder();
    if (!instance) {
        instance = std::make_unique<CBatchUploadProcessingThread>();
        instance->Start();
    }
    return *instance;
}

void CBatchUploadProcessingThread::StopInstance()
{
    // Does not create an instance if there is none. The lock is held through the join in Stop, so
    // code run by the worker must not call GetInstance or shutdown would deadlock. The stopped
    // object stays in the holder, which keeps references to it valid.
    std::lock_guard<std::mutex> lock(InstanceLock());
    if (auto& instance = InstanceHolder())
        instance->Stop();
}

void CBatchUploadProcessingThread::Start()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // Stop does not reset m_started, so a further call does nothing, even after the worker has
    // ended.
    if (m_started)
        return;
    m_started = true;
    // Leftovers of an earlier run go before anything new is added.
    ClearAll();
    // The new thread may run at once, but its first look at the list waits until this method
    // releases m_lock.
    m_thread = std::thread([this] { Run(); });
}

void CBatchUploadProcessingThread::Stop()
{
    {
        // The flags change under the lock so that the worker cannot test them, miss the signal and
        // then fall asleep.
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        m_stop = true;
        m_wake = true;
    }
    m_wakeSignal.notify_all();
    // Joined without m_lock, which the worker still needs to store its last result and clear the
    // list. A thread cannot join itself, hence the comparison of ids.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

void CBatchUploadProcessingThread::Run()
{
    LOG4CXX_INFO(BatchUploadProcessingThreadLog(), "Run(): started");
    while (!m_stop) {
        CPresentation pending;
        // Takes one entry per pass and searches again from the front, so entries added or removed
        // during processing are seen.
        if (FindPendingPresentation(pending)) {
            // Stored also when stopping, so that ClearAll finds the copy.
            SetProcessingResult(Process(pending));
            continue;
        }
        std::unique_lock<std::recursive_mutex> lock(m_lock);
        m_processedSignal.notify_all();
        // An AddFile that slips in between the search above and this lock has set m_wake, so the
        // wait returns at once and no entry is left lying. The wait gives up just one level of the
        // recursive mutex, so m_lock must not already be held by this thread here.
        m_wakeSignal.wait(lock, [this] { return m_wake || m_stop; });
        m_wake = false;
    }
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    ClearAll();
    // The list is empty now, so anyone in WaitUntilProcessed is released with true.
    m_processedSignal.notify_all();
    LOG4CXX_INFO(BatchUploadProcessingThreadLog(), "Run(): stopped");
}

// Returns true once no entry is waiting, at once for an empty list, and false if the timeout
// passes first. Entries that failed count as processed.
bool CBatchUploadProcessingThread::WaitUntilProcessed(unsigned timeoutMs)
{
    std::unique_lock<std::recursive_mutex> lock(m_lock);
    return m_processedSignal.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] {
        for (const UploadListItem& item : m_list.Items())
            if (item.state == kUploadStateWaiting)
                return false;
        return true;
    });
}

bool CBatchUploadProcessingThread::FindPendingPresentation(CPresentation& presentation)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    for (const UploadListItem& item : m_list.Items()) {
        if (item.state == kUploadStateWaiting && !item.presentation.batchSourceFile.empty()) {
            // Hands out a copy, since the list may change while the worker processes it without
            // the lock. The entry itself stays in the waiting state until SetProcessingResult
            // replaces it.
            presentation = item.presentation;
            return true;
        }
    }
    return false;
}

// Works without m_lock on its own copy of the presentation. Every return carries a presentation
// with the original batchSourceFile, because SetProcessingResult finds the entry by it. Once the
// copy exists it is recorded in the presentation even if its content is unusable, so that later
// cleanup can delete it.
CBatchUploadProcessingThread::Result CBatchUploadProcessingThread::Process(CPresentation presentation)
{
    Result result;
    const CString source = Win32::FromUtf8(presentation.batchSourceFile);
    CString copy;
    if (!QVXUtl::CreateUniqueFileName(m_batchFolder, kCopyPrefix, LowerExtension(source), copy, true, false)) {
        LOG4CXX_ERROR(BatchUploadProcessingThreadLog(), "Process(): no name for a copy in " << Win32::ToUtf8(m_batchFolder));
        result.presentation = presentation;
        return result;
    }
    // Passing m_stop lets Stop interrupt a long copy instead of waiting for its end.
    const CopyResult copied = CopyFileInChunks(source, copy, &m_stop);
    if (copied != CopyResult::Copied) {
        result.state = copied == CopyResult::DiskFull ? kUploadStateDiskFull : kUploadStateFailed;
        result.presentation = presentation;
        return result;
    }

    const std::string copyUtf8 = Win32::ToUtf8(copy);
    const CString extension = LowerExtension(copy);
    int width = 0, height = 0, duration = 0;
    bool thumbnail = false;
    // A project is ready as soon as it is copied; its content is not examined and it gets no
    // thumbnail.
    if (extension == L"qvxproj") {
        result.state = kUploadStateReady;
        presentation.AddFile(kFileTypeProject, 0, 0, 0, copyUtf8, 0);
    } else if (IsImageExtension(extension)) {
        Gdiplus::Bitmap image(copy);
        // A picture that cannot be decoded is still added below, with size 0 x 0, but the state is
        // not set to ready.
        if (image.GetLastStatus() == Gdiplus::Ok && image.GetWidth() > 0 && image.GetHeight() > 0) {
            width = static_cast<int>(image.GetWidth());
            height = static_cast<int>(image.GetHeight());
            result.state = kUploadStateReady;
            thumbnail = true;
        } else {
            LOG4CXX_WARN(BatchUploadProcessingThreadLog(), "Process(): " << copyUtf8 << " is no readable picture");
        }
        presentation.AddFile(kFileTypePicture, width, height, 0, copyUtf8, presentation.nextOrder++);
    } else {
        // Any extension not matched above is treated as video, and the codec decides whether it is
        // accepted.
        ClassifyVideo(copy, result, width, height, duration, thumbnail);
        RecordingFiles files;
        files.screenPath = copyUtf8;
        files.screenWidth = width;
        files.screenHeight = height;
        files.screenDuration = duration;
        presentation.AddRecordingFiles(files);
        presentation.duration = duration;
        presentation.trimend = duration;
        presentation.maxresolution = {width, height};
    }
    if (thumbnail) {
        // Made from the source rather than the copy. A missing thumbnail does not change the state
        // of the entry.
        const CString thumbnailPath = MakeThumbnail(source);
        if (!thumbnailPath.IsEmpty())
            presentation.AddFile(kFileTypeThumbnail, 0, 0, 0, Win32::ToUtf8(thumbnailPath), 0);
    }
    result.presentation = presentation;
    return result;
}

// Sets the ready state and asks for a thumbnail only if stream details, codec and duration all
// pass; otherwise result.state is left as it came in. After a codec or duration failure the width
// and height stay filled in.
void CBatchUploadProcessingThread::ClassifyVideo(const CString& copy, Result& result, int& width, int& height,
                                                 int& duration, bool& thumbnail)
{
    if (FAILED(GetMediaStreamDetails(&width, &height, copy, nullptr, nullptr, nullptr))) {
        LOG4CXX_WARN(BatchUploadProcessingThreadLog(), "ClassifyVideo(): no video details of " << Win32::ToUtf8(copy));
        width = height = 0;
        return;
    }
    DWORD compression = 0;
    CMediaFileInfo info(std::make_unique<MediaFileInfoToken>());
    info.GetMediaDetails(copy, &compression);
    const CString fourCC = FourCCText(compression);
    if (!IsAcceptedCodec(fourCC)) {
        LOG4CXX_WARN(BatchUploadProcessingThreadLog(), "ClassifyVideo(): codec \"" << Win32::ToUtf8(fourCC) << "\" is not accepted");
        // The codec text is kept in the entry as the detail of the rejection.
        result.statusText = fourCC;
        return;
    }
    // A raw value of 52300000 becomes 5230. Anything below 10000 divides to 0, and such a video
    // does not become ready.
    duration = static_cast<int>(info.GetVideoDuration(copy) / 10000);
    if (duration >= 1) {
        result.state = kUploadStateReady;
        thumbnail = true;
    } else {
        duration = 0;
    }
}

// Asks the shell for an image of the file and saves it as PNG in the batch folder, where the
// folder check in DeleteCopiedFiles later lets it be deleted. Returns an empty path on any failure
// and leaves no partial file listed.
CString CBatchUploadProcessingThread::MakeThumbnail(const CString& source)
{
    CreateItemFunction create = ShellCreateItem();
    if (!create)
        return CString();
    CComPtr<IShellItemImageFactory> factory;
    if (FAILED(create(source, nullptr, Com::IidOf<IShellItemImageFactory>(), reinterpret_cast<void**>(&factory))) ||
        !factory)
        return CString();
    HBITMAP bitmap = nullptr;
    // The image is shrunk to fit the square with its proportions kept, so 1920 x 1080 becomes
    // about 500 x 281.
    if (FAILED(factory->GetImage(SIZE{500, 500}, SIIGBF_RESIZETOFIT, &bitmap)) || !bitmap) {
        LOG4CXX_INFO(BatchUploadProcessingThreadLog(), "MakeThumbnail(): no image of " << Win32::ToUtf8(source));
        return CString();
    }
    CString path;
    CLSID png{};
    bool saved = false;
    if (GetPngEncoderClsid(&png) && QVXUtl::CreateUniqueFileName(m_batchFolder, kCopyPrefix, L"_thumb", path, true, false)) {
        // The GDI+ object lives only in this block, because it must be gone before DeleteObject
        // releases the bitmap it was made from.
        std::unique_ptr<Gdiplus::Bitmap> image(Gdiplus::Bitmap::FromHBITMAP(bitmap, nullptr));
        saved = image && image->Save(path, &png) == Gdiplus::Ok;
        if (!saved) {
            LOG4CXX_WARN(BatchUploadProcessingThreadLog(), "MakeThumbnail(): cannot save " << Win32::ToUtf8(path));
            DeleteQuietly(path);
        }
    }
    // The caller of GetImage owns the bitmap, so it is released whether or not saving worked.
    DeleteObject(bitmap);
    return saved ? path : CString();
}

void CBatchUploadProcessingThread::SetProcessingResult(const Result& result)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    bool stored = false;
    for (UploadListItem& item : m_list.Items()) {
        // Matched by source, not index, because entries may have moved during processing. If the
        // file was removed and added again meanwhile, the new waiting entry receives this result.
        if (item.state == kUploadStateWaiting &&
            item.presentation.batchSourceFile == result.presentation.batchSourceFile) {
            // The new state must not be the waiting one, or Run would pick the same entry again
            // without end.
            item.state = result.state;
            item.presentation = result.presentation;
            item.statusText = result.statusText;
            stored = true;
            break;
        }
    }
    if (stored) {
        m_list.Save();
        SendMediaUsage(result.presentation);
    } else {
        LOG4CXX_INFO(BatchUploadProcessingThreadLog(), "SetProcessingResult(): " << result.presentation.batchSourceFile
                                                         << " was removed meanwhile; its result is dropped");
        CPresentation dropped = result.presentation;
        for (const PresentationFile& file : dropped.files)
            if (QVXUtl::IsSubPath(Win32::FromUtf8(file.path), m_batchFolder))
                DeleteQuietly(Win32::FromUtf8(file.path));
    }
    if (m_notifyWindow)
        PostMessage(m_notifyWindow, WM_BATCH_ITEM_PROCESSED, 0, 0);
    m_processedSignal.notify_all();
}

// Called for each stored result, failed ones included, with m_lock held. A duration of 5230 is
// reported as 5.23, and a size of 2500000 as 2.5.
void CBatchUploadProcessingThread::SendMediaUsage(const CPresentation& presentation)
{
    std::shared_ptr<IOvantaUsageData> usage = OvantaUsageData::GetInstance().GetImpl();
    CString resolution;
    resolution.Format(L"%dx%d", presentation.maxresolution.first, presentation.maxresolution.second);
    usage->EventTrackNum(L"Batch Upload", L"Batch upload media duration", presentation.duration / 1000.0);
    usage->EventTrackTxt(L"Batch Upload", L"Batch upload media resolution", resolution);
    usage->EventTrackNum(L"Batch Upload", L"Batch upload media filesize(MB)",
                         static_cast<double>(CPresentationHelper::GetPresentationSize(presentation)) / 1000000.0);
}

// Deletes files only and leaves the entry in the list. The caller must hold m_lock and pass a
// valid index.
void CBatchUploadProcessingThread::DeleteCopiedFiles(std::size_t index)
{
    const CPresentation& presentation = m_list.At(index).presentation;
    for (const PresentationFile& file : presentation.files) {
        const CString path = Win32::FromUtf8(file.path);
        if (QVXUtl::IsSubPath(path, m_batchFolder))
            DeleteQuietly(path);
        else
            LOG4CXX_INFO(BatchUploadProcessingThreadLog(), "DeleteCopiedFiles(): " << file.path << " lies outside the batch folder; kept");
    }
}

void CBatchUploadProcessingThread::ClearAll()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // Files go before the entries, since the entries hold the paths needed to find them.
    for (std::size_t i = 0; i < m_list.Size(); ++i)
        DeleteCopiedFiles(i);
    m_list.Items().clear();
    m_list.Save();
}

void CBatchUploadProcessingThread::AddFile(const CString& path)
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        // A path already in the list is ignored without notice. The check and the append share one
        // lock, so two callers cannot both add the same file.
        if (IsFileQueued(path))
            return;
        CPresentation presentation;
        presentation.batchSourceFile = Win32::ToUtf8(path);
        CString folder, name;
        QVXUtl::SplitPath(path, &folder, &name);
        const int dot = name.ReverseFind(L'.');
        // The test is for more than 0, so "tour.v2.mp4" gets the title "tour.v2", while ".gif"
        // keeps its whole name instead of an empty title.
        presentation.title = dot > 0 ? name.Left(dot) : name;
        presentation.EnsureTitle();
        presentation.isVideoUploadedByUser = 1;
        presentation.SetCreationDateNow();
        m_list.Append(UploadListItem(presentation, CCachedLogin(), kUploadStateWaiting));
        m_wake = true;
    }
    m_wakeSignal.notify_all();
}

// Entries in any state count, so a failed file must be removed before it can be added again. The
// text is compared exactly, and paths differing only in case are different.
bool CBatchUploadProcessingThread::IsFileQueued(const CString& path)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const std::string utf8 = Win32::ToUtf8(path);
    for (const UploadListItem& item : m_list.Items())
        if (item.presentation.batchSourceFile == utf8)
            return true;
    return false;
}

void CBatchUploadProcessingThread::SetNotifyWindow(HWND window)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_notifyWindow = window;
}

// Works on a copy of a ready entry and returns whether the submission took it. An index out of
// range or an entry that is not ready gives false without starting a submission.
bool CBatchUploadProcessingThread::SubmitItem(IMainFrame* frame, int index)
{
    UploadListItem item;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        if (index < 0 || static_cast<std::size_t>(index) >= m_list.Size())
            return false;
        item = m_list.At(static_cast<std::size_t>(index));
        if (item.state != kUploadStateReady)
            return false;
    }
    // The submission's dialogs run without the lock, so that the worker
    // stores the results it finishes meanwhile.
    const bool taken = SubmitUploadListItem(*this, frame, item, false);
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // Found again by its source, at its index unless the list changed.
    std::size_t at = static_cast<std::size_t>(index);
    const auto isItem = [&](std::size_t i) {
        return i < m_list.Size() && m_list.At(i).state == kUploadStateReady &&
               m_list.At(i).presentation.batchSourceFile == item.presentation.batchSourceFile;
    };
    // If index 3 was submitted and entry 1 was removed meanwhile, the entry is now at 2: the test
    // at 3 fails and the scan finds it. If it is gone altogether, the scan ends at Size() and
    // nothing is replaced.
    if (!isItem(at))
        for (at = 0; at < m_list.Size() && !isItem(at); ++at) {
        }
    if (at < m_list.Size()) {
        // The job lists the copies; the uploader deletes them once uploaded.
        if (taken)
            m_list.RemoveAt(at);
        else
            m_list.At(at) = item; // what the attempt changed (profile, thumbnails) stays
    }
    m_list.Save();
    return taken;
}

bool CBatchUploadProcessingThread::SubmitAll(IMainFrame* frame)
{
    std::vector<UploadListItem> items;
    // A snapshot of entries in all states. The indexes in handedOver refer to it and not to
    // m_list, which may change during the submission.
    GetPresentations(items);
    std::vector<std::size_t> handedOver;
    const bool all = SubmitPresentations(*this, frame, items, false, false, &handedOver);
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // From the last to the first; an item is found again by its source.
    for (auto it = handedOver.rbegin(); it != handedOver.rend(); ++it) {
        const std::string& source = items[*it].presentation.batchSourceFile;
        // The unsigned index is tested before it is decremented, so the loop ends cleanly after 0
        // and is skipped for an empty list. One entry is removed per source, and the loop is left
        // at once because the positions have shifted.
        for (std::size_t i = m_list.Size(); i-- > 0;) {
            if (m_list.At(i).state == kUploadStateReady && m_list.At(i).presentation.batchSourceFile == source) {
                m_list.RemoveAt(i);
                break;
            }
        }
    }
    if (!handedOver.empty())
        m_list.Save();
    return all;
}

// Gives a copy, so the caller can use it without the lock; later changes to the list do not show
// in it.
void CBatchUploadProcessingThread::GetPresentations(std::vector<UploadListItem>& out)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    out = m_list.Items();
}

bool CBatchUploadProcessingThread::GetPresentation(int index, UploadListItem& out)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (index < 0 || static_cast<std::size_t>(index) >= m_list.Size())
        return false;
    out = m_list.At(static_cast<std::size_t>(index));
    return true;
}

// Replaces the whole presentation, including its source and file list, so the caller should pass
// an edited copy of the current one. With another source, a running result or submission would no
// longer find the entry. An index out of range is ignored.
void CBatchUploadProcessingThread::SetPresentation(int index, CPresentation presentation, CString fullName)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (index < 0 || static_cast<std::size_t>(index) >= m_list.Size())
        return;
    UploadListItem& item = m_list.At(static_cast<std::size_t>(index));
    item.presentation = presentation;
    item.presenter.fullName = fullName;
    m_list.Save();
}

bool CBatchUploadProcessingThread::RemovePresentation(int index)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (index < 0 || static_cast<std::size_t>(index) >= m_list.Size())
        return false;
    // The files are deleted while the entry still lists them. An entry being processed has no copy
    // listed yet; SetProcessingResult deletes that one when it finds the entry gone.
    DeleteCopiedFiles(static_cast<std::size_t>(index));
    m_list.RemoveAt(static_cast<std::size_t>(index));
    m_list.Save();
    return true;
}

// The login is not used, and the answer is true whatever the presentation contains.
bool CBatchUploadProcessingThread::PrepareForUpload(CPresentation& presentation, CCachedLogin&)
{
    presentation.DeleteThumbnailFiles();
    return true;
}
