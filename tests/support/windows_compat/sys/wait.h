// Child processes made by fork() in a few test files on POSIX systems.
// Windows has no fork: it fails (ENOSYS), and the tests that fork skip there.
#pragma once

#include <cerrno>

#include <sys/resource.h>
#include <sys/types.h>

struct rusage {
    long ru_maxrss;
};

inline pid_t fork()
{
    errno = ENOSYS;
    return -1;
}

inline pid_t waitpid(pid_t, int*, int)
{
    errno = ECHILD;
    return -1;
}

inline pid_t wait4(pid_t, int*, int, rusage*)
{
    errno = ECHILD;
    return -1;
}

#define WIFEXITED(status) ((status) >= 0)
#define WEXITSTATUS(status) (status)
#define WIFSIGNALED(status) false
#define WTERMSIG(status) 0
#ifndef SIGXFSZ
#define SIGXFSZ 25
#endif
#ifndef SIGKILL
#define SIGKILL 9
#endif
