#include "check/filecheck.h"

#include "check/formats/format.h"
#include "check/system.h"

#include <QFile>

namespace filecheck
{
using namespace formats;

namespace
{
// The check of a file, or of bytes in memory (mapping null).
Report checkView(const View& v, const Budget& budget)
{
    const Format* claimed = nullptr;
    for (int i = 0; i < tableSize && !claimed; ++i)
        if (table[i]->starts && table[i]->starts(v))
            claimed = table[i];
    std::optional<Report> claim;
    if (claimed) {
        claim = claimed->check(v, budget);
    } else {
        // Formats without a signature tell by their own check.
        for (int i = 0; i < tableSize && !claim; ++i)
            if (!table[i]->starts && (claim = table[i]->check(v, budget)))
                claimed = table[i];
    }
    if (claim)
        claim->extension = claimed->extension(v);
    if (budget.stopped() || budget.expired()) {
        // Whatever was found so far may rest on a walk cut off halfway.
        Report r = unrecognised(claim ? claim->format : QStringLiteral("unknown format"), v.size());
        r.extension = claim ? claim->extension : QStringLiteral(".bin");
        r.unchecked = budget.stopped() ? QStringLiteral("the check was stopped")
                                       : QStringLiteral("the check took too long");
        return r;
    }
    // A text that only looks like the start of a format is text: no alarm over it.
    const bool text = looksLikeText(v);
    if (claim && (claim->status == Report::Whole || !text))
        return *claim;
    Report r =
        unrecognised(text ? QStringLiteral("text") : QStringLiteral("unknown format"), v.size());
    r.extension = text ? QStringLiteral(".txt") : QStringLiteral(".bin");
    return r;
}

} // namespace

QString Report::summary() const
{
    if (!unchecked.isEmpty())
        return QStringLiteral("%1, cannot be checked: %2").arg(format, unchecked);
    switch (status) {
    case Whole: {
        const QString done = verified.isEmpty() ? QStringLiteral("complete") : verified;
        return trailing > 0 ? QStringLiteral("%1, %2, %3 bytes after its end")
                                  .arg(format, done)
                                  .arg(trailing)
                            : format + QStringLiteral(", ") + done;
    }
    case Damaged:
        return QStringLiteral("%1, damaged: %2").arg(format, why);
    case Truncated:
        if (expected > 0)
            return QStringLiteral("%1, incomplete: declares %2 bytes, %3 arrived")
                .arg(format, grouped(expected), grouped(size));
        return QStringLiteral("%1, incomplete: %2").arg(format, why);
    default:
        return format;
    }
}

QString Report::warning() const
{
    if (damaged())
        return QStringLiteral("The received %1 is damaged: %2. A damaged file usually means noise "
                              "on the line or a speed mismatch: check the cable and the baud "
                              "rate on both sides, or choose a lower speed, and send it again.")
            .arg(format, why);
    if (!incomplete())
        return {};
    const QString what = expected > 0
                             ? QStringLiteral("The received %1 declares %2 bytes, but %3 arrived")
                                   .arg(format, grouped(expected), grouped(size))
                             : QStringLiteral("The received %1 is incomplete: %2").arg(format, why);
    return what + QStringLiteral(". The sender probably paused for longer than the timeout: "
                                 "choose a longer timeout, or copy the file to RAM: on the Amiga "
                                 "first and send it from there.");
}

Report check(QByteArrayView bytes, const Budget& budget)
{
    return checkView(View(bytes), budget);
}

namespace
{

Report unmappedReport()
{
    Report unmapped = unrecognised(QStringLiteral("unknown format"), 0);
    unmapped.extension = QStringLiteral(".bin");
    return unmapped;
}

Report checkOpen(QFile& file, const Budget& budget, QByteArrayView tail);

} // namespace

Report checkFile(const QString& path, const Budget& budget, QByteArrayView tail)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return unmappedReport();
    return checkOpen(file, budget, tail);
}

Report checkDescriptor(int fd, const Budget& budget)
{
    system::DescriptorFile open(fd);
    if (!open.isOpen())
        return unmappedReport();
    return checkOpen(open.file(), budget, {});
}

namespace
{

Report checkOpen(QFile& file, const Budget& budget, QByteArrayView tail)
{
    Report unmapped = unmappedReport();
    const qint64 size = file.size();
    unmapped.size = size + tail.size();
    if (!tail.isEmpty()) {
        const system::Joined joined(file, size, tail);
        if (!joined.data())
            return unmapped;
        Mapping mapping(joined.data(), joined.size(), joined.keepFrom());
        return checkView(
            View(QByteArrayView(reinterpret_cast<const char*>(joined.data()), joined.size()),
                 &mapping),
            budget);
    }
    if (size == 0)
        return check({}, budget);
    uchar* mapped = file.map(0, size);
    if (!mapped)
        return unmapped;
    Mapping mapping(mapped, size);
    const Report r = checkView(
        View(QByteArrayView(reinterpret_cast<const char*>(mapped), size), &mapping), budget);
    file.unmap(mapped);
    return r;
}

} // namespace

} // namespace filecheck
