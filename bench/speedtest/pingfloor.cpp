// The floor of the ping benchmark: the same ping processes as one round of the speed test, all
// started at once from a small single-threaded process and read to their end. Prints the time
// from the first start to the last end ("round-ms"), to the last end of an answered probe
// ("answered-ms"), and the count of answered probes.
//
//   bench-pingfloor ADDRESS...
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

double nowMs()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

struct Probe
{
    pid_t pid = -1;
    int fd = -1;
    std::string output;
};

} // namespace

int main(int argc, char **argv)
{
    const double start = nowMs();
    std::vector<Probe> probes;
    for (int i = 1; i < argc; ++i) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return 1;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        char *args[] = {const_cast<char *>("ping"),
                        const_cast<char *>("-c"),
                        const_cast<char *>("1"),
                        const_cast<char *>("-i"),
                        const_cast<char *>("0.2"),
                        const_cast<char *>("-w"),
                        const_cast<char *>("1"),
                        argv[i],
                        nullptr};
        Probe probe;
        if (posix_spawnp(&probe.pid, "ping", &actions, nullptr, args, environ) != 0)
            return 1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        probe.fd = fds[0];
        probes.push_back(probe);
    }
    double last = start;
    double lastAnswered = start;
    int answered = 0;
    std::size_t open = probes.size();
    std::vector<pollfd> polls;
    while (open > 0) {
        polls.clear();
        for (const Probe &p : probes)
            polls.push_back({p.fd, POLLIN, 0});
        poll(polls.data(), polls.size(), -1);
        for (std::size_t i = 0; i < probes.size(); ++i) {
            Probe &p = probes[i];
            if (p.fd < 0 || polls[i].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t n = read(p.fd, buffer, sizeof buffer);
            if (n > 0) {
                p.output.append(buffer, std::size_t(n));
                continue;
            }
            close(p.fd);
            p.fd = -1;
            waitpid(p.pid, nullptr, 0);
            --open;
            last = nowMs();
            if (p.output.find(" 1 received") != std::string::npos) {
                ++answered;
                lastAnswered = last;
            }
        }
    }
    std::printf("floor round-ms %.1f answered-ms %.1f answered %d of %zu\n", last - start,
                lastAnswered - start, answered, probes.size());
    return 0;
}
