#pragma once
// Named pipes over Unix domain sockets: "\\.\pipe\<name>" is a socket under
// <root>/run/pipe/. Each message travels as one length-prefixed frame.
//
// Names: the server part is "." or this computer's name; any other server
// gives ERROR_BAD_NETPATH (53). <name> must be a plain file name (no "/" or
// "\", not "." or ".."), else ERROR_INVALID_NAME (123).
//
// Server side: the first instance of a name binds and listens, later ones
// share the listener. After its last instance closes, a listener stays for
// half a second, so that the next instance of the name takes over the clients
// waiting for one; then the socket file goes. ConnectNamedPipe accepts one client, checks its account
// against the pipe's access list (pipe_access.h) and tells the client whether
// it was let in; a refused client is logged with its uid and pid and the call
// goes on waiting. ReadFile, WriteFile, FlushFileBuffers (file_api.h) and
// CloseHandle (handle.h) work on instance handles. ReadFile returns one
// message; one longer than the buffer gives what fits and ERROR_MORE_DATA
// (234), the rest comes with the next reads. A client that went away gives
// ERROR_BROKEN_PIPE (109) on a read and ERROR_NO_DATA (232) on a write. An
// instance not yet connected gives ERROR_PIPE_LISTENING (536), one
// disconnected ERROR_PIPE_NOT_CONNECTED (233). One thread at a time uses an
// instance. FlushFileBuffers returns at once: a written message already sits
// with the client and survives DisconnectNamedPipe.
//
// The pipe folder: the server creates <root>/run/pipe/ with mode 0755 and will
// not serve from it when it belongs to another account, is a symbolic link or
// others can write it (ERROR_ACCESS_DENIED). The socket file has mode 0666;
// the access list is checked on the peer's credentials. An existing socket
// file is replaced only when nothing answers on it; otherwise the name is
// taken (ERROR_ACCESS_DENIED).
//
// A thread's cancel event (SetThreadPipeCancelEvent) also ends its pending
// ConnectNamedPipe, ReadFile and WriteFile on instances with ERROR_CANCELLED.

#include "platform/win32/errors.h"
#include "platform/win32/pipe_access.h"
#include "platform/win32/types.h"

#define PIPE_ACCESS_INBOUND 0x00000001u
#define PIPE_ACCESS_OUTBOUND 0x00000002u
#define PIPE_ACCESS_DUPLEX 0x00000003u
#define FILE_FLAG_FIRST_PIPE_INSTANCE 0x00080000u
#define FILE_FLAG_OVERLAPPED 0x40000000u

#define PIPE_TYPE_BYTE 0x00000000u
#define PIPE_TYPE_MESSAGE 0x00000004u
#define PIPE_READMODE_BYTE 0x00000000u
#define PIPE_READMODE_MESSAGE 0x00000002u
#define PIPE_WAIT 0x00000000u
#define PIPE_NOWAIT 0x00000001u
#define PIPE_ACCEPT_REMOTE_CLIENTS 0x00000000u
#define PIPE_REJECT_REMOTE_CLIENTS 0x00000008u

#define PIPE_UNLIMITED_INSTANCES 255u

#define NMPWAIT_USE_DEFAULT_WAIT 0x00000000u
#define NMPWAIT_NOWAIT 0x00000001u
#define NMPWAIT_WAIT_FOREVER 0xFFFFFFFFu

// Creates one server instance. Supported: PIPE_ACCESS_DUPLEX (inbound and
// outbound alone count as duplex), FILE_FLAG_FIRST_PIPE_INSTANCE (5 when the
// name is served already), PIPE_TYPE_MESSAGE with PIPE_READMODE_MESSAGE and
// PIPE_WAIT; PIPE_REJECT_REMOTE_CLIENTS is accepted (there are no remote
// clients). Anything else, overlapped I/O included, gives ERROR_NOT_SUPPORTED
// (50). maxInstances 1..255 (PIPE_UNLIMITED_INSTANCES is 255); beyond it
// ERROR_PIPE_BUSY (231). Buffer sizes and the default time-out are kept for
// information only. The access list comes from the security attributes:
//   - none, no descriptor or a descriptor without an access list: the
//     server's account and root only;
//   - a null access list (present, but null): every account;
//   - an access list: its allowing entries let users, members of groups
//     (primary or supplementary) or everyone in, denying entries keep them
//     out; the server's account and root always come in. Any rights count.
// INVALID_HANDLE_VALUE on failure.
HANDLE CreateNamedPipeW(LPCWSTR name, DWORD openMode, DWORD pipeMode, DWORD maxInstances, DWORD outBufferSize,
                        DWORD inBufferSize, DWORD defaultTimeOut, LPSECURITY_ATTRIBUTES securityAttributes);
inline HANDLE CreateNamedPipe(LPCWSTR name, DWORD openMode, DWORD pipeMode, DWORD maxInstances, DWORD outBufferSize,
                              DWORD inBufferSize, DWORD defaultTimeOut, LPSECURITY_ATTRIBUTES securityAttributes)
{
    return CreateNamedPipeW(name, openMode, pipeMode, maxInstances, outBufferSize, inBufferSize, defaultTimeOut,
                            securityAttributes);
}

struct OVERLAPPED;

// Waits for a client that the access list lets in (overlapped must be null).
// FALSE with ERROR_PIPE_CONNECTED (535) when the instance is connected already.
BOOL ConnectNamedPipe(HANDLE pipe, OVERLAPPED* overlapped);

// Ends the instance's connection; the instance can connect again.
// ERROR_PIPE_NOT_CONNECTED when it is not connected.
BOOL DisconnectNamedPipe(HANDLE pipe);

// The connected client's process id (as the kernel saw it at connect time).
BOOL GetNamedPipeClientProcessId(HANDLE pipe, ULONG* clientProcessId);

// Client: one transaction (connect, write the request, read the reply, close).
// timeout bounds the wait for a free server instance only.
BOOL CallNamedPipeW(LPCWSTR name, LPVOID inBuffer, DWORD inSize, LPVOID outBuffer, DWORD outSize,
                    LPDWORD bytesRead, DWORD timeout);
inline BOOL CallNamedPipe(LPCWSTR name, LPVOID inBuffer, DWORD inSize, LPVOID outBuffer, DWORD outSize,
                          LPDWORD bytesRead, DWORD timeout)
{
    return CallNamedPipeW(name, inBuffer, inSize, outBuffer, outSize, bytesRead, timeout);
}
// In detail, CallNamedPipeW:
//   - no pipe folder, no socket file or nobody listening: ERROR_FILE_NOT_FOUND
//     (2) at once; also when the listener goes away before an instance took
//     the call;
//   - a server that runs neither as root, nor as the caller's account, nor as
//     the owner of the pipe folder: ERROR_ACCESS_DENIED (5), before a byte of
//     the request goes out. To a trusted server the request goes out at once;
//     one that refuses the caller closes the connection without reading it:
//     ERROR_ACCESS_DENIED too;
//   - no free instance within timeout: ERROR_SEM_TIMEOUT (121). 0 means the
//     default of 50 ms, NMPWAIT_WAIT_FOREVER no limit;
//   - the server closes before a whole reply came: ERROR_BROKEN_PIPE (109);
//   - a reply longer than outSize: ERROR_MORE_DATA (234);
//   - the thread's cancel event is set: ERROR_CANCELLED (1223).
// The reply is copied to outBuffer only when the call succeeds; on failure
// outBuffer is left as it was and *bytesRead is 0.

// An event that, once set, ends the calling thread's pending CallNamedPipeW
// at once with ERROR_CANCELLED (1223). Null clears it.
void SetThreadPipeCancelEvent(HANDLE event);

namespace Win32 {

// The connected client's credentials (pid, uid, gid, supplementary groups).
// FALSE with ERROR_PIPE_NOT_CONNECTED or ERROR_PIPE_LISTENING otherwise.
BOOL GetNamedPipeClientCredentials(HANDLE pipe, PipePeer& peer);

// Bounds each later ReadFile and WriteFile on the instance to milliseconds
// (INFINITE, the default, for no bound); a read or write that takes longer
// fails with ERROR_SEM_TIMEOUT (121). A client that connects and sends
// nothing then cannot hold a server thread for ever.
BOOL SetNamedPipeIoTimeout(HANDLE pipe, DWORD milliseconds);

} // namespace Win32
