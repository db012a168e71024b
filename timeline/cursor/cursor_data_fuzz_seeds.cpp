// Writes the fuzz target's seeds: the test fixtures' kinds of cursor files.
#include "timeline/cursor/cursor_test_files.h"

#include <filesystem>
#include <string>

// Writes one file per shape into the folder given as the only argument, creating it if needed;
// another number of arguments returns 2.
int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    using namespace CursorTest;
    const std::string folder = argv[1];
    std::filesystem::create_directories(folder);
    const Bytes two = Join({Record(0, {1, 1}), Record(10, {2, 2})});
    // One block for each type that ReadRecord decodes. Types 3 and 200 get two records, so that
    // lookups have a choice to make. In type 203 the flag byte splits the record, and the 1 passed
    // as a time is the first of its five values.
    WriteFile(folder + "/every_type", CursorFile()
                                          .Block(1, 1, Record(10, {-40, -20, 7, -8}))
                                          .Block(2, 1, Record(11, {-1, 2, -3, 4}))
                                          .Block(3, 2, Join({Record(0, {1, 3, 2}), Record(500, {2, 0, 0})}))
                                          .Block(4, 1, Record(13, {}, {1, 9}))
                                          .Block(5, 1, Record(14, {-32768, 32767, 0, -2}))
                                          .Block(200, 2, Join({Record(0, {30, 20}), Record(900, {-5, 60})}))
                                          .Block(201, 1, Record(16, {-1, 3}, {0x80000000u, 4}))
                                          .Block(202, 1, Record(17, {}, {1, 2}))
                                          .Block(203, 1, Join({Record(18, {}), Bytes{0xFE}, Record(1, {}, {2, 3, 4, 5})}))
                                          .Block(301, 1, Record(19, {}, {1, 2, 3, 4, 5, 6}))
                                          .bytes);
    WriteFile(folder + "/unknown_type", CursorFile().Block(999, 3, Join({Record(1, {}), Record(2, {}), Record(3, {})})).bytes);
    WriteFile(folder + "/version1", CursorFile(1).Block(200, 2, two).bytes);
    WriteFile(folder + "/version4", CursorFile(4).Block(200, 2, two).bytes);
    // -16 cancels the 16-byte block header, so following it would lead back to this very block.
    WriteFile(folder + "/negative_length", CursorFile().Block(200, 2, two, -16).bytes);
    // With length 0 the next block header is read from the record's own bytes.
    WriteFile(folder + "/zero_length", CursorFile().Block(200, 1, Record(0, {1, 1}), 0).Block(200, 1, two).bytes);
    // Two records under the largest count: reading ends at the third.
    WriteFile(folder + "/huge_count", CursorFile().Block(200, 0x7FFFFFFF, two).bytes);
    WriteFile(folder + "/far_block", CursorFile(2, 1000).bytes);
    return 0;
}
