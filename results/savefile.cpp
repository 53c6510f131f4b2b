#include "results/savefile.h"

#include <QFile>
#include <QSaveFile>

namespace savefile
{

bool copyReplacing(const QString& from, const QString& to, QString* error)
{
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly)) {
        *error = source.errorString();
        return false;
    }
    QSaveFile target(to);
    if (!target.open(QIODevice::WriteOnly)) {
        *error = target.errorString();
        return false;
    }
    QByteArray chunk;
    while (!(chunk = source.read(1 << 16)).isEmpty()) {
        if (target.write(chunk) != chunk.size()) {
            *error = target.errorString();
            target.cancelWriting();
            return false;
        }
    }
    if (source.error() != QFileDevice::NoError) {
        *error = source.errorString();
        target.cancelWriting();
        return false;
    }
    // commit() flushes, syncs and renames; until then the target is untouched.
    if (!target.commit()) {
        *error = target.errorString();
        return false;
    }
    return true;
}

} // namespace savefile
