/*
 * Exercises the DXGI device manager and the video sample allocator through their COM interfaces,
 * on Direct3D 11 hardware devices. Two helpers build the inputs, a device and an NV12 media type.
 * A manager becomes usable once ResetDevice has been given a device together with the manager's
 * own token, and the allocator test passes such a manager on before it initializes the pool.
 */
#include "platform/mf/video/dxgi_manager.h"

#include "platform/com/comptr.h"
#include "platform/win32/module.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

CComPtr<ID3D11Device> NewDevice()
{
    CComPtr<ID3D11Device> device;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so need
    // a void function.
    EXPECT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &device,
                                nullptr, nullptr),
              S_OK);
    return device;
}

CComPtr<IMFMediaType> Nv12(UINT32 w, UINT32 h)
{
    CComPtr<IMFMediaType> type;
    MFCreateMediaType(&type);
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_NV12);
    MFSetAttributeSize(type, MF_MT_FRAME_SIZE, w, h);
    return type;
}

TEST(DxgiDeviceManager, ComesFromThePseudoModuleAndTakesOnlyItsTokenAndOurDevices)
{
    HMODULE module = LoadLibraryW(L"MFPlat.dll");
    ASSERT_TRUE(module);
    using Create = HRESULT (*)(UINT*, IMFDXGIDeviceManager**);
    // GetProcAddress carries no type, so the alias above has to match the declared signature by
    // hand.
    auto create = reinterpret_cast<Create>(GetProcAddress(module, "MFCreateDXGIDeviceManager"));
    ASSERT_TRUE(create);
    UINT token = 0;
    CComPtr<IMFDXGIDeviceManager> manager;
    ASSERT_EQ(create(&token, &manager), S_OK);
    HANDLE handle = nullptr;
    EXPECT_TRUE(FAILED(manager->OpenDeviceHandle(&handle)));   // no device yet
    CComPtr<ID3D11Device> device = NewDevice();
    CComPtr<IMFMediaType> notADevice = Nv12(2, 2);
    // Three refusals, one cause each: a wrong token, a COM object that is no device, and null. The
    // correct call after them shows that they did no damage.
    EXPECT_EQ(manager->ResetDevice(device, token + 1), E_INVALIDARG);
    EXPECT_EQ(manager->ResetDevice(notADevice, token), E_INVALIDARG);
    EXPECT_EQ(manager->ResetDevice(nullptr, token), E_INVALIDARG);
    ASSERT_EQ(manager->ResetDevice(device, token), S_OK);
    ASSERT_EQ(manager->OpenDeviceHandle(&handle), S_OK);
    CComPtr<ID3D11Device> locked;
    ASSERT_EQ(manager->LockDevice(handle, IID_PPV_ARGS(&locked), TRUE), S_OK);
    EXPECT_EQ(locked.p, device.p);
    EXPECT_EQ(manager->UnlockDevice(handle, FALSE), S_OK);
    // A new device makes old handles stale.
    ASSERT_EQ(manager->ResetDevice(NewDevice(), token), S_OK);
    // A stale handle fails its test but must still be closed, and only the first close succeeds.
    EXPECT_NE(manager->TestDevice(handle), S_OK);
    EXPECT_EQ(manager->CloseDeviceHandle(handle), S_OK);
    EXPECT_EQ(manager->CloseDeviceHandle(handle), E_HANDLE);
    FreeLibrary(module);
}

TEST(VideoSampleAllocator, GivesAtMostTheMaximumAndTakesSamplesBack)
{
    UINT token = 0;
    CComPtr<IMFDXGIDeviceManager> manager;
    ASSERT_EQ(MFCreateDXGIDeviceManager(&token, &manager), S_OK);
    ASSERT_EQ(manager->ResetDevice(NewDevice(), token), S_OK);
    CComPtr<IMFVideoSampleAllocatorEx> allocator;
    ASSERT_EQ(MFCreateVideoSampleAllocatorEx(IID_PPV_ARGS(&allocator)), S_OK);
    ASSERT_EQ(allocator->SetDirectXManager(manager), S_OK);
    CComPtr<IMFSample> early;
    EXPECT_EQ(allocator->AllocateSample(&early), MF_E_NOT_INITIALIZED);
    // A zero width is refused, and the allocator can still be initialized afterwards.
    EXPECT_EQ(allocator->InitializeSampleAllocatorEx(1, 10, nullptr, Nv12(0, 48)), MF_E_INVALIDMEDIATYPE);
    ASSERT_EQ(allocator->InitializeSampleAllocatorEx(1, 10, nullptr, Nv12(64, 48)), S_OK);
    std::vector<CComPtr<IMFSample>> samples(10);
    for (auto& sample : samples) {
        ASSERT_EQ(allocator->AllocateSample(&sample), S_OK);
        CComPtr<IMFMediaBuffer> buffer;
        ASSERT_EQ(sample->GetBufferByIndex(0, &buffer), S_OK);
        DWORD max = 0;
        buffer->GetMaxLength(&max);
        // 64 * 48 = 3072 luma bytes plus half as many for chroma, 4608 in all.
        EXPECT_EQ(max, 64u * 48 * 3 / 2);
        CComQIPtr<IMFDXGIBuffer> dxgi(buffer.p);
        ASSERT_TRUE(dxgi);
        CComPtr<ID3D11Texture2D> texture;
        EXPECT_EQ(dxgi->GetResource(IID_PPV_ARGS(&texture)), S_OK);
    }
    CComPtr<IMFSample> extra;
    EXPECT_EQ(allocator->AllocateSample(&extra), MF_E_SAMPLEALLOCATOR_EMPTY);
    samples[3].Release();   // its last release returns it
    EXPECT_EQ(allocator->AllocateSample(&extra), S_OK);
    CComPtr<IMFSample> more;
    // The returned sample went to extra, so ten are out again.
    EXPECT_EQ(allocator->AllocateSample(&more), MF_E_SAMPLEALLOCATOR_EMPTY);
    // Samples may outlive their allocator.
    allocator.Release();
    samples.clear();
    extra.Release();
}

} // namespace
