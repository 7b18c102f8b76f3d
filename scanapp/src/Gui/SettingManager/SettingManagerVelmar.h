// Settings rules of the platform-13 family (A3 flatbed, document feeder, separate scanning); also
// the panel's family before any device is chosen.
#pragma once

#include "Gui/SettingManager/SettingManagerBase.h"

class SettingManagerVelmar : public SettingManagerBase {
    Q_OBJECT

public:
    explicit SettingManagerVelmar(QObject* parent = nullptr);

    void updateRow(int row) override;
    void renewSourceData(WidgetId id, QVariant value) override;
    void renewPaperData(WidgetId id, QVariant value) override;
    void renewDpiData(WidgetId id, QVariant value) override;
    // The base merge rule; merged pages lay the text to the left and lock the orientation.
    void renewImgMergeData(WidgetId id, QVariant value) override;
    // The base split rule; a split hides the orientation and page-turn choosers.
    void renewImgSplitData(WidgetId id, QVariant value) override;

private:
    QVector<QVariant> papersFor(kovrel::ScanSrc source) const;
};
