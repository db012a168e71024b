#pragma once
// The worker behind the batch list: each added media file is copied into the
// batch folder, classified, measured and given a thumbnail in the background;
// the ready items are then submitted from the list.

#include "platform/ui/ui_types.h"
#include "platform/win32/cstring.h"
#include "recorder/upload/upload_list.h"
#include "recorder/upload/upload_list_interface.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

class IMainFrame;

// Posted to the notification window after each processed item.
#define WM_BATCH_ITEM_PROCESSED 0x0BC3

enum class CopyResult { Copied, Failed, DiskFull };

// Copies source to copy in 64 KiB chunks through one buffer; a set stop flag
// ends the copy after the current chunk as a failure. A failed copy is
// deleted.
CopyResult CopyFileInChunks(const CString& source, const CString& copy, const std::atomic<bool>* stop = nullptr);

class CBatchUploadProcessingThread : public IUploadList, public CUploadHelper {
public:
    // Empty arguments: "BatchUploadList.xml" and the "BatchUploads" folder.
    explicit CBatchUploadProcessingThread(const CString& listFile = CString(), const CString& batchFolder = CString());
    ~CBatchUploadProcessingThread() override;
    CBatchUploadProcessingThread(const CBatchUploadProcessingThread&) = delete;
    CBatchUploadProcessingThread& operator=(const CBatchUploadProcessingThread&) = delete;

    // The process's worker, made and started on the first call.
    static CBatchUploadProcessingThread& GetInstance();
    // Stops the process's worker, if one was made; before exit.
    static void StopInstance();

    // Discards what an earlier run left (the listed copies, then the list
    // saved empty) and starts the thread. Once.
    void Start();
    // Ends the thread after its current chunk, then discards the list as
    // Start does. Safe to call more than once.
    void Stop();

    // Queues a file (nothing when it is queued already).
    void AddFile(const CString& path);
    // An item's source is exactly this path.
    bool IsFileQueued(const CString& path);
    void SetNotifyWindow(HWND window);

    // The item must be in state 4; true when the frame took it (then it is
    // removed and the list saved).
    bool SubmitItem(IMainFrame* frame, int index);
    // Submits every ready item; each one the frame took is removed, also when
    // another failed. True when all went.
    bool SubmitAll(IMainFrame* frame);

    void GetPresentations(std::vector<UploadListItem>& out) override;
    bool GetPresentation(int index, UploadListItem& out) override;
    void SetPresentation(int index, CPresentation presentation, CString fullName) override;
    bool RemovePresentation(int index) override;

    // Deletes the thumbnails and their entries.
    bool PrepareForUpload(CPresentation& presentation, CCachedLogin& presenter) override;

    const CString& GetBatchFolder() const { return m_batchFolder; }
    // Waits until no item waits for processing; false on time-out.
    bool WaitUntilProcessed(unsigned timeoutMs);

private:
    struct Result {
        int state = kUploadStateFailed;
        CString statusText;
        CPresentation presentation;
    };

    void Run();
    bool FindPendingPresentation(CPresentation& presentation);
    Result Process(CPresentation presentation);
    void ClassifyVideo(const CString& copy, Result& result, int& width, int& height, int& duration, bool& thumbnail);
    CString MakeThumbnail(const CString& source);
    void SetProcessingResult(const Result& result);
    void DeleteCopiedFiles(std::size_t index);
    void ClearAll();
    void SendMediaUsage(const CPresentation& presentation);

    std::recursive_mutex m_lock;
    CPresentationList m_list;
    HWND m_notifyWindow = nullptr;
    CString m_batchFolder;
    std::atomic<bool> m_stop{false};
    bool m_wake = false;
    std::condition_variable_any m_wakeSignal;
    std::condition_variable_any m_processedSignal;
    bool m_started = false;
    std::thread m_thread;
};
