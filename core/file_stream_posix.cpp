// The stream layer on POSIX systems (Linux, macOS, the BSDs): file
// descriptors, pread(), a temporary file renamed over the output, and the
// signal handlers that remove that file when a run is interrupted. Only
// interfaces of POSIX.1-2008 are used.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "file_stream.h"

namespace dots {

static_assert(sizeof(off_t) == 8, "file offsets must be 64-bit: build with _FILE_OFFSET_BITS=64");

namespace {

// Symbolic links followed to reach an output's file, as the kernel's own limit.
constexpr int kLongestLinkChain = 40;
// Bytes of the output's own name kept in its temporary file's name, which
// must stay within the 255 bytes that a name in a folder may have.
constexpr std::size_t kLongestTemporaryStem = 240;
// Random characters at the end of a temporary file's name.
constexpr std::size_t kSuffixLength = 6;
// Names tried for a temporary file before the folder is taken to refuse.
constexpr int kTemporaryAttempts = 100;

int descriptor(FileHandle file) {
    return static_cast<int>(file);
}

// --- Interruptions ---------------------------------------------------------
//
// While a temporary file exists, its folder and name are published here for
// the signal handler. They are published and withdrawn only with the
// interruption signals blocked, so that a handler never sees a half-made
// state: it either removes a file that this run created, or nothing.

constexpr int kInterruptions[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

volatile int g_temporary_folder = AT_FDCWD;
const char* volatile g_temporary = nullptr;
bool g_handlers_installed = false;

extern "C" void remove_temporary_and_end(int signal_number) {
    const char* temporary = g_temporary;
    if (temporary != nullptr) {
        ::unlinkat(g_temporary_folder, temporary, 0);
    }
    // End the process by the same signal, so that the caller sees the
    // interruption as such.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal_number, &fallback, nullptr);
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, signal_number);
    ::sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
    ::raise(signal_number);
}

sigset_t interruption_set() {
    sigset_t set;
    sigemptyset(&set);
    for (const int s : kInterruptions) {
        sigaddset(&set, s);
    }
    return set;
}

void install_handlers() {
    if (g_handlers_installed) {
        return;
    }
    g_handlers_installed = true;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    // A reader that went away and a file-size limit become failed writes.
    ::sigaction(SIGPIPE, &ignore, nullptr);
    ::sigaction(SIGXFSZ, &ignore, nullptr);

    struct sigaction cleanup {};
    cleanup.sa_handler = remove_temporary_and_end;
    cleanup.sa_mask = interruption_set();
    for (const int s : kInterruptions) {
        struct sigaction previous {};
        // A signal that the caller ignores (nohup, a background job) stays ignored.
        if (::sigaction(s, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN) {
            ::sigaction(s, &cleanup, nullptr);
        }
    }
}

class InterruptionsHeld {
public:
    InterruptionsHeld() {
        const sigset_t set = interruption_set();
        ::sigprocmask(SIG_BLOCK, &set, &previous_);
    }
    ~InterruptionsHeld() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    InterruptionsHeld(const InterruptionsHeld&) = delete;
    InterruptionsHeld& operator=(const InterruptionsHeld&) = delete;

private:
    sigset_t previous_;
};

int folder_of(const OutputStream& out) {
    return out.folder == kNoFile ? AT_FDCWD : descriptor(out.folder);
}

void close_folder(OutputStream& out) {
    if (out.folder != kNoFile) {
        ::close(descriptor(out.folder));
        out.folder = kNoFile;
    }
}

// Removes the temporary file and withdraws its name, in one step as far as
// the signal handlers can tell.
void remove_temporary(OutputStream& out) {
    {
        const InterruptionsHeld held;
        ::unlinkat(folder_of(out), out.temporary, 0);
        g_temporary = nullptr;
        out.replaces = false;
    }
    close_folder(out);
}

// --- Names -----------------------------------------------------------------

// The length of the folder part of `path`, its last '/' included; 0 if none.
std::size_t folder_length(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash == nullptr ? 0 : static_cast<std::size_t>(slash - path) + 1;
}

// Follows symbolic links from `name` until a name that is not a link (or
// does not exist): the file that an output of that name replaces.
bool resolve_links(const char* name, char (&target)[kPathBufferSize]) {
    const std::size_t name_length = std::strlen(name);
    if (name_length >= sizeof target) {
        return false;
    }
    std::memcpy(target, name, name_length + 1);
    for (int hop = 0; hop <= kLongestLinkChain; ++hop) {
        struct stat st;
        if (::lstat(target, &st) != 0 || !S_ISLNK(st.st_mode)) {
            return true;
        }
        char link[kPathBufferSize];
        const ssize_t length = ::readlink(target, link, sizeof link - 1);
        if (length <= 0 || static_cast<std::size_t>(length) >= sizeof link - 1) {
            return false;
        }
        link[length] = '\0';
        // A relative link is relative to the folder that holds it.
        const std::size_t keep = link[0] == '/' ? 0 : folder_length(target);
        if (keep + static_cast<std::size_t>(length) >= sizeof target) {
            return false;
        }
        std::memcpy(target + keep, link, static_cast<std::size_t>(length) + 1);
    }
    return false;
}

// Opens the folder that holds `target`, so that the temporary file is named
// relative to it: its name then never makes a path longer than the output's
// own. A name without a folder part lies in the current folder.
bool open_folder(OutputStream& out) {
    const std::size_t length = folder_length(out.target);
    if (length == 0) {
        out.folder = kNoFile;
        return true;
    }
    char folder[kPathBufferSize];
    std::memcpy(folder, out.target, length);
    folder[length] = '\0';
    const int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    out.folder = fd < 0 ? kNoFile : fd;
    return fd >= 0;
}

// kSuffixLength characters that differ from run to run and from call to
// call; the exclusive creation, not the name, is what rules out a collision.
void random_suffix(char* to) {
    static std::uint64_t counter = 0;
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::uint64_t z = static_cast<std::uint64_t>(now.tv_nsec) ^
                      (static_cast<std::uint64_t>(now.tv_sec) << 30) ^
                      (static_cast<std::uint64_t>(::getpid()) << 40) ^
                      (++counter * 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    z ^= z >> 31;
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (std::size_t i = 0; i < kSuffixLength; ++i) {
        to[i] = kAlphabet[z % (sizeof kAlphabet - 1)];
        z /= sizeof kAlphabet - 1;
    }
}

mode_t creation_mode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
}

// Creates the temporary file beside the target, exclusively, named a dot,
// the target's own name (its start, when it is long), a dot and six random
// characters, with the permission bits (and, where the process may, the
// owner) of the file it replaces, or those of a new file.
OutputOpen create_temporary(OutputStream& out, const struct stat* replaced) {
    if (!open_folder(out)) {
        return OutputOpen::cannot_create;
    }
    const char* leaf = out.target + folder_length(out.target);
    const std::size_t stem = std::min(std::strlen(leaf), kLongestTemporaryStem);
    out.temporary[0] = '.';
    std::memcpy(out.temporary + 1, leaf, stem);
    out.temporary[1 + stem] = '.';
    out.temporary[1 + stem + 1 + kSuffixLength] = '\0';

    const mode_t mode = replaced != nullptr ? (replaced->st_mode & 07777) : creation_mode();
    int fd = -1;
    for (int attempt = 0; attempt < kTemporaryAttempts && fd < 0; ++attempt) {
        random_suffix(out.temporary + 1 + stem + 1);
        const InterruptionsHeld held;
        fd = ::openat(folder_of(out), out.temporary,
                      O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
        if (fd >= 0) {
            g_temporary_folder = folder_of(out);
            g_temporary = out.temporary;
            out.replaces = true;
        } else if (errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        close_folder(out);
        return OutputOpen::cannot_create;
    }
    out.file = fd;
    mode_t kept = mode;
    if (replaced != nullptr &&
        (replaced->st_uid != ::geteuid() || replaced->st_gid != ::getegid()) &&
        ::fchown(fd, replaced->st_uid, replaced->st_gid) != 0) {
        // Another owner cannot be given: no set-user or set-group bit for a
        // file that now belongs to this user.
        kept &= static_cast<mode_t>(~static_cast<mode_t>(S_ISUID | S_ISGID));
    }
    // A file system without permission bits refuses; the file is still good.
    ::fchmod(fd, kept);
    return OutputOpen::ready;
}

// Whether `output` is the input's own file; `st` gets the output's status.
// A file whose identity cannot be learned may be the input: it counts as it.
bool is_input_file(int output, int input, struct stat& st) {
    struct stat input_st;
    return ::fstat(output, &st) != 0 || ::fstat(input, &input_st) != 0 ||
           (st.st_dev == input_st.st_dev && st.st_ino == input_st.st_ino);
}

}  // namespace

namespace platform {

std::size_t read_at(FileHandle file, std::uint8_t* to, std::size_t count, std::int64_t offset,
                    bool& failed) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got =
            ::pread(descriptor(file), to + done, count - done,
                    static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (got > 0) {
            done += static_cast<std::size_t>(got);
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            failed = true;
            break;
        }
    }
    return done;
}

bool write_all(FileHandle file, const std::uint8_t* from, std::size_t count) {
    while (count > 0) {
        const ssize_t put = ::write(descriptor(file), from, count);
        if (put > 0) {
            from += put;
            count -= static_cast<std::size_t>(put);
        } else if (put < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace platform

bool open_input(InputStream& in, const char* name) {
    // O_NONBLOCK keeps the open itself from waiting on a FIFO; such a file is
    // then refused below, and regular files ignore the flag.
    const int fd = ::open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) {
        ::close(fd);
        return false;
    }
    platform::attach_input(in, fd);
    return true;
}

void close_input(InputStream& in) {
    if (in.file != kNoFile) {
        ::close(descriptor(in.file));
        in.file = kNoFile;
    }
}

OutputOpen open_output(OutputStream& out, const char* name, const InputStream& input) {
    out.file = kNoFile;
    out.folder = kNoFile;
    out.failed = false;
    out.replaces = false;
    out.pending = 0;
    // Before anything is written: a reader that goes away from a FIFO must
    // come back as a failed write too.
    install_handlers();
    if (!resolve_links(name, out.target)) {
        return OutputOpen::cannot_create;
    }
    // Opened without O_CREAT or O_TRUNC, only to learn what the name holds:
    // whether it is the input, and whether it may be written at all.
    const int fd = ::open(out.target, O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return errno == ENOENT ? create_temporary(out, nullptr) : OutputOpen::cannot_create;
    }
    struct stat st;
    if (is_input_file(fd, descriptor(input.file), st)) {
        ::close(fd);
        return OutputOpen::is_input;
    }
    if (S_ISREG(st.st_mode)) {
        ::close(fd);
        return create_temporary(out, &st);
    }
    // A device or a FIFO with a reader cannot be renamed over: written
    // directly, and blocking from here on like any ordinary output.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
        ::close(fd);
        return OutputOpen::cannot_create;
    }
    out.file = fd;
    return OutputOpen::ready;
}

bool commit_output(OutputStream& out) {
    bool stored = flush_output(out);
    if (out.file != kNoFile) {
        if (::close(descriptor(out.file)) != 0 && errno != EINTR) {
            stored = false;
        }
        out.file = kNoFile;
    }
    if (out.replaces) {
        const InterruptionsHeld held;
        const char* leaf = out.target + folder_length(out.target);
        if (stored && ::renameat(folder_of(out), out.temporary, folder_of(out), leaf) == 0) {
            g_temporary = nullptr;
            out.replaces = false;
        } else {
            stored = false;
        }
    }
    if (out.replaces) {
        remove_temporary(out);
    }
    close_folder(out);
    out.failed = !stored;
    return stored;
}

void abandon_output(OutputStream& out) {
    out.pending = 0;
    if (out.file != kNoFile) {
        ::close(descriptor(out.file));
        out.file = kNoFile;
    }
    if (out.replaces) {
        remove_temporary(out);
    }
}

}  // namespace dots
