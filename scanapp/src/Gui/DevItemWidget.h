// The device chooser's row widget DevItemWidget, which the launcher shows too, lives in the widget library.
#pragma once

#include "widgets/DevItemWidget.h"
