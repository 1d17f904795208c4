#pragma once

// The targets that drive a real dialog: Qt draws offscreen, and any message
// box is a finding, since no input from a peer may make a program fail in a
// way it shows.

#include "Dialog.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

inline void StartQtForFuzzing(int* argc, char*** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QApplication application(*argc, *argv);
    platform::SetMessageBoxHook([](const platform::MessageBoxRequest& request) {
        std::fprintf(stderr, "unexpected box: %s / %s\n", request.text.c_str(),
                     request.caption.c_str());
        std::abort();
        return platform::IDOK;
    });
}
