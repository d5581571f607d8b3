// dotsout run by one user where another user can plant files: a sticky
// world-writable folder like /tmp, a folder of another user's, a drop box,
// and a folder link that another process swaps while the program runs. The
// program must write, replace or create only what `cat input > output` by
// the same user may, with the kernel's protections of sticky folders applied
// whether the machine switches them on or not, and it must carry the old
// output's owner and access over without widening them.
//
// These cases need root: they make two throwaway users (A, who runs the
// program, and B, who plants things), change the kernel's fs.protected_*
// settings for their runs (restored at the end) and mount, chattr and
// setfacl in their scratch folders. Each case skips itself, saying why,
// where that cannot be done. The program runs as its own process with one
// set of users; CTest runs it as a single test, reported skipped when every
// case skipped, with the reasons in the skip summary. Cases that need no
// other user (descriptor links, long links, the old output's watchers) are
// the command-line tests'.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "cli_harness.h"

namespace fs = std::filesystem;

namespace {

using dots_test::Bytes;
using dots_test::ChildSetup;
using dots_test::describe;
using dots_test::kDotsout;
using dots_test::message;
using dots_test::Outcome;
using dots_test::Picture;
using dots_test::run_program;
using dots_test::Says;
using dots_test::Snapshot;
using dots_test::snapshot;
using dots_test::unchanged_except;
using dots_test::Workspace;

// ---------------------------------------------------------------- the machine

struct User {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
};

const User kRoot{"root", 0, 0};

// The owner of `owner`'s things with the group of `group`'s.
User in_group_of(const User& owner, const User& group) {
    return User{owner.name, owner.uid, group.gid};
}

// The kernel's protections of sticky world-writable folders.
constexpr const char* kProtections[] = {"/proc/sys/fs/protected_symlinks",
                                        "/proc/sys/fs/protected_regular",
                                        "/proc/sys/fs/protected_fifos"};

std::optional<std::string> read_text(const char* path) {
    std::ifstream in(path);
    std::string text;
    if (!(in >> text)) {
        return std::nullopt;
    }
    return text;
}

bool write_text(const char* path, const std::string& text) {
    std::ofstream out(path);
    out << text << "\n";
    out.close();
    return static_cast<bool>(out);
}

// The setting of a command run by the test itself (not through the
// programs' runner), its output discarded.
bool command_succeeds(const std::vector<std::string>& words) {
    ChildSetup setup;
    setup.through_runner = false;
    std::vector<std::string> args(words.begin() + 1, words.end());
    return run_program(words[0].c_str(), args, "/", setup).status == 0;
}

Outcome command_output(const std::vector<std::string>& words) {
    ChildSetup setup;
    setup.through_runner = false;
    std::vector<std::string> args(words.begin() + 1, words.end());
    return run_program(words[0].c_str(), args, "/", setup);
}

// The two users and the kernel settings as the run found them, made and
// remembered once for the whole program, undone at its end.
class Machine : public ::testing::Environment {
public:
    static Machine* the;
    std::string unusable;  // why the cases cannot run here, if they cannot
    User a;
    User b;

    void SetUp() override {
        if (::geteuid() != 0) {
            unusable = "needs root (throwaway users, kernel settings, mounts)";
            return;
        }
        if (dots_test::windows_programs() || !dots_test::tool_runner().empty()) {
            unusable = "the programs run through DOTS_TOOL_RUNNER";
            return;
        }
        for (const char* tool : {"groupadd", "useradd", "userdel", "setpriv"}) {
            if (!dots_test::on_path(tool)) {
                unusable =
                    std::string(tool) + " is not installed (apt-get install passwd util-linux)";
                return;
            }
        }
        // One such program at a time on the machine (other builds run theirs
        // too): the settings it saves are then the machine's own.
        const fs::path lock = fs::temp_directory_path() / "dots-shared-folder-tests.lock";
        lock_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lock_ < 0 || ::flock(lock_, LOCK_EX) != 0) {
            unusable = "cannot lock " + lock.string() + ": " + std::strerror(errno);
            return;
        }
        for (const char* path : kProtections) {
            const std::optional<std::string> value = read_text(path);
            if (!value) {
                unusable = std::string("this kernel has no ") + path;
                return;
            }
            saved_.push_back(*value);
        }
        const std::string tag = std::to_string(::getpid());
        if (!make_user("dots-a-" + tag, a) || !make_user("dots-b-" + tag, b)) {
            unusable = "useradd failed";
            return;
        }
        const std::vector<unsigned> ids = {0, a.uid, a.gid, b.uid, b.gid};
        if (std::set<unsigned>(ids.begin(), ids.end()).size() != ids.size()) {
            unusable = "the throwaway users' ids are not all different";
            return;
        }
        ChildSetup as_a;
        as_a.through_runner = false;
        as_a.prefix = dots_test::setpriv_prefix(a.uid, a.gid);
        if (run_program("test", {"-x", kDotsout.path}, "/", as_a).status != 0) {
            unusable = "the built programs are not reachable for another user here";
        }
    }

    void TearDown() override {
        for (std::size_t i = 0; i < saved_.size(); ++i) {
            write_text(kProtections[i], saved_[i]);
        }
        for (const std::string& name : made_) {
            command_succeeds({"userdel", "-f", name});
        }
        for (const std::string& name : made_groups_) {
            command_succeeds({"groupdel", name});
        }
        if (lock_ >= 0) {
            ::close(lock_);  // and with it the lock
        }
    }

    // Switches the kernel's own protections on or off for the next runs.
    bool protect(bool on) const {
        bool done = true;
        for (const char* path : kProtections) {
            done = write_text(path, on ? "1" : "0") && done;
        }
        return done;
    }

private:
    int lock_ = -1;
    std::vector<std::string> saved_;
    std::vector<std::string> made_;
    std::vector<std::string> made_groups_;

    // A user whose group is its own, numbered far from any user id, so that
    // no user's id equals any group's id here: a rule that compares a group
    // where an owner belongs, or the other way round, shows.
    bool make_user(const std::string& name, User& user) {
        // Another useradd may hold the lock of the user database for a moment.
        for (int attempt = 0; attempt < 10; ++attempt) {
            gid_t gid = 64000 + static_cast<gid_t>(::getpid() % 500) * 2;
            while (::getgrgid(gid) != nullptr || ::getpwuid(gid) != nullptr) {
                ++gid;
            }
            if (!command_succeeds({"groupadd", "-g", std::to_string(gid), name})) {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                continue;
            }
            made_groups_.push_back(name);
            if (command_succeeds({"useradd", "-M", "-N", "-g", std::to_string(gid), "-s",
                                  "/usr/sbin/nologin", name})) {
                made_.push_back(name);
                const struct passwd* pw = ::getpwnam(name.c_str());
                if (pw == nullptr) {
                    return false;
                }
                user = User{name, pw->pw_uid, pw->pw_gid};
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return false;
    }
};

Machine* Machine::the = nullptr;

const auto* const kMachine = [] {
    Machine::the = new Machine;
    return ::testing::AddGlobalTestEnvironment(Machine::the);
}();

#define SKIP_UNLESS_THE_MACHINE_ALLOWS()            \
    do {                                            \
        if (!Machine::the->unusable.empty()) {      \
            GTEST_SKIP() << Machine::the->unusable; \
        }                                           \
    } while (false)

// A run as `user`, with `group` as its one supplementary group if given.
ChildSetup as_user(const User& user, std::optional<gid_t> group = std::nullopt) {
    ChildSetup setup;
    setup.prefix = dots_test::setpriv_prefix(user.uid, user.gid, group);
    return setup;
}

struct stat status_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path << ": " << std::strerror(errno);
    return st;
}

// ---------------------------------------------------------------- the places

Picture picture() {
    return dots_test::random_picture(61, 23, 5);
}

// Who runs the program: A alone, A with B's group among A's groups, or root.
enum class Runner { a, a_in_bs_group, root };

// One case's scratch folder, as its plant function makes it: the folders,
// the input, what B planted, and what must be undone before the folder can
// go (mounts, attributes, devices, processes).
struct Place {
    Workspace ws;
    const User& a = Machine::the->a;
    const User& b = Machine::the->b;
    Runner runner = Runner::a;
    std::string skip;  // why this case cannot be made here
    std::vector<std::function<void()>> undo;
    int fifo_reader = -1;

    Place() { ws.chmod("", fs::perms(0755)); }
    ~Place() {
        for (auto it = undo.rbegin(); it != undo.rend(); ++it) {
            (*it)();
        }
        if (fifo_reader >= 0) {
            ::close(fifo_reader);
        }
    }
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;

    const User& runner_user() const { return runner == Runner::root ? kRoot : a; }
    std::string abs(const std::string& relative) const { return ws.name(relative); }

    void own(const std::string& relative, const User& user) const {
        EXPECT_EQ(::lchown(ws.at(relative).c_str(), user.uid, user.gid), 0)
            << relative << ": " << std::strerror(errno);
    }
    void folder(const std::string& relative, mode_t mode, const User& user) const {
        ws.make_dir(relative);
        own(relative, user);
        EXPECT_EQ(::chmod(ws.at(relative).c_str(), mode), 0) << std::strerror(errno);
    }
    void file(const std::string& relative, const Bytes& bytes, mode_t mode,
              const User& user) const {
        ws.put(relative, bytes);
        own(relative, user);
        EXPECT_EQ(::chmod(ws.at(relative).c_str(), mode), 0) << std::strerror(errno);
    }
    void link(const std::string& target, const std::string& relative, const User& user) const {
        ws.symlink(target, relative);
        own(relative, user);
    }
    // The input of the run, the runner's own.
    void input(const std::string& relative) const {
        file(relative, dots_test::bid_file(picture()), 0644, runner_user());
    }
    // The usual folders: "shared" like /tmp (root's, 1777), A's "home_a",
    // B's "home_b", and root's "rootonly" (0700).
    void usual_folders() const {
        folder("shared", 01777, kRoot);
        folder("home_a", 0755, a);
        folder("home_b", 0755, b);
        folder("rootonly", 0700, kRoot);
    }
    bool command(const std::vector<std::string>& words) { return command_succeeds(words); }
};

// The ACL of a file as getfacl shows it, numerically, without its name.
std::string acl_of(const fs::path& path) {
    const Outcome o = command_output({"getfacl", "-n", "-p", "--omit-header", path.string()});
    EXPECT_EQ(o.status, 0) << describe(o);
    return o.out;
}

// What the ACL case saw before its run.
std::string& acl_before() {
    static std::string text;
    return text;
}

bool has_acl_tools() {
    return dots_test::on_path("setfacl") && dots_test::on_path("getfacl");
}

// How the place's runner runs a program.
ChildSetup runner_setup(const Place& p) {
    return p.runner == Runner::root            ? ChildSetup{}
           : p.runner == Runner::a_in_bs_group ? as_user(p.a, p.b.gid)
                                               : as_user(p.a);
}

// The old output `relative` and its twin `relative` + ".cat", alike in
// owner, group and mode, for rows that compare the run's replacement with
// what `cat input > twin` by the same runner leaves.
void old_output_and_twin(Place& p, const std::string& relative, mode_t mode, const User& user) {
    for (const std::string& name : {relative, relative + ".cat"}) {
        p.file(name, {'o', 'l', 'd'}, mode, user);
    }
}

// The mode of the twin of `relative` once the runner has written the input
// into it with cat, as the kernel leaves it after that write.
mode_t mode_after_cat(Place& p, const std::string& input, const std::string& relative) {
    ChildSetup setup = runner_setup(p);
    setup.through_runner = false;
    const Outcome o = run_program(
        "sh", {"-c", "cat \"$1\" > \"$2\"", "sh", p.abs(input), p.abs(relative + ".cat")},
        p.ws.root(), setup);
    EXPECT_EQ(o.status, 0) << describe(o);
    return status_of(p.ws.at(relative + ".cat")).st_mode & 07777;
}

// The set-ID rows: the replacement's mode is the twin's after cat's write.
template <const char* kInput, const char* kOutput>
void same_mode_as_after_cat(Place& p) {
    EXPECT_EQ(status_of(p.ws.at(kOutput)).st_mode & 07777, mode_after_cat(p, kInput, kOutput));
}

// Sets the immutable or append-only attribute on `relative`, undone at the
// end; the row skips where chattr cannot.
void chattr(Place& p, const char* flag, const std::string& relative) {
    const std::string path = p.abs(relative);
    if (!dots_test::on_path("chattr") || !p.command({"chattr", std::string("+") + flag, path})) {
        p.skip = "chattr +" + std::string(flag) +
                 " does not work here (apt-get install e2fsprogs; ext4)";
        return;
    }
    p.undo.push_back([path, flag] { command_succeeds({"chattr", std::string("-") + flag, path}); });
}

// The folder "team": sticky, writable by its group (B's) and not by others,
// root's (mode 1775).
void team_folder(Place& p) {
    p.folder("team", 01775, User{"team", 0, p.b.gid});
}

// B's FIFO `relative` (mode 0666) with a reader of the test's waiting.
void bs_fifo_with_a_reader(Place& p, const std::string& relative) {
    p.ws.fifo(relative);
    p.own(relative, p.b);
    ::chmod(p.ws.at(relative).c_str(), 0666);
    p.fifo_reader = ::open(p.ws.at(relative).c_str(), O_RDONLY | O_NONBLOCK);
}

void fifo_reader_got_nothing(Place& p) {
    char byte;
    EXPECT_LE(::read(p.fifo_reader, &byte, 1), 0) << "the FIFO's reader got bytes";
}

constexpr char kToolBid[] = "home_a/tool.bid";
constexpr char kToolBmp[] = "home_a/tool.bmp";

// The owner, group and permission bits of a file where the run left it.
void expect_owner_group_mode(const Place& p, const char* name, uid_t uid, gid_t gid, mode_t mode) {
    const struct stat st = status_of(p.ws.at(name));
    EXPECT_EQ(st.st_uid, uid) << name;
    EXPECT_EQ(st.st_gid, gid) << name;
    EXPECT_EQ(st.st_mode & 07777, mode) << std::oct << st.st_mode;
}

// A shared folder of B's in root's group, "shared_b", with A's input and a
// link of `owner`'s to A's file.
void link_in_bs_shared_folder(Place& p, const User& owner) {
    p.folder("shared_b", 01777, in_group_of(p.b, kRoot));
    p.input("shared_b/scan.bid");
    p.file("home_a/scan.bmp", {1, 2}, 0640, p.a);
    p.link(p.abs("home_a/scan.bmp"), "shared_b/scan.bmp", owner);
}

// ---------------------------------------------------------------- the table

// What a row's place holds before its plant function adds to it.
enum class Start {
    usual,          // the usual folders, and the input under the row's name
    usual_folders,  // the usual folders only: the plant puts the input where the name leads
    bare,           // nothing: the plant makes the folders and the input
};

// A row whose run must be refused: status 1, the "cannot be created"
// message (or the row's `refusal`), every entry as it was.
constexpr const char* kRefused = nullptr;

struct SharedCase {
    const char* name = "";
    Runner runner = Runner::a;
    const char* input = "";  // the input file; the argument is its name without ".bid"
    Start start = Start::usual;
    void (*plant)(Place& p) = nullptr;  // what others put there, and what else the row needs
    const char* lands = kRefused;       // the file that receives the picture
    void (*check)(Place& p) = nullptr;  // what else must hold afterwards
    // A refused run's message: about the output, or (not_found) the input.
    Says refusal = Says::cannot_create;
    std::optional<rlim_t> descriptors = {};  // the open descriptors that the run may have
};

void PrintTo(const SharedCase& c, std::ostream* os) {
    *os << c.name;
}

const SharedCase kSharedCases[] = {
    // Another user's link in a shared folder is not followed, wherever it
    // leads: to a file of the caller's, to a missing file in the caller's
    // folder, to a root-only file, to a block device.
    {.name = "AnotherUsersLinkToMyFile",
     .input = "shared/scan.bid",
     .plant =
         [](Place& p) {
             p.file("home_a/thesis.txt", {'t', 'h', 'e', 's', 'i', 's'}, 0644, p.a);
             p.link(p.abs("home_a/thesis.txt"), "shared/scan.bmp", p.b);
         }},
    {.name = "AnotherUsersDanglingLink",
     .input = "shared/scan.bid",
     .plant =
         [](Place& p) {
             p.folder("home_a/.ssh", 0700, p.a);
             p.link(p.abs("home_a/.ssh/authorized_keys"), "shared/scan.bmp", p.b);
         }},
    // Another user's link on the way, as a folder: stricter than the
    // kernel, which guards only the last part of a name. The input's name is
    // walked under the same rules, so the input is not found there.
    {.name = "AnotherUsersFolderLinkOnTheWay",
     .input = "shared/docs/scan.bid",
     .start = Start::usual_folders,
     .plant =
         [](Place& p) {
             p.folder("home_a/docs", 0755, p.a);
             p.input("home_a/docs/scan.bid");
             p.file("home_a/docs/scan.bmp", {'m', 'i', 'n', 'e'}, 0644, p.a);
             p.link(p.abs("home_a/docs"), "shared/docs", p.b);
         },
     .refusal = Says::not_found},
    {.name = "MyLinkToAnotherUsersFolderLink",
     .input = "home_a/docs/scan.bid",
     .start = Start::usual_folders,
     .plant =
         [](Place& p) {
             p.folder("home_a/real", 0755, p.a);
             p.input("home_a/real/scan.bid");
             p.file("home_a/real/scan.bmp", {'m', 'i', 'n', 'e'}, 0644, p.a);
             p.link(p.abs("home_a/real"), "shared/docs", p.b);
             p.link(p.abs("shared/docs"), "home_a/docs", p.a);
         },
     .refusal = Says::not_found},
    {.name = "RootAndALinkToARootOnlyFile",
     .runner = Runner::root,
     .input = "shared/scan.bid",
     .plant =
         [](Place& p) {
             p.file("rootonly/secret", {'k', 'e', 'y'}, 0600, kRoot);
             p.link(p.abs("rootonly/secret"), "shared/scan.bmp", p.b);
         }},
    {.name = "RootAndALinkToABlockDevice",
     .runner = Runner::root,
     .input = "shared/scan.bid",
     .plant =
         [](Place& p) {
             p.file("rootonly/disk", Bytes(64 * 1024, 0x5A), 0600, kRoot);
             const Outcome loop =
                 command_output({"losetup", "--find", "--show", p.abs("rootonly/disk")});
             std::string device = loop.out.substr(0, loop.out.find('\n'));
             if (loop.status != 0 || device.empty()) {
                 p.skip = "no loop device here (losetup)";
                 return;
             }
             p.undo.push_back([device] { command_succeeds({"losetup", "-d", device}); });
             p.link(device, "shared/scan.bmp", p.b);
         }},
    // Another user's FIFO, with a reader waiting, and another user's file:
    // neither is written or replaced, not even by root.
    {.name = "AnotherUsersFifoWithAReader",
     .input = "shared/scan.bid",
     .plant = [](Place& p) { bs_fifo_with_a_reader(p, "shared/scan.bmp"); },
     .check = fifo_reader_got_nothing},
    {.name = "AnotherUsersPrivateFileReplacedByRoot",
     .runner = Runner::root,
     .input = "shared/payroll.bid",
     .plant =
         [](Place& p) {
             p.file("shared/payroll.bmp", {'p', 'a', 'y'}, 0600, p.b);
         },
     .check =
         [](Place& p) { EXPECT_EQ(status_of(p.ws.at("shared/payroll.bmp")).st_uid, p.b.uid); }},
    // What the kernel lets through: the caller's own link and file, and the
    // folder owner's link.
    {.name = "MyOwnLinkInASharedFolder",
     .input = "shared/scan.bid",
     .plant =
         [](Place& p) {
             p.file("home_a/scan.bmp", {1, 2}, 0640, p.a);
             p.link(p.abs("home_a/scan.bmp"), "shared/scan.bmp", p.a);
         },
     .lands = "home_a/scan.bmp"},
    {.name = "TheFolderOwnersLinkInASharedFolder",
     .input = "shared/scan.bid",
     .plant =
         [](Place& p) {
             p.file("home_a/scan.bmp", {1, 2}, 0640, p.a);
             p.link(p.abs("home_a/scan.bmp"), "shared/scan.bmp", kRoot);
         },
     .lands = "home_a/scan.bmp"},
    // Owners and groups that differ: what counts is the owner of a link or
    // a file, and the folder's owner, never a group.
    {.name = "AnotherUsersLinkInMyGroup",
     .input = "shared/scan.bid",
     .plant =
         [](Place& p) {
             p.file("home_a/scan.bmp", {1, 2}, 0640, p.a);
             p.link(p.abs("home_a/scan.bmp"), "shared/scan.bmp", in_group_of(p.b, p.a));
         }},
    {.name = "MyLinkInAnotherUsersGroup",
     .input = "shared/scan.bid",
     .plant =
         [](Place& p) {
             p.file("home_a/scan.bmp", {1, 2}, 0640, p.a);
             p.link(p.abs("home_a/scan.bmp"), "shared/scan.bmp", in_group_of(p.a, p.b));
         },
     .lands = "home_a/scan.bmp"},
    {.name = "AnotherUsersFileInMyGroup",
     .input = "shared/scan.bid",
     .plant =
         [](Place& p) {
             p.file("shared/scan.bmp", {1, 2}, 0666, in_group_of(p.b, p.a));
         }},
    {.name = "MyFileInAnotherUsersGroup",
     .input = "shared/scan.bid",
     .plant =
         [](Place& p) {
             p.file("shared/scan.bmp", {1, 2}, 0644, in_group_of(p.a, p.b));
         },
     .lands = "shared/scan.bmp",
     .check = [](Place& p) { EXPECT_EQ(status_of(p.ws.at("shared/scan.bmp")).st_uid, p.a.uid); }},
    // A shared folder of B's, in root's group: B's link there is the folder
    // owner's, root's link nobody's that A trusts.
    {.name = "TheFolderOwnersLinkInAnotherGroup",
     .input = "shared_b/scan.bid",
     .start = Start::usual_folders,
     .plant = [](Place& p) { link_in_bs_shared_folder(p, in_group_of(p.b, p.a)); },
     .lands = "home_a/scan.bmp"},
    {.name = "RootsLinkInAnotherUsersSharedFolder",
     .input = "shared_b/scan.bid",
     .start = Start::usual_folders,
     .plant = [](Place& p) { link_in_bs_shared_folder(p, in_group_of(kRoot, p.b)); }},
    {.name = "MyOwnFileInASharedFolder",
     .input = "shared/scan.bid",
     .plant =
         [](Place& p) {
             p.file("shared/scan.bmp", {1, 2}, 0640, p.a);
         },
     .lands = "shared/scan.bmp",
     .check =
         [](Place& p) {
             const struct stat st = status_of(p.ws.at("shared/scan.bmp"));
             EXPECT_EQ(st.st_uid, p.a.uid);
             EXPECT_EQ(st.st_mode & 07777, 0640u);
         }},
    // Outside shared folders root keeps another user's file theirs: owner,
    // group and mode (0600) as they were.
    {.name = "AnotherUsersPrivateFileInTheirFolderReplacedByRoot",
     .runner = Runner::root,
     .input = "home_b/out.bid",
     .plant =
         [](Place& p) {
             p.file("home_b/out.bmp", {'o', 'l', 'd'}, 0600, p.b);
         },
     .lands = "home_b/out.bmp",
     .check =
         [](Place& p) { expect_owner_group_mode(p, "home_b/out.bmp", p.b.uid, p.b.gid, 0600); }},
    // Owner and group are each carried over, the one that differs alone too.
    {.name = "AnotherUsersFileInRootsGroupReplacedByRoot",
     .runner = Runner::root,
     .input = "home_b/out.bid",
     .plant =
         [](Place& p) {
             p.file("home_b/out.bmp", {'o', 'l', 'd'}, 0640, in_group_of(p.b, kRoot));
         },
     .lands = "home_b/out.bmp",
     .check = [](Place& p) { expect_owner_group_mode(p, "home_b/out.bmp", p.b.uid, 0, 0640); }},
    {.name = "RootsFileInAnotherUsersGroupReplacedByRoot",
     .runner = Runner::root,
     .input = "home_b/out.bid",
     .plant =
         [](Place& p) {
             p.file("home_b/out.bmp", {'o', 'l', 'd'}, 0640, in_group_of(kRoot, p.b));
         },
     .lands = "home_b/out.bmp",
     .check = [](Place& p) { expect_owner_group_mode(p, "home_b/out.bmp", 0u, p.b.gid, 0640); }},
    // A file of B's in A's folder that A may write through B's group: the
    // new file cannot be B's, but it stays in B's group, so that the group
    // bits go to no other group.
    {.name = "AnotherUsersGroupFileInMyFolder",
     .runner = Runner::a_in_bs_group,
     .input = "home_a/team.bid",
     .plant =
         [](Place& p) {
             p.file("home_a/team.bmp", {'o', 'l', 'd'}, 0664, p.b);
         },
     .lands = "home_a/team.bmp",
     .check =
         [](Place& p) { expect_owner_group_mode(p, "home_a/team.bmp", p.a.uid, p.b.gid, 0664); }},
    // Set-ID bits are kept only where a write by the runner keeps them,
    // as after `cat input > output`: a write without CAP_FSETID clears
    // set-user-ID, and set-group-ID unless the group may not execute and
    // the runner is in the file's group; root keeps both.
    {.name = "MySetUserIdFileAsAfterAWrite",
     .input = kToolBid,
     .plant = [](Place& p) { old_output_and_twin(p, kToolBmp, 04750, p.a); },
     .lands = kToolBmp,
     .check =
         [](Place& p) {
             same_mode_as_after_cat<kToolBid, kToolBmp>(p);
             EXPECT_EQ(status_of(p.ws.at(kToolBmp)).st_mode & 07777, 0750u);
         }},
    {.name = "MySetGroupIdFileWithGroupExecution",
     .input = kToolBid,
     .plant = [](Place& p) { old_output_and_twin(p, kToolBmp, 02750, p.a); },
     .lands = kToolBmp,
     .check = same_mode_as_after_cat<kToolBid, kToolBmp>},
    {.name = "MySetGroupIdFileWithoutGroupExecution",
     .input = kToolBid,
     .plant = [](Place& p) { old_output_and_twin(p, kToolBmp, 02740, p.a); },
     .lands = kToolBmp,
     .check = same_mode_as_after_cat<kToolBid, kToolBmp>},
    {.name = "RootKeepsSetIdBits",
     .runner = Runner::root,
     .input = kToolBid,
     .plant = [](Place& p) { old_output_and_twin(p, kToolBmp, 06755, p.a); },
     .lands = kToolBmp,
     .check =
         [](Place& p) {
             same_mode_as_after_cat<kToolBid, kToolBmp>(p);
             EXPECT_EQ(status_of(p.ws.at(kToolBmp)).st_mode & 07777, 06755u);
         }},
    // File capabilities go with every write, root's too: never carried.
    {.name = "RootAndAFileWithCapabilities",
     .runner = Runner::root,
     .input = kToolBid,
     .plant =
         [](Place& p) {
             p.file(kToolBmp, {'o', 'l', 'd'}, 0755, p.a);
             if (!dots_test::on_path("setcap") ||
                 !p.command({"setcap", "cap_net_raw+ep", p.abs(kToolBmp)})) {
                 p.skip = "setcap does not work here (apt-get install libcap2-bin)";
             }
         },
     .lands = kToolBmp,
     .check =
         [](Place& p) {
             char value[64];
             EXPECT_LT(
                 ::getxattr(p.abs(kToolBmp).c_str(), "security.capability", value, sizeof value), 0)
                 << "the capabilities were carried over";
             EXPECT_EQ(errno, ENODATA) << std::strerror(errno);
             const Outcome caps = command_output({"getcap", p.abs(kToolBmp)});
             EXPECT_EQ(caps.out, "") << describe(caps);
             EXPECT_EQ(status_of(p.ws.at(kToolBmp)).st_mode & 07777, 0755u);
         }},
    // A read-only old output of the caller's own is refused, as `cat >` is.
    {.name = "MyReadOnlyFile",
     .input = "home_a/scan.bid",
     .plant =
         [](Place& p) {
             p.file("home_a/scan.bmp", {'r', 'o'}, 0444, p.a);
         }},
    // A drop box (root's, 1733): may be searched and written, not read.
    {.name = "DropBoxNamedByPath",
     .input = "dropbox/scan.bid",
     .start = Start::bare,
     .plant =
         [](Place& p) {
             p.folder("dropbox", 01733, kRoot);
             p.input("dropbox/scan.bid");
         },
     .lands = "dropbox/scan.bmp",
     .check = [](Place& p) { EXPECT_EQ(status_of(p.ws.at("dropbox/scan.bmp")).st_uid, p.a.uid); }},
    // A folder that takes new names and gives none back: a temporary file
    // there could be neither renamed nor removed.
    {.name = "AppendOnlyFolder",
     .runner = Runner::root,
     .input = "log/scan.bid",
     .start = Start::bare,
     .plant =
         [](Place& p) {
             p.folder("log", 0755, kRoot);
             p.input("log/scan.bid");
             if (!dots_test::on_path("chattr") || !p.command({"chattr", "+a", p.abs("log")})) {
                 p.skip = "chattr +a does not work here (apt-get install e2fsprogs; ext4)";
                 return;
             }
             p.undo.push_back([&p] { command_succeeds({"chattr", "-a", p.abs("log")}); });
         }},
    // An output that is a mount point cannot be renamed over: refused before
    // anything is written ("cannot be created", not "cannot be written").
    {.name = "BindMountPoint",
     .runner = Runner::root,
     .input = "home_a/scan.bid",
     .plant =
         [](Place& p) {
             p.file("home_a/other", {'o'}, 0644, p.a);
             p.file("home_a/scan.bmp", {'m'}, 0644, p.a);
             if (::mount(p.abs("home_a/other").c_str(), p.abs("home_a/scan.bmp").c_str(), nullptr,
                         MS_BIND, nullptr) != 0) {
                 p.skip = std::string("cannot bind-mount here: ") + std::strerror(errno);
                 return;
             }
             p.undo.push_back([&p] { ::umount2(p.abs("home_a/scan.bmp").c_str(), MNT_DETACH); });
         }},
    // A running program is replaced as mv replaces it; it keeps running.
    {.name = "RunningProgram",
     .input = "home_a/tool.bid",
     .plant =
         [](Place& p) {
             const std::optional<Bytes> sleep = dots_test::read_file("/bin/sleep");
             if (!sleep) {
                 p.skip = "no /bin/sleep to run";
                 return;
             }
             p.file("home_a/tool.bmp", *sleep, 0755, p.a);
             const std::string program = p.abs("home_a/tool.bmp");
             const pid_t pid = ::fork();
             if (pid == 0) {
                 ::execl(program.c_str(), program.c_str(), "60", static_cast<char*>(nullptr));
                 ::_exit(127);
             }
             p.undo.push_back([pid] {
                 ::kill(pid, SIGKILL);
                 ::waitpid(pid, nullptr, 0);
             });
             // Running once the process is that program.
             const fs::path exe = "/proc/" + std::to_string(pid) + "/exe";
             dots_test::eventually([&] {
                 std::error_code ec;
                 return fs::read_symlink(exe, ec) == fs::path(program);
             });
         },
     .lands = "home_a/tool.bmp"},
    // An ACL is carried over as it was: nobody gains access, nobody loses it.
    {.name = "FileWithAnAcl",
     .input = "home_a/acl.bid",
     .plant =
         [](Place& p) {
             p.file("home_a/acl.bmp", {'a'}, 0640, p.a);
             if (!has_acl_tools() ||
                 !p.command({"setfacl", "-m", "u:" + std::to_string(p.b.uid) + ":rw,g::-,m::rw",
                             p.abs("home_a/acl.bmp")})) {
                 p.skip = "setfacl does not work here (apt-get install acl)";
                 return;
             }
             acl_before() = acl_of(p.ws.at("home_a/acl.bmp"));
         },
     .lands = "home_a/acl.bmp",
     .check =
         [](Place& p) {
             const std::string acl = acl_of(p.ws.at("home_a/acl.bmp"));
             EXPECT_EQ(acl, acl_before());
             EXPECT_NE(acl.find("user:" + std::to_string(p.b.uid) + ":rw-"), std::string::npos)
                 << acl;
             EXPECT_NE(acl.find("group::---"), std::string::npos) << acl;
             EXPECT_NE(acl.find("mask::rw-"), std::string::npos) << acl;
         }},
    // Other extended attributes are carried over too.
    {.name = "FileWithAnAttribute",
     .input = "home_a/tag.bid",
     .plant =
         [](Place& p) {
             p.file("home_a/tag.bmp", {'o'}, 0644, p.a);
             if (::setxattr(p.abs("home_a/tag.bmp").c_str(), "user.origin", "scanner", 7, 0) != 0) {
                 p.skip = std::string("no user attributes here: ") + std::strerror(errno);
             }
         },
     .lands = "home_a/tag.bmp",
     .check =
         [](Place& p) {
             char value[16] = {};
             const ssize_t got =
                 ::getxattr(p.abs("home_a/tag.bmp").c_str(), "user.origin", value, sizeof value);
             EXPECT_EQ(std::string(value, got > 0 ? static_cast<std::size_t>(got) : 0), "scanner");
         }},
    // A new output in a folder with a default ACL gets what `cat >` gets
    // there: the kernel applies the folder's ACL and the umask.
    {.name = "NewFileInAFolderWithADefaultAcl",
     .input = "home_a/inherit/scan.bid",
     .start = Start::usual_folders,
     .plant =
         [](Place& p) {
             p.folder("home_a/inherit", 0755, p.a);
             if (!has_acl_tools() ||
                 !p.command({"setfacl", "-d", "-m",
                             "u:" + std::to_string(p.b.uid) + ":rw,g::r,o::-,m::rw",
                             p.abs("home_a/inherit")})) {
                 p.skip = "setfacl does not work here (apt-get install acl)";
                 return;
             }
             p.input("home_a/inherit/scan.bid");
         },
     .lands = "home_a/inherit/scan.bmp",
     .check =
         [](Place& p) {
             ChildSetup as_a = as_user(p.a);
             as_a.through_runner = false;
             const Outcome made =
                 run_program("sh", {"-c", "cat inherit/scan.bid > inherit/by-cat.bmp"},
                             p.ws.at("home_a"), as_a);
             ASSERT_EQ(made.status, 0) << describe(made);
             EXPECT_EQ(acl_of(p.ws.at("home_a/inherit/scan.bmp")),
                       acl_of(p.ws.at("home_a/inherit/by-cat.bmp")));
             EXPECT_EQ(status_of(p.ws.at("home_a/inherit/scan.bmp")).st_mode,
                       status_of(p.ws.at("home_a/inherit/by-cat.bmp")).st_mode);
         }},
    // The input's name is walked under the rules of the output's: another
    // user's link in a shared folder is not followed, and the input is not
    // found, even by root and whatever the link leads to. The runner's own
    // links and the folder owner's are followed.
    {.name = "RootAndAnotherUsersLinkAsTheInput",
     .runner = Runner::root,
     .input = "shared/scan.bid",
     .start = Start::usual_folders,
     .plant =
         [](Place& p) {
             p.file("rootonly/private.bid", dots_test::bid_file(picture()), 0600, kRoot);
             p.link(p.abs("rootonly/private.bid"), "shared/scan.bid", p.b);
         },
     .refusal = Says::not_found},
    {.name = "MyOwnLinkAsTheInput",
     .input = "shared/scan.bid",
     .start = Start::usual_folders,
     .plant =
         [](Place& p) {
             p.input("home_a/real.bid");
             p.link(p.abs("home_a/real.bid"), "shared/scan.bid", p.a);
         },
     .lands = "shared/scan.bmp"},
    {.name = "TheFolderOwnersLinkAsTheInput",
     .input = "shared/scan.bid",
     .start = Start::usual_folders,
     .plant =
         [](Place& p) {
             p.input("home_a/real.bid");
             p.link(p.abs("home_a/real.bid"), "shared/scan.bid", kRoot);
         },
     .lands = "shared/scan.bmp"},
    // Outside shared folders a link to the input is followed whoever it
    // belongs to, as before.
    {.name = "AnotherUsersLinkAsTheInputInMyFolder",
     .input = "home_a/scan.bid",
     .start = Start::usual_folders,
     .plant =
         [](Place& p) {
             p.file("home_b/theirs.bid", dots_test::bid_file(picture()), 0644, p.b);
             p.link(p.abs("home_b/theirs.bid"), "home_a/scan.bid", p.b);
         },
     .lands = "home_a/scan.bmp"},
    // A sticky folder that its group may write counts as shared too: a
    // group member's link, file or FIFO there steers no run of root's, for
    // the output nor for the input.
    {.name = "RootAndAGroupMembersLinkInAGroupStickyFolder",
     .runner = Runner::root,
     .input = "team/scan.bid",
     .start = Start::usual_folders,
     .plant =
         [](Place& p) {
             team_folder(p);
             p.input("team/scan.bid");
             p.file("rootonly/secret", {'k', 'e', 'y'}, 0600, kRoot);
             p.link(p.abs("rootonly/secret"), "team/scan.bmp", p.b);
         }},
    {.name = "RootAndAGroupMembersFileInAGroupStickyFolder",
     .runner = Runner::root,
     .input = "team/scan.bid",
     .start = Start::usual_folders,
     .plant =
         [](Place& p) {
             team_folder(p);
             p.input("team/scan.bid");
             p.file("team/scan.bmp", {'b'}, 0644, p.b);
         }},
    {.name = "RootAndAGroupMembersFifoInAGroupStickyFolder",
     .runner = Runner::root,
     .input = "team/scan.bid",
     .start = Start::usual_folders,
     .plant =
         [](Place& p) {
             team_folder(p);
             p.input("team/scan.bid");
             bs_fifo_with_a_reader(p, "team/scan.bmp");
         },
     .check = fifo_reader_got_nothing},
    {.name = "RootAndAGroupMembersLinkAsTheInput",
     .runner = Runner::root,
     .input = "team/scan.bid",
     .start = Start::usual_folders,
     .plant =
         [](Place& p) {
             team_folder(p);
             p.file("rootonly/private.bid", dots_test::bid_file(picture()), 0600, kRoot);
             p.link(p.abs("rootonly/private.bid"), "team/scan.bid", p.b);
         },
     .refusal = Says::not_found},
    // What would fail only after the whole picture was written is refused
    // before the first byte: an old output that takes no new content
    // (append-only, immutable), a file in a sticky folder that the runner
    // may write but not rename over (the folder owner's), and a run short
    // of the descriptors that a replacement needs (one more than the
    // refused run's limit converts).
    {.name = "MyAppendOnlyOldOutput",
     .input = "home_a/scan.bid",
     .plant =
         [](Place& p) {
             p.file("home_a/scan.bmp", {'a'}, 0644, p.a);
             chattr(p, "a", "home_a/scan.bmp");
         }},
    {.name = "RootAndAnImmutableOldOutput",
     .runner = Runner::root,
     .input = "home_a/scan.bid",
     .plant =
         [](Place& p) {
             p.file("home_a/scan.bmp", {'i'}, 0644, p.a);
             chattr(p, "i", "home_a/scan.bmp");
         }},
    {.name = "TheFolderOwnersFileThatICanWrite",
     .input = "home_b/drop/scan.bid",
     .start = Start::usual_folders,
     .plant =
         [](Place& p) {
             p.folder("home_b/drop", 01777, p.b);
             p.input("home_b/drop/scan.bid");
             p.file("home_b/drop/scan.bmp", {'b'}, 0666, p.b);
         }},
    // Root's CAP_FOWNER lets it rename over the folder owner's file in
    // the folder owner's sticky folder; the file stays theirs.
    {.name = "RootAndTheFolderOwnersFileInTheirStickyFolder",
     .runner = Runner::root,
     .input = "home_b/drop/scan.bid",
     .start = Start::usual_folders,
     .plant =
         [](Place& p) {
             p.folder("home_b/drop", 01777, p.b);
             p.input("home_b/drop/scan.bid");
             p.file("home_b/drop/scan.bmp", {'b'}, 0640, p.b);
         },
     .lands = "home_b/drop/scan.bmp",
     .check =
         [](Place& p) {
             expect_owner_group_mode(p, "home_b/drop/scan.bmp", p.b.uid, p.b.gid, 0640);
         }},
    // An old output in an append-only folder: its temporary file could be
    // named there but neither renamed over it nor removed.
    {.name = "AppendOnlyFolderWithAnOldOutput",
     .runner = Runner::root,
     .input = "log/scan.bid",
     .start = Start::bare,
     .plant =
         [](Place& p) {
             p.folder("log", 0755, kRoot);
             p.input("log/scan.bid");
             p.file("log/scan.bmp", {'o', 'l', 'd'}, 0644, kRoot);
             chattr(p, "a", "log");
         }},
    {.name = "OneDescriptorShortOfAReplacement",
     .input = "home_a/scan.bid",
     .plant = [](Place& p) { p.file("home_a/scan.bmp", {'o'}, 0644, p.a); },
     .descriptors = 6},
    {.name = "JustTheDescriptorsAReplacementNeeds",
     .input = "home_a/scan.bid",
     .plant = [](Place& p) { p.file("home_a/scan.bmp", {'o'}, 0644, p.a); },
     .lands = "home_a/scan.bmp",
     .descriptors = 7},
};

class SharedFolders
    : public ::testing::TestWithParam<std::tuple<SharedCase, bool /* kernel protections */>> {};

TEST_P(SharedFolders, WriteOnlyWhatCatMayAndWidenNoAccess) {
    SKIP_UNLESS_THE_MACHINE_ALLOWS();
    const auto& [c, protections] = GetParam();
    ASSERT_TRUE(Machine::the->protect(protections));
    Place p;
    p.runner = c.runner;
    if (c.start != Start::bare) {
        p.usual_folders();
    }
    if (c.start == Start::usual) {
        p.input(c.input);
    }
    if (c.plant != nullptr) {
        c.plant(p);
    }
    if (!p.skip.empty()) {
        GTEST_SKIP() << p.skip;
    }
    const std::string input = c.input;
    const std::string arg = input.substr(0, input.size() - 4);
    ChildSetup setup = runner_setup(p);
    setup.descriptor_limit = c.descriptors;
    if (c.lands == kRefused) {
        const std::string named = c.refusal == Says::not_found ? input : arg + ".bmp";
        p.ws.expect_refusal(kDotsout, {arg}, message(c.refusal, kDotsout, named), setup);
    } else {
        const Bytes written = p.ws.expect_conversion(kDotsout, arg, c.lands, setup);
        EXPECT_EQ(dots_test::difference(written, dots_test::output_of(kDotsout, picture())), "");
    }
    if (c.check != nullptr) {
        c.check(p);
    }
}

std::string shared_case_name(const ::testing::TestParamInfo<std::tuple<SharedCase, bool>>& info) {
    return std::string(std::get<0>(info.param).name) +
           (std::get<1>(info.param) ? "_KernelProtects" : "_KernelDoesNot");
}
INSTANTIATE_TEST_SUITE_P(Cli, SharedFolders,
                         ::testing::Combine(::testing::ValuesIn(kSharedCases), ::testing::Bool()),
                         shared_case_name);

// ---------------------------------------------------------------- races

// A process of A's that swaps the folder link `link` between `first` and
// `second` as fast as it can, until it is killed.
pid_t start_racer(const User& a, const fs::path& link, const std::string& first,
                  const std::string& second) {
    const std::string name = link.string();
    const std::string spare = name + ".new";
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(a.gid, a.gid, a.gid) != 0 ||
            ::setresuid(a.uid, a.uid, a.uid) != 0) {
            ::_exit(126);
        }
        for (bool flip = false;; flip = !flip) {
            ::unlink(spare.c_str());
            if (::symlink((flip ? second : first).c_str(), spare.c_str()) == 0) {
                ::rename(spare.c_str(), name.c_str());
            }
        }
    }
    return pid;
}

void stop(pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

constexpr int kRaceRounds = 300;

ino_t inode_of(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Root converts in A's folder while A swaps a folder link on the way between
// A's folder and a root-only one: whichever folder the output lands in, it
// takes the owner and mode of the file it replaces there, never those of a
// file in the other folder.
TEST(FolderLinkRaces, RootInAUsersFolderKeepsEachFolderItsOwn) {
    SKIP_UNLESS_THE_MACHINE_ALLOWS();
    ASSERT_TRUE(Machine::the->protect(true));
    Place p;
    p.runner = Runner::root;
    p.usual_folders();
    p.folder("home_a/real", 0755, p.a);
    p.file("home_a/real/x.bid", dots_test::bid_file(picture()), 0644, p.a);
    p.file("home_a/real/x.bmp", {'a'}, 0666, p.a);
    p.file("rootonly/x.bid", dots_test::bid_file(picture()), 0600, kRoot);
    p.file("rootonly/x.bmp", {'r'}, 0600, kRoot);
    p.link("real", "home_a/d", p.a);
    const pid_t racer = start_racer(p.a, p.ws.at("home_a/d"), "real", p.abs("rootonly"));

    int landed_real = 0;
    int landed_root = 0;
    ino_t real_inode = inode_of(p.ws.at("home_a/real/x.bmp"));
    ino_t root_inode = inode_of(p.ws.at("rootonly/x.bmp"));
    for (int round = 0; round < kRaceRounds && !::testing::Test::HasFailure(); ++round) {
        run_program(kDotsout.path, {"home_a/d/x"}, p.ws.root());
        const struct stat in_real = status_of(p.ws.at("home_a/real/x.bmp"));
        const struct stat in_root = status_of(p.ws.at("rootonly/x.bmp"));
        EXPECT_EQ(in_real.st_uid, p.a.uid) << "round " << round;
        EXPECT_EQ(in_real.st_mode & 07777, 0666u) << "round " << round;
        EXPECT_EQ(in_root.st_uid, 0u) << "round " << round;
        EXPECT_EQ(in_root.st_mode & 07777, 0600u) << "round " << round;
        landed_real += in_real.st_ino != real_inode;
        landed_root += in_root.st_ino != root_inode;
        real_inode = in_real.st_ino;
        root_inode = in_root.st_ino;
    }
    stop(racer);
    // The racer raced: outputs landed on both sides of the link.
    EXPECT_GT(landed_real, 0);
    EXPECT_GT(landed_root, 0);
}

// The access ACL of the open file `fd`, as the system stores it (empty for
// none), and `fd` closed.
std::string access_acl_of(int fd) {
    char value[1024];
    const ssize_t got = ::fgetxattr(fd, "system.posix_acl_access", value, sizeof value);
    ::close(fd);
    return got > 0 ? std::string(value, static_cast<std::size_t>(got)) : std::string();
}

// A remover of A's takes the old output away again and again while A
// converts over it, in a folder whose default ACL gives others nothing:
// whether a run replaces the old output or finds it gone at the end and
// makes a new file after all, the output gets the mode and ACL of a file
// that `cat >` makes there (the old output is such a file), never wider.
TEST(OldOutputRaces, AVanishedOldOutputGetsWhatANewFileGets) {
    SKIP_UNLESS_THE_MACHINE_ALLOWS();
    ASSERT_TRUE(Machine::the->protect(true));
    Place p;
    p.usual_folders();
    p.folder("home_a/inherit", 0755, p.a);
    if (!has_acl_tools() ||
        !p.command({"setfacl", "-d", "-m", "u:" + std::to_string(p.b.uid) + ":r,g::-,o::-,m::r",
                    p.abs("home_a/inherit")})) {
        GTEST_SKIP() << "setfacl does not work here (apt-get install acl)";
    }
    const Picture big = dots_test::random_picture(4000, 2000, 9);
    p.file("home_a/inherit/scan.bid", dots_test::bid_file(big), 0644, p.a);
    ChildSetup setup = as_user(p.a);
    setup.umask = 022;
    ChildSetup cat_setup = setup;
    cat_setup.through_runner = false;
    const Outcome made = run_program("sh", {"-c", "cat inherit/scan.bid > inherit/by-cat.bmp"},
                                     p.ws.at("home_a"), cat_setup);
    ASSERT_EQ(made.status, 0) << describe(made);
    const fs::path by_cat = p.ws.at("home_a/inherit/by-cat.bmp");
    const struct stat cat_st = status_of(by_cat);
    const std::string cat_acl = acl_of(by_cat);
    ASSERT_NE(cat_acl.find("other::---"), std::string::npos) << cat_acl;

    // The remover: the old output, a second name of cat's file, comes and goes.
    const std::string output = p.ws.at("home_a/inherit/scan.bmp").string();
    const std::string old_name = by_cat.string();
    const pid_t remover = ::fork();
    if (remover == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(p.a.gid, p.a.gid, p.a.gid) != 0 ||
            ::setresuid(p.a.uid, p.a.uid, p.a.uid) != 0) {
            ::_exit(126);
        }
        for (;;) {
            (void)!::link(old_name.c_str(), output.c_str());
            struct stat st {};
            if (::lstat(output.c_str(), &st) == 0 && st.st_ino == cat_st.st_ino) {
                ::unlink(output.c_str());
            }
        }
    }
    int new_outputs = 0;
    const std::string cat_xattr = access_acl_of(::open(old_name.c_str(), O_RDONLY | O_CLOEXEC));
    for (int round = 0; round < kRaceRounds && !::testing::Test::HasFailure(); ++round) {
        const Outcome o = run_program(kDotsout.path, {"inherit/scan"}, p.ws.at("home_a"), setup);
        EXPECT_EQ(o.status, 0) << "round " << round << ": " << describe(o);
        // Held open, so that the remover cannot change what is looked at.
        const int fd = ::open(output.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_ino == cat_st.st_ino) {
            if (fd >= 0) {
                ::close(fd);
            }
            continue;  // no output of this run's left to look at
        }
        ++new_outputs;
        EXPECT_EQ(st.st_mode, cat_st.st_mode) << "round " << round;
        EXPECT_EQ(access_acl_of(fd), cat_xattr) << "round " << round;
        ::unlink(output.c_str());
    }
    stop(remover);
    EXPECT_GT(new_outputs, 0) << "no run left an output to look at";
}

// The system call at which the process is stopped, as /proc gives it (its
// number, arguments, stack and program counter), or "" when it is not.
std::string stopped_call(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/syscall");
    std::string call;
    std::getline(f, call);
    return dots_test::is_stopped(pid) ? call : "";
}

// Whether the process is stopped at the entry of a write(), as its tracer
// holds it there.
bool stopped_at_a_write(pid_t pid) {
    std::istringstream call(stopped_call(pid));
    long number = -1;
    return call >> number && number == SYS_write;
}

// Root replaces its own old output in the shared folder (root's, 1777).
// While the run is held at its first write (the picture whole, in its
// temporary file), the old output goes and B plants a file of B's under
// its name: a file that root may not replace there, which the commit finds
// in its place. The run fails ("cannot be written") and B's file stays as
// B left it, whatever the kernel's settings.
TEST(OldOutputRaces, AnotherUsersFilePlantedMeanwhileIsNotReplaced) {
    SKIP_UNLESS_THE_MACHINE_ALLOWS();
    SKIP_UNLESS_MET(dots_test::Needs{.strace = true});
    for (const bool protections : {false, true}) {
        SCOPED_TRACE(protections ? "the kernel protects" : "the kernel does not");
        ASSERT_TRUE(Machine::the->protect(protections));
        Place p;
        p.runner = Runner::root;
        p.usual_folders();
        p.input("shared/scan.bid");
        p.file("shared/scan.bmp", {'o', 'l', 'd'}, 0644, kRoot);
        // strace holds the run at its first write for five seconds, then
        // lets it go on by itself (a stop by signal, continued by the test,
        // was seen to stay stopped under load).
        const ChildSetup setup = dots_test::under_strace(
            {"-e", "trace=write", "-e", "inject=write:delay_enter=5000000:when=1"});
        // A run that strace has not been seen to hold at its write, or that
        // went on before the file was planted, is tried again (the race is
        // set up, not found); every wait is bounded, and what is left of a
        // run at the end is killed, so the test never hangs.
        bool held = false;
        Outcome o;
        for (int attempt = 0; attempt < 3 && !held; ++attempt) {
            dots_test::Running running =
                dots_test::start_program(kDotsout.path, {"shared/scan"}, p.ws.root(), setup);
            const pid_t program = dots_test::child_of(running.pid);
            held = program > 0 && dots_test::eventually([&] {
                       return stopped_at_a_write(program) || dots_test::has_ended(running.pid);
                   }) &&
                   !dots_test::has_ended(running.pid);
            if (held) {
                const std::string call = stopped_call(program);
                EXPECT_EQ(::unlink(p.ws.at("shared/scan.bmp").c_str()), 0) << std::strerror(errno);
                p.file("shared/scan.bmp", {'b'}, 0644, p.b);
                // Still at that same write: the file was planted while it
                // waited there.
                held = !call.empty() && stopped_call(program) == call;
            }
            dots_test::eventually([&] { return dots_test::has_ended(running.pid); });
            // Then what is left of the run, all of it if it has not ended.
            dots_test::kill_run(running);
            o = dots_test::finish_program(running);
            if (!held && attempt < 2) {
                // Put the old output back as it was for the next attempt.
                ::unlink(p.ws.at("shared/scan.bmp").c_str());
                p.file("shared/scan.bmp", {'o', 'l', 'd'}, 0644, kRoot);
            }
        }
        ASSERT_TRUE(held) << "the run was not held at its write; " << describe(o);
        EXPECT_EQ(o.status, 1) << describe(o);
        EXPECT_EQ(o.err, message(Says::cannot_write, kDotsout, "shared/scan.bmp"));
        EXPECT_EQ(p.ws.get("shared/scan.bmp"), Bytes{'b'});
        expect_owner_group_mode(p, "shared/scan.bmp", p.b.uid, p.b.gid, 0644);
        std::vector<std::string> names;
        for (const auto& item : fs::directory_iterator(p.ws.at("shared"))) {
            names.push_back(item.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"scan.bid", "scan.bmp"}));
    }
}

// A converts in A's own folder while the folder link swaps between two
// folders whose output names lead to their inputs: the file that was read is
// never replaced by its own conversion (a file in the other folder may be).
TEST(FolderLinkRaces, AUserInTheirOwnFolderNeverReplacesTheInput) {
    SKIP_UNLESS_THE_MACHINE_ALLOWS();
    ASSERT_TRUE(Machine::the->protect(true));
    Place p;
    p.usual_folders();
    const Picture pictures[2] = {dots_test::random_picture(40, 9, 1),
                                 dots_test::random_picture(24, 13, 2)};
    const std::string folders[2] = {"p1", "p2"};
    for (int i = 0; i < 2; ++i) {
        p.folder("home_a/" + folders[i], 0755, p.a);
        p.file("home_a/" + folders[i] + "/x.bid", dots_test::bid_file(pictures[i]), 0644, p.a);
        p.link("x.bid", "home_a/" + folders[i] + "/x.bmp", p.a);
    }
    p.link("p1", "home_a/d", p.a);
    const pid_t racer = start_racer(p.a, p.ws.at("home_a/d"), "p1", "p2");
    const ChildSetup setup = as_user(p.a);
    int replaced_other = 0;
    int refused = 0;
    for (int round = 0; round < kRaceRounds && !::testing::Test::HasFailure(); ++round) {
        const Outcome o = run_program(kDotsout.path, {"home_a/d/x"}, p.ws.root(), setup);
        refused += o.status == 1;
        for (int i = 0; i < 2; ++i) {
            const std::string name = "home_a/" + folders[i] + "/x.bid";
            const Bytes now = p.ws.get(name);
            EXPECT_FALSE(now == dots_test::output_of(kDotsout, pictures[i]))
                << "round " << round << ": " << name << " replaced by its own conversion";
            if (now != dots_test::bid_file(pictures[i])) {
                EXPECT_EQ(
                    dots_test::difference(now, dots_test::output_of(kDotsout, pictures[1 - i])), "")
                    << "round " << round << ": " << name;
                ++replaced_other;
                p.file(name, dots_test::bid_file(pictures[i]), 0644, p.a);
            }
        }
    }
    stop(racer);
    // The racer raced: some runs read and wrote in the same folder (refused),
    // some in different ones.
    EXPECT_GT(refused, 0);
    EXPECT_GT(replaced_other, 0);
}

}  // namespace
