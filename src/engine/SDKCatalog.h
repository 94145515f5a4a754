#pragma once

#include <QList>
#include <QString>
#include <QStringList>

struct SDKSignature {
    QString id;
    QString name;
    QString category;
    QStringList tokens;

    bool operator==(const SDKSignature &) const = default;
};

struct StackResult {
    QString id;
    QString label;
    QString confidence;
    QStringList evidence;

    bool operator==(const StackResult &) const = default;
};

namespace SDKCatalog {

// The 44 signatures in their fixed order; built once.
const QList<SDKSignature> &all();
// Signatures any of whose tokens occurs in the lower-cased, "\n"-joined haystacks, in catalogue order.
QList<SDKSignature> match(const QStringList &haystacks);
// `blob` must already be lower case.
StackResult detectStack(const QList<SDKSignature> &hits, const QString &blob);

} // namespace SDKCatalog
