#pragma once
// Temporary wrapper objects: CWnd::FromHandle, CDC::FromHandle and
// CGdiObject::FromHandle give one object per handle and thread for handles
// no object owns. They live until the thread idles (CWinThread::OnIdle) or
// ends; their release detaches the handle before deleting, so the handle
// itself is never destroyed.

#include "platform/mfc/object.h"

namespace Afx {

using TemporaryRelease = void (*)(CObject* object);

// kind tells the wrapper classes apart (any stable address per class).
CObject* FindTemporary(const void* kind, const void* handle);
void AddTemporary(const void* kind, const void* handle, CObject* object, TemporaryRelease release);
// Forgets the temporary of handle without deleting it (its handle was taken over).
void ForgetTemporary(const void* kind, const void* handle);
// Releases every temporary of the calling thread.
void DeleteTempMaps();

// The temporary T for handle, made by create() on first use.
template <typename T, typename Create>
T* Temporary(const void* kind, const void* handle, Create create, TemporaryRelease release)
{
    if (CObject* found = FindTemporary(kind, handle))
        return static_cast<T*>(found);
    T* object = create();
    AddTemporary(kind, handle, object, release);
    return object;
}

} // namespace Afx
