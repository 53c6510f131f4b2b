#include "window/savefile.h"

#include "window/system.h"

#include <QFile>
#include <QSaveFile>

namespace savefile
{
namespace
{

// A short write is no failure yet: the disk may have taken part of the piece, and only the
// next write says why it takes no more.
bool writeAll(QSaveFile& target, const QByteArray& chunk, QString* error)
{
    for (qint64 done = 0; done < chunk.size();) {
        const qint64 n = target.write(chunk.constData() + done, chunk.size() - done);
        if (n <= 0) {
            *error = target.error() != QFileDevice::NoError
                         ? target.errorString()
                         : QObject::tr("the disk took no more of the file");
            return false;
        }
        done += n;
    }
    return true;
}

// A file replaced keeps its owner, group and mode, as it would when written over in place:
// root saving over a user's file must not leave it root's. Where the owner cannot be given
// (an ordinary user saving over another's file), the group is kept if it can be.
void keepOwnerAndMode(QSaveFile& target, const QString& to)
{
    window::system::keepOwnerAndMode(target.handle(), to);
}

} // namespace

bool copyReplacing(const QString& from, const QString& to, QString* error)
{
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly)) {
        *error = source.errorString();
        return false;
    }
    // Unbuffered: a write that fails says so at once, with the system's reason.
    QSaveFile target(to);
    if (!target.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        *error = target.errorString();
        return false;
    }
    QByteArray chunk;
    while (!(chunk = source.read(1 << 16)).isEmpty()) {
        if (!writeAll(target, chunk, error)) {
            target.cancelWriting();
            return false;
        }
    }
    if (source.error() != QFileDevice::NoError) {
        *error = source.errorString();
        target.cancelWriting();
        return false;
    }
    keepOwnerAndMode(target, to);
    // commit() flushes, syncs and renames; until then the target is untouched.
    if (!target.commit()) {
        *error = target.errorString();
        return false;
    }
    return true;
}

} // namespace savefile
