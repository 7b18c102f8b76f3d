// Settings rules of the platform-14 family (document feeder, automatic duplex on one model).
#pragma once

#include "Gui/SettingManager/SettingManagerBase.h"

class SettingManagerTovik : public SettingManagerBase {
    Q_OBJECT

public:
    explicit SettingManagerTovik(QObject* parent = nullptr);

    void updateRow(int row) override;
    void renewSourceData(WidgetId id, QVariant value) override;
    void renewPaperData(WidgetId id, QVariant value) override;
    // Also: at 1200 dpi ID scan, crop, deskew, blank-page skipping, background removal and
    // noise optimisation are off and locked.
    void renewDpiData(WidgetId id, QVariant value) override;

private:
    QVector<QVariant> papersFor(kovrel::ScanSrc source) const;
};
