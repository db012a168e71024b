#pragma once
// Fans a response out to every registered output, in order.

#include "uploader/api/http_interfaces.h"

#include <vector>

class COutputManager : public IHttpOutput {
public:
    COutputManager() = default;
    ~COutputManager() = default;

    // No check for duplicates; 0.
    DWORD AddOutput(IHttpOutput* output);
    // Removes the first equal entry; 160 when there is none.
    DWORD RemoveOutput(IHttpOutput* output);
    void RemoveAllOutputs() { m_outputs.clear(); }
    DWORD GetOutputCount() const { return static_cast<DWORD>(m_outputs.size()); }

    // Each calls the outputs in order and stops at the first failure, which it returns.
    DWORD Initialize(DWORD statusCode, DWORD contentLength) override;
    DWORD Output(const BYTE* data, DWORD length) override;
    DWORD Uninitialize() override;

private:
    std::vector<IHttpOutput*> m_outputs;   // not owned
};
