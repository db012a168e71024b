// The module's framework application: the font cache of the add-in's dialogs
// and a named mutex that exists while the module is loaded.

#include "foundation/controls/font_mgr.h"
#include "foundation/util/named_mutex.h"
#include "platform/mfc/module_state.h"
#include "platform/mfc/win_app.h"

namespace {

class CPowerPointApp : public CWinApp {
public:
    CPowerPointApp() : CWinApp(L"OvantaPowerPointAddin"), mutex(L"Dovrelanti_Ppt_Addin_Random_Mutex_Name_") {}

private:
    QVXCtrl::QVXGDI::FontMgr fontMgr;
    QVXUtl::CNamedMutex mutex;
};

CPowerPointApp theApp;
AFX_MODULE_APPLICATION(theApp)

} // namespace
