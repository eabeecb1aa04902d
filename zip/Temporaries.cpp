#include "zip/Temporaries.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <random>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr char Letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t RandomLetters = 6;

std::string Marker(TemporaryKind kind)
{
    return kind == TemporaryKind::Work ? ".orvandel-work-" : ".orvandel-store-";
}

}  // namespace

FileDescriptor CreateTemporary(int folder, const std::string& name, TemporaryKind kind, mode_t mode, std::string& made)
{
    std::random_device seed;
    std::mt19937 random(seed());
    std::uniform_int_distribution<size_t> letter(0, sizeof Letters - 2);
    made.clear();  // a name is given only to a file made here: whatever else stands there is not ours
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = "." + name + Marker(kind);
        for (size_t i = 0; i < RandomLetters; ++i)
            candidate += Letters[letter(random)];
        FileDescriptor fd(::openat(folder, candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (fd.get() >= 0)
            made = std::move(candidate);
        if (fd.get() >= 0 || errno != EEXIST)
            return fd;
    }
    return FileDescriptor();  // errno is EEXIST
}

bool IsTemporary(const std::string& candidate, const std::string& name, TemporaryKind kind)
{
    const std::string marker = Marker(kind);
    if (candidate.size() < 2 + marker.size() + RandomLetters || candidate.front() != '.')
        return false;
    const size_t at = candidate.size() - RandomLetters - marker.size();  // where the marker must start
    const std::string_view archive(candidate.data() + 1, at - 1);
    return candidate.compare(at, marker.size(), marker) == 0 &&
           candidate.find_first_not_of(Letters, at + marker.size()) == std::string::npos && (name.empty() || archive == name);
}

void RemoveStaleTemporaries(int folder, const std::string& name, TemporaryKind kind)
{
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!dir) {
        if (fd >= 0)
            (void)::close(fd);  // only read from
        return;  // the run itself names what is wrong with the folder
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
    while (const dirent* entry = ::readdir(dir)) {  // NOLINT(concurrency-mt-unsafe): a stream of its own
        struct stat st {};
        if (IsTemporary(entry->d_name, name, kind) && ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
            (void)::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
}
