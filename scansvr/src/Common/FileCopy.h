// Copying a file over another one without losing the old one on failure.
#pragma once

#include <QString>

// Copies src to dst through a temporary file beside dst that replaces dst
// only once it is complete; a failure leaves dst as it was.
bool replaceByCopy(const QString& src, const QString& dst);
