// The stream layer's primitives on POSIX systems (Linux, macOS, the BSDs):
// file descriptors, pread(), the output's folder pinned by a descriptor and
// every later step named relative to it, and the signal handlers that remove
// the temporary file when a run is interrupted. The sequence and its policy
// are file_stream_common.cpp's. Interfaces of POSIX.1-2008, and where the
// system has them, Linux's O_PATH, statx(), fstatfs() and extended
// attributes.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/vfs.h>
#include <sys/xattr.h>
#endif

#include "file_stream.h"

namespace dots {

static_assert(sizeof(off_t) == 8, "file offsets must be 64-bit: build with _FILE_OFFSET_BITS=64");

namespace {

// Symbolic links followed to reach an output's file, as the kernel's own limit.
constexpr int kLongestLinkChain = 40;

// How a folder is held: for lookups in it only, so that a folder that may be
// searched but not read (a drop box) can be held too.
#if defined(O_PATH)
constexpr int kFolderAccess = O_PATH;
#elif defined(O_SEARCH)
constexpr int kFolderAccess = O_SEARCH;
#else
constexpr int kFolderAccess = O_RDONLY;
#endif

int descriptor(FileHandle file) {
    return static_cast<int>(file);
}

int folder_of(const OutputStream& out) {
    return out.folder == kNoFile ? AT_FDCWD : descriptor(out.folder);
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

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

// --- Shared folders ----------------------------------------------------------

// What the kernel protects in a sticky world-writable folder (/tmp): there,
// a link is followed and a regular file or FIFO is written only when it
// belongs to this user or to the folder's owner.
struct Folder {
    int fd = -1;
    struct stat st {};
};

// The sticky bit: XSI's S_ISVTX, the same bit on every system.
constexpr mode_t kSticky = 01000;

bool is_shared(const Folder& folder) {
    return (folder.st.st_mode & kSticky) != 0 && (folder.st.st_mode & S_IWOTH) != 0;
}

bool may_use_in(const Folder& folder, const struct stat& st) {
    return !is_shared(folder) || st.st_uid == ::geteuid() || st.st_uid == folder.st.st_uid;
}

// Holds `component` of the folder `at` in place of `folder`, its status not
// yet learned. With O_NOFOLLOW in `flags` a link there is not followed.
bool enter(Folder& folder, int at, const char* component, int flags) {
    const int fd = ::openat(at, component, kFolderAccess | O_DIRECTORY | O_CLOEXEC | flags);
    if (fd < 0) {
        return false;
    }
    if (folder.fd >= 0) {
        ::close(folder.fd);
    }
    folder.fd = fd;
    return true;
}

#if defined(STATX_BASIC_STATS)
// Whether statx() reports `attribute` for `name` in `at`, and knows it there.
bool has_attribute(int at, const char* name, int flags, std::uint64_t attribute) {
    struct statx sx {};
    return ::statx(at, name, flags, STATX_BASIC_STATS, &sx) == 0 &&
           (sx.stx_attributes_mask & attribute) != 0 && (sx.stx_attributes & attribute) != 0;
}
#endif

// Whether the folder takes a new name but gives none back (append-only):
// a temporary file there could be neither renamed nor removed.
bool only_appends(const Folder& folder) {
#if defined(STATX_ATTR_APPEND)
    return has_attribute(folder.fd, "", AT_EMPTY_PATH, STATX_ATTR_APPEND);
#else
    (void)folder;
    return false;
#endif
}

// Whether `name` in the folder is a mount point: renaming over it fails, and
// only after the whole picture was written.
bool is_mount_point(const Folder& folder, const char* name, const struct stat& st) {
    if (st.st_dev != folder.st.st_dev) {
        return true;
    }
#if defined(STATX_ATTR_MOUNT_ROOT)
    return has_attribute(folder.fd, name, AT_SYMLINK_NOFOLLOW, STATX_ATTR_MOUNT_ROOT);
#else
    (void)name;
    return false;
#endif
}

// Whether the folder's links are descriptor links (/proc/self/fd/N), whose
// text is no path but which the kernel opens as the file they stand for.
bool holds_descriptor_links(const Folder& folder) {
#if defined(__linux__)
    constexpr long kProcFileSystem = 0x9fa0;  // PROC_SUPER_MAGIC
    struct statfs sf {};
    return ::fstatfs(folder.fd, &sf) == 0 && static_cast<long>(sf.f_type) == kProcFileSystem;
#else
    (void)folder;
    return false;
#endif
}

// The texts being walked to reach an output: the name and the text of each
// link followed on the way, innermost last, each with where its walk has
// got to. Static, as the streams are, for a chain as long as the kernel's.
struct Walk {
    char text[kLongestLinkChain + 1][kLongestPathName + 1];
    std::size_t at[kLongestLinkChain + 1];
};
Walk g_walk;

// --- What a name holds -----------------------------------------------------

// Whether `st` is the input's file. A file whose identity cannot be learned
// may be the input: it counts as it.
bool is_input_file(const struct stat& st, FileHandle input) {
    struct stat input_st;
    return ::fstat(descriptor(input), &input_st) != 0 || same_file(st, input_st);
}

// A descriptor of this process, named by its number in /proc/self/fd.
int own_descriptor(const Folder& folder, const char* name) {
    struct stat own;
    if (::stat("/proc/self/fd", &own) != 0 || !same_file(own, folder.st)) {
        return -1;
    }
    long number = 0;
    for (const char* c = name; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9' || number > 100000000) {  // stays within 32 bits
            return -1;
        }
        number = number * 10 + (*c - '0');
    }
    return *name == '\0' ? -1 : static_cast<int>(number);
}

// A direct output was opened with O_NONBLOCK so that the open itself could
// not wait; from here on it blocks like any ordinary output.
bool make_blocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// Takes `fd` as the output when `found` says to write it directly, and
// closes it otherwise.
platform::Found keep_if_direct(OutputStream& out, int fd, platform::Found found) {
    if (found == platform::Found::direct) {
        out.file = fd;
    } else {
        ::close(fd);
    }
    return found;
}

// Opens what a descriptor link stands for as the kernel opens it: a pipe, a
// terminal, a file (a deleted one too, cut to length 0 as `cat >` cuts it).
// A socket cannot be opened by name at all: this process's own descriptor of
// it is taken instead.
platform::Found open_descriptor_link(OutputStream& out, const Folder& folder, FileHandle input) {
    int fd = ::openat(folder.fd, out.name, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    bool own = false;
    if (fd < 0 && errno == ENXIO) {
        struct stat st;
        const int number = own_descriptor(folder, out.name);
        if (number >= 0 && ::fstatat(folder.fd, out.name, &st, 0) == 0 && S_ISSOCK(st.st_mode)) {
            const int flags = ::fcntl(number, F_GETFL);
            if (flags >= 0 && (flags & O_ACCMODE) != O_RDONLY) {
                fd = ::fcntl(number, F_DUPFD_CLOEXEC, 0);
                own = true;
            }
        }
    }
    if (fd < 0) {
        return platform::Found::refused;
    }
    struct stat st;
    platform::Found found = platform::Found::direct;
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        found = platform::Found::refused;
    } else if ((S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) && is_input_file(st, input)) {
        found = platform::Found::is_input;
    } else if (S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) {
        found = platform::Found::refused;
    } else if (!own && !make_blocking(fd)) {
        found = platform::Found::refused;
    }
    return keep_if_direct(out, fd, found);
}

// A device or a FIFO with a reader cannot be renamed over: written directly,
// and blocking from here on like any ordinary output. A FIFO without a
// reader refuses at once (ENXIO) instead of waiting for one.
platform::Found open_special(OutputStream& out, const Folder& folder, const struct stat& st,
                             FileHandle input) {
    const int fd =
        ::openat(folder.fd, out.name, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return platform::Found::refused;
    }
    struct stat opened;
    platform::Found found = platform::Found::direct;
    if (::fstat(fd, &opened) != 0 || !same_file(opened, st)) {
        found = platform::Found::refused;  // the name changed under us
    } else if (S_ISBLK(opened.st_mode) && is_input_file(opened, input)) {
        found = platform::Found::is_input;
    } else if (!make_blocking(fd)) {
        found = platform::Found::refused;
    }
    return keep_if_direct(out, fd, found);
}

// What the name that is not a link holds, in its pinned folder.
platform::Found inspect(OutputStream& out, const Folder& folder, const struct stat& st,
                        FileHandle input) {
    if ((S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode)) && !may_use_in(folder, st)) {
        return platform::Found::refused;
    }
    if (S_ISREG(st.st_mode)) {
        if (is_input_file(st, input)) {
            return platform::Found::is_input;
        }
        // Read-only old output: refused, as writing it would be.
        if (::faccessat(folder.fd, out.name, W_OK, AT_EACCESS) != 0 ||
            is_mount_point(folder, out.name, st) || only_appends(folder)) {
            return platform::Found::refused;
        }
        out.replaced_size = static_cast<std::int64_t>(st.st_size);
        return platform::Found::regular;
    }
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISFIFO(st.st_mode)) {
        return open_special(out, folder, st, input);
    }
    return platform::Found::refused;  // a folder, a socket
}

mode_t creation_mode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
}

// --- Access carried over -------------------------------------------------------

#if defined(__linux__) && defined(O_PATH)
#define DOTS_COPIES_ATTRIBUTES 1
constexpr char kAccessAcl[] = "system.posix_acl_access";

// The owning group's effective permission in an access ACL as the system
// stores it (little-endian: a version word, then tag, permission and id per
// entry): its group entry limited by the mask. None when it cannot be read.
mode_t group_permission(const unsigned char* acl, std::size_t size) {
    constexpr unsigned kGroupObject = 0x04;
    constexpr unsigned kMask = 0x10;
    unsigned group = 0;
    unsigned mask = 7;
    for (std::size_t at = 4; at + 8 <= size; at += 8) {
        const unsigned tag = acl[at] | (unsigned{acl[at + 1]} << 8);
        const unsigned permission = acl[at + 2] & 7u;
        if (tag == kGroupObject) {
            group = permission;
        } else if (tag == kMask) {
            mask = permission;
        }
    }
    return static_cast<mode_t>((group & mask) << 3);
}

// Copies the extended attributes of `previous` (held without access) to
// `file`, the access ACL among them, and narrows `mode` wherever access would
// otherwise grow: the group bits of a file with an ACL are its mask, and
// without the ACL they would go to the owning group alone; an ACL that the
// new file took from its folder, where the old file had none, goes.
void copy_attributes(int previous, int file, mode_t& mode) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", previous);
    static char names[64 * 1024 + 1];
    static unsigned char value[64 * 1024];
    const ssize_t listed = ::listxattr(path, names, sizeof names - 1);
    if (listed < 0) {
        if (errno != ENOTSUP) {
            mode &= static_cast<mode_t>(~S_IRWXG);  // an ACL may be there, unseen
        }
        return;
    }
    names[listed] = '\0';  // every name ends within the list
    bool had_acl = false;
    for (ssize_t at = 0; at < listed;) {
        const char* name = names + at;
        const std::size_t length = ::strnlen(name, static_cast<std::size_t>(listed - at));
        at += static_cast<ssize_t>(length) + 1;
        const bool is_acl = std::strcmp(name, kAccessAcl) == 0;
        had_acl = had_acl || is_acl;
        const ssize_t size = ::getxattr(path, name, value, sizeof value);
        const bool copied =
            size >= 0 && ::fsetxattr(file, name, value, static_cast<std::size_t>(size), 0) == 0;
        if (is_acl && !copied) {
            // Nor may an ACL that the new file took from its folder stay.
            if (::fremovexattr(file, kAccessAcl) != 0 && errno != ENODATA) {
                mode &= static_cast<mode_t>(~S_IRWXG);
                continue;
            }
            mode = static_cast<mode_t>(
                (mode & ~static_cast<mode_t>(S_IRWXG)) |
                (size >= 0 ? group_permission(value, static_cast<std::size_t>(size)) : 0));
        }
    }
    if (!had_acl && ::fremovexattr(file, kAccessAcl) != 0 && errno != ENODATA && errno != ENOTSUP) {
        mode &= static_cast<mode_t>(~S_IRWXG);  // the folder's ACL stays: its mask 0
    }
}
#endif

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

// Walks the name one part at a time, each looked at in the folder held for
// the parts before it: a link is read and its text walked from the folder
// that holds it (or from the root), a folder is entered without following
// anything, and the last part is inspected where it lies. The rules of
// shared folders apply to every link on the way, the folder parts' too.
Found find_output(OutputStream& out, const char* name, FileHandle input) {
    const std::size_t length = std::strlen(name);
    if (length > kLongestPathName) {
        return Found::refused;
    }
    std::memcpy(g_walk.text[0], name, length + 1);
    g_walk.at[0] = 0;
    int depth = 0;
    int hops = 0;
    Folder folder;
    Found found = Found::refused;
    if (!enter(folder, AT_FDCWD, name[0] == '/' ? "/" : ".", 0)) {
        return found;
    }
    for (;;) {
        const char* text = g_walk.text[depth];
        std::size_t start = g_walk.at[depth];
        while (text[start] == '/') {
            ++start;
        }
        if (text[start] == '\0') {
            if (depth == 0) {
                break;  // the name ends in a folder
            }
            --depth;  // that link led to a folder: on with the text that held it
            continue;
        }
        std::size_t end = start;
        while (text[end] != '\0' && text[end] != '/') {
            ++end;
        }
        g_walk.at[depth] = end;
        std::memcpy(out.name, text + start, end - start);
        out.name[end - start] = '\0';
        bool last = text[end] == '\0';
        for (int k = 0; last && k < depth; ++k) {
            last = g_walk.text[k][g_walk.at[k]] == '\0';
        }
        // Most parts on the way are plain folders: entered at once.
        if (!last && enter(folder, folder.fd, out.name, O_NOFOLLOW)) {
            continue;
        }
        struct stat st;
        if (::fstatat(folder.fd, out.name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (last && errno == ENOENT && !only_appends(folder)) {
                found = Found::nothing;
            }
            break;
        }
        if ((last || S_ISLNK(st.st_mode)) && ::fstat(folder.fd, &folder.st) != 0) {
            break;
        }
        if (S_ISLNK(st.st_mode)) {
            if (!may_use_in(folder, st) || ++hops > kLongestLinkChain) {
                break;
            }
            if (holds_descriptor_links(folder)) {
                if (last) {
                    found = open_descriptor_link(out, folder, input);
                    break;
                }
                if (!enter(folder, folder.fd, out.name, 0)) {
                    break;
                }
                continue;
            }
            char* link = g_walk.text[++depth];
            const ssize_t read = ::readlinkat(folder.fd, out.name, link, kLongestPathName + 1);
            if (read <= 0 || static_cast<std::size_t>(read) > kLongestPathName) {
                break;
            }
            link[read] = '\0';
            g_walk.at[depth] = 0;
            if (link[0] == '/' && !enter(folder, AT_FDCWD, "/", 0)) {
                break;
            }
            continue;
        }
        if (last) {
            found = inspect(out, folder, st, input);
            break;
        }
        break;  // not a folder, or one that cannot be entered
    }
    out.folder = folder.fd;
    return found;
}

Created create_temporary(OutputStream& out, bool replacing) {
    const int fd = ::openat(folder_of(out), out.temporary,
                            O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW,
                            replacing ? 0600 : 0666);
    if (fd < 0) {
        return errno == EEXIST ? Created::exists : Created::refused;
    }
    out.file = fd;
    return Created::made;
}

bool carry_access_over(OutputStream& out) {
    const int file = descriptor(out.file);
    Folder folder;
    folder.fd = folder_of(out);
    struct stat old;
    struct stat now;
#if defined(O_PATH)
    const int previous = ::openat(folder.fd, out.name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    const bool found = previous >= 0 && ::fstat(previous, &old) == 0;
#else
    const int previous = -1;
    const bool found = ::fstatat(folder.fd, out.name, &old, AT_SYMLINK_NOFOLLOW) == 0;
#endif
    bool may = true;
    if (!found || ::fstat(folder.fd, &folder.st) != 0 || ::fstat(file, &now) != 0) {
        // Gone meanwhile: a new file after all.
        may = errno == ENOENT;
        if (may) {
            ::fchmod(file, creation_mode());
        }
    } else if (!S_ISREG(old.st_mode) || !may_use_in(folder, old)) {
        may = false;
    } else {
        bool kept = true;
        if (now.st_uid != old.st_uid || now.st_gid != old.st_gid) {
            if (::fchown(file, old.st_uid, old.st_gid) != 0 && now.st_gid != old.st_gid) {
                // The owner cannot be given; the group may be.
                (void)!::fchown(file, static_cast<uid_t>(-1), old.st_gid);
            }
            kept = ::fstat(file, &now) == 0;
        }
        mode_t mode = old.st_mode & 07777;
        if (!kept || now.st_uid != old.st_uid || now.st_gid != old.st_gid) {
            // No set-ID bit for a file of another owner or group.
            mode &= static_cast<mode_t>(~static_cast<mode_t>(S_ISUID | S_ISGID));
        }
        if (!kept || now.st_gid != old.st_gid) {
            mode &= static_cast<mode_t>(~S_IRWXG);  // they were another group's
        }
#if defined(DOTS_COPIES_ATTRIBUTES)
        if (previous >= 0) {
            copy_attributes(previous, file, mode);
        }
#endif
        // Last, after every write, so that set-ID bits survive; a file system
        // without permission bits refuses, and the file is still good.
        ::fchmod(file, mode);
    }
    if (previous >= 0) {
        ::close(previous);
    }
    return may;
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

Moved move_into_place(const OutputStream& out) {
    return ::renameat(folder_of(out), out.temporary, folder_of(out), out.name) == 0
               ? Moved::moved
               : Moved::refused;
}

void pause(int attempt) {
    const struct timespec wait { 0, 10'000'000L * (attempt + 1) };
    ::nanosleep(&wait, nullptr);
}

void remove_temporary(const OutputStream& out) {
    ::unlinkat(folder_of(out), out.temporary, 0);
}

void release_place(OutputStream& out) {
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
    ::sigaction(SIGPIPE, &ignore, nullptr);
    ::sigaction(SIGXFSZ, &ignore, nullptr);

    struct sigaction cleanup {};
    cleanup.sa_handler = remove_temporary_and_end;
    cleanup.sa_mask = interruption_set();
    for (const int s : kInterruptions) {
        struct sigaction previous {};
        // Only a signal that would end the process: one that the caller
        // ignores (nohup, a background job) stays ignored, and one that a
        // host of the core handles itself (a fuzzer's SIGALRM) stays its own.
        if (::sigaction(s, nullptr, &previous) == 0 && (previous.sa_flags & SA_SIGINFO) == 0 &&
            previous.sa_handler == SIG_DFL) {
            ::sigaction(s, &cleanup, nullptr);
        }
    }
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

FileHandle open_for_reading(const char* name) {
    // O_NONBLOCK keeps the open itself from waiting on a FIFO; such a file is
    // then refused below, and regular files ignore the flag.
    const int fd = ::open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return kNoFile;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) {
        ::close(fd);
        return kNoFile;
    }
    return fd;
}

}  // namespace platform

}  // namespace dots
