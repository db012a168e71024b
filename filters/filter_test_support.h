#pragma once
// Helpers for the tests of the module's filters: a filter made by its
// creation function, a recording renderer of any type, single samples.

#include "platform/dshow/samples.h"
#include "platform/dshow/testing/dshow_testing.h"

#include <cstdio>
#include <functional>
#include <string>
#include <gtest/gtest.h>

namespace Velmora::Testing {

// What a command writes to its standard output.
inline std::string Output(const std::string& command)
{
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
            out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

// A filter made by its creation function, with one reference for the scope.
template <class T>
class Created {
public:
    Created()
    {
        HRESULT hr = S_OK;
        CUnknown* made = T::CreateInstance(nullptr, &hr);
        EXPECT_EQ(hr, S_OK);
        p = static_cast<T*>(made);
        p->NonDelegatingAddRef();
    }
    ~Created() { p->NonDelegatingRelease(); }
    Created(const Created&) = delete;
    Created& operator=(const Created&) = delete;
    T* operator->() const { return p; }
    T* get() const { return p; }
    IBaseFilter* Filter() const { return static_cast<IBaseFilter*>(p); }
    IPin* Pin(int index = 0) const { return static_cast<IPin*>(p->GetPin(index)); }

    T* p;
};

// The counting renderer for any major type; inspect sees each sample first.
class AnyRenderer : public DShow::Testing::CountingRenderer {
public:
    explicit AnyRenderer(std::function<void(IMediaSample*)> inspect = {}) : m_inspect(std::move(inspect)) {}
    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
    HRESULT DoRenderSample(IMediaSample* sample) override
    {
        if (m_inspect)
            m_inspect(sample);
        return CountingRenderer::DoRenderSample(sample);
    }

private:
    std::function<void(IMediaSample*)> m_inspect;
};

// One committed buffer of the given size from a memory allocator.
class OneSample {
public:
    explicit OneSample(LONG bytes)
    {
        HRESULT hr = S_OK;
        m_allocator = new CMemAllocator(L"test allocator", nullptr, &hr);
        m_allocator->NonDelegatingAddRef();
        ALLOCATOR_PROPERTIES request{1, bytes, 1, 0}, actual{};
        EXPECT_EQ(m_allocator->SetProperties(&request, &actual), S_OK);
        EXPECT_EQ(m_allocator->Commit(), S_OK);
        EXPECT_EQ(m_allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    }
    ~OneSample()
    {
        sample->Release();
        m_allocator->Decommit();
        m_allocator->NonDelegatingRelease();
    }
    OneSample(const OneSample&) = delete;
    OneSample& operator=(const OneSample&) = delete;
    BYTE* Data() const
    {
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        return data;
    }

    IMediaSample* sample = nullptr;

private:
    CMemAllocator* m_allocator;
};

} // namespace Velmora::Testing
