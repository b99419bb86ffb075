#include "term/printer.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace hemquiz::term {
namespace {

// The spooler's own messages ("request id is ...") must not reach the screen.
constexpr const char* kSpoolerCommand[] = {"lp", "-s", nullptr};

}  // namespace

Printer::Status Printer::start() {
    int fds[2];
    if (pipe(fds) != 0) return Status::Failed;
    fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, kSpoolerCommand[0], &actions, nullptr,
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

Printer::Status Printer::print(std::string_view bytes) {
    if (pipe_fd_ < 0) {
        Status s = start();
        if (s != Status::Ok) return s;
    }
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(pipe_fd_, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            close();
            return Status::WriteFault;  // the spooler went away before taking the text
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return Status::Ok;
}

Printer::Status Printer::close() {
    if (pipe_fd_ < 0) return Status::Ok;
    ::close(pipe_fd_);
    pipe_fd_ = -1;
    int status = 0;
    pid_t waited;
    do {
        waited = waitpid(pid_, &status, 0);
    } while (waited < 0 && errno == EINTR);
    pid_ = -1;
    if (waited < 0) return Status::Ok;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Status::Ok : Status::Failed;
}

Printer::~Printer() {
    if (pipe_fd_ >= 0) close();
}

}  // namespace hemquiz::term
