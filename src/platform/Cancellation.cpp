/*
 * Hands out a shared atomic counter's value as the token; bumping it outdates earlier tokens.
 */
#include "Cancellation.h"

#include <atomic>

namespace Cancellation {

namespace {

std::atomic<Token> generation{0};

} // namespace

Token current()
{
    return generation.load();
}

bool requested(Token since)
{
    // Token 0, then one stopAll(): 1 != 0, so true.
    return generation.load() != since;
}

void stopAll()
{
    ++generation;
}

} // namespace Cancellation
