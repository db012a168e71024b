// A filter module for the blocker's tests: every class it is registered
// under is the graph tests' A-to-B converter, so one converter can stand
// under several class identifiers and module file names.

#include "platform/com/activation.h"
#include "platform/dshow/graph/test_module/graph_test_types.h"

STDAPI DllGetClassObject(REFCLSID, REFIID iid, void** object)
{
    return CoGetClassObject(GraphTest::ConverterClass(0), CLSCTX_INPROC_SERVER, nullptr, iid, object);
}

STDAPI DllCanUnloadNow() { return S_FALSE; }
