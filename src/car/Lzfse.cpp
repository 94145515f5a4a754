#include "Lzfse.h"

std::optional<QByteArray> Lzfse::decode(QByteArrayView, qsizetype)
{
    return std::nullopt;
}

std::optional<QByteArray> Lzvn::decode(QByteArrayView, qsizetype)
{
    return std::nullopt;
}
