/*
 * Checks samples, memory buffers and collections through their creating functions and interfaces,
 * without reaching into the classes. Sample tests fill buffers with known bytes, put them in a
 * sample and lock the result to compare contents and lengths. Others look at buffer alignment and
 * size limits, and at the order and references kept by a collection. Each test makes its own
 * objects, so they can run in any order.
 */
#include "platform/com/comptr.h"
#include "platform/mf/mfapi.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

CComPtr<IMFMediaBuffer> Filled(DWORD length, BYTE value)
{
    CComPtr<IMFMediaBuffer> buffer;
    // EXPECT and not ASSERT, because the fatal form returns without a value and cannot be used in
    // a function that returns one.
    EXPECT_EQ(MFCreateMemoryBuffer(length, &buffer), S_OK);
    BYTE* data = nullptr;
    buffer->Lock(&data, nullptr, nullptr);
    std::memset(data, value, length);
    buffer->Unlock();
    // A new buffer has a current length of 0, so without this call a sample would count and copy
    // nothing from it.
    buffer->SetCurrentLength(length);
    return buffer;
}

TEST(MediaSample, TimesMustBeSetBeforeTheyAreRead)
{
    CComPtr<IMFSample> sample;
    ASSERT_EQ(MFCreateSample(&sample), S_OK);
    LONGLONG value = 0;
    EXPECT_EQ(sample->GetSampleTime(&value), MF_E_NO_SAMPLE_TIMESTAMP);
    EXPECT_EQ(sample->GetSampleDuration(&value), MF_E_NO_SAMPLE_DURATION);
    // A negative time shows that whether a time is set does not depend on its value.
    sample->SetSampleTime(-5);
    sample->SetSampleDuration(333333);
    EXPECT_EQ(sample->GetSampleTime(&value), S_OK);
    EXPECT_EQ(value, -5);
    EXPECT_EQ(sample->GetSampleDuration(&value), S_OK);
    EXPECT_EQ(value, 333333);
    sample->SetUINT32(MFSampleExtension_CleanPoint, 1); // samples are attribute stores
    EXPECT_EQ(MFGetAttributeUINT32(sample, MFSampleExtension_CleanPoint, 0), 1u);
}

TEST(MediaSample, ASharedBufferIsOneObjectInTwoSamples)
{
    CComPtr<IMFMediaBuffer> buffer = Filled(8, 1);
    CComPtr<IMFSample> a;
    CComPtr<IMFSample> b;
    MFCreateSample(&a);
    MFCreateSample(&b);
    a->AddBuffer(buffer);
    b->AddBuffer(buffer);
    CComPtr<IMFMediaBuffer> fromB;
    ASSERT_EQ(b->GetBufferByIndex(0, &fromB), S_OK);
    EXPECT_EQ(fromB.p, buffer.p);
    // Shortening the buffer through one sample must show in the other: a's total falls from 8 to
    // 3, which a copy of the buffer would not do.
    fromB->SetCurrentLength(3);
    DWORD total = 0;
    a->GetTotalLength(&total);
    EXPECT_EQ(total, 3u);
    CComPtr<IMFMediaBuffer> none;
    EXPECT_EQ(a->GetBufferByIndex(1, &none), E_INVALIDARG);
    EXPECT_EQ(a->AddBuffer(nullptr), E_INVALIDARG);
}

TEST(MediaSample, ThreeBuffersMadeContiguousLeaveOne)
{
    CComPtr<IMFSample> sample;
    MFCreateSample(&sample);
    CComPtr<IMFMediaBuffer> empty;
    // With no buffers there is nothing to return, not even an empty buffer, so the call is an
    // error.
    EXPECT_EQ(sample->ConvertToContiguousBuffer(&empty), E_UNEXPECTED);
    // Unequal lengths and different letters make a wrong offset or order visible: the parts must
    // start at 0, 3 and 5 and end at 9.
    sample->AddBuffer(Filled(3, 'a'));
    sample->AddBuffer(Filled(2, 'b'));
    sample->AddBuffer(Filled(4, 'c'));
    CComPtr<IMFMediaBuffer> joined;
    ASSERT_EQ(sample->ConvertToContiguousBuffer(&joined), S_OK);
    DWORD count = 0;
    sample->GetBufferCount(&count);
    EXPECT_EQ(count, 1u);
    BYTE* data = nullptr;
    DWORD length = 0;
    joined->Lock(&data, nullptr, &length);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), length), "aaabbcccc");
    joined->Unlock();
    CComPtr<IMFMediaBuffer> again;
    ASSERT_EQ(sample->ConvertToContiguousBuffer(&again), S_OK);
    EXPECT_EQ(again.p, joined.p); // one buffer is given as it is
}

TEST(MediaSample, CopyToAShortBufferWritesNothing)
{
    CComPtr<IMFSample> sample;
    MFCreateSample(&sample);
    sample->AddBuffer(Filled(4, 'x'));
    sample->AddBuffer(Filled(4, 'y'));
    // One byte short of the 8 needed. The current length is then set to 1, so that a change to it
    // by the failed copy would be noticed.
    CComPtr<IMFMediaBuffer> small = Filled(7, '-');
    small->SetCurrentLength(1);
    EXPECT_EQ(sample->CopyToBuffer(small), MF_E_BUFFERTOOSMALL);
    BYTE* data = nullptr;
    DWORD length = 0;
    small->Lock(&data, nullptr, &length);
    EXPECT_EQ(length, 1u);
    // Reads all 7 bytes, beyond the current length of 1 but within the maximum, to see that not
    // even the first part was copied.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 7), "-------");
    small->Unlock();
    CComPtr<IMFMediaBuffer> fits = Filled(8, '-');
    ASSERT_EQ(sample->CopyToBuffer(fits), S_OK);
    fits->Lock(&data, nullptr, &length);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), length), "xxxxyyyy");
    fits->Unlock();
}

TEST(MediaSample, BuffersKeepTheirLengthsAndAlignment)
{
    CComPtr<IMFMediaBuffer> buffer;
    ASSERT_EQ(MFCreateMemoryBuffer(10, &buffer), S_OK);
    // The block behind a request for 10 bytes is rounded up to 16, yet the limit remains the
    // length asked for.
    EXPECT_EQ(buffer->SetCurrentLength(11), E_INVALIDARG);
    EXPECT_EQ(buffer->SetCurrentLength(10), S_OK);
    for (DWORD flag : {MF_16_BYTE_ALIGNMENT, MF_64_BYTE_ALIGNMENT, MF_512_BYTE_ALIGNMENT}) {
        CComPtr<IMFMediaBuffer> aligned;
        ASSERT_EQ(MFCreateAlignedMemoryBuffer(100, flag, &aligned), S_OK);
        BYTE* data = nullptr;
        DWORD max = 0;
        aligned->Lock(&data, &max, nullptr);
        // The flag is the alignment less one, hence the added 1 in the remainder.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(data) % (flag + 1), 0u) << flag;
        // The blocks are 112, 128 and 512 bytes long here, but the buffer must report the 100
        // asked for.
        EXPECT_EQ(max, 100u);
        aligned->Unlock();
    }
    CComPtr<IMFMediaBuffer> odd;
    EXPECT_EQ(MFCreateAlignedMemoryBuffer(100, 5, &odd), E_INVALIDARG); // 6 is no power of two
}

TEST(MediaSample, BigBuffersMadeAgainKeepTheirAlignmentAndHoldTheirWholeLength)
{
    // Freed memory of big buffers serves the next ones: every size and alignment gets its own.
    const DWORD sizes[] = {1u << 20, (1u << 20) + 3, 8u << 20};
    // Each pair of size and alignment is a separate kind of block to the cache, and all the sizes
    // are large enough to be kept. The size with 3 extra bytes is no multiple of any of these
    // alignments, so it tests the rounding up.
    const DWORD flags[] = {MF_16_BYTE_ALIGNMENT, MF_512_BYTE_ALIGNMENT, MF_64_BYTE_ALIGNMENT};
    for (int round = 0; round < 3; ++round)
        for (DWORD size : sizes)
            for (DWORD flag : flags) {
                // Three buffers live at once, so one block handed out twice would show below. They
                // are released together at the end of each pass, before the next size or alignment
                // is tried.
                std::vector<CComPtr<IMFMediaBuffer>> alive(3);
                for (auto& buffer : alive) {
                    ASSERT_EQ(MFCreateAlignedMemoryBuffer(size, flag, &buffer), S_OK);
                    BYTE* data = nullptr;
                    DWORD max = 0;
                    buffer->Lock(&data, &max, nullptr);
                    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(data) % (flag + 1), 0u) << size << " " << flag;
                    ASSERT_EQ(max, size);
                    // Writes up to the last byte reported, so a block shorter than its buffer
                    // claims would be overrun here, where a memory checker can catch it.
                    std::memset(data, round, size);
                    buffer->Unlock();
                }
                for (std::size_t i = 0; i < alive.size(); ++i)
                    for (std::size_t j = i + 1; j < alive.size(); ++j) {
                        BYTE *a = nullptr, *b = nullptr;
                        alive[i]->Lock(&a, nullptr, nullptr);
                        alive[j]->Lock(&b, nullptr, nullptr);
                        // Two ranges are apart when one ends at or before the start of the other,
                        // in either order, since the allocator may place them either way.
                        EXPECT_TRUE(a + size <= b || b + size <= a) << "buffers alive at once never share memory";
                        alive[i]->Unlock();
                        alive[j]->Unlock();
                    }
            }
}

TEST(MediaSample, CollectionsKeepOrderAndReferences)
{
    CComPtr<IMFCollection> collection;
    ASSERT_EQ(MFCreateCollection(&collection), S_OK);
    CComPtr<IMFSample> a;
    CComPtr<IMFSample> b;
    MFCreateSample(&a);
    MFCreateSample(&b);
    collection->AddElement(a);
    // Inserting at 0 moves a to index 1, so b must be first although it came second.
    collection->InsertElementAt(0, b);
    EXPECT_EQ(collection->InsertElementAt(5, a), E_INVALIDARG);
    CComPtr<IUnknown> first;
    collection->GetElement(0, &first);
    // The collection hands back an IUnknown while b is an IMFSample pointer, so the test compares
    // object identity and not the raw pointers.
    EXPECT_TRUE(CComPtr<IMFSample>(b).IsEqualObject(first));
    CComPtr<IUnknown> removed;
    // The collection's reference passes to removed, and a is left as the only element.
    ASSERT_EQ(collection->RemoveElement(0, &removed), S_OK);
    DWORD count = 0;
    collection->GetElementCount(&count);
    EXPECT_EQ(count, 1u);
}

} // namespace
