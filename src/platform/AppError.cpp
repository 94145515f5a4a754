/*
 * Turns an errno value into an AppError whose message ends with the system's own text.
 */
#include "AppError.h"

#include <cstring>

AppError AppError::system(int errnoValue, const QString &what)
{
    const QString reason = QString::fromLocal8Bit(std::strerror(errnoValue));
    return {QStringLiteral("POSIX"), errnoValue,
            what.isEmpty() ? reason : what + QStringLiteral(": ") + reason};
}
