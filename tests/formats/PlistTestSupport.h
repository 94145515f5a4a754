/*
 * Builds binary property lists byte by byte and turns values into text for failed comparisons. The
 * object helpers return the bytes of one object; BinaryPlist::add() stores them and returns the
 * index by which containers refer to them, and build() adds the header, offset table and trailer.
 * References, sizes and the top index are written as given, without checks, so tests can also
 * produce ill-formed input. withTrailer() overwrites one field of a finished list. PLIST_COMPARE
 * evaluates its arguments once and, through QVERIFY2, leaves the calling function on failure.
 */
#pragma once

// Helpers for the property-list tests: a readable rendering of values for failure messages, an
// equality that treats NaN as equal to NaN, and a builder for binary property lists.

#include "formats/PlistValue.h"

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QtTest/QtTest>

#include <cstdint>
#include <optional>

// Lets a PlistValue travel in a QVariant, as test data columns need. The macro has to stand
// outside any namespace.
Q_DECLARE_METATYPE(PlistValue)

namespace PlistTest {

// Marks each type differently so that look-alikes can be told apart: the integer 1 prints as 1,
// unsigned as 1u, the real as 1r and the string in quotes. Containers recurse into their items.
inline QString describe(const PlistValue &value)
{
    switch (value.type()) {
    case PlistValue::Type::String: {
        QString escaped;
        for (QChar c : value.toString()) {
            if (c.unicode() < 0x20 || c.unicode() > 0x7E)
                escaped += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                escaped += c;
        }
        return u'"' + escaped + u'"';
    }
    case PlistValue::Type::Integer: {
        const auto i = value.toInteger();
        return i.isUnsigned ? QString::number(quint64(i.value)) + u'u' : QString::number(i.value);
    }
    case PlistValue::Type::Real:
        // 17 significant digits tell any two different doubles apart; 0.1 prints as
        // 0.10000000000000001r.
        return QString::number(value.toReal(), 'g', 17) + QStringLiteral("r");
    case PlistValue::Type::Boolean:
        return value.toBoolean() ? QStringLiteral("true") : QStringLiteral("false");
    case PlistValue::Type::Date:
        return u'@' + value.toDate().toString(Qt::ISODateWithMs);
    case PlistValue::Type::Data:
        return u'<' + QString::fromLatin1(value.toData().toHex()) + u'>';
    case PlistValue::Type::Array: {
        QStringList items;
        for (const auto &item : value.toArray())
            items << describe(item);
        return u'[' + items.join(QStringLiteral(", ")) + u']';
    }
    case PlistValue::Type::Dictionary: {
        QStringList items;
        // Keys are wrapped as string values to get the same quotes and escapes.
        for (const auto &[key, item] : value.toDictionary())
            items << describe(PlistValue(key)) + QStringLiteral(": ") + describe(item);
        return u'{' + items.join(QStringLiteral(", ")) + u'}';
    }
    }
    return {};
}

inline QString describe(const std::optional<PlistValue> &value)
{
    return value ? describe(*value) : QStringLiteral("nullopt");
}

// Values above the signed maximum keep their bits: 18446744073709551615 is stored as -1, and the
// flag gives it its meaning.
inline PlistValue unsignedInteger(quint64 v)
{
    return PlistValue(PlistValue::Integer{qint64(v), true});
}

inline QDateTime utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

// Big-endian bytes of `value`, `width` wide.
inline QByteArray bigEndian(quint64 value, int width)
{
    QByteArray out(width, '\0');
    // Fills from the last byte backwards, taking the low eight bits each time. 0x1234 gives 12 34
    // at width 2; at width 1 just 34 remains, as higher bits are dropped.
    for (int i = width - 1; i >= 0; --i, value >>= 8)
        out[i] = char(value & 0xFF);
    return out;
}

// Marker byte of `kind` with `count`, using the extended form (0xF then an integer) past 14.
inline QByteArray marker(int kind, quint64 count)
{
    // A low nibble of 0xF announces the extended form, so 14 is the largest count that fits. For
    // kind 5, 14 gives 5E and 15 gives 5F 10 0F.
    if (count < 15)
        return QByteArray(1, char((kind << 4) | int(count)));
    // The integer's marker holds the power of two of its width, not the width. A count of 300
    // needs two bytes, so kind 5 gives 5F 11 01 2C.
    const int log2Width = count <= 0xFF ? 0 : count <= 0xFFFF ? 1 : count <= 0xFFFFFFFF ? 2 : 3;
    return QByteArray(1, char((kind << 4) | 0xF)) + char(0x10 | log2Width) + bigEndian(count, 1 << log2Width);
}

inline QByteArray asciiObject(const QByteArray &latin1)
{
    return marker(0x5, quint64(latin1.size())) + latin1;
}

inline QByteArray intObject(qint64 value)
{
    // Four-byte integers are read as unsigned, so negative numbers need the eight-byte form, as do
    // those too large for four bytes.
    if (value < 0 || value > 0xFFFFFFFF)
        return char(0x13) + bigEndian(quint64(value), 8);
    return char(0x12) + bigEndian(quint64(value), 4);
}

inline QByteArray refs(const QList<quint64> &indexes, int refSize)
{
    QByteArray out;
    for (quint64 index : indexes)
        out += bigEndian(index, refSize);
    return out;
}

// refSize must match BinaryPlist::refSize, because the trailer states a single reference size for
// the whole list.
inline QByteArray arrayObject(const QList<quint64> &items, int refSize = 1)
{
    return marker(0xA, quint64(items.size())) + refs(items, refSize);
}

// The references to the keys come first, then those to the values, not in pairs. The count is
// taken from keys, so values must have the same length for a well-formed dictionary.
inline QByteArray dictObject(const QList<quint64> &keys, const QList<quint64> &values, int refSize = 1)
{
    return marker(0xD, quint64(keys.size())) + refs(keys, refSize) + refs(values, refSize);
}

// Assembles a binary property list: header, the objects in order, their offset table and the trailer.
struct BinaryPlist {
    QList<QByteArray> objects;
    int refSize = 1;
    int offsetSize = 0; // 0: the smallest that fits

    // The index depends on the order of calls. With top left at 0 in build(), the root has to be
    // added first, and its references then name objects still to come.
    quint64 add(const QByteArray &object)
    {
        objects.append(object);
        return quint64(objects.size() - 1);
    }

    // With a single intObject(5), the header takes 8 bytes and the object 5, so the table starts
    // at 13 and holds the one byte 08; the 32-byte trailer brings the total to 46.
    QByteArray build(quint64 top = 0) const
    {
        QByteArray out("bplist00");
        QList<quint64> offsets;
        for (const QByteArray &object : objects) {
            offsets.append(quint64(out.size()));
            out += object;
        }
        const quint64 tableOffset = quint64(out.size());
        int width = offsetSize;
        // The table comes after the objects, so a width that fits its own position fits their
        // offsets too.
        if (width == 0)
            width = tableOffset <= 0xFF ? 1 : tableOffset <= 0xFFFF ? 2 : 4;
        for (quint64 offset : offsets)
            out += bigEndian(offset, width);
        // The trailer is 32 bytes: these six zeros, two one-byte sizes and three eight-byte
        // numbers.
        out += QByteArray(6, '\0');
        out += char(width);
        out += char(refSize);
        out += bigEndian(quint64(objects.size()), 8);
        out += bigEndian(top, 8);
        out += bigEndian(tableOffset, 8);
        return out;
    }
};

// Trailer fields, as byte positions from the start of the trailer.
enum TrailerField { OffsetSize = 6, RefSize = 7, ObjectCount = 8, TopObject = 16, TableOffset = 24 };

inline QByteArray withTrailer(QByteArray plist, TrailerField field, quint64 value)
{
    // The two size fields lie before ObjectCount and take one byte; the others take eight. The
    // list must end in a complete trailer, as the position is counted back from its end.
    const int width = field < ObjectCount ? 1 : 8;
    plist.replace(plist.size() - 32 + int(field), width, bigEndian(value, width));
    return plist;
}

} // namespace PlistTest

// QCOMPARE for values, with NaN equal to NaN and both sides printed on failure.
#define PLIST_COMPARE(actual, expected)                                                                      \
    do {                                                                                                     \
        const std::optional<PlistValue> actualValue_ = (actual);                                             \
        const PlistValue expectedValue_ = (expected);                                                        \
        QVERIFY2(                                                                                            \
            actualValue_ && actualValue_->sameAs(expectedValue_),                                            \
            qPrintable(QStringLiteral("got %1, expected %2")                                                 \
                           .arg(PlistTest::describe(actualValue_), PlistTest::describe(expectedValue_))));   \
    } while (false)
