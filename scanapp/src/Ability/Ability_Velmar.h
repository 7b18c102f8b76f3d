// Capability profile of the platform-13 family (A3 flatbed, document feeder).
#pragma once

#include <QString>
#include <QVector>

#include "Ability/BaseAbility.h"

namespace kovrel {

class Ability_Velmar : public BaseAbility {
public:
    Ability_Velmar(QString modelName, int templateIndex);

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
