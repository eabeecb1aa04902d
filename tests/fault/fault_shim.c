/* Loaded with LD_PRELOAD into the program by the fault tests, it makes system calls fail as a
 * failing disk or an exhausted machine would, for the files the test names:
 *   ORVANDEL_FAIL_FSYNC=<pattern>  fsync and fdatasync of a matching path fail with EIO
 *   ORVANDEL_FAIL_CLOSE=<pattern>  close of a matching path closes it and fails with EIO
 *   ORVANDEL_THREADS=<n>           after n threads, pthread_create fails with EAGAIN
 *   ORVANDEL_FAIL_LINK=<pattern>   linkat to a matching new name fails with EPERM, as on a file system
 *                                  that keeps one name a file (FAT)
 *   ORVANDEL_PAUSE_AT=<pattern>    the first rename, unlink or fsync of a matching name pauses the run:
 *   ORVANDEL_PAUSE_CALL=<call>     (only of that call, "rename", "unlink" or "fsync", when it is set)
 *   ORVANDEL_PAUSE_FIFO=<path>     it writes a byte to <path>.paused and waits for one on <path>.resume,
 *                                  two FIFOs the test made, so a test steps in at that very moment
 * A pattern is an fnmatch pattern for the path the descriptor has in /proc/self/fd, or for a rename
 * or an unlink, for the name as the program passes it. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* The path a descriptor has, in `path`; "" when it has none. */
static const char* PathOf(int fd, char* path, size_t size)
{
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, size - 1);
    path[n < 0 ? 0 : n] = '\0';
    return path;
}

static int Matches(int fd, const char* variable)
{
    const char* pattern = getenv(variable);
    char path[4096];
    return pattern && fd >= 0 && *PathOf(fd, path, sizeof path) && fnmatch(pattern, path, 0) == 0;
}

static void PauseAt(const char* call, const char* name);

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
    char path[4096];
    PauseAt("fsync", PathOf(fd, path, sizeof path));
    return Matches(fd, "ORVANDEL_FAIL_FSYNC") ? Failed(EIO) : real(fd);
}

int fdatasync(int fd)
{
    static int (*real)(int);
    if (!real)
        real = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
    char path[4096];
    PauseAt("fsync", PathOf(fd, path, sizeof path));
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

/* Tells the test the run got here and waits until it says go on; only the first match pauses. */
static void PauseAt(const char* call, const char* name)
{
    static int paused;
    const char* pattern = getenv("ORVANDEL_PAUSE_AT");
    const char* fifo = getenv("ORVANDEL_PAUSE_FIFO");
    const char* only = getenv("ORVANDEL_PAUSE_CALL");
    if (!pattern || !fifo || (only && strcmp(only, call) != 0) || fnmatch(pattern, name, 0) != 0 ||
        __atomic_exchange_n(&paused, 1, __ATOMIC_SEQ_CST))
        return;
    char path[4096];
    char byte = 'p';
    snprintf(path, sizeof path, "%s.paused", fifo);
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd >= 0 && write(fd, &byte, 1) == 1)
        snprintf(path, sizeof path, "%s.resume", fifo);
    if (fd >= 0)
        close(fd);
    fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0 && read(fd, &byte, 1) >= 0)
        close(fd);
}

int renameat(int from, const char* old, int to, const char* new)
{
    static int (*real)(int, const char*, int, const char*);
    if (!real)
        real = (int (*)(int, const char*, int, const char*))dlsym(RTLD_NEXT, "renameat");
    PauseAt("rename", old);
    return real(from, old, to, new);
}

int rename(const char* old, const char* new)
{
    static int (*real)(const char*, const char*);
    if (!real)
        real = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
    PauseAt("rename", old);
    return real(old, new);
}

int linkat(int from, const char* old, int to, const char* new, int flags)
{
    static int (*real)(int, const char*, int, const char*, int);
    if (!real)
        real = (int (*)(int, const char*, int, const char*, int))dlsym(RTLD_NEXT, "linkat");
    const char* pattern = getenv("ORVANDEL_FAIL_LINK");
    return pattern && fnmatch(pattern, new, 0) == 0 ? Failed(EPERM) : real(from, old, to, new, flags);
}

int unlinkat(int folder, const char* name, int flags)
{
    static int (*real)(int, const char*, int);
    if (!real)
        real = (int (*)(int, const char*, int))dlsym(RTLD_NEXT, "unlinkat");
    PauseAt("unlink", name);
    return real(folder, name, flags);
}

int unlink(const char* name)
{
    static int (*real)(const char*);
    if (!real)
        real = (int (*)(const char*))dlsym(RTLD_NEXT, "unlink");
    PauseAt("unlink", name);
    return real(name);
}
