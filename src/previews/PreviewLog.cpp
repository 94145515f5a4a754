/*
 * Passes texts on through the signal of one object shared process-wide.
 */
#include "previews/PreviewLog.h"

PreviewLog *PreviewLog::instance()
{
    static PreviewLog log;
    return &log;
}

void PreviewLog::post(const QString &text)
{
    emit instance()->message(text);
}
