// Settings rules of the platform-11 family (A3 flatbed; a document feeder on some models).
#pragma once

#include "Gui/SettingManager/SettingManagerBase.h"

class SettingManagerA3 : public SettingManagerBase {
    Q_OBJECT

public:
    explicit SettingManagerA3(QObject* parent = nullptr);

    void updateRow(int row) override;
    void renewSourceData(WidgetId id, QVariant value) override;
    void renewPaperData(WidgetId id, QVariant value) override;
    void renewDpiData(WidgetId id, QVariant value) override;
    // The base ID-scan rule, then the family source rule with the source it leaves.
    void renewIdScanData(WidgetId id, QVariant value) override;

private:
    // The family papers followed by those of the source.
    QVector<QVariant> papersFor(kovrel::ScanSrc source) const;
};
