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
    quint32 mode = 0;
    quint32 type = 0;
    quint32 version = 0;
    QString addr;
    quint32 index = 0;
    stream >> mode >> type >> version >> addr >> index;
    // A damaged value reads as the empty record.
    if (stream.status() != QDataStream::Ok) {
        info = CurrentDevInfo();
        return stream;
    }
    info.m_searchMode = mode;
    info.m_searchType = type;
    info.m_ipVersion = version;
    info.m_ipAddr = addr;
    info.m_index = index;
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
