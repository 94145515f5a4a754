/*
 * Hands the command line to ZentropeApp::run and exits with its result.
 */
#include "ui/ZentropeApp.h"

int main(int argc, char **argv)
{
    return ZentropeApp::run(argc, argv);
}
