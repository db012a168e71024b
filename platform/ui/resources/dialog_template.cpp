#include "platform/ui/resources/dialog_template.h"

#include "platform/ui/resources/raw_resources.h"
#include "platform/win32/module.h"

namespace Ui {

namespace {

// The copy is never freed: resource pointers stay valid for the process.
const DialogTemplate* Keep(DialogTemplate dialog) { return new DialogTemplate(std::move(dialog)); }

} // namespace

DialogResource::DialogResource(UINT id, DialogTemplate dialog) : m_template(Keep(std::move(dialog)))
{
    RegisterResource(Win32::ModuleFromAddress(this), RT_DIALOG, MAKEINTRESOURCEW(id), m_template,
                     sizeof(DialogTemplate));
}

DialogResource::DialogResource(const wchar_t* name, DialogTemplate dialog) : m_template(Keep(std::move(dialog)))
{
    RegisterResource(Win32::ModuleFromAddress(this), RT_DIALOG, name, m_template, sizeof(DialogTemplate));
}

} // namespace Ui
