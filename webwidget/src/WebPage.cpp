// The viewer's web page: certificate errors are accepted for the device's own host only.
#include "WebPage.h"

#include <QDebug>
#include <QUrl>
#include <QWebEngineCertificateError>

WebPage::WebPage(QWebEngineProfile* profile, QObject* parent)
    : QWebEnginePage(profile, parent)
{
}

bool WebPage::certificateError(const QWebEngineCertificateError& error)
{
    // Devices serve their pages with certificates of their own making; any
    // other host must present a valid one.
    const bool accepted = !m_trustedHost.isEmpty() && error.url().host().compare(m_trustedHost, Qt::CaseInsensitive) == 0;
    if (!accepted)
        qDebug() << "certificate refused for" << error.url().host() << ":" << error.errorDescription();
    return accepted;
}
