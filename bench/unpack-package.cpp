// Unpacks a package onto disk as the browser does when the desktop needs its files: in process where
// the package reader takes the archive, unzip otherwise. For bench/unpack-vs-inspect.sh.
//
//   unpack-package FILE.ipa TARGET     (TARGET must not exist; its parent must)

#include "engine/PackageUnpack.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 3) {
        std::fprintf(stderr, "usage: unpack-package FILE.ipa TARGET\n");
        return 2;
    }
    const Expected<QString> unpacked = PackageUnpack::unpack(arguments[1], arguments[2], {});
    if (!unpacked) {
        std::fprintf(stderr, "%s\n", qPrintable(unpacked.error().message));
        return 1;
    }
    return 0;
}
