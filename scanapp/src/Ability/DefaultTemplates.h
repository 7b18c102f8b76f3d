// The built-in scan templates of the family capability profiles.
#pragma once

#include <QVector>

#include "Common/ScanParams.h"

namespace kovrel {

// The five templates of the A3, Velmar, Tovik and Quorvane families: photo, text, colour
// document, general and OCR. feeder chooses Auto/Adf sources instead of Flatbed; the
// area is the paper's scan area in whole pixels at 300 dpi; withDirections sets text
// and page-turn direction 1 (Velmar).
QVector<ScanTemplate> standardTemplates(bool feeder, PaperType paper, bool withDirections);

// The four templates of the Fendal family (paper A3, millimetres, 15 mm margins, double-feed detection).
QVector<ScanTemplate> fendalTemplates();

}  // namespace kovrel
