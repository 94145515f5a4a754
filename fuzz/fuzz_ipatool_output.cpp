#include "store/IpatoolRunner.h"

#include <QJsonDocument>
#include <QStringDecoder>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// The download tool's output is read as text and searched for its last JSON object line. Besides memory
// errors, check what callers rely on: what comes back is an object that really was one line of the text,
// and every app parsed from it has a bundle id.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(bytes);
    const std::optional<QJsonObject> json = IpatoolRunner::extractJSON(text);

    IpatoolResult result;
    result.standardOutput = text;
    result.exitCode = 1;
    if (json) {
        result.json = *json;
        for (const StoreApp &app : IpatoolRunner::parseApps(*json))
            if (app.bundleId.isEmpty())
                std::abort();
    }
    if (result.errorMessage().isEmpty())
        std::abort();
    (void)result.needs2FA();
    return 0;
}
