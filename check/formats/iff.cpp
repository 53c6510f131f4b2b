#include "check/formats/format.h"

namespace filecheck
{
namespace formats
{
namespace
{

QString iffName(const QString& kind, const QString& type)
{
    static const QList<QPair<QString, QString>> known = {
        {"ILBM", "picture"}, {"PBM ", "picture"},   {"ACBM", "picture"}, {"8SVX", "sound"},
        {"AIFF", "sound"},   {"ANIM", "animation"}, {"SMUS", "music"},   {"FTXT", "text"},
    };
    QString name = QStringLiteral("IFF ") + type.trimmed();
    if (kind != QLatin1String("FORM"))
        name = QStringLiteral("IFF %1 %2").arg(kind.trimmed(), type.trimmed());
    for (const auto& k : known)
        if (k.first == type)
            return name + QLatin1Char(' ') + k.second;
    return name;
}

// An IFF identifier: four printable characters, the first not a space.
bool isIffId(const View& v, qint64 at)
{
    if (!v.has(at, 4) || v.data()[at] == ' ')
        return false;
    for (qint64 i = at; i < at + 4; ++i)
        if (v.data()[i] < 0x20 || v.data()[i] > 0x7e)
            return false;
    return true;
}

// IFF: FORM, LIST or CAT, a big-endian length, a type; the file is 8 + length bytes (padded
// to even). Claimed only when the type and the first chunk follow the rules and that chunk fits
// in the declared length: four letters and a number at the start of a text are no evidence.
std::optional<Report> iff(const View& v)
{
    bool ok = true;
    const quint32 length = v.be32(4, ok);
    if (!ok || !isIffId(v, 8) || length < 4)
        return std::nullopt;
    if (length > 4) {
        const quint32 first = v.be32(16, ok);
        if (!ok || !isIffId(v, 12) || qint64(first) + 8 > qint64(length) - 4)
            return std::nullopt;
    }
    const QString name = iffName(v.text(0, 4), v.text(8, 4));
    const qint64 end = 8 + qint64(length) + (length & 1);
    if (v.size() < end)
        return truncated(name, v.size(), end);
    return whole(name, v.size(), end);
}

} // namespace

const Format iffFormat = {
    [](const View& v) {
        return v.startsWith(0, "FORM", 4) || v.startsWith(0, "LIST", 4) ||
               v.startsWith(0, "CAT ", 4);
    },
    [](const View& v, const Budget&) { return iff(v); },
    // By the type it holds: ".iff" for a picture, ".8svx" for a sound and so on.
    [](const View& v) {
        const QString type = v.text(8, 4).trimmed().toLower();
        return type == QLatin1String("ilbm") ? QStringLiteral(".iff") : QLatin1Char('.') + type;
    },
};

} // namespace formats
} // namespace filecheck
