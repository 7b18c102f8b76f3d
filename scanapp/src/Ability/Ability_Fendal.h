// Capability profile of the platform-7 family (source-dependent papers and resolutions, no push parsing).
#pragma once

#include <QVector>

#include "Ability/BaseAbility.h"

namespace kovrel {

class Ability_Fendal : public BaseAbility {
public:
    explicit Ability_Fendal(int templateIndex);

    // The family sends no push command: returns true and changes nothing.
    bool parsePushCmd(QByteArray cmd, ScanParams& params, Format& format) override;
    // Rule F: main resolutions and papers; the feeder gets its papers, the flatbed its
    // papers and the flatbed resolutions.
    bool updateSource(ScanSrc source, ColorMode colorMode, PaperType paper) override;
    void initDefTemp() override;
    void initValueByCurTemp() override;

private:
    QVector<Resolution> m_flatbedResolutions;
};

}  // namespace kovrel
