/* Loaded with LD_PRELOAD into the program by the fault tests, it makes system calls fail as a
 * failing disk or an exhausted machine would, for the files the test names:
 *   ORVANDEL_FAIL_FSYNC=<pattern>  fsync and fdatasync of a matching path fail with EIO
 *   ORVANDEL_FAIL_CLOSE=<pattern>  close of a matching path closes it and fails with EIO
 *   ORVANDEL_THREADS=<n>           after n threads, pthread_create fails with EAGAIN
 * A pattern is an fnmatch pattern for the path the descriptor has in /proc/self/fd. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fnmatch.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static int Matches(int fd, const char* variable)
{
    const char* pattern = getenv(variable);
    if (!pattern || fd < 0)
        return 0;
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n < 0)
        return 0;
    path[n] = '\0';
    return fnmatch(pattern, path, 0) == 0;
}

static int Failed(int err)
{
    errno = err;
    return -1;
}

int fsync(int fd)
{
    static int (*real)(int);
    if (!real)
        real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    return Matches(fd, "ORVANDEL_FAIL_FSYNC") ? Failed(EIO) : real(fd);
}

int fdatasync(int fd)
{
    static int (*real)(int);
    if (!real)
        real = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
    return Matches(fd, "ORVANDEL_FAIL_FSYNC") ? Failed(EIO) : real(fd);
}

int close(int fd)
{
    static int (*real)(int);
    if (!real)
        real = (int (*)(int))dlsym(RTLD_NEXT, "close");
    const int fail = Matches(fd, "ORVANDEL_FAIL_CLOSE");
    const int result = real(fd);
    return fail ? Failed(EIO) : result; /* Linux has released the descriptor all the same */
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg)
{
    static int (*real)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static long started;
    if (!real)
        real = (int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*))dlsym(RTLD_NEXT, "pthread_create");
    const char* allowed = getenv("ORVANDEL_THREADS");
    if (allowed && __atomic_fetch_add(&started, 1, __ATOMIC_SEQ_CST) >= atol(allowed))
        return EAGAIN;
    return real(thread, attr, start, arg);
}
