/*
 * Hashes an app over the same eight fields that its equality compares, so equal apps hash alike
 * and can be keys of Qt's hash containers.
 */
#include "StoreApp.h"

#include <QHashFunctions>

size_t qHash(const StoreApp &app, size_t seed)
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, app.id);
    seed = combine(seed, app.bundleId);
    seed = combine(seed, app.name);
    seed = combine(seed, app.version);
    seed = combine(seed, app.price);
    seed = combine(seed, app.source);
    seed = combine(seed, app.sizeBytes.value_or(-1));
    seed = combine(seed, app.iconURL ? app.iconURL->toString() : QString());
    return seed;
}
