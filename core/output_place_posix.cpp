// What an output's name may become on POSIX systems, and what a
// replacement takes over: the folder walk, the inspection of the last part,
// descriptor links, the rules of shared folders, and carrying access over.
// These are find_output(), carry_access_over() and move_into_place() (a
// replacement's exchange with the file it replaces) of the stream layer's
// platform contract, and open_for_reading(), since the input's name is
// walked under the same rules; the other primitives are
// file_stream_posix.cpp's.
//
// Every rule is a predicate in the block below; the code after it walks,
// opens and copies, and asks them.
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/vfs.h>
#include <sys/xattr.h>
#endif

#include "file_stream.h"
#include "file_stream_platform.h"
#include "file_stream_posix.h"
#include "path_limits.h"

namespace dots {

namespace {

// Symbolic links followed to reach an output's file, as the kernel's own limit.
constexpr int kLongestLinkChain = 40;

// A folder on the way, held by a descriptor, with its status once learned.
struct Folder {
    int fd = -1;
    struct stat st {};
};

// Room on the heap, made as a run needs it rather than held in static
// storage: static buffers count against the address space from the
// program's start, however little of them a run uses.
// A holder of its own rather than std::unique_ptr: libstdc++'s <memory>
// needs GNU extensions (futex calls, pthread_cond_clockwait), and this file
// compiles against strict POSIX headers too.
template <typename T>
class HeapArray {
public:
    HeapArray() = default;
    explicit HeapArray(T* room) : room_(room) {}
    HeapArray(HeapArray&& other) noexcept : room_(other.room_) { other.room_ = nullptr; }
    HeapArray& operator=(HeapArray&& other) noexcept {
        if (this != &other) {
            std::free(room_);
            room_ = other.room_;
            other.room_ = nullptr;
        }
        return *this;
    }
    HeapArray(const HeapArray&) = delete;
    HeapArray& operator=(const HeapArray&) = delete;
    ~HeapArray() { std::free(room_); }

    [[nodiscard]] T* get() const { return room_; }
    explicit operator bool() const { return room_ != nullptr; }
    T& operator[](std::size_t i) const { return room_[i]; }

private:
    T* room_ = nullptr;
};

// `count` elements (at least one) on the heap; null where no memory holds them.
template <typename T>
HeapArray<T> allocate(std::size_t count) {
    return HeapArray<T>(static_cast<T*>(std::malloc((count > 0 ? count : 1) * sizeof(T))));
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Facts about a folder, a file or this process that the rules ask for
// (below the rules).
bool only_appends(const Folder& folder);
bool is_mount_point(const Folder& folder, const char* name, const struct stat& st);
bool refuses_writes(const Folder& folder, const char* name);
bool has_capability(int capability);
bool is_mapped(const struct stat& st);
bool is_in_group(gid_t group);

// --- The rules ---------------------------------------------------------------
//
// What the kernel applies to `cat input > output` by the same user at its
// strictest settings (fs.protected_symlinks=1, protected_regular=2,
// protected_fifos=2), applied whatever the machine's settings are, and never
// granting anyone more than before.

// The sticky bit: XSI's S_ISVTX, the same bit on every system.
constexpr mode_t kSticky = 01000;
// Capabilities, as Linux numbers them: to keep set-ID bits over a write, and
// to remove or replace another user's file in a sticky folder.
constexpr int kCapFowner = 3;
constexpr int kCapFsetid = 4;

// A shared folder, where others may plant names: sticky, and writable by
// others (/tmp) or by its group (mode 1775).
bool is_shared(const Folder& folder) {
    return (folder.st.st_mode & kSticky) != 0 && (folder.st.st_mode & (S_IWOTH | S_IWGRP)) != 0;
}

// Whether `st` belongs to this user or to the folder's owner: nobody else's
// name in a shared folder is trusted.
bool is_trusted_in(const Folder& folder, const struct stat& st) {
    return !is_shared(folder) || st.st_uid == ::geteuid() || st.st_uid == folder.st.st_uid;
}

// A link is followed only where it is trusted, the folder parts' links and
// the input's too.
bool may_follow_link(const Folder& folder, const struct stat& link) {
    return is_trusted_in(folder, link);
}

// A regular file or a FIFO that the name holds is written or replaced only
// where it is trusted.
bool may_write_existing(const Folder& folder, const struct stat& st) {
    return !(S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode)) || is_trusted_in(folder, st);
}

// A capability counts over a file only where the file's owner and group
// are mapped into the process's user namespace, as the kernel counts it
// (capable_wrt_inode_uidgid): root of a namespace (unshare -r) holds every
// capability there, and none over the files of users from outside it.
bool has_capability_over(const struct stat& st, int capability) {
    return has_capability(capability) && is_mapped(st);
}

// In a sticky folder only the file's owner, the folder's owner and a
// process with CAP_FOWNER over the file may remove or rename over it.
bool may_rename_over(const Folder& folder, const struct stat& st) {
    return (folder.st.st_mode & kSticky) == 0 || st.st_uid == ::geteuid() ||
           folder.st.st_uid == ::geteuid() || has_capability_over(st, kCapFowner);
}

// A regular file is replaced only where the caller may write it (a
// read-only, append-only or immutable old output is refused, as writing it
// would be) and where a rename can reach it (a mount point, or another's
// file in a sticky folder, cannot be renamed over): all known before the
// first byte is written.
bool may_replace(const Folder& folder, const char* name, const struct stat& st) {
    return ::faccessat(folder.fd, name, W_OK, AT_EACCESS) == 0 && !refuses_writes(folder, name) &&
           !is_mount_point(folder, name, st) && may_rename_over(folder, st);
}

// A temporary file is made only in a folder that gives names back: in an
// append-only one it could be neither renamed nor removed.
bool may_create_in(const Folder& folder) {
    return !only_appends(folder);
}

// The set-ID bits of `st` that a write by this process leaves, as the kernel
// clears them: all with CAP_FSETID; otherwise set-user-ID never, and
// set-group-ID only without group execution, in the file's own group.
mode_t set_id_bits_kept_on_write(const struct stat& st) {
    if ((st.st_mode & (S_ISUID | S_ISGID)) == 0) {
        return 0;
    }
    if (has_capability(kCapFsetid)) {
        return st.st_mode & (S_ISUID | S_ISGID);
    }
    const bool group_kept =
        (st.st_mode & S_ISGID) != 0 && (st.st_mode & S_IXGRP) == 0 && is_in_group(st.st_gid);
    return group_kept ? S_ISGID : 0;
}

// Extended attributes that the kernel removes from a file on every write:
// its capabilities. A replacement, a file written anew, never has them.
[[maybe_unused]] bool is_dropped_on_write(const char* attribute) {
    return std::strcmp(attribute, "security.capability") == 0;
}

// Whether `st` is the input's file. A file whose identity cannot be learned
// may be the input: it counts as it.
bool is_input_file(const struct stat& st, FileHandle input) {
    struct stat input_st;
    return ::fstat(descriptor(input), &input_st) != 0 || same_file(st, input_st);
}

// --- The facts ---------------------------------------------------------------

// How a folder is held: for lookups in it only, so that a folder that may be
// searched but not read (a drop box) can be held too.
#if defined(O_PATH)
constexpr int kFolderAccess = O_PATH;
#elif defined(O_SEARCH)
constexpr int kFolderAccess = O_SEARCH;
#else
constexpr int kFolderAccess = O_RDONLY;
#endif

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
// Whether statx() reports one of `attributes` for `name` in `at`, and knows
// it there.
bool has_attribute(int at, const char* name, int flags, std::uint64_t attributes) {
    struct statx sx {};
    return ::statx(at, name, flags, STATX_BASIC_STATS, &sx) == 0 &&
           (sx.stx_attributes & sx.stx_attributes_mask & attributes) != 0;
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

// Whether the file `name` in the folder takes no new content (append-only:
// only appended to; immutable: not at all).
bool refuses_writes(const Folder& folder, const char* name) {
#if defined(STATX_ATTR_APPEND) && defined(STATX_ATTR_IMMUTABLE)
    return has_attribute(folder.fd, name, AT_SYMLINK_NOFOLLOW,
                         STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE);
#else
    (void)folder;
    (void)name;
    return false;
#endif
}

// Whether the process holds `capability` in its effective set, as
// /proc/self/status shows it (CapEff, in hexadecimal); where that cannot be
// read, root is taken to hold every capability and others none.
bool has_capability(int capability) {
    static int effective_known = -1;
    static std::uint64_t effective = 0;
    if (effective_known < 0) {
        effective_known = 0;
        if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
            char line[256];
            while (std::fgets(line, sizeof line, status) != nullptr) {
                unsigned long long bits = 0;
                if (std::sscanf(line, "CapEff: %llx", &bits) == 1) {
                    effective = bits;
                    effective_known = 1;
                    break;
                }
            }
            std::fclose(status);
        }
    }
    if (effective_known == 0) {
        return ::geteuid() == 0;
    }
    return ((effective >> capability) & 1u) != 0;
}

// Whether `id` lies in one of the ranges of the user namespace's map of
// user or group ids (/proc/self/uid_map, gid_map: a line "first-inside
// first-outside count" a range). The kernel shows an id that is not mapped
// as the overflow id (65534), which counts as mapped only where a range
// holds it. Where the map cannot be read (no /proc, a system without user
// namespaces), every id is mapped, as in the first namespace.
bool is_in_id_map(const char* map, unsigned long id) {
    std::FILE* file = std::fopen(map, "re");
    if (file == nullptr) {
        return true;
    }
    bool mapped = false;
    unsigned long first = 0;
    unsigned long outside = 0;
    unsigned long count = 0;
    while (!mapped && std::fscanf(file, "%lu %lu %lu", &first, &outside, &count) == 3) {
        mapped = id >= first && id - first < count;
    }
    std::fclose(file);
    return mapped;
}

// Whether the owner and the group of `st` are mapped into this process's
// user namespace.
bool is_mapped(const struct stat& st) {
    return is_in_id_map("/proc/self/uid_map", st.st_uid) &&
           is_in_id_map("/proc/self/gid_map", st.st_gid);
}

// Whether `group` is this process's effective group or one of its
// supplementary groups.
bool is_in_group(gid_t group) {
    if (group == ::getegid()) {
        return true;
    }
    // As many as the process has; where they cannot be learned, or held,
    // the group counts as not this process's, which keeps fewer set-ID bits.
    const int listed = ::getgroups(0, nullptr);
    if (listed <= 0) {
        return false;
    }
    HeapArray<gid_t> groups = allocate<gid_t>(static_cast<std::size_t>(listed));
    if (!groups) {
        return false;
    }
    const int count = ::getgroups(listed, groups.get());
    for (int i = 0; i < count; ++i) {
        if (groups[static_cast<std::size_t>(i)] == group) {
            return true;
        }
    }
    return false;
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

// --- The walk ----------------------------------------------------------------

// The texts being walked to reach an output: the name and the text of each
// link followed on the way, innermost last, each with where its walk has got
// to and whether its end is the end of the whole name. The name is walked
// where it is; a link's text is read into room of its depth's own, made when
// the walk first goes that deep (a name without links needs none), for a
// chain as long as the kernel's.
struct Walk {
    const char* text[kLongestLinkChain + 1] = {};
    HeapArray<char> link[kLongestLinkChain + 1];
    std::size_t at[kLongestLinkChain + 1] = {};
    bool ends_name[kLongestLinkChain + 1] = {};
    int depth = 0;
};

enum class Part {
    on_the_way,  // a part with more of the name after it
    last,        // the name's last part
    none,        // the name ends in a folder
};

// Copies the next part of the name into `part` (room for kLongestPathName
// bytes and the zero): from the innermost text, or, where a link's text is
// used up (it led to a folder), from the text that held the link.
Part next_component(Walk& walk, char* part) {
    for (;;) {
        const char* text = walk.text[walk.depth];
        std::size_t start = walk.at[walk.depth];
        while (text[start] == '/') {
            ++start;
        }
        if (text[start] == '\0') {
            if (walk.depth == 0) {
                return Part::none;
            }
            --walk.depth;
            continue;
        }
        std::size_t end = start;
        while (text[end] != '\0' && text[end] != '/') {
            ++end;
        }
        walk.at[walk.depth] = end;
        std::memcpy(part, text + start, end - start);
        part[end - start] = '\0';
        return text[end] == '\0' && walk.ends_name[walk.depth] ? Part::last : Part::on_the_way;
    }
}

// Reads the link `name` of the folder into the next text, which the walk
// takes next. False for a link that cannot be read or is too long, or where
// no memory holds its text.
bool take_link_text(Walk& walk, const Folder& folder, const char* name) {
    const int inner = walk.depth + 1;
    if (!walk.link[inner]) {
        walk.link[inner] = allocate<char>(kLongestPathName + 1);
        if (!walk.link[inner]) {
            return false;
        }
    }
    char* link = walk.link[inner].get();
    const ssize_t read = ::readlinkat(folder.fd, name, link, kLongestPathName + 1);
    if (read <= 0 || static_cast<std::size_t>(read) > kLongestPathName) {
        return false;
    }
    link[read] = '\0';
    walk.text[inner] = link;
    walk.at[inner] = 0;
    walk.ends_name[inner] =
        walk.ends_name[walk.depth] && walk.text[walk.depth][walk.at[walk.depth]] == '\0';
    walk.depth = inner;
    return true;
}

// --- What a name holds -------------------------------------------------------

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
    if (!may_write_existing(folder, st)) {
        return platform::Found::refused;
    }
    if (S_ISREG(st.st_mode)) {
        if (is_input_file(st, input)) {
            return platform::Found::is_input;
        }
        errno = 0;
        if (!may_replace(folder, out.name, st)) {
            // A name that has gone since it was looked at holds nothing, as
            // it would have a moment later.
            return errno == ENOENT ? platform::Found::nothing : platform::Found::refused;
        }
        out.writeback.replaced_size = static_cast<std::int64_t>(st.st_size);
        return platform::Found::regular;
    }
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISFIFO(st.st_mode)) {
        return open_special(out, folder, st, input);
    }
    return platform::Found::refused;  // a folder, a socket
}

// Where a walk got to.
enum class Reached {
    file,             // the last part, not a link: its status in `st`
    nothing,          // the last part does not exist
    descriptor_link,  // the last part, a descriptor link: opened by name as it is
    refused,          // a link that may not be followed, or a name that leads nowhere
};

// Walks `name` one part at a time, each looked at in the folder held for
// the parts before it: a link is read and its text walked from the folder
// that holds it (or from the root), a folder is entered without following
// anything. The rules of shared folders apply to every link on the way, the
// folder parts' too. Leaves `folder` holding the folder of the last part,
// with its status, and `part` naming it there.
Reached walk(const char* name, Folder& folder, char* part, struct stat& st) {
    const std::size_t length = std::strlen(name);
    if (length > kLongestPathName) {
        return Reached::refused;
    }
    Walk texts;
    texts.text[0] = name;
    texts.ends_name[0] = true;
    if (!enter(folder, AT_FDCWD, name[0] == '/' ? "/" : ".", 0)) {
        return Reached::refused;
    }
    int hops = 0;
    for (;;) {
        const Part next = next_component(texts, part);
        if (next == Part::none) {
            return Reached::refused;
        }
        const bool last = next == Part::last;
        // Most parts on the way are plain folders: entered at once.
        if (!last && enter(folder, folder.fd, part, O_NOFOLLOW)) {
            continue;
        }
        if (::fstatat(folder.fd, part, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            return last && errno == ENOENT ? Reached::nothing : Reached::refused;
        }
        if ((last || S_ISLNK(st.st_mode)) && ::fstat(folder.fd, &folder.st) != 0) {
            return Reached::refused;
        }
        if (!S_ISLNK(st.st_mode)) {
            // Not a folder, or one that cannot be entered, unless it is the last.
            return last ? Reached::file : Reached::refused;
        }
        if (!may_follow_link(folder, st) || ++hops > kLongestLinkChain) {
            return Reached::refused;
        }
        if (holds_descriptor_links(folder)) {
            if (last) {
                return Reached::descriptor_link;
            }
            if (!enter(folder, folder.fd, part, 0)) {
                return Reached::refused;
            }
            continue;
        }
        if (!take_link_text(texts, folder, part)) {
            return Reached::refused;
        }
        if (texts.text[texts.depth][0] == '/' && !enter(folder, AT_FDCWD, "/", 0)) {
            return Reached::refused;
        }
    }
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

// What `get(to, room)` gives, a listxattr() or getxattr() call that with no
// room says how much it needs, in room of that size made for it (and
// `extra` bytes more): the count, or -1 with errno set, ENOMEM where no
// memory holds it. Attributes are rare and mostly small; none is held in
// static storage for the run that has none.
template <typename Get>
ssize_t get_sized(Get get, HeapArray<unsigned char>& into, std::size_t extra) {
    constexpr int kAttempts = 4;  // the size may grow between the two calls
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const ssize_t needed = get(nullptr, 0);
        if (needed < 0) {
            return -1;
        }
        into = allocate<unsigned char>(static_cast<std::size_t>(needed) + extra);
        if (!into) {
            errno = ENOMEM;
            return -1;
        }
        const ssize_t got = get(into.get(), static_cast<std::size_t>(needed));
        if (got >= 0 || errno != ERANGE) {
            return got;
        }
    }
    return -1;
}

// Copies the extended attributes of `previous` (held without access) to
// `file`, the access ACL among them, and narrows `mode` wherever access would
// otherwise grow: the group bits of a file with an ACL are its mask, and
// without the ACL they would go to the owning group alone; an ACL that the
// new file took from its folder, where the old file had none, goes.
void copy_attributes(int previous, int file, mode_t& mode) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", previous);
    HeapArray<unsigned char> list;
    const ssize_t listed = get_sized(
        [&](unsigned char* to, std::size_t room) {
            return ::listxattr(path, reinterpret_cast<char*>(to), room);
        },
        list, 1);
    if (listed < 0) {
        if (errno != ENOTSUP) {
            mode &= static_cast<mode_t>(~S_IRWXG);  // an ACL may be there, unseen
        }
        return;
    }
    char* names = reinterpret_cast<char*>(list.get());
    names[listed] = '\0';  // every name ends within the list
    bool had_acl = false;
    for (ssize_t at = 0; at < listed;) {
        const char* name = names + at;
        const std::size_t length = ::strnlen(name, static_cast<std::size_t>(listed - at));
        at += static_cast<ssize_t>(length) + 1;
        if (is_dropped_on_write(name)) {
            continue;
        }
        const bool is_acl = std::strcmp(name, kAccessAcl) == 0;
        had_acl = had_acl || is_acl;
        HeapArray<unsigned char> value;
        const ssize_t size = get_sized(
            [&](unsigned char* to, std::size_t room) { return ::getxattr(path, name, to, room); },
            value, 0);
        const bool copied = size >= 0 && ::fsetxattr(file, name, value.get(),
                                                     static_cast<std::size_t>(size), 0) == 0;
        if (is_acl && !copied) {
            // Nor may an ACL that the new file took from its folder stay.
            if (::fremovexattr(file, kAccessAcl) != 0 && errno != ENODATA) {
                mode &= static_cast<mode_t>(~S_IRWXG);
                continue;
            }
            mode = static_cast<mode_t>(
                (mode & ~static_cast<mode_t>(S_IRWXG)) |
                (size >= 0 ? group_permission(value.get(), static_cast<std::size_t>(size)) : 0));
        }
    }
    if (!had_acl && ::fremovexattr(file, kAccessAcl) != 0 && errno != ENODATA && errno != ENOTSUP) {
        mode &= static_cast<mode_t>(~S_IRWXG);  // the folder's ACL stays: its mask 0
    }
}
#endif

// Gives `file`, written to replace a file that has gone meanwhile, what a
// new file made in the folder now gets, as `cat > name` would make it: the
// mode and access ACL of a file made there with 0666, which the umask or the
// folder's default ACL narrow. Where no such file can be made to look at (no
// O_TMPFILE), `file` keeps what it was made with: 0600, narrowed the same
// way, never more.
void give_new_file_access(int folder, int file) {
#if defined(O_TMPFILE)
    const int probe = ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (probe < 0) {
        return;
    }
    struct stat st;
    bool learned = ::fstat(probe, &st) == 0;
#if defined(DOTS_COPIES_ATTRIBUTES)
    HeapArray<unsigned char> acl;
    const ssize_t size =
        get_sized([&](unsigned char* to,
                      std::size_t room) { return ::fgetxattr(probe, kAccessAcl, to, room); },
                  acl, 0);
    if (size >= 0) {
        learned = learned &&
                  ::fsetxattr(file, kAccessAcl, acl.get(), static_cast<std::size_t>(size), 0) == 0;
    } else if (errno == ENODATA) {
        learned = learned && (::fremovexattr(file, kAccessAcl) == 0 || errno == ENODATA);
    } else {
        learned = learned && errno == ENOTSUP;
    }
#endif
    if (learned) {
        ::fchmod(file, st.st_mode & 0777);
    }
    ::close(probe);
#else
    (void)folder;
    (void)file;
#endif
}

#if defined(__linux__) && defined(RENAME_EXCHANGE)
// Takes back what carry_access_over() gave the temporary file `file` from
// the file it was to replace, which has gone since: the owner and group of
// a file made in the folder, mode 0600 and no access ACL, as the file was
// made; then what a new file gets there.
void take_back_access(int folder, int file) {
    struct stat folder_st;
    struct stat now;
    if (::fstat(folder, &folder_st) == 0 && ::fstat(file, &now) == 0) {
        const gid_t group = (folder_st.st_mode & S_ISGID) != 0 ? folder_st.st_gid : ::getegid();
        if (now.st_uid != ::geteuid() || now.st_gid != group) {
            (void)!::fchown(file, ::geteuid(), group);
        }
    }
#if defined(DOTS_COPIES_ATTRIBUTES)
    (void)::fremovexattr(file, kAccessAcl);
#endif
    ::fchmod(file, 0600);
    give_new_file_access(folder, file);
}

// A replacement goes in by exchanging names with the file it replaces,
// which then goes: where that file has gone since its access was carried
// over, the exchange fails, where a rename would make the name anew with
// the access of a file that is no more. The temporary file then gets what
// a new file gets, and goes in as a new file does. Gives whether the
// exchange was made, or else the rename still to do (true) or a refusal.
enum class Exchange { made, rename, refused };
Exchange exchange_with_replaced(const OutputStream& out) {
    const int folder = folder_of(out);
    if (::renameat2(folder, out.temporary, folder, out.name, RENAME_EXCHANGE) == 0) {
        struct stat st;
        if (::fstatat(folder, out.temporary, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(st.st_mode)) {
            // A folder took the name meanwhile, which a rename leaves alone.
            (void)::renameat2(folder, out.temporary, folder, out.name, RENAME_EXCHANGE);
            return Exchange::refused;
        }
        ::unlinkat(folder, out.temporary, 0);
        return Exchange::made;
    }
    if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
        return Exchange::rename;  // a file system that exchanges nothing
    }
    if (errno != ENOENT) {
        return Exchange::refused;
    }
    // Closed once the picture was whole (a named temporary file): opened
    // again for this, as its creator may.
    const bool open = out.file != kNoFile;
    const int file = open ? descriptor(out.file)
                          : ::openat(folder, out.temporary,
                                     O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (file < 0) {
        return Exchange::refused;
    }
    take_back_access(folder, file);
    if (!open && ::close(file) != 0 && errno != EINTR) {
        return Exchange::refused;
    }
    return Exchange::rename;
}
#endif

}  // namespace

namespace platform {

Moved move_into_place(const OutputStream& out) {
#if defined(__linux__) && defined(RENAME_EXCHANGE)
    if (out.kind == OutputKind::replacement) {
        switch (exchange_with_replaced(out)) {
            case Exchange::made: return Moved::moved;
            case Exchange::refused: return Moved::refused;
            case Exchange::rename: break;
        }
    }
#endif
    return ::renameat(folder_of(out), out.temporary, folder_of(out), out.name) == 0
               ? Moved::moved
               : Moved::refused;
}

Found find_output(OutputStream& out, const char* name, FileHandle input) {
    Folder folder;
    struct stat st;
    Found found = Found::refused;
    switch (walk(name, folder, out.name, st)) {
        case Reached::file: found = inspect(out, folder, st, input); break;
        case Reached::nothing: found = Found::nothing; break;
        case Reached::descriptor_link: found = open_descriptor_link(out, folder, input); break;
        case Reached::refused: break;
    }
    // Decided once for both: a temporary file is made in that folder.
    if ((found == Found::nothing || found == Found::regular) && !may_create_in(folder)) {
        found = Found::refused;
    }
    // A replacement needs one more descriptor when it is committed, to look
    // at the file it replaces: held from now on, so that a run short of
    // descriptors is refused before it writes.
    if (found == Found::regular) {
        out.spare = ::fcntl(folder.fd, F_DUPFD_CLOEXEC, 0);
        if (out.spare < 0) {
            out.spare = kNoFile;
            found = Found::refused;
        }
    }
    out.folder = folder.fd;
    return found;
}

namespace {

// A name opened for reading by the walk's rules: a regular file or block
// device; with `streams`, anything else but a folder too, which `sequential`
// then says, opened to wait for a FIFO's writer and read blocking.
int open_walked(const char* name, bool streams, bool& sequential) {
    static char part[kLongestPathName + 1];
    Folder folder;
    struct stat st;
    int fd = -1;
    switch (walk(name, folder, part, st)) {
        case Reached::file:
            // O_NONBLOCK keeps the open itself from waiting, should a FIFO
            // have taken the name meanwhile; regular files ignore the flag.
            if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) {
                fd = ::openat(folder.fd, part,
                              O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
            } else if (streams && !S_ISDIR(st.st_mode)) {
                fd = ::openat(folder.fd, part, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
            }
            break;
        case Reached::descriptor_link:
            fd = ::openat(folder.fd, part, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
            break;
        case Reached::nothing:
        case Reached::refused: break;
    }
    if (folder.fd >= 0) {
        ::close(folder.fd);
    }
    sequential = false;
    struct stat opened;
    if (fd >= 0 && ::fstat(fd, &opened) != 0) {
        ::close(fd);
        return -1;
    }
    if (fd < 0 || S_ISREG(opened.st_mode) || S_ISBLK(opened.st_mode)) {
        return fd;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (!streams || S_ISDIR(opened.st_mode) || flags < 0 ||
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return -1;
    }
    sequential = true;
    return fd;
}

}  // namespace

FileHandle open_for_reading(const char* name) {
    bool sequential = false;
    const int fd = open_walked(name, false, sequential);
    return fd < 0 ? kNoFile : fd;
}

FileHandle open_for_reading_forwards(const char* name, bool& sequential) {
    const int fd = open_walked(name, true, sequential);
    return fd < 0 ? kNoFile : fd;
}

bool carry_access_over(OutputStream& out) {
    const int file = descriptor(out.file);
    Folder folder;
    folder.fd = folder_of(out);
    struct stat old;
    struct stat now;
    // The descriptor held for this look at the file being replaced.
    if (out.spare != kNoFile) {
        ::close(descriptor(out.spare));
        out.spare = kNoFile;
    }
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
            give_new_file_access(folder.fd, file);
        }
    } else if (!S_ISREG(old.st_mode) || !may_write_existing(folder, old)) {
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
        mode_t mode = (old.st_mode & (0777 | kSticky)) | set_id_bits_kept_on_write(old);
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
        // Last, after every write, so that the set-ID bits that a write
        // would leave survive ours; a file system without permission bits
        // refuses, and the file is still good.
        ::fchmod(file, mode);
    }
    if (previous >= 0) {
        ::close(previous);
    }
    return may;
}

}  // namespace platform

}  // namespace dots
