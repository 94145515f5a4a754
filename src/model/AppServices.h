#pragma once

#include "IconStore.h"

#include "store/IpatoolRunner.h"

// The services the application makes once, before its model, and hands to it (the model hands them on
// to what needs them): the download tool's runner and the icon store, both working in the support
// folder. The tool is the one named by ZENTROPE_IPATOOL when that is set.
struct AppServices {
    AppServices();
    AppServices(const AppServices &) = delete;
    AppServices &operator=(const AppServices &) = delete;

    IpatoolRunner runner;
    IconStore icons;
};
