#pragma once
// One worker thread that runs the slow uploader calls in order, off the
// user-interface thread, and reports each outcome through an optional
// callback (called on the worker with the queue lock held; it may queue
// further actions but must not wait for a thread that queues).

#include "recorder/upload/uploader_communicator_interface.h"

#include "platform/win32/types.h"

#include <memory>

class CPresentation;
class CCachedLogin;

using UploadActionCallback = void (*)(void* context, bool result);

class IUploaderCommunicatorThread {
public:
    virtual void QueueCheckAuthCode() = 0;
    virtual bool IsAuthCodeValid() = 0;
    virtual void QueueRefreshEndpoints() = 0;
    virtual void QueueHasContactedServerBefore(UploadActionCallback callback, void* context) = 0;
    virtual void CancelHasContactedServerBefore() = 0;
    virtual void QueueRestartUploads() = 0;
    virtual int SubmitPresentation(const CPresentation& presentation, const CCachedLogin& presenter) = 0;

protected:
    ~IUploaderCommunicatorThread() = default;
};

class CUploadCommunicatorThread : public IUploaderCommunicatorThread {
public:
    enum : int {
        kActionCheckAuthCode = 1,
        kActionRestartUploads = 2,
        kActionWaitForServerContact = 3,
        kActionGetUserProfiles = 4,
        kActionRefreshEndpoints = 5,
    };

    struct tagACTION {
        int action = 0;
        UploadActionCallback callback = nullptr;
        void* context = nullptr;
    };

    // Starts the worker at once. The communicator is not owned and must
    // outlive the object (and a worker that had to be left running).
    explicit CUploadCommunicatorThread(IUploaderCommunicator* communicator);
    // Drops the queue, stops the worker (ending its pipe call) and joins it.
    virtual ~CUploadCommunicatorThread();
    CUploadCommunicatorThread(const CUploadCommunicatorThread&) = delete;
    CUploadCommunicatorThread& operator=(const CUploadCommunicatorThread&) = delete;

    void QueueCheckAuthCode() override;
    bool IsAuthCodeValid() override;
    void QueueRefreshEndpoints() override;
    void QueueHasContactedServerBefore(UploadActionCallback callback, void* context) override;
    // Removes every queued action 3, also one that is running.
    void CancelHasContactedServerBefore() override;
    void QueueRestartUploads() override;
    // The communicator's SubmitPresentation on the caller's thread.
    int SubmitPresentation(const CPresentation& presentation, const CCachedLogin& presenter) override;

    // Fetches the user's profiles; callback(context, result) afterwards.
    void QueueGetUserProfiles(UploadActionCallback callback, void* context);

    struct State;

private:
    void Queue(int action, UploadActionCallback callback, void* context);

    std::shared_ptr<State> m_state;
    HANDLE m_thread = nullptr;
};
