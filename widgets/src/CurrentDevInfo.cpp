// CurrentDevInfo: the last confirmed choice of a device chooser, with its data-stream form.
#include "widgets/CurrentDevInfo.h"

QDataStream& operator<<(QDataStream& stream, const CurrentDevInfo& info)
{
    stream << quint32(info.m_searchMode) << quint32(info.m_searchType) << quint32(info.m_ipVersion) << info.m_ipAddr
           << quint32(info.m_index);
    return stream;
}

QDataStream& operator>>(QDataStream& stream, CurrentDevInfo& info)
{
    CurrentDevInfo read;
    stream >> read.m_searchMode >> read.m_searchType >> read.m_ipVersion >> read.m_ipAddr >> read.m_index;
    // A damaged value reads as the empty record.
    info = stream.status() == QDataStream::Ok ? read : CurrentDevInfo();
    return stream;
}

void registerCurrentDevInfo()
{
    static const bool done = [] {
        qRegisterMetaType<CurrentDevInfo>("CurrentDevInfo");
        qRegisterMetaTypeStreamOperators<CurrentDevInfo>("CurrentDevInfo");
        return true;
    }();
    (void)done;
}
