#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

// Re-runs the test executable inside session.sh (a private D-Bus session with an unlocked
// secret store and, when asked, a private X display) unless it already runs there. Call first
// thing in main(). Returns only inside the session.
inline void enterTestSession(int argc, char *argv[], bool withDisplay)
{
    if (std::getenv("TARNWICK_TEST_SESSION"))
        return;
    const char *source = std::getenv("TARNWICK_SOURCE_DIR");
    if (!source) {
        std::fprintf(stderr, "TARNWICK_SOURCE_DIR is not set\n");
        std::exit(1);
    }
    setenv("TARNWICK_TEST_SESSION", "1", 1);
    const std::string script = std::string(source) + "/tests/settingswindow/session.sh";
    std::vector<char *> args;
    args.push_back(const_cast<char *>("bash"));
    args.push_back(const_cast<char *>(script.c_str()));
    if (!withDisplay)
        args.push_back(const_cast<char *>("--no-display"));
    for (int i = 0; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    execvp("bash", args.data());
    std::perror("bash");
    std::exit(1);
}
