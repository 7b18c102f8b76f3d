// Copying files: over another one without losing the old one on failure, and
// working copies that are not kept.
#pragma once

#include <QByteArray>
#include <QString>

// Copies src to the name name of the open folder (a descriptor, O_PATH will do) through a temporary file of its
// own beside it, of a short name whatever name's length, that is renamed over name only once it is complete and
// synced. Whatever stands at name is then replaced as an entry of the folder, never opened nor followed: a file,
// a link (to a file, a folder or nothing), a FIFO. It takes the permissions of a regular file it replaces, else
// those of a new file. With replace false a name that holds anything stays (EEXIST). A failure leaves name as it
// was, errno telling why (EISDIR: a folder holds the name).
bool replaceByCopyIn(int folder, const QByteArray& name, const QString& src, bool replace = true);

// The same into the folder of dst as its path names it, for the file name of dst. A copy into the working folder
// holds its bytes there while it is made (WorkSpace.h), and is not made when they do not fit above the uploads'
// reserve.
bool replaceByCopy(const QString& src, const QString& dst);

// How a copy for work ended: made, refused for a file that holds another size by then (nothing kept), or failed
// (nothing kept).
enum class WorkCopy { Made, Changed, Failed };

// Copies the first size bytes of the open file in to dst, which must not exist, with mode 0600: the size its
// checks saw, never more. A file that holds another size by then is refused (Changed). The copy is not synced to
// disk: it is for work files that are removed again.
WorkCopy copyForWork(int in, qint64 size, const QString& dst);
