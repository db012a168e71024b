#pragma once
// Writers of cursor data files and icon files for the tests and fuzz seeds.

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace CursorTest {

using Bytes = std::vector<std::uint8_t>;

inline void Put16(Bytes& b, std::int32_t v)
{
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void Put32(Bytes& b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A cursor data file: the header, then blocks written one after the other.
class CursorFile {
public:
    static constexpr std::int64_t kRecordsLength = INT64_MIN;

    explicit CursorFile(std::uint32_t version = 2, std::uint32_t firstBlock = 12)
    {
        Put32(bytes, 0x43555253);
        Put32(bytes, version);
        Put32(bytes, firstBlock);
    }
    // A block whose length is its records' size unless given.
    CursorFile& Block(std::uint32_t type, std::int32_t count, const Bytes& records, std::int64_t length = kRecordsLength)
    {
        Put32(bytes, static_cast<std::uint32_t>(length == kRecordsLength ? static_cast<std::int64_t>(records.size()) : length));
        Put32(bytes, type);
        Put32(bytes, 0);
        Put32(bytes, static_cast<std::uint32_t>(count));
        bytes.insert(bytes.end(), records.begin(), records.end());
        return *this;
    }
    CursorFile& Raw(const Bytes& more)
    {
        bytes.insert(bytes.end(), more.begin(), more.end());
        return *this;
    }

    Bytes bytes;
};

// A record: its time and 16- or 32-bit values.
inline Bytes Record(std::int32_t time, std::initializer_list<std::int32_t> shorts,
                    std::initializer_list<std::uint32_t> longs = {})
{
    Bytes b;
    Put32(b, static_cast<std::uint32_t>(time));
    for (std::int32_t v : shorts)
        Put16(b, v);
    for (std::uint32_t v : longs)
        Put32(b, v);
    return b;
}

inline Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// A 32-bpp .ico of one entry: colour is 0xAARRGGBB by position, top row
// first; alpha 0 pixels are also set in the AND mask.
template <typename Colour>
Bytes IconFile(int width, int height, Colour colour)
{
    Bytes b;
    Put16(b, 0);
    Put16(b, 1);
    Put16(b, 1);
    const int maskStride = ((width + 31) / 32) * 4;
    const std::uint32_t dibSize = 40 + static_cast<std::uint32_t>(width * height * 4 + maskStride * height);
    b.push_back(static_cast<std::uint8_t>(width));
    b.push_back(static_cast<std::uint8_t>(height));
    b.push_back(0);
    b.push_back(0);
    Put16(b, 1);
    Put16(b, 32);
    Put32(b, dibSize);
    Put32(b, 22);
    Put32(b, 40);
    Put32(b, static_cast<std::uint32_t>(width));
    Put32(b, static_cast<std::uint32_t>(height * 2));
    Put16(b, 1);
    Put16(b, 32);
    for (int i = 0; i < 6; ++i)
        Put32(b, 0);
    for (int y = height - 1; y >= 0; --y)
        for (int x = 0; x < width; ++x)
            Put32(b, colour(x, y));
    for (int y = height - 1; y >= 0; --y) {
        Bytes row(static_cast<std::size_t>(maskStride), 0);
        for (int x = 0; x < width; ++x)
            if ((colour(x, y) >> 24) == 0)
                row[static_cast<std::size_t>(x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        b.insert(b.end(), row.begin(), row.end());
    }
    return b;
}

inline std::string Root()
{
    const char* root = std::getenv("VORLANE_ROOT");
    return root != nullptr ? root : "/tmp";
}

inline void WriteFile(const std::string& path, const Bytes& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

} // namespace CursorTest
