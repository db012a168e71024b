/*
 * Walks through the production info one element at a time and compares bare file names to leave
 * the info file out.
 */
#include "plugin/production_info.h"

#include "foundation/util/path_utils.h"
#include "foundation/xml/qvx_xml_string.h"

std::vector<CString> ReadProducedFiles(const CString& productionInfo)
{
    std::vector<CString> files;
    QVXXmlString xml;
    xml.SetText(productionInfo);
    int position = 0;
    CString path;
    // The position moves on with each match; without it the loop would read the first element
    // again.
    while (xml.ReadElementText(L"FilenameWithPath", path, position)) {
        CString name;
        QVXUtl::SplitPath(path, nullptr, &name);
        if (name.CompareNoCase(L"Productioninfo.xml") != 0)
            files.push_back(path);
    }
    return files;
}
