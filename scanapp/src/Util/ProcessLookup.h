// The old name of common/ProcessLookup.h and common/ProgramRunner.h, for the files that still include it by this name.
#pragma once

#include "common/ProcessLookup.h"
#include "common/ProgramRunner.h"
