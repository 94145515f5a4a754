#pragma once

#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

// Every test executable is linked with TestEnvironment.cpp, which isolates the process from the user's
// machine before main() runs, so that no test can forget it:
// - HOME and the XDG data, config, cache, state and runtime folders lie in a private folder that is
//   removed at exit (the application's support folder and settings among them);
// - the session bus address leads nowhere, so no keyring or desktop service of the user answers;
// - PATH holds only the system's folders, without the user's own tools;
// - ZENTROPE_IPATOOL names a file that does not exist, so no download tool runs unless a test points
//   there at the stand-in;
// - ZENTROPE_STORE_URL is a local port that refuses every connection, so nothing reaches the real store
//   unless a test points it at a local server.
// A test may change any of these for itself (a fresh data folder per test function, the stand-in tool).
namespace TestEnvironment {

// The private folder that holds the isolated HOME and XDG folders.
QString root();
// The address of the store service every test starts with: a port of this machine nobody listens on.
QUrl closedStoreUrl();
// A new empty folder that XDG_DATA_HOME names from now on (so a model made next starts with no history),
// for one test function; it is removed with the returned object.
std::unique_ptr<QTemporaryDir> freshDataFolder();

} // namespace TestEnvironment
