#pragma once
// Calls between processes of one account: interface references exported over
// checked AF_UNIX connections, proxies with COM identity (one proxy manager
// per remote object, connection and apartment, QueryInterface asked of the
// remote object), built-in proxies and stubs for IUnknown, IClassFactory,
// IDispatch, IRunnableObject, the connection-point interfaces and their
// enumerators, and the automation marshaler for the dual and automation
// interfaces of registered type libraries. A proxy passed on to a third
// process goes as a loan of its owner, which the receiver redeems there
// (unredeemed loans lapse after 30 s).
//
// Incoming calls for an object exported from a single-threaded apartment run
// on that apartment's thread where it waits (apartment_calls.h), its own
// outgoing calls included, so a sink may call its source while the source
// calls it. Objects of the multithreaded apartment are called on threads of
// the channel. A proxy answers only the apartment that received it (others
// get RPC_E_WRONG_THREAD); an apartment's end disconnects what it exported.
// A peer gone during a call gives COM_E_CALL_FAILED at once, every later call
// COM_E_SERVER_UNAVAILABLE; Release of such a proxy makes no call. An object
// disconnected by a live server gives RPC_E_DISCONNECTED.

#include "platform/com/unknown.h"

#include <filesystem>
#include <string>

namespace Com::Remote {

// What a process answers for the whole process (object 0) when asked: a
// class object by CLSID, an entry of its running object table by display name.
// A loan is an object another process holds a proxy of, handed on to a third
// process, which redeems it here by its token (the CLSID of the request).
enum class ProcessObject : unsigned short { ClassObject = 1, RunningObject = 2, Loan = 3 };

// Answers a request for a process object; set once by the activation layer.
using ProcessObjectProvider = HRESULT (*)(ProcessObject kind, REFCLSID clsid, const std::wstring& name,
                                          IUnknown** object);
void SetProcessObjectProvider(ProcessObjectProvider provider);

// Starts this process's endpoint (once); false when it cannot listen.
bool StartListening();

// Connects to the process listening at endpoint and asks it for a process
// object, as iid. COM_E_SERVER_UNAVAILABLE when nothing listens there,
// E_ACCESSDENIED when the peer is refused.
HRESULT RequestProcessObject(const std::filesystem::path& endpoint, ProcessObject kind, REFCLSID clsid,
                             const std::wstring& name, REFIID iid, void** object);

// Makes iid known as a dispatch interface, so that a proxy answers it with
// IDispatch calls (event interfaces of connection points).
void RegisterDispatchInterface(REFIID iid);

// Connections other processes opened to this one and still hold.
int IncomingConnections();

// Whether object is a proxy of an object in another process.
bool IsProxy(IUnknown* object);

} // namespace Com::Remote

// Drops every reference other processes hold on object; their later calls
// give RPC_E_DISCONNECTED. A release of the object that another thread of the
// channel has begun ends before this returns, so an object may call it from
// its destructor.
HRESULT CoDisconnectObject(IUnknown* object, DWORD reserved);
