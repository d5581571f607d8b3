// A stand-in for close(), preloaded into the real programs by the
// command-line tests: with DOTS_FAIL_CLOSE set, closing a regular file that
// is open for writing releases the descriptor and then reports EIO, as a
// network file system does for a write-back that failed, or a quota that
// refused the data late. Every other close() is the C library's own.
#include <cerrno>
#include <cstdlib>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

using CloseFunction = int (*)(int);

CloseFunction real_close() {
    static const CloseFunction function =
        reinterpret_cast<CloseFunction>(::dlsym(RTLD_NEXT, "close"));
    return function;
}

bool written_regular_file(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    struct stat st;
    return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY && ::fstat(fd, &st) == 0 &&
           S_ISREG(st.st_mode);
}

}  // namespace

extern "C" int close(int fd) {
    const bool fail = std::getenv("DOTS_FAIL_CLOSE") != nullptr && written_regular_file(fd);
    const int result = real_close()(fd);
    if (fail && result == 0) {
        errno = EIO;
        return -1;
    }
    return result;
}
