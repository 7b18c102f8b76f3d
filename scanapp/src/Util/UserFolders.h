// The old name of common/UserFolders.h, for the files that still include it by this name.
#pragma once

#include "common/UserFolders.h"
