// ScanException: the status's message text as the exception text.
#include "ScanDriver/ScanException.h"

#include "Util/Translate.h"

namespace {

std::string messageOf(kovrel::ScanStatus status)
{
    return Translate::getTrans()->m_statusMsgMap.value(status).toUtf8().toStdString();
}

}  // namespace

ScanException::ScanException(kovrel::ScanStatus s) : std::runtime_error(messageOf(s)), status(s) {}
