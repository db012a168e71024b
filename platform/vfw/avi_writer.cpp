/*
 * Writes an AVI 1.0 file of at most one video and one audio stream, chunk by chunk. The order is
 * Create(), the Add calls with video first, the chunks, then Close(). The first chunk writes the
 * headers and so fixes the streams; each chunk is appended and noted in m_index. Close() appends
 * that index as idx1 and patches lengths and sizes into the headers at offsets remembered from
 * WriteHeaders(). Until then the sizes are 0, which the reader takes as "to the end", so an
 * unfinished file keeps its whole chunks. A failed write sets m_failed, which refuses further
 * chunks and skips the patching.
 */
#include "platform/vfw/avi_writer.h"

#include <log4cxx/logger.h>

#include <algorithm>
#include <cstring>

namespace Vfw {

namespace {

log4cxx::LoggerPtr AviWriterLog() { return log4cxx::Logger::getLogger("Vfw.AviWriter"); }

constexpr std::uint64_t kMoviAlignment = 4096;

} // namespace

// The result of Close() is lost here except for the log, so a caller who needs it must call
// Close() first.
AviWriter::~AviWriter()
{
    if (m_file.IsOpen())
        Close();
}

HRESULT AviWriter::Create(const std::filesystem::path& path)
{
    if (m_file.IsOpen())
        return AVIERR_BADPARAM;
    // Exclusive: our file layer shares as readers or as one owner only, and a
    // reader must not open a file that is still being written.
    const HRESULT hr = m_file.Create(path, 0);
    if (FAILED(hr))
        return hr;
    // Reset only once the new file is open, so one writer can make several files in turn without
    // carrying over streams or index entries.
    m_video.reset();
    m_audio.reset();
    m_headersWritten = m_failed = false;
    m_index.clear();
    m_main = MainAVIHeader{};
    return S_OK;
}

HRESULT AviWriter::AddVideoStream(const BITMAPINFOHEADER& format, FOURCC handler, DWORD rate, DWORD scale)
{
    // Video is always stream 0, so it is refused once an audio stream has taken that number.
    if (!m_file.IsOpen() || m_headersWritten || m_video || m_audio) {
        LOG4CXX_ERROR(AviWriterLog(), "AddVideoStream(): no file, chunks written or a stream already there");
        return AVIERR_BADPARAM;
    }
    // rcFrame holds the size in SHORTs, hence the limit of 32767. A negative height marks a
    // top-down picture and is allowed; its lower bound also keeps the negation below from
    // overflowing.
    if (rate == 0 || scale == 0 || format.biWidth <= 0 || format.biHeight == 0 || format.biWidth > 0x7FFF ||
        format.biHeight > 0x7FFF || format.biHeight < -0x7FFF) {
        LOG4CXX_ERROR(AviWriterLog(), "AddVideoStream(): bad rate " << rate << "/" << scale << " or size "
                                                              << format.biWidth << " x " << format.biHeight);
        return AVIERR_BADPARAM;
    }
    Stream stream;
    stream.number = 0;
    stream.chunkId = StreamChunkId(0, format.biCompression == BI_RGB ? cktypeDIBbits : cktypeDIBcompressed);
    AVIStreamHeader& h = stream.header;
    h.fccType = streamtypeVIDEO;
    h.fccHandler = handler;
    h.dwScale = scale;
    h.dwRate = rate;
    h.dwQuality = 0xFFFFFFFFu;
    // 0 means that samples vary in size and each chunk is one sample, so the stream's length
    // counts frames.
    h.dwSampleSize = 0;
    const LONG height = format.biHeight < 0 ? -format.biHeight : format.biHeight;
    h.rcFrame.right = static_cast<SHORT>(format.biWidth);
    h.rcFrame.bottom = static_cast<SHORT>(height);
    // Only the fixed header is stored, so biSize is set to match it. The sign of the height stays
    // here, while the AVI headers get the absolute value.
    BITMAPINFOHEADER stored = format;
    stored.biSize = sizeof(BITMAPINFOHEADER);
    stream.format.resize(sizeof stored);
    std::memcpy(stream.format.data(), &stored, sizeof stored);
    m_video = std::move(stream);
    // 15 frames per second give 1 * 1000000 / 15 = 66666. The product is 64 bits wide because a
    // scale above 4294 would overflow a DWORD.
    m_main.dwMicroSecPerFrame = static_cast<DWORD>(std::uint64_t{scale} * 1000000 / rate);
    m_main.dwWidth = static_cast<DWORD>(format.biWidth);
    m_main.dwHeight = static_cast<DWORD>(height);
    return S_OK;
}

HRESULT AviWriter::AddAudioStream(const WAVEFORMATEX& format)
{
    if (!m_file.IsOpen() || m_headersWritten || m_audio) {
        LOG4CXX_ERROR(AviWriterLog(), "AddAudioStream(): no file, chunks written or an audio stream already there");
        return AVIERR_BADPARAM;
    }
    if (format.nBlockAlign == 0 || format.nAvgBytesPerSec == 0 || format.nChannels == 0 ||
        format.nSamplesPerSec == 0) {
        LOG4CXX_ERROR(AviWriterLog(), "AddAudioStream(): bad format, block " << format.nBlockAlign << ", "
                                                                       << format.nAvgBytesPerSec << " bytes/s");
        return AVIERR_BADPARAM;
    }
    Stream stream;
    stream.number = m_video ? 1 : 0;
    stream.chunkId = StreamChunkId(stream.number, cktypeWAVEbytes);
    AVIStreamHeader& h = stream.header;
    h.fccType = streamtypeAUDIO;
    // Rate over scale is blocks per second: 16000 / 2 = 8000 for 16-bit mono at 8000 Hz.
    h.dwScale = format.nBlockAlign;
    h.dwRate = format.nAvgBytesPerSec;
    h.dwQuality = 0xFFFFFFFFu;
    h.dwSampleSize = format.nBlockAlign;
    // The cbSize extra bytes are read from right behind the structure, so the caller must pass a
    // format that really has them there.
    stream.format.resize(sizeof(WAVEFORMATEX) + format.cbSize);
    std::memcpy(stream.format.data(), &format, stream.format.size());
    m_audio = std::move(stream);
    return S_OK;
}

HRESULT AviWriter::WriteHeaders()
{
    m_main.dwFlags = AVIF_HASINDEX | (m_video && m_audio ? AVIF_ISINTERLEAVED : 0);
    m_main.dwStreams = (m_video ? 1 : 0) + (m_audio ? 1 : 0);

    RiffBuilder b;
    b.BeginList(FOURCC_RIFF, formtypeAVI); // sizes 0 until Close: "to the end"
    const std::size_t hdrl = b.BeginList(FOURCC_LIST, listtypeAVIHEADER);
    const std::size_t avih = b.Begin(ckidAVIMAINHDR);
    // The builder starts at offset 0 of the file, so its size here is the file offset that Patch()
    // writes to later.
    m_mainHeaderOffset = b.Size();
    b.AppendValue(m_main);
    b.End(avih);
    for (Stream* stream : {m_video ? &*m_video : nullptr, m_audio ? &*m_audio : nullptr}) {
        if (!stream)
            continue;
        const std::size_t strl = b.BeginList(FOURCC_LIST, listtypeSTREAMHEADER);
        const std::size_t strh = b.Begin(ckidSTREAMHEADER);
        stream->headerOffset = b.Size();
        b.AppendValue(stream->header);
        b.End(strh);
        b.Chunk(ckidSTREAMFORMAT, stream->format.data(), stream->format.size());
        b.End(strl);
    }
    b.End(hdrl);
    // Pads so that the movi list starts on a multiple of 4096. After 314 bytes of headers the gap
    // is 3782: 8 for the chunk header and 3774 of fill. A gap of 4 could not hold the header, so
    // it grows to 4100.
    std::size_t gap = kMoviAlignment - b.Size() % kMoviAlignment;
    if (gap < 8)
        gap += kMoviAlignment;
    const std::size_t junk = b.Begin(ckidAVIPADDING);
    b.Fill(gap - 8);
    b.End(junk);
    m_moviOffset = b.Size();
    b.BeginList(FOURCC_LIST, listtypeAVIMOVIE);
    // The RIFF size stays 0 until Close; the "LIST" size of movi too.
    std::memset(b.Bytes().data() + 4, 0, 4);
    const HRESULT hr = m_file.Write(b.Bytes().data(), b.Size());
    if (FAILED(hr)) {
        m_failed = true;
        return hr;
    }
    m_headersWritten = true;
    return S_OK;
}

HRESULT AviWriter::WriteChunk(Stream& stream, const void* data, DWORD size, DWORD flags, DWORD units)
{
    if (m_failed)
        return AVIERR_FILEWRITE;
    if (!m_headersWritten)
        if (const HRESULT hr = WriteHeaders(); FAILED(hr))
            return hr;
    const std::uint64_t padded = 8 + std::uint64_t{size} + (size & 1);
    // Counts idx1 with an entry for this chunk too, so that Close() still has room for the index
    // below the limit. For a third chunk of 5 bytes this is 8 + 3 * 16 = 56, on top of 8 + 5 + 1 =
    // 14 for the chunk.
    const std::uint64_t indexAfter = 8 + (m_index.size() + 1) * sizeof(AVIINDEXENTRY);
    if (m_file.Position() + padded + indexAfter > m_sizeLimit) {
        LOG4CXX_ERROR(AviWriterLog(), "WriteChunk(): a chunk of " << size << " bytes would take the file past " << m_sizeLimit << " bytes");
        // The chunk is refused before any of it is written and m_failed stays unset, so the file
        // can still be closed with the chunks it has.
        return AVIERR_BADSIZE;
    }
    RiffBuilder b;
    b.Chunk(stream.chunkId, data, size);
    const std::uint64_t offset = m_file.Position();
    if (const HRESULT hr = m_file.Write(b.Bytes().data(), b.Size()); FAILED(hr)) {
        // Part of the chunk may be in the file now, so nothing more may be appended behind it.
        m_failed = true;
        return hr;
    }
    // Offsets count from the movi FOURCC, 8 bytes into the list: with the list at 4096 the first
    // chunk lies at 4108 and gets 4. The size leaves out the pad byte.
    m_index.push_back(AVIINDEXENTRY{stream.chunkId, flags, static_cast<DWORD>(offset - m_moviOffset - 8), size});
    stream.count += units;
    stream.largest = std::max(stream.largest, size);
    return S_OK;
}

HRESULT AviWriter::WriteVideoFrame(const void* data, DWORD size, bool keyFrame)
{
    // No data with size 0 is allowed and writes an empty chunk, which still counts as one frame.
    if (!m_file.IsOpen() || !m_video || (!data && size)) {
        LOG4CXX_ERROR(AviWriterLog(), "WriteVideoFrame(): no file or no video stream");
        return AVIERR_BADPARAM;
    }
    return WriteChunk(*m_video, data, size, keyFrame ? AVIIF_KEYFRAME : 0, 1);
}

HRESULT AviWriter::WriteAudio(const void* data, DWORD size)
{
    // Part of a block would make the length, counted in blocks, wrong. The division is defined
    // because AddAudioStream() refuses a block size of 0.
    if (!m_file.IsOpen() || !m_audio || (!data && size) || size % m_audio->header.dwSampleSize != 0) {
        LOG4CXX_ERROR(AviWriterLog(), "WriteAudio(): no file, no audio stream or " << size << " bytes are no whole blocks");
        return AVIERR_BADPARAM;
    }
    return WriteChunk(*m_audio, data, size, AVIIF_KEYFRAME, size / m_audio->header.dwSampleSize);
}

HRESULT AviWriter::Patch()
{
    // Taken before idx1 is appended, since idx1 lies behind movi and not in it. The size includes
    // the FOURCC, so an empty movi gives 4.
    const DWORD moviSize = static_cast<DWORD>(m_file.Position() - m_moviOffset - 8);
    RiffBuilder index;
    index.Chunk(ckidAVINEWINDEX, m_index.data(), m_index.size() * sizeof(AVIINDEXENTRY));
    if (const HRESULT hr = m_file.Write(index.Bytes().data(), index.Size()); FAILED(hr))
        return hr;

    DWORD largest = 0;
    for (Stream* stream : {m_video ? &*m_video : nullptr, m_audio ? &*m_audio : nullptr}) {
        if (!stream)
            continue;
        stream->header.dwLength = stream->count;
        stream->header.dwSuggestedBufferSize = stream->largest;
        largest = std::max(largest, stream->largest);
        if (const HRESULT hr = m_file.WriteAt(stream->headerOffset, &stream->header, sizeof stream->header); FAILED(hr))
            return hr;
    }
    m_main.dwTotalFrames = m_video ? m_video->count : 0;
    m_main.dwSuggestedBufferSize = largest;
    if (const HRESULT hr = m_file.WriteAt(m_mainHeaderOffset, &m_main, sizeof m_main); FAILED(hr))
        return hr;
    if (const HRESULT hr = m_file.WriteAt(m_moviOffset + 4, &moviSize, sizeof moviSize); FAILED(hr))
        return hr;
    // Covers all but the first 8 bytes, idx1 included, and relies on WriteAt() leaving Position()
    // at the end of the file. It is written last, so a failure before it leaves the RIFF size at
    // 0.
    const DWORD riffSize = static_cast<DWORD>(m_file.Position() - 8);
    return m_file.WriteAt(4, &riffSize, sizeof riffSize);
}

HRESULT AviWriter::Close()
{
    if (!m_file.IsOpen())
        return AVIERR_BADHANDLE;
    HRESULT hr = S_OK;
    // A file closed without any chunk still gets its headers and an empty movi.
    if (!m_headersWritten && !m_failed)
        hr = WriteHeaders();
    if (SUCCEEDED(hr) && !m_failed)
        hr = Patch();
    else if (SUCCEEDED(hr))
        hr = AVIERR_FILEWRITE;
    // The file is closed even after a failure, and the first error is the one returned.
    const HRESULT closed = m_file.Close();
    if (SUCCEEDED(hr))
        hr = closed;
    if (FAILED(hr))
        LOG4CXX_ERROR(AviWriterLog(), "Close(): the file is incomplete, result " << std::hex << hr);
    return hr;
}

} // namespace Vfw
