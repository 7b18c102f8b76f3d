// Logging helpers of printer discovery: every step goes to Qt's debug stream.
#pragma once

#include <QDebug>
#include <QString>

#include <string>

// A debug line whose texts are written without quotes, items separated by blanks.
#define DLOG qDebug().noquote()

// A standard string as Qt text for the debug stream.
inline QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}
