#pragma once

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// The required-reason API categories of privacy manifests and the imported symbols that show a binary
// uses one. Only C functions and Objective-C classes are listed: a selector such as -systemUptime leaves
// no imported symbol to find.
struct RequiredReasonCategory {
    QString category;              // "NSPrivacyAccessedAPICategoryFileTimestamp"
    QList<QByteArrayView> symbols; // as the symbol table spells them, with the leading underscore

    bool operator==(const RequiredReasonCategory &) const = default;
};

namespace RequiredReasonCatalog {

// The categories in their fixed order; built once.
const QList<RequiredReasonCategory> &all();
// Whether `symbol` is listed under any category.
bool isListed(QByteArrayView symbol);
// The categories any of whose symbols `imports` says is imported, in catalogue order.
QStringList categoriesFor(const std::function<bool(QByteArrayView)> &imports);

} // namespace RequiredReasonCatalog
