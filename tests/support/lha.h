#pragma once

#include <QByteArray>

// LhA archives made here: members stored (-lh0-), each with its CRC-16 and, for levels 0 and 1,
// its header's checksum, as lhasa checks them.
namespace lhatest
{

inline QByteArray le(quint32 v, int bytes)
{
    QByteArray out;
    for (int i = 0; i < bytes; ++i)
        out += char((v >> (8 * i)) & 0xff);
    return out;
}

inline quint16 crc16(const QByteArray& data)
{
    quint16 crc = 0;
    for (const char c : data) {
        crc ^= uchar(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? quint16((crc >> 1) ^ 0xa001) : quint16(crc >> 1);
    }
    return crc;
}

inline QByteArray member(int level, const QByteArray& name, const QByteArray& data)
{
    const QByteArray sizes = le(data.size(), 4) + le(data.size(), 4) + le(0x5a000000, 4);
    const QByteArray crc = le(crc16(data), 2);
    if (level == 2) {
        const QByteArray ext = QByteArray(1, 0x01) + name + le(0, 2);
        QByteArray h = "-lh0-" + sizes + QByteArray(1, 0x20) + QByteArray(1, 2) + crc +
                       QByteArray(1, 'A') + le(ext.size(), 2) + ext;
        return le(h.size() + 2, 2) + h + data;
    }
    QByteArray h = "-lh0-" + sizes + QByteArray(1, 0x20) + QByteArray(1, char(level)) +
                   QByteArray(1, char(name.size())) + name + crc;
    if (level == 1)
        h += QByteArray(1, 'A') + le(0, 2);
    uchar sum = 0;
    for (const char c : h)
        sum = uchar(sum + uchar(c));
    return QByteArray(1, char(h.size())) + QByteArray(1, char(sum)) + h + data;
}

} // namespace lhatest
