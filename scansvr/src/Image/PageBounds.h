// Bounds on what one received file may make: the shared page bounds of the JPEG tool and the receiver.
#pragma once

#include "imaging/PageBounds.h"

using kovrel::imaging::kMaxPagesPerFile;
using kovrel::imaging::pageWithinBounds;
