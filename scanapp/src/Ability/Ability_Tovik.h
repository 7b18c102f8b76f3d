// Capability profile of the platform-14 family (document feeder; automatic duplex on one model).
#pragma once

#include <QString>
#include <QVector>

#include "Ability/BaseAbility.h"

namespace kovrel {

class Ability_Tovik : public BaseAbility {
public:
    Ability_Tovik(QString modelName, int templateIndex);

    bool parsePushCmd(QByteArray cmd, ScanParams& params, Format& format) override;
    // The family's lists do not depend on the source: returns true, changes nothing.
    bool updateSource(ScanSrc source, ColorMode colorMode, PaperType paper) override;
    void initDefTemp() override;
    void initValueByCurTemp() override;

    // The model whose feeder scans both sides in one pass.
    static const char* const DuplexModelName;

private:
    QString m_modelName;
};

}  // namespace kovrel
