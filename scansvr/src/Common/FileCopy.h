// Copying files: over another one without losing the old one on failure, and
// working copies that are not kept.
#pragma once

#include <QString>

// Copies src to dst through a temporary file beside dst that replaces dst
// only once it is complete; a failure leaves dst as it was.
bool replaceByCopy(const QString& src, const QString& dst);

// Copies the open file in (from its start) to dst, which must not exist,
// with mode 0600. The copy is not synced to disk: it is for work files that
// are removed again. A failure removes what was written.
bool copyForWork(int in, const QString& dst);
