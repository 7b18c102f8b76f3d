// PushSetting: the push-scan choices (listen for push scans, fast save, save folder), a copyable value.
#pragma once

#include <QMetaType>
#include <QString>

#include <memory>

class PushSetting {
public:
    PushSetting() = default;
    PushSetting(bool pushScan, bool fastSave, QString savePath)
        : m_pushScan(pushScan), m_fastSave(fastSave), m_savePath(std::move(savePath)) {}

    bool getPushScan() const { return m_pushScan; }
    void setPushScan(bool on) { m_pushScan = on; }
    bool getFastSave() const { return m_fastSave; }
    void setFastSave(bool on) { m_fastSave = on; }
    const QString& getSavePath() const { return m_savePath; }
    void setSavePath(QString const& path) { m_savePath = path; }
    void setSavePath(QString&& path) { m_savePath = std::move(path); }

    // Either flag differs, or the folders differ as text (case-sensitive).
    bool operator!=(PushSetting const& other) const
    {
        return m_pushScan != other.m_pushScan || m_fastSave != other.m_fastSave || m_savePath != other.m_savePath;
    }

private:
    bool m_pushScan = false;
    bool m_fastSave = false;
    QString m_savePath;
};

Q_DECLARE_METATYPE(std::shared_ptr<PushSetting>)
