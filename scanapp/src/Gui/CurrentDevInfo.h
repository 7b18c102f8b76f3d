// The device chooser's stored choice CurrentDevInfo, which the launcher shows too, lives in the widget library.
#pragma once

#include "widgets/CurrentDevInfo.h"
