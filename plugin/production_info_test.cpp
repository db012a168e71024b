/*
 * Gives ReadProducedFiles short pieces of production info and compares the whole list, so that
 * order, decoding and omissions are checked together.
 */
#include "plugin/production_info.h"

#include "platform/win32/text.h"

#include <gtest/gtest.h>

namespace {

TEST(ProductionInfo, ListsTheProducedFilesInOrderWithoutTheInfoFile)
{
    // The info file goes by its name alone, in any case and after either separator, while a longer
    // name that ends the same way stays. An element without its closing tag gives no file, even
    // though its path can be read.
    const struct {
        const char* what;
        CString info;
        std::vector<CString> files;
    } cases[] = {
        {"video, info file and notes",
         L"<Production><FilenameWithPath>/p/movie.mp4</FilenameWithPath>"
         L"<FilenameWithPath>/p/ProductionInfo.XML</FilenameWithPath>"
         L"<FilenameWithPath>/p/R&amp;D notes.xml</FilenameWithPath></Production>",
         {L"/p/movie.mp4", L"/p/R&D notes.xml"}},
        {"Windows separators", L"<FilenameWithPath>C:\\p\\productioninfo.xml</FilenameWithPath>", {}},
        {"info file only", L"<FilenameWithPath>/p/Productioninfo.xml</FilenameWithPath>", {}},
        {"a name that only contains it", L"<FilenameWithPath>/p/old Productioninfo.xml</FilenameWithPath>",
         {L"/p/old Productioninfo.xml"}},
        {"none", L"<Production></Production>", {}},
        {"unclosed", L"<FilenameWithPath>/p/a.mp4", {}},
        {"empty", L"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ReadProducedFiles(c.info), c.files);
    }
}

} // namespace
