// The old name of common/SignalPipe.h, for the files that still include it by this name.
#pragma once

#include "common/SignalPipe.h"
