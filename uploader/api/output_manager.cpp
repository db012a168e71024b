#include "uploader/api/output_manager.h"

#include "platform/win32/errors.h"

#include <algorithm>

DWORD COutputManager::AddOutput(IHttpOutput* output)
{
    m_outputs.push_back(output);
    return 0;
}

DWORD COutputManager::RemoveOutput(IHttpOutput* output)
{
    const auto it = std::find(m_outputs.begin(), m_outputs.end(), output);
    if (it == m_outputs.end())
        return ERROR_BAD_ARGUMENTS;
    m_outputs.erase(it);
    return 0;
}

DWORD COutputManager::Initialize(DWORD statusCode, DWORD contentLength)
{
    for (IHttpOutput* output : m_outputs)
        if (const DWORD error = output ? output->Initialize(statusCode, contentLength) : 0)
            return error;
    return 0;
}

DWORD COutputManager::Output(const BYTE* data, DWORD length)
{
    for (IHttpOutput* output : m_outputs)
        if (const DWORD error = output ? output->Output(data, length) : 0)
            return error;
    return 0;
}

DWORD COutputManager::Uninitialize()
{
    for (IHttpOutput* output : m_outputs)
        if (const DWORD error = output ? output->Uninitialize() : 0)
            return error;
    return 0;
}
