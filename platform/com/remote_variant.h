#pragma once
// Automation values between processes: VARIANTs with BSTRs, SAFEARRAYs,
// interface references and by-reference arguments, and the request and
// reply of IDispatch::Invoke. VT_CY, VT_DECIMAL and VT_RECORD are refused
// with DISP_E_BADVARTYPE; nesting stops at Wire::kMaxDepth.

#include "platform/com/com_wire.h"
#include "platform/com/dispatch.h"

namespace Com::Remote {

// Interface references of the connection channel (see remoting.cpp).
void WriteInterface(Wire::Writer& writer, void* channel, IUnknown* object);
HRESULT ReadInterface(Wire::Reader& reader, void* channel, REFIID iid, void** object);

// value (a by-reference value as the value it refers to).
HRESULT WriteVariant(Wire::Writer& writer, void* channel, const VARIANT& value, int depth = 0);
// Into value (initialised by the caller, owned afterwards).
HRESULT ReadVariant(Wire::Reader& reader, void* channel, VARIANT& value, int depth = 0);

HRESULT WriteInvokeRequest(Wire::Writer& writer, void* channel, DISPID id, LCID lcid, WORD flags,
                           const DISPPARAMS* params, bool wantResult);
// The reply's HRESULT, with results, by-reference arguments written back,
// the exception and the argument error.
HRESULT ReadInvokeReply(Wire::Reader& reader, void* channel, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* exception, UINT* argError);
// Reads a request, calls dispatch and writes the reply.
void ServeInvoke(Wire::Reader& request, Wire::Writer& reply, void* channel, IDispatch* dispatch);

} // namespace Com::Remote
