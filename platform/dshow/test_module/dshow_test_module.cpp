// A filter module for tests: two factory templates and the module entry
// points, with its own copy of the filter base.

#include "platform/dshow/factory.h"
#include "platform/dshow/test_module/dshow_test_module.h"
#include "platform/dshow/testing/dshow_testing.h"

namespace {

CUnknown* NewSource(LPUNKNOWN, HRESULT* hr)
{
    auto* source = new (std::nothrow) DShow::Testing::PushSource(4096, 2, CLSID_DshowTestSource);
    if (!source)
        *hr = E_OUTOFMEMORY;
    else
        source->limit = 10;
    return source;
}

CUnknown* NewRenderer(LPUNKNOWN, HRESULT* hr)
{
    auto* renderer = new (std::nothrow) DShow::Testing::CountingRenderer(true, CLSID_DshowTestRenderer);
    if (!renderer)
        *hr = E_OUTOFMEMORY;
    return renderer;
}

const CFactoryTemplate g_Templates[] = {
    {L"Test Push Source", &CLSID_DshowTestSource, NewSource, nullptr, nullptr},
    {L"Test Counting Renderer", &CLSID_DshowTestRenderer, NewRenderer, nullptr, nullptr},
};
const int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

} // namespace

DSHOW_MODULE_ENTRY_POINTS(g_Templates, g_cTemplates)
