// The stream layer's primitives on POSIX systems (Linux, macOS, the BSDs):
// file descriptors, pread(), every step on an output named relative to its
// pinned folder, and the signal handlers that remove the temporary file when
// a run is interrupted. They decide nothing: the sequence is
// file_stream_common.cpp's, and what a name may become (find_output(),
// carry_access_over(), move_into_place()) is output_place_posix.cpp's.
// Interfaces of POSIX.1-2008, and where the system has them, Linux's
// sync_file_range() and fstatfs().
#include <cerrno>
#include <csignal>
#include <iterator>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/vfs.h>
#endif

#include "file_stream.h"
#include "file_stream_platform.h"
#include "file_stream_posix.h"

namespace dots {

static_assert(sizeof(off_t) == 8, "file offsets must be 64-bit: build with _FILE_OFFSET_BITS=64");

namespace {

// --- Interruptions ---------------------------------------------------------
//
// While a temporary file exists, its folder and name are published here for
// the signal handler. They change only with the interruption signals
// blocked, so that a handler never sees a half-made state: it either removes
// a file that this run created, or nothing.

constexpr int kInterruptions[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,   SIGALRM,
                                  SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF};

volatile int g_temporary_folder = AT_FDCWD;
const char* volatile g_temporary = nullptr;
bool g_handlers_installed = false;
sigset_t g_mask_before_hold;
// What install_interruption_hooks() replaced, for remove_interruption_hooks().
struct sigaction g_pipe_before, g_file_size_before;
struct sigaction g_before[std::size(kInterruptions)];
bool g_replaced[std::size(kInterruptions)] = {};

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

#if defined(__linux__) && defined(O_TMPFILE)
#define DOTS_UNNAMED_FILES 1
// Whether a file made without a name (O_TMPFILE) can be given one later:
// linkat() through its descriptor link in /proc/self/fd, which any user may
// do (a link by the descriptor itself, AT_EMPTY_PATH, needs
// CAP_DAC_READ_SEARCH). Without /proc, temporary files are named from the
// start.
bool names_unnamed_files() {
    constexpr long kProcFileSystem = 0x9fa0;  // PROC_SUPER_MAGIC
    static const bool proc = [] {
        struct statfs sf {};
        return ::statfs("/proc/self/fd", &sf) == 0 &&
               static_cast<long>(sf.f_type) == kProcFileSystem;
    }();
    return proc;
}
#endif

sigset_t interruption_set() {
    sigset_t set;
    sigemptyset(&set);
    for (const int s : kInterruptions) {
        sigaddset(&set, s);
    }
    return set;
}

}  // namespace

namespace platform {

std::size_t read_at(FileHandle file, std::uint8_t* to, std::size_t count, std::int64_t offset,
                    bool& failed) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got = ::pread(descriptor(file), to + done, count - done,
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

std::size_t read_next(FileHandle file, std::uint8_t* to, std::size_t count, bool& failed) {
    for (;;) {
        const ssize_t got = ::read(descriptor(file), to, count);
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
        if (errno != EINTR) {
            failed = true;
            return 0;
        }
    }
}

FileHandle standard_input() {
    return STDIN_FILENO;
}

FileHandle standard_output() {
    return STDOUT_FILENO;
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

Created create_temporary(OutputStream& out) {
    const mode_t mode = out.kind == OutputKind::replacement ? 0600 : 0666;
#if defined(DOTS_UNNAMED_FILES)
    // In the pinned folder itself, so that the umask and the folder's
    // default ACL narrow its mode as for any new file there. A file system
    // without unnamed files (EOPNOTSUPP; EISDIR from a kernel that does not
    // know the flag) gets a named one below, and so does any other refusal,
    // which the named creation then gives for itself.
    if (out.folder != kNoFile && names_unnamed_files()) {
        const int fd =
            ::openat(descriptor(out.folder), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
        const int naming = fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
        if (naming >= 0) {
            out.file = fd;
            out.naming = naming;
            out.temporary_unnamed = true;
            return Created::made;
        }
        if (fd >= 0) {
            ::close(fd);  // one descriptor short: a named file needs no second
        }
    }
#endif
    const int fd = ::openat(folder_of(out), out.temporary,
                            O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, mode);
    if (fd < 0) {
        return errno == EEXIST ? Created::exists : Created::refused;
    }
    out.file = fd;
    return Created::made;
}

Created name_temporary(const OutputStream& out, const char* name) {
#if defined(DOTS_UNNAMED_FILES)
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor(out.file));
    if (::linkat(AT_FDCWD, link, folder_of(out), name, AT_SYMLINK_FOLLOW) == 0) {
        return Created::made;
    }
    return errno == EEXIST ? Created::exists : Created::refused;
#else
    (void)out;
    (void)name;
    return Created::refused;
#endif
}

bool close_file(FileHandle file) {
    return ::close(descriptor(file)) == 0 || errno == EINTR;
}

void start_writeback(FileHandle file, std::int64_t offset, std::int64_t length) {
#if defined(__linux__) && defined(SYNC_FILE_RANGE_WRITE)
    (void)::sync_file_range(descriptor(file), static_cast<off_t>(offset),
                            static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
#else
    (void)file;
    (void)offset;
    (void)length;
#endif
}

void settle_before_move(FileHandle file) {
#if defined(__linux__) && defined(SYNC_FILE_RANGE_WRITE)
    // ext4 (with auto_da_alloc, its default) and btrfs write a file that is
    // renamed over another before the rename reaches their journal; tmpfs
    // keeps nothing over a crash. Elsewhere, XFS among them, a rename that
    // reaches the journal before the data leaves an empty file after a
    // crash.
    // The magic numbers are 32 bits; f_type is a 32-bit int on some
    // systems, where the high ones come out negative.
    constexpr std::uint32_t kExt4 = 0xEF53;       // EXT4_SUPER_MAGIC (ext2 and ext3 too)
    constexpr std::uint32_t kBtrfs = 0x9123683E;  // BTRFS_SUPER_MAGIC
    constexpr std::uint32_t kTmpfs = 0x01021994;  // TMPFS_MAGIC
    const int fd = descriptor(file);
    struct statfs sf {};
    if (::fstatfs(fd, &sf) != 0) {
        return;
    }
    const auto type = static_cast<std::uint32_t>(sf.f_type);
    if (type == kExt4 || type == kBtrfs || type == kTmpfs) {
        return;
    }
    (void)::sync_file_range(
        fd, 0, 0, SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
#else
    (void)file;
#endif
}

void pause(int attempt) {
    const struct timespec wait { 0, 10'000'000L * (attempt + 1) };
    ::nanosleep(&wait, nullptr);
}

void remove_temporary(const OutputStream& out) {
    ::unlinkat(folder_of(out), out.temporary, 0);
}

void release_place(OutputStream& out) {
    if (out.spare != kNoFile) {
        ::close(descriptor(out.spare));
        out.spare = kNoFile;
    }
    if (out.folder != kNoFile) {
        ::close(descriptor(out.folder));
        out.folder = kNoFile;
    }
}

void install_interruption_hooks() {
    if (g_handlers_installed) {
        return;
    }
    g_handlers_installed = true;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    // A reader that went away and a file-size limit become failed writes.
    ::sigaction(SIGPIPE, &ignore, &g_pipe_before);
    ::sigaction(SIGXFSZ, &ignore, &g_file_size_before);

    struct sigaction cleanup {};
    cleanup.sa_handler = remove_temporary_and_end;
    cleanup.sa_mask = interruption_set();
    for (std::size_t i = 0; i < std::size(kInterruptions); ++i) {
        const int s = kInterruptions[i];
        struct sigaction previous {};
        // Only a signal that would end the process: one that the caller
        // ignores (nohup, a background job) stays ignored, and one that a
        // host of the core handles itself (a fuzzer's SIGALRM) stays its own.
        g_replaced[i] = ::sigaction(s, nullptr, &previous) == 0 &&
                        (previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler == SIG_DFL;
        if (g_replaced[i]) {
            g_before[i] = previous;
            ::sigaction(s, &cleanup, nullptr);
        }
    }
}

void remove_interruption_hooks() {
    if (!g_handlers_installed) {
        return;
    }
    g_handlers_installed = false;
    for (std::size_t i = 0; i < std::size(kInterruptions); ++i) {
        if (g_replaced[i]) {
            ::sigaction(kInterruptions[i], &g_before[i], nullptr);
            g_replaced[i] = false;
        }
    }
    ::sigaction(SIGXFSZ, &g_file_size_before, nullptr);
    ::sigaction(SIGPIPE, &g_pipe_before, nullptr);
}

void hold_interruptions() {
    const sigset_t set = interruption_set();
    ::sigprocmask(SIG_BLOCK, &set, &g_mask_before_hold);
}

void release_interruptions() {
    ::sigprocmask(SIG_SETMASK, &g_mask_before_hold, nullptr);
}

void publish_temporary(const OutputStream* out) {
    g_temporary = nullptr;
    if (out != nullptr) {
        g_temporary_folder = folder_of(*out);
        g_temporary = out->temporary;
    }
}

std::uint64_t varying_bits() {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::uint64_t>(now.tv_nsec) ^
           (static_cast<std::uint64_t>(now.tv_sec) << 30) ^
           (static_cast<std::uint64_t>(::getpid()) << 40);
}

}  // namespace platform

}  // namespace dots
