/*
 * Runs programs off the caller's thread. start() copies the program, arguments and current
 * environment into a request and posts it under a mutex, waking the worker through an eventfd when
 * the queue was empty. The worker moves queued requests to its own waiting list and spawns them
 * outside the lock, each with a pipe for standard output. It then polls the eventfd and every open
 * pipe, reads output until end of file, reaps ended children with waitpid and sends each result to
 * the owner's thread as a queued call.
 */
#include "system/processspawner.h"

#include <QLoggingCategory>
#include <QMetaObject>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

Q_LOGGING_CATEGORY(lcSpawner, "tarnwick.system.spawner")

namespace {

// What is kept of one program's output; a probe writes a few hundred bytes.
constexpr int kOutputLimit = 256 * 1024;
// How soon a program whose output has ended is looked for again until it has exited.
constexpr int kReapRetryMs = 5;

struct Request
{
    std::vector<std::string> argv; // argv[0]: the program as given
    std::vector<std::string> env;
    ProcessSpawner::Done done;
};

struct Child
{
    pid_t pid = -1;
    int fd = -1; // the read end of its standard output; -1 once that has ended
    QByteArray output;
    ProcessSpawner::Done done;
};

// Null-terminated char pointers into the strings, as posix_spawn takes them; they stay valid only
// while those strings are neither destroyed nor resized, which here holds until spawn returns.
std::vector<char *> pointers(std::vector<std::string> &strings)
{
    std::vector<char *> list;
    list.reserve(strings.size() + 1);
    for (std::string &s : strings)
        list.push_back(s.data());
    list.push_back(nullptr);
    return list;
}

// Where the program may be, in the order execvp tries: the name itself when it holds a slash,
// else each folder of the environment's PATH (the C library's default path without one).
std::vector<std::string> candidates(const Request &request)
{
    const std::string &program = request.argv.front();
    if (program.find('/') != std::string::npos)
        return {program};
    std::string path = "/bin:/usr/bin";
    for (const std::string &entry : request.env) {
        if (entry.compare(0, 5, "PATH=") == 0) {
            path = entry.substr(5);
            break;
        }
    }
    std::vector<std::string> list;
    std::size_t from = 0;
    for (;;) {
        const std::size_t colon = path.find(':', from);
        // When colon is npos the length becomes huge, so the last folder runs to the end. Example:
        // PATH "/usr/bin::/bin" gives /usr/bin/ping, ./ping and /bin/ping, because an empty folder
        // means the current one.
        const std::string folder = path.substr(from, colon - from);
        list.push_back((folder.empty() ? std::string(".") : folder) + '/' + program);
        if (colon == std::string::npos)
            break;
        from = colon + 1;
    }
    return list;
}

// Starts the request's program; 0 or the error number.
int spawn(Request &request, Child *child)
{
    int pipeFds[2];
    // Both ends close on exec; the dup2 action gives the child a copy of the write end without
    // that flag, and closefrom closes the rest.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return errno;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char *> argv = pointers(request.argv);
    std::vector<char *> envp = pointers(request.env);
    int error = ENOENT;
    pid_t pid = -1;
    for (const std::string &path : candidates(request)) {
        // Access failures and the four spawn errors ENOENT, EACCES, ENOTDIR and ENOEXEC move on to
        // the next candidate. Any other result, success included, ends the search, and the last
        // error seen is the one returned.
        if (::access(path.c_str(), X_OK) != 0) {
            error = errno;
            continue;
        }
        error = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), envp.data());
        if (error != ENOENT && error != EACCES && error != ENOTDIR && error != ENOEXEC)
            break;
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (error != 0) {
        ::close(pipeFds[0]);
        return error;
    }
    ::fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
    child->pid = pid;
    child->fd = pipeFds[0];
    // Moved only on success; after a failure the request still holds done, which run() then
    // reports.
    child->done = std::move(request.done);
    return 0;
}

// Reads what the child has written; closes the pipe at its end.
void readOutput(Child &child)
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(child.fd, buffer, sizeof buffer);
        if (n > 0) {
            // Data past the limit is still read and then dropped, so the child never blocks on a
            // full pipe. Example: with 262000 bytes kept, a read of 4096 appends 144.
            if (child.output.size() < kOutputLimit)
                child.output.append(buffer,
                                    int(std::min<ssize_t>(n, kOutputLimit - child.output.size())));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        ::close(child.fd);
        // End of file, or an error other than EINTR or EAGAIN: fd -1 marks the child for reaping.
        child.fd = -1;
        return;
    }
}

} // namespace

class ProcessSpawner::Worker
{
public:
    explicit Worker(ProcessSpawner *owner)
        : owner(owner), wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), thread([this] { run(); })
    {
    }

    // stopping is set under the lock before the wake, so the loop sees it on its next pass; wakeFd
    // is closed only after the join.
    ~Worker()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        wake();
        thread.join();
        ::close(wakeFd);
    }

    void post(Request request)
    {
        bool first = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            first = queue.empty();
            queue.push_back(std::move(request));
        }
        // A queue that was not empty has not been taken since the wake made for its first request,
        // and the worker takes the whole queue at once, so one wake is enough.
        if (first)
            wake();
    }

private:
    void wake()
    {
        const quint64 one = 1;
        while (::write(wakeFd, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }

    // Hands done its result on the owner's thread.
    void report(ProcessSpawner::Done done, const QByteArray &output, bool started)
    {
        QMetaObject::invokeMethod(
            owner, [done = std::move(done), output, started] { done(output, started); },
            Qt::QueuedConnection);
    }

    void run()
    {
        pthread_setname_np(pthread_self(), "tarnwick-spawn");
        std::deque<Request> waiting; // not started yet: no file descriptor was free
        std::vector<Child> children;
        std::vector<pollfd> polls;
        std::vector<std::size_t> polled; // the child of each entry of polls after the first
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (stopping)
                    break;
                // Taken under the lock; spawning, which can be slow, runs without it.
                for (Request &request : queue)
                    waiting.push_back(std::move(request));
                queue.clear();
            }
            while (!waiting.empty()) {
                Child child;
                const int error = spawn(waiting.front(), &child);
                if (error == 0) {
                    children.push_back(std::move(child));
                    waiting.pop_front();
                    continue;
                }
                // With a child running, a descriptor or process limit is waited out: the front
                // request stays and is tried again on the next pass. With no child running there
                // is nothing to wait for, so the request fails.
                if ((error == EMFILE || error == ENFILE || error == EAGAIN) && !children.empty())
                    break; // tried again once a running program has ended
                qCWarning(lcSpawner, "cannot start %s: %s", waiting.front().argv.front().c_str(),
                          std::strerror(error));
                report(std::move(waiting.front().done), QByteArray(), false);
                waiting.pop_front();
            }

            // Rebuilt on each pass; entry 0 is the eventfd, and polled maps each later entry to
            // its child.
            polls.assign(1, pollfd{wakeFd, POLLIN, 0});
            polled.clear();
            bool reaping = false;
            for (std::size_t i = 0; i < children.size(); ++i) {
                if (children[i].fd < 0) {
                    reaping = true;
                    continue;
                }
                polls.push_back(pollfd{children[i].fd, POLLIN, 0});
                polled.push_back(i);
            }
            // A child whose output has ended but that has not exited is looked at again every 5
            // ms; otherwise poll waits for a wake or for output.
            if (::poll(polls.data(), polls.size(), reaping ? kReapRetryMs : -1) < 0 &&
                errno != EINTR) {
                qCWarning(lcSpawner, "poll: %s", std::strerror(errno));
                reaping = true;
            }
            quint64 count;
            while (::read(wakeFd, &count, sizeof count) > 0) {
            }
            for (std::size_t p = 1; p < polls.size(); ++p) {
                // Hang-up and error events are read as well, and readOutput then closes the pipe.
                if (polls[p].revents != 0)
                    readOutput(children[polled[p - 1]]);
            }
            for (auto it = children.begin(); it != children.end();) {
                if (it->fd < 0) {
                    int status = 0;
                    const pid_t ended = ::waitpid(it->pid, &status, WNOHANG);
                    // WNOHANG gives 0 while the child still runs, so it stays for the next pass;
                    // ECHILD means it cannot be waited for, and it is reported anyway.
                    if (ended == it->pid || (ended < 0 && errno == ECHILD)) {
                        report(std::move(it->done), it->output, true);
                        it = children.erase(it);
                        continue;
                    }
                }
                ++it;
            }
        }
        // Reached only on stop: the children are killed and reaped, and none is reported.
        for (Child &child : children) {
            ::kill(child.pid, SIGKILL);
            if (child.fd >= 0)
                ::close(child.fd);
            while (::waitpid(child.pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }

    ProcessSpawner *owner;
    int wakeFd;
    std::mutex mutex;
    std::deque<Request> queue;
    bool stopping = false;
    std::thread thread; // last: it starts running at construction
};

ProcessSpawner::ProcessSpawner(QObject *parent)
    : QObject(parent), worker(std::make_unique<Worker>(this))
{
}

ProcessSpawner::~ProcessSpawner() = default;

void ProcessSpawner::start(const QByteArray &program, const QByteArrayList &arguments, Done done)
{
    Request request;
    request.argv.reserve(arguments.size() + 1);
    request.argv.emplace_back(program.constData(), program.size());
    for (const QByteArray &argument : arguments)
        request.argv.emplace_back(argument.constData(), argument.size());
    // The environment is copied now, on the caller's thread, so later changes do not reach this
    // request.
    for (char **entry = environ; entry && *entry; ++entry)
        request.env.emplace_back(*entry);
    request.done = std::move(done);
    worker->post(std::move(request));
}
