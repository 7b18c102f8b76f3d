// Style texts of the settings managers' area-selection label (each module keeps its own copy).
#pragma once

#include <QString>

static const QString enColor = QString("color: black;");    // enabled
static const QString disColor = QString("color: #A1A5B5;");  // disabled
