#pragma once

#include "Context.h"

#include <QJsonObject>
#include <QString>

// Runs a behaviour: its generic parts (delays, extra lines, hangs, floods, odd output shapes, crashes),
// chained through "then" until an outcome of the command itself ends the run.
namespace OutcomeRunner {

// The exit status of the run.
int run(Context &context, const QJsonObject &behaviour);
// A Go runtime panic on standard error: no JSON, and the caller exits with status 2.
void panic(Output &output, const QString &text);

} // namespace OutcomeRunner
