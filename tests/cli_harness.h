// The command-line harness: the programs under test, their messages, the
// scratch folder they run in, and how a run is started and watched.
//
// Each run starts a built program in a scratch folder with standard input
// from /dev/null, captures standard output, standard error and the exit
// status, and can compare every file of the folder (bytes, inode, mode, link
// target) before and after. A child starts with the signals that the tests
// send, SIGPIPE and SIGXFSZ at their default action and none blocked,
// whatever the test process inherited (a shell's background job ignores
// SIGINT and SIGQUIT, nohup ignores SIGHUP); ChildSetup::ignored_signals
// starts it with some of them ignored instead.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <sys/resource.h>
#include <sys/types.h>

#include "pictures.h"
#include "scratch_folder.h"

namespace dots_test {

// ---------------------------------------------------------------- programs

struct Tool {
    const char* name;
    const char* path;
    bool reads_bid;
    const char* in_ext;   // appended to a name without a dot
    const char* out_ext;  // replaces the name from its first dot
    const char* usage;
    const char* refusal;
};

// The programs under test: the build's own, or those that DOTS_DOTSOUT and
// DOTS_DOTSIN name (a cross-built program, with DOTS_TOOL_RUNNER).
extern const Tool kDotsout;
extern const Tool kDotsin;

enum class Says { usage, not_found, refused, cannot_create, cannot_write };

// The message `tool` prints for `says` about the file `name`.
std::string message(Says says, const Tool& tool, const std::string& name);

// "{in}" and "{out}" stand for the tool's input and output extensions.
std::string expand(std::string pattern, const Tool& tool);

// The file that `tool` reads for `p`, and the one it must write.
Bytes input_of(const Tool& tool, const Picture& p);
Bytes output_of(const Tool& tool, const Picture& p);

// DOTS_TOOL_RUNNER, when set, is a command (words separated by spaces) that
// every program is started through: an emulator such as wine or qemu, so
// that the same cases run against a cross-built program.
std::vector<std::string> tool_runner();

// DOTS_TOOL_PLATFORM=windows: the programs are Windows programs (run under
// wine). Their standard error is a text stream, whose lines end in CR LF
// there, and the cases that need what only POSIX systems have skip.
bool windows_programs();

// What a case needs beyond the programs themselves, given in its row (or at
// the top of a single test), so that a case and the reason it may skip stay
// together. Each need that the run cannot meet is a reason to skip.
struct Needs {
    const char* not_for_windows = nullptr;  // why Windows programs cannot do the case
    bool strace = false;                    // strace, seeing the programs' own calls
    bool own_programs = false;              // this build's own programs, run natively
    // Permission bits must bind the run: as root it runs as a throwaway user
    // (as_throwaway_user()), which needs setpriv and programs that user may run.
    bool permissions = false;
};

// The first need that this run cannot meet, as a reason; nothing if all are met.
std::optional<std::string> unmet(const Needs& needs);

#define SKIP_UNLESS_MET(needs)                                   \
    do {                                                         \
        if (const auto unmet_need = ::dots_test::unmet(needs)) { \
            GTEST_SKIP() << *unmet_need;                         \
        }                                                        \
    } while (false)

#define SKIP_FOR_WINDOWS_PROGRAMS(reason) \
    SKIP_UNLESS_MET(::dots_test::Needs{.not_for_windows = (reason)})

// A message as the programs print it.
std::string as_printed(const std::string& text);

bool running_as_root();

// The snapshot of a folder (Entry, Snapshot, snapshot(), unchanged_except())
// is the scratch folder's (scratch_folder.h), shared with the unit tests.

// ---------------------------------------------------------------- runs

struct Outcome {
    int status = -1;  // the exit status, -1 if the program did not exit
    int signal = 0;   // the signal that ended it, if one did
    std::string out;
    std::string err;
};

std::string describe(const Outcome& o);

// What a started program gets besides its arguments. Core dumps are always
// off, so that SIGQUIT leaves no core file in the scratch folder.
struct ChildSetup {
    std::optional<rlim_t> file_size_limit;  // writes beyond it fail (EFBIG or SIGXFSZ)
    std::optional<rlim_t> stack_limit;
    // Open descriptors allowed, every descriptor above 2 closed first.
    std::optional<rlim_t> descriptor_limit;
    std::optional<rlim_t> address_space_limit;  // ulimit -v, in bytes; set just before exec
    std::optional<mode_t> umask;
    std::vector<std::string> environment;  // NAME=value, added to the test's own
    std::vector<std::string> prefix;       // a command the program runs under (strace ...)
    std::vector<int> ignored_signals;      // ignored from the start, as nohup does
    bool through_runner = true;            // started through DOTS_TOOL_RUNNER, if set
};

ChildSetup file_size_limited(rlim_t limit);

// Root passes every permission check, so a case that needs them to bind runs
// as a user id that no account on this machine has, through setpriv; the
// scratch folder is given to that user first. Returns what the runs need:
// nothing special when the tests do not run as root.
ChildSetup as_throwaway_user(const ScratchFolder& folder);

// The command that runs a program as `uid` and `gid` with no supplementary
// group but `group`, if given: the prefix of every run as another user.
std::vector<std::string> setpriv_prefix(uid_t uid, gid_t gid,
                                        std::optional<gid_t> group = std::nullopt);
ChildSetup with_umask(mode_t mask);

struct Running {
    pid_t pid = -1;
    int out_fd = -1;
    int err_fd = -1;
};

// Starts `program` with `args` in `cwd`, standard input from /dev/null.
Running start_program(const char* program, const std::vector<std::string>& args,
                      const std::filesystem::path& cwd, const ChildSetup& setup);

// Collects both output streams until the program closes them, then its status.
// Each run has a process group of its own; what is left of it some seconds
// after the program ended, or a run that does not end in time, is killed and
// reported as a failure.
Outcome finish_program(Running& running);

// Kills every process of a run that has not been finished yet (its process
// group: a tracer, its program, a shell's commands), never another process.
void kill_run(const Running& running);

Outcome run_program(const char* program, const std::vector<std::string>& args,
                    const std::filesystem::path& cwd, const ChildSetup& setup = {});

// A scratch folder in which the programs run, with the two expectations
// that most cases share.
class Workspace : public ScratchFolder {
public:
    void fifo(const std::string& name) const;
    // A Unix domain socket bound to the name, left behind when its
    // descriptor is closed.
    void socket(const std::string& name) const;

    // A run that must be refused: status 1, exactly `expected` on standard
    // error, nothing on standard output, the folder as it was.
    void expect_refusal(const Tool& tool, const std::vector<std::string>& args,
                        const std::string& expected, const ChildSetup& setup = {}) const;

    // A run that must convert: status 0, nothing on either stream, every
    // entry of the folder but `output` as it was. Returns the output's bytes.
    Bytes expect_conversion(const Tool& tool, const std::string& arg, const std::string& output,
                            const ChildSetup& setup = {}) const;
};

// ---------------------------------------------------------------- test names

// Test parameters print by name, or by their size where they have no name,
// so that test lists and failures read well: a tool, and the case rows.
template <typename Case>
void PrintTo(const Case& c, std::ostream* os) requires requires {
    c->name;
} || requires {
    c.name;
} || requires {
    c.width;
}
{
    if constexpr (requires { c->name; }) {
        *os << c->name;
    } else if constexpr (requires { c.name; }) {
        *os << c.name;
    } else {
        *os << c.width << "x" << c.height;
    }
}

template <typename Case>
std::string case_name(const ::testing::TestParamInfo<std::tuple<const Tool*, Case>>& info) {
    return std::string(std::get<0>(info.param)->name) + "_" + std::get<1>(info.param).name;
}

template <typename Case>
std::string plain_name(const ::testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

std::string tool_name(const ::testing::TestParamInfo<const Tool*>& info);

template <typename Case>
std::string size_name(const ::testing::TestParamInfo<Case>& info) {
    return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
}

inline const auto kBothTools = ::testing::Values(&kDotsout, &kDotsin);

// ------------------------------------------------ strace and processes

// Whether `program` is an executable file in a folder of PATH, looked up
// when the test runs.
bool on_path(const std::string& program);

#define SKIP_UNLESS_STRACE_APPLIES() SKIP_UNLESS_MET(::dots_test::Needs{.strace = true})

// A run under strace with `options`. LeakSanitizer cannot work under
// ptrace, so a sanitizer build's leak check is off for these runs.
ChildSetup under_strace(std::vector<std::string> options);

// Waits for `condition`, giving up after a minute: a guard against a hang,
// never a measure of speed.
bool eventually(const std::function<bool()>& condition);

bool holds_hidden_file(const std::filesystem::path& folder);

// The sizes of the regular files without a name (Linux's O_TMPFILE) that
// the process holds open: a run's output before it is given its name.
std::vector<off_t> unnamed_files_of(pid_t pid);
// The same for every child of `parent` (a program started under strace,
// which starts short-lived children of its own too).
std::vector<off_t> unnamed_files_of_children(pid_t parent);

// Whether `folder` can hold a file without a name (O_TMPFILE), as the
// programs make their output there.
bool takes_unnamed_files(const std::filesystem::path& folder);

// Whether the process has ended, without collecting its status.
bool has_ended(pid_t pid);

// The one process that `parent` started, once it exists.
pid_t child_of(pid_t parent);

// Whether the process is stopped (by a signal, or under a tracer), as
// /proc shows it.
bool is_stopped(pid_t pid);

#if defined(__linux__)
// A small tmpfs mounted in a scratch folder for as long as the object lives;
// `mounted` is false where this process may not mount.
class SmallFileSystem {
public:
    SmallFileSystem(const std::filesystem::path& at, std::size_t bytes);
    ~SmallFileSystem();
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;
    bool mounted() const { return mounted_; }

private:
    std::filesystem::path at_;
    bool mounted_ = false;
};
#endif

}  // namespace dots_test
