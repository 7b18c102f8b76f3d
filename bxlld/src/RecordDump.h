// Text dumps of the device information and file records for the log.
#pragma once

#include "bxdrv/common.h"

#include <ostream>

std::ostream& operator<<(std::ostream& os, const DevInfo& info);
std::ostream& operator<<(std::ostream& os, const DavFile& file);
