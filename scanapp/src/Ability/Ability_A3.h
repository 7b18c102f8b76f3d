// Capability profile of the platform-11 family (A3 flatbed; a feeder on models whose name contains "ZAZ").
#pragma once

#include <QString>
#include <QVector>

#include "Ability/BaseAbility.h"

namespace kovrel {

class Ability_A3 : public BaseAbility {
public:
    Ability_A3(QString modelName, int templateIndex);

    bool parsePushCmd(QByteArray cmd, ScanParams& params, Format& format) override;
    // Paper rule A: the paper list of the source (manual duplex keeps the list).
    bool updateSource(ScanSrc source, ColorMode colorMode, PaperType paper) override;
    // Installs the main resolutions.
    bool updateDpi(ScanSrc source, ScanArea area) override;
    // Feeder duplex offers the booklet split; other sources do not.
    bool updateSplit(ScanSrc source) override;
    void initDefTemp() override;
    void initValueByCurTemp() override;
};

}  // namespace kovrel
