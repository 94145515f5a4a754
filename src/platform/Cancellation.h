#pragma once

#include <QtGlobal>

// Lets long blocking work (a tool run, a web request) end early when the program is closing. Work takes a
// token when it starts and asks now and then whether a stop was requested since; stopAll() requests it
// for everything under way, and work started afterwards runs normally.
namespace Cancellation {

using Token = quint64;

Token current();
bool requested(Token since);
void stopAll();

} // namespace Cancellation
