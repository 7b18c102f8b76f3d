// Text dumps of the device information and file records, and the file order.
#include "RecordDump.h"

#include "Text.h"

#include <boost/format.hpp>

#include <cstring>

std::ostream& operator<<(std::ostream& os, const DevInfo& info)
{
    using bxdrv::fieldText;
    // Placeholders and arguments pair up by position, four of each here; boost::format throws when
    // their numbers differ, so a new field needs both.
    os << boost::format("Device information: \n            name: %s \n            oid: %s \n"
                        "            version: %s \n            sslStatus: %s \n") %
              fieldText(info.name) % fieldText(info.oid) % fieldText(info.version) % fieldText(info.sslStatus);
    return os;
}

std::ostream& operator<<(std::ostream& os, const DavFile& file)
{
    using bxdrv::fieldText;
    // Fifteen placeholders take fifteen arguments in the same order. The cast makes colorMode
    // print as a number even if its own type would print as a character or not at all.
    os << boost::format("Dav file info: \n             filename: %s \n             contentType: %s \n"
                        "             href: %s \n             creationTime: %s \n             lastModified: %s \n"
                        "             pages: %d \n             colorDepth: %d \n             colorMode: %d \n"
                        "             colorSpace: %s \n             compression: %s \n             origin: %s \n"
                        "             outputMediumSize: %s \n             pixelSize: %s \n"
                        "             resolution: %s \n             localHref: %s \n") %
              fieldText(file.filename) % fieldText(file.contentType) % fieldText(file.href) %
              fieldText(file.creationTime) % fieldText(file.lastModified) % file.pages % file.colorDepth %
              static_cast<unsigned>(file.colorMode) % fieldText(file.colorSpace) % fieldText(file.compression) %
              fieldText(file.origin) % fieldText(file.outputMediumSize) % fieldText(file.pixelSize) %
              fieldText(file.resolution) % fieldText(file.localHref);
    return os;
}

// Orders files by the bytes of their names, not by number: "10" comes before "9". Two files with
// the same name are equivalent here even if their hrefs differ, so a container keyed on this order
// would keep one of them.
bool operator<(const DavFile& a, const DavFile& b)
{
    // The bound stops the comparison at the end of the field when a name fills it without a
    // terminator.
    return std::strncmp(a.filename, b.filename, sizeof a.filename) < 0;
}
