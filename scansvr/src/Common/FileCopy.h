// Copying files: over another one without losing the old one on failure, and
// working copies that are not kept.
#pragma once

#include <QString>

// Copies src to dst through a temporary file beside dst, of a short name of
// its own whatever dst's length, that replaces dst only once it is complete
// and synced; a failure leaves dst as it was, errno telling why dst was not
// written (EISDIR: a folder holds its name). A copy into the working folder
// holds its bytes there while it is made (WorkSpace.h), and is not made when
// they do not fit above the uploads' reserve.
bool replaceByCopy(const QString& src, const QString& dst);

// How a copy for work ended: made, refused for a file that holds another size by then (nothing kept), or failed
// (nothing kept).
enum class WorkCopy { Made, Changed, Failed };

// Copies the first size bytes of the open file in to dst, which must not exist, with mode 0600: the size its
// checks saw, never more. A file that holds another size by then is refused (Changed). The copy is not synced to
// disk: it is for work files that are removed again.
WorkCopy copyForWork(int in, qint64 size, const QString& dst);
