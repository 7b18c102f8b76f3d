// The application's drop-down Combobox, which the launcher shows too, lives in the widget library.
#pragma once

#include "widgets/Combobox.h"
