#include "term/printer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "runtime/wait.h"
#include "runtime/writer.h"

extern char** environ;

namespace hemquiz::term {
namespace {

// The spooler's own messages ("request id is ...") must not reach the screen.
constexpr const char* kSpoolerCommand[] = {"lp", "-s", nullptr};

// An ended spooler wakes the wait by SIGCHLD; the limit only bounds a wake-up that was missed.
constexpr int kChildLookMs = 1000;

// The spooler starts with every signal at its default action and none blocked: what this
// program ignores (SIGPIPE, SIGXFSZ) is no business of the spooler's.
struct SpawnAttributes {
    posix_spawnattr_t attributes;
    SpawnAttributes() {
        posix_spawnattr_init(&attributes);
        sigset_t all, none;
        sigfillset(&all);
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attributes, &all);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

}  // namespace

Printer::Status Printer::start() {
    int fds[2];
    if (pipe(fds) != 0) return Status::Failed;
    fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    // Our end does not block: a stalled spooler is waited out in the one wait.
    fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    SpawnAttributes spawn;
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, kSpoolerCommand[0], &actions, &spawn.attributes,
                          const_cast<char* const*>(kSpoolerCommand), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
    if (rc != 0) {
        ::close(fds[1]);
        return Status::NotReady;  // no spooler on this machine
    }
    pipe_fd_ = fds[1];
    pid_ = pid;
    return Status::Ok;
}

Printer::Status Printer::print(std::string_view bytes, const WriteWait& wait) {
    if (pipe_fd_ < 0) {
        Status s = start();
        if (s != Status::Ok) return s;
    }
    const int error = write_all_waiting(pipe_fd_, bytes, monotonic_ms() + stall_limit_ms_, wait);
    if (error == ECANCELED) return Status::Interrupted;
    if (error != 0) {
        // The spooler went away before taking the text, or stopped taking it.
        abandon();
        return Status::WriteFault;
    }
    return Status::Ok;
}

Printer::Status Printer::close(const WriteWait& wait) {
    if (pipe_fd_ >= 0) ::close(pipe_fd_);
    pipe_fd_ = -1;
    const int64_t deadline = monotonic_ms() + stall_limit_ms_;
    while (pid_ > 0) {
        int status = 0;
        const pid_t waited = waitpid(pid_, &status, WNOHANG);
        if (waited == pid_) {
            pid_ = -1;
            return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Status::Ok : Status::Failed;
        }
        if (waited < 0 && errno != EINTR) break;
        if (waited == 0) {
            const int64_t now = monotonic_ms();
            if (now >= deadline || !wait(-1, std::min(deadline, now + kChildLookMs))) break;
        }
    }
    pid_ = -1;
    return Status::Ok;
}

void Printer::abandon() {
    if (pipe_fd_ >= 0) ::close(pipe_fd_);
    pipe_fd_ = -1;
    pid_ = -1;  // the spooler finishes on its own; nobody waits for its verdict
}

Printer::~Printer() {
    abandon();
}

}  // namespace hemquiz::term
