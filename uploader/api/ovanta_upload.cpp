// The chunked, resumable upload of one file.

#include "uploader/api/ovanta_client.h"

#include "uploader/api/chunk_read_ahead.h"

#include "foundation/xml/xml_parser.h"
#include "platform/win32/errors.h"
#include "platform/win32/time.h"
#include "uploader/service/event_log.h"

#include <cwchar>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

namespace {

// Accepts decimal digits only: an empty text, or one with a sign, a space or a letter, gives 0, so
// "12a" is 0 and not 12. AppendChunk turns such a 0 into a failed chunk.
ULONGLONG ParseUnsigned(const CString& text)
{
    ULONGLONG value = 0;
    if (text.IsEmpty())
        return 0;
    for (int i = 0; i < text.GetLength(); ++i) {
        const wchar_t c = text[i];
        if (c < L'0' || c > L'9')
            return 0;
        value = value * 10 + static_cast<ULONGLONG>(c - L'0');
    }
    return value;
}

} // namespace

namespace Ovanta {

ChunkSizeController::ChunkSizeController(int32_t defaultSize)
    : m_size(defaultSize > 0 ? static_cast<DWORD>(defaultSize) : kMaxSize)
{
}

// Successes and failures reset each other's count, so both limits mean chunks in a row. From
// 1048576, failures give 524288, 262144, 131072, 131072 and 131072, and the sixth throws.
DWORD ChunkSizeController::Next(int outcome)
{
    if (outcome == 0) {
        // The freeze is lifted before the growth test, and good chunks are counted while it lasts,
        // so the first good chunk after 7201 seconds can already double the size.
        if (!m_growthAllowed && static_cast<int64_t>(Win32::NowAsTimeT()) - m_timeoutTime > kFreezeSeconds)
            m_growthAllowed = true;
        ++m_successes;
        m_failures = 0;
        if (m_successes >= kGrowAfter && m_growthAllowed) {
            const unsigned long long doubled = static_cast<unsigned long long>(m_size) * 2;
            // The cap also cuts a larger starting size: 8388608 stays for four good chunks and
            // becomes 4194304 at the fifth.
            m_size = static_cast<DWORD>(std::min<unsigned long long>(doubled, kMaxSize));
            m_successes = 0;
        }
        return m_size;
    }
    if (outcome == 2) {
        // Each time-out starts the two hours anew.
        m_timeoutTime = static_cast<int64_t>(Win32::NowAsTimeT());
        m_growthAllowed = false;
    }
    ++m_failures;
    m_successes = 0;
    m_size = std::max<DWORD>(m_size / 2, kMinSize);
    if (m_failures > kMaxFailures)
        throw std::runtime_error("Exceeded DEFAULTNUMBEROFATTEMPTSPERCHUNK");
    return m_size;
}

void File::LogVerbose(LPCTSTR text)
{
    if (m_log)
        m_log->LogVerbose(text);
}

ULONGLONG File::GetCurrentFileSize(const CString& fileId, const CString& authCode)
{
    m_api->Reset();
    ParameterArray parameters {new CRestParameterString(L"fileId", fileId, true)};
    CStringXmlParserAdapter parser;
    const int result = CallApiPost(L"Ovanta.File.GetCurrentFileSize", parser, &parameters, 1, authCode, __LINE__);
    if (result != 0)
        ThrowAppropriateExceptionForErrorCode(result);
    CString text;
    parser.GetValue(L"/rsp/fileCurrentSize/text()", text);
    return ParseUnsigned(text);
}

ULONGLONG File::AppendData(const CString& fileId, ULONGLONG offset, DWORD count, IByteStream* source,
                           const CString& authCode)
{
    // With an empty read-ahead the chunk has to come from source, which the caller must have
    // placed at offset.
    ChunkReadAhead none;
    return AppendChunk(fileId, offset, count, source, authCode, none, 0);
}

// Sends one chunk, taken from the read-ahead or else read here from the source's current position.
// It returns the server's new end or throws, and leaves the decision on a retry to Upload.
ULONGLONG File::AppendChunk(const CString& fileId, ULONGLONG offset, DWORD count, IByteStream* source,
                            const CString& authCode, ChunkReadAhead& ahead, DWORD nextCount)
{
    m_api->Reset();
    ChunkMemory data = ahead.Take(offset, count);
    if (!data) {
        // Not zero-filled: the read fills it, and only what was read is sent.
        data = AllocateChunkMemory(count);
        if (!data)
            throw std::bad_alloc();
        ULONGLONG read = count;
        const DWORD readResult = count ? source->Read(data.get(), &read) : 0;
        // Only bytes that were read are sent; a short read is a failed chunk.
        if (readResult != 0 || read != count)
            throw RestCommunicationException(readResult ? static_cast<int32_t>(readResult) : ERROR_HANDLE_EOF, 1);
    }
    // The source stands at the chunk's end: the next chunk is read from there while this one is sent.
    if (nextCount)
        ahead.Start(source, offset + count, nextCount);
    m_buffer.Close();
    m_buffer.SetBuffer(data.get(), count, false);
    CString offsetText;
    offsetText.Format(L"%llu", offset);
    ParameterArray parameters {new CRestParameterString(L"fileId", fileId, true),
                               new CRestParameterString(L"offset", offsetText, true),
                               new CRestParameterBinary(L"fileData", &m_buffer)};
    CStringXmlParserAdapter parser;
    const int result = CallApiPost(L"Ovanta.File.AppendData", parser, &parameters, 1, authCode, __LINE__);
    m_api->Reset(); // the parameters refer to the chunk buffer
    m_buffer.Close();
    m_buffer.SetBuffer(nullptr, 0, false);
    // Handed back only after the request and m_buffer have let go of the memory, and before the
    // result is checked, so a refused chunk returns its memory too.
    ahead.Recycle(std::move(data), count ? count : 1);
    if (result != 0)
        ThrowAppropriateExceptionForErrorCode(result);
    CString text;
    parser.GetValue(L"/rsp/bytesReceived/text()", text);
    const ULONGLONG received = ParseUnsigned(text);
    // A reply that takes nothing, or more than was sent, is a failed chunk.
    if (received == 0 || received > count)
        throw RestCommunicationException(ERROR_INVALID_DATA, 0);
    // A partial acceptance counts as success: 1000 bytes taken at offset 0 give 1000, and Upload
    // goes on from there.
    return offset + received;
}

// Only a sharing violation is tried again, at most five times with a pause that grows by 200 ms. A
// missing file throws at once, and another result, 0 included, goes back to the caller.
DWORD File::OpenSource(IByteStream* source)
{
    DWORD pause = 0;
    for (int attempt = 1;; ++attempt) {
        if (pause)
            Sleep(pause);
        const DWORD result = source->Open();
        if (result == ERROR_FILE_NOT_FOUND)
            throw FileNotFoundException();
        if (result != ERROR_SHARING_VIOLATION)
            return result;
        source->Close();
        if (attempt == 5)
            throw FileSharingViolationException();
        pause += 200;
    }
}

// Loops until the server holds localSize bytes: ask for its size when that is in doubt, place the
// source, send one chunk, let the controller set the next size. Offsets come from the server's
// replies, which is what makes the upload resumable. An empty file skips the loop and gives 0.
int File::Upload(const CString& authCode, IByteStream* source, const CString& fileId, int32_t defaultChunkSize,
                 const volatile BYTE* cancelFlag)
{
    ChunkSizeController controller(defaultChunkSize);
    ChunkReadAhead ahead;
    const DWORD openResult = OpenSource(source);
    if (openResult != 0) {
        source->Close();
        return static_cast<int>(openResult);
    }
    ULONGLONG localSize = 0;
    source->StreamSize(&localSize);
    ULONGLONG serverSize = 0;
    bool askServer = true;
    int result = 0;
    CString line;
    line.Format(L" Ovanta::File::Upload(START), local Filesize:%llu", localSize);
    LogVerbose(line);

    while (serverSize < localSize && result == 0) {
        // Checked once per chunk, so a cancel takes effect after the chunk under way. The
        // read-ahead must end before the close, since it reads from the same source.
        if (cancelFlag && *cancelFlag) {
            ahead.Wait();
            source->Close();
            return -1;
        }
        line.Format(L" Ovanta::File::Upload   Loop Top amountUploadedSoFar:%llu", serverSize);
        LogVerbose(line);
        if (askServer) {
            try {
                serverSize = GetCurrentFileSize(fileId, authCode);
            } catch (ClientException& e) {
                HandleApiError(e);
                result = -1;
                break;
            } catch (RestCommunicationException&) { // FileNotFoundOnServerException too
                result = -1;
                break;
            }
            askServer = false;
            line.Format(L" Ovanta::File::Upload   Server Reports Filesize uploaded:%llu", serverSize);
            LogVerbose(line);
            // Leaves before the subtraction below, which would wrap if the server held more than
            // the local file.
            if (serverSize >= localSize)
                break;
        }
        const ULONGLONG missing = localSize - serverSize;
        const DWORD chunk = static_cast<DWORD>(std::min<ULONGLONG>(controller.Size(), missing));
        // The next chunk when this one is taken whole, read while this one is sent.
        ChunkSizeController afterGood = controller;
        // Asked of a copy, so the real controller does not count a chunk that has not been sent.
        // At the last chunk missing - chunk is 0, and nothing is read ahead.
        const DWORD next = static_cast<DWORD>(std::min<ULONGLONG>(afterGood.Next(0), missing - chunk));
        // The source always reads from the end of the server's data, or stands
        // after the chunk when that was read ahead.
        ahead.Wait();
        const ULONGLONG wanted = ahead.Holds(serverSize, chunk) ? serverSize + chunk : serverSize;
        ULONGLONG position = 0;
        source->GetPosition(&position);
        // A resumed upload skips forward from the start of the file; after a failed or partly
        // taken chunk the source has run past the server's end and must go back.
        const DWORD moved = position < wanted ? source->Skip(wanted - position)
                            : position > wanted ? source->SkipBack(position - wanted)
                                                : 0;
        try {
            // A failed move counts as a failed chunk and so falls under the limit of failures in a
            // row.
            if (moved != 0)
                throw RestCommunicationException(static_cast<int32_t>(moved), 1);
            serverSize = AppendChunk(fileId, serverSize, chunk, source, authCode, ahead, next);
            line.Format(L" Ovanta::File::Upload   AppendData Amount:%u Server Has:%llu", chunk, serverSize);
            LogVerbose(line);
            controller.Next(0);
        } catch (ClientException& e) {
            // Not retried: result becomes -1, which ends the loop.
            HandleApiError(e);
            if (result == 0)
                result = -1;
        } catch (RestCommunicationException& e) {
            // The server may have stored part of the failed chunk, so its size is asked again
            // before the next one.
            askServer = true;
            try {
                // 12002 is the WinINet time-out. It freezes growth only as the error of the
                // exchange; the same number sent as the server's own code is a plain failure.
                controller.Next(e.GetErrorCode() == 12002 && e.GetTransport() == 1 ? 2 : 1);
                CString retry;
                retry.Format(L"Auto retrying failed file packet at position %llu", serverSize);
                WriteServiceLogLine(retry);
            } catch (std::exception& failure) {
                CString where;
                where.Format(L"%d", __LINE__);
                const std::vector<CString> strings {L"OvantaClient",
                                                    where,
                                                    L"Ovanta::File::Upload",
                                                    L"0",
                                                    L"Upload file chunk failed more than five times in a row",
                                                    L"",
                                                    L"Error message reported",
                                                    CString(failure.what()),
                                                    L"",
                                                    L"",
                                                    m_path};
                ReportEventLogEntry(kCategoryFile, kEventFileError, strings, EVENTLOG_ERROR_TYPE);
                if (result == 0)
                    result = -1;
            }
        }
    }
    ahead.Wait();
    source->Close();
    line.Format(L" Ovanta::File::Upload(END), local Filesize:%llu, Server Has: %llu", localSize, serverSize);
    LogVerbose(line);
    return result;
}

} // namespace Ovanta
