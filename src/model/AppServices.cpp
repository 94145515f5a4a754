/*
 * AppPaths::child creates each service's folder before that service is constructed.
 */
#include "AppServices.h"

#include "AppPaths.h"

AppServices::AppServices()
    : runner(IpatoolRunner::configFromEnvironment(AppPaths::child(QStringLiteral("ipatool")))),
      icons(AppPaths::child(QStringLiteral("icons")))
{
}
