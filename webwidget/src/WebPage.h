// The viewer's web page: certificate errors are accepted for the device's own host only.
#pragma once

#include <QString>
#include <QWebEnginePage>

class WebPage : public QWebEnginePage {
    Q_OBJECT
public:
    explicit WebPage(QWebEngineProfile* profile, QObject* parent = nullptr);

    // The host whose certificate errors are accepted (a device's self-signed certificate).
    void setTrustedHost(const QString& host) { m_trustedHost = host; }
    const QString& trustedHost() const { return m_trustedHost; }

protected:
    bool certificateError(const QWebEngineCertificateError& error) override;

private:
    QString m_trustedHost;
};
