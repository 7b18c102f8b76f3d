// Characters that a scan template name must not hold, for the template save dialog's module.
#pragma once

#include <QRegExp>
#include <QString>

// One character class: \ / : * ? ! " < > | ： ？ ！ , ; . ' ， ； 。 ‘ ’ “ ”
static const QRegExp rx(QString::fromUtf8("[\\\\/:*?!\"<>|\xEF\xBC\x9A\xEF\xBC\x9F\xEF\xBC\x81,;.'"
                                          "\xEF\xBC\x8C\xEF\xBC\x9B\xE3\x80\x82\xE2\x80\x98\xE2\x80\x99"
                                          "\xE2\x80\x9C\xE2\x80\x9D]"),
                        Qt::CaseSensitive, QRegExp::RegExp);
