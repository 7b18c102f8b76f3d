// A second capability profile of the platform-11 family (feeder only, A3 flatbed); no device search creates it.
#pragma once

#include <QString>
#include <QVector>

#include "Ability/BaseAbility.h"

namespace kovrel {

class Ability_Quorvane : public BaseAbility {
public:
    Ability_Quorvane(QString modelName, int templateIndex);

    // Parsed with the index tables of the platform-11 family.
    bool parsePushCmd(QByteArray cmd, ScanParams& params, Format& format) override;
    void initDefTemp() override;
};

}  // namespace kovrel
