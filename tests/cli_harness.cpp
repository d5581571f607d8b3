/*
 * Starts the two converters as child processes, collects what they print and how they end, and
 * compares the scratch folder before and after. A ChildSetup carries the limits, signals,
 * environment and command prefix of a run; start_program() applies it between fork and exec and
 * hands back a Running, which finish_program() drains, waits for and resets. The Workspace
 * expectations wrap such a run in two folder snapshots. Environment variables choose the programs,
 * an emulator to start them through and the line endings to expect, and unmet() turns what this
 * machine lacks into a reason to skip. The /proc and strace helpers at the end let a test watch a
 * run between its start and its finish.
 */
#include "cli_harness.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <poll.h>
#include <signal.h>
#if defined(__linux__)
#include <sys/mount.h>
#endif
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace dots_test {

// ---------------------------------------------------------------- programs

namespace {

// A variable that is set but empty counts as unset. The result may point into the environment
// itself, and the Tool constants keep that pointer, so the variable must not be changed while they
// are in use.
const char* tool_path(const char* variable, const char* built) {
    const char* chosen = std::getenv(variable);
    return chosen != nullptr && *chosen != '\0' ? chosen : built;
}

}  // namespace

// Initialised before main(), so DOTS_DOTSOUT has to be in the environment when the test program
// starts. The %s in the refusal is filled in by message().
const Tool kDotsout{"dotsout",
                    tool_path("DOTS_DOTSOUT", DOTSOUT_PATH),
                    true,
                    ".bid",
                    ".bmp",
                    "\n\tdotsout filename[.bid]\n",
                    "\n\tfile: %s is not Bit Image Data.\n"};
// The mirror image of kDotsout: the extensions are swapped and reads_bid is false, which is what
// input_of() and output_of() decide by.
const Tool kDotsin{"dotsin",
                   tool_path("DOTS_DOTSIN", DOTSIN_PATH),
                   false,
                   ".bmp",
                   ".bid",
                   "\n\tdotsin filename[.bmp]\n",
                   "\n\tfile: %s is not an adequate BMP image.\n"};

// The usage text has no file name in it and is returned as it is. The other texts must contain
// "%s": without one, find() gives npos and replace() throws. For a missing "a.bid" the result is
// "\n\tfile: a.bid is not found.\n".
std::string message(Says says, const Tool& tool, const std::string& name) {
    std::string text;
    switch (says) {
        case Says::usage: return tool.usage;
        case Says::not_found: text = "\n\tfile: %s is not found.\n"; break;
        case Says::refused: text = tool.refusal; break;
        case Says::cannot_create: text = "\n\tfile: %s cannot be created.\n"; break;
        case Says::cannot_write: text = "\n\tfile: %s cannot be written.\n"; break;
    }
    return text.replace(text.find("%s"), 2, name);
}

std::string expand(std::string pattern, const Tool& tool) {
    const std::pair<std::string, std::string> keys[] = {{"{in}", tool.in_ext},
                                                        {"{out}", tool.out_ext}};
    for (const auto& [key, value] : keys) {
        // The search goes on behind the inserted value, so a replacement is not scanned again and
        // the loop ends even if a value contained its own key. For kDotsout, "a{in} b{out}"
        // becomes "a.bid b.bmp".
        for (std::size_t at = pattern.find(key); at != std::string::npos;
             at = pattern.find(key, at + value.size())) {
            pattern.replace(at, key.size(), value);
        }
    }
    return pattern;
}

Bytes input_of(const Tool& tool, const Picture& p) {
    return tool.reads_bid ? bid_file(p) : bmp_file(as_written(p), p);
}

// The same two builders as in input_of(), swapped: what one tool must write for a picture is what
// the other one reads.
Bytes output_of(const Tool& tool, const Picture& p) {
    return tool.reads_bid ? bmp_file(as_written(p), p) : bid_file(p);
}

std::vector<std::string> tool_runner() {
    std::vector<std::string> words;
    // The fallback to "" matters because a string cannot be built from a null pointer. Words are
    // split at white space with no quoting, so a path with a space in it cannot be given; unset or
    // blank text yields no words.
    std::istringstream text(
        std::getenv("DOTS_TOOL_RUNNER") != nullptr ? std::getenv("DOTS_TOOL_RUNNER") : "");
    for (std::string word; text >> word;) {
        words.push_back(word);
    }
    return words;
}

bool windows_programs() {
    const char* platform = std::getenv("DOTS_TOOL_PLATFORM");
    return platform != nullptr && std::string(platform) == "windows";
}

// Turns "a\nb\n" into "a\r\nb\r\n" for Windows programs. Callers pass text with bare newlines,
// since a "\r\n" already there would become "\r\r\n".
std::string as_printed(const std::string& text) {
    if (!windows_programs()) {
        return text;
    }
    std::string printed;
    for (const char c : text) {
        if (c == '\n') {
            printed += '\r';
        }
        printed += c;
    }
    return printed;
}

// The closing "--" ends setpriv's own options, so that nothing in the command appended after it is
// taken for one.
std::vector<std::string> setpriv_prefix(uid_t uid, gid_t gid, std::optional<gid_t> group) {
    return {"setpriv", "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(gid),
            group ? "--groups=" + std::to_string(*group) : "--clear-groups", "--"};
}

namespace {

// A user and group id that no account and no group of this machine has.
uid_t throwaway_id() {
    // Worked out once, so that the owner given to the scratch folder and the user of the run are
    // the same. One number serves as user and group id, hence both lookups must come back empty;
    // if 64977 is taken by either, 64978 is tried next.
    static const uid_t id = [] {
        uid_t candidate = 64977;
        while (::getpwuid(candidate) != nullptr || ::getgrgid(candidate) != nullptr) {
            ++candidate;
        }
        return candidate;
    }();
    return id;
}

std::vector<std::string> throwaway_prefix() {
    return setpriv_prefix(throwaway_id(), throwaway_id());
}

// Finds out by trying: runs "test -x" on both programs as the throwaway user, which also covers
// the folders leading to them. The answer is kept, so the probe runs once per test process.
bool throwaway_user_can_run() {
    static const bool can = [] {
        if (!on_path("setpriv")) {
            return false;
        }
        ChildSetup setup;
        setup.prefix = throwaway_prefix();
        // "test" is a program of this machine, not one under test, so it must not go through the
        // emulator.
        setup.through_runner = false;
        for (const Tool* tool : {&kDotsout, &kDotsin}) {
            if (run_program("test", {"-x", tool->path}, "/", setup).status != 0) {
                return false;
            }
        }
        return true;
    }();
    return can;
}

}  // namespace

// Call this once the case's files are in place: what the test creates afterwards still belongs to
// root.
ChildSetup as_throwaway_user(const ScratchFolder& folder) {
    ChildSetup setup;
    if (!running_as_root()) {
        return setup;
    }
    const uid_t id = throwaway_id();
    // lchown changes a symbolic link itself and leaves its target, which may lie outside the
    // folder, alone. After a first failure the remaining entries are not tried.
    bool given = ::lchown(folder.root().c_str(), id, id) == 0;
    for (const auto& item : fs::recursive_directory_iterator(folder.root())) {
        given = given && ::lchown(item.path().c_str(), id, id) == 0;
    }
    EXPECT_TRUE(given) << "cannot give the scratch folder to the throwaway user: "
                       << std::strerror(errno);
    setup.prefix = throwaway_prefix();
    return setup;
}

// The checks run from cheap to costly and the first that fails gives the reason. The probe in
// throwaway_user_can_run() starts processes, so it comes after the conditions that can make it
// unnecessary.
std::optional<std::string> unmet(const Needs& needs) {
    if (needs.not_for_windows != nullptr && windows_programs()) {
        return std::string("not for Windows programs: ") + needs.not_for_windows;
    }
    // strace slows system calls down or makes them fail; it must see the
    // program's own calls, so an emulator in between rules it out.
    if (needs.strace && !tool_runner().empty()) {
        return "strace cannot see the programs' calls through DOTS_TOOL_RUNNER";
    }
    if (needs.strace && !on_path("strace")) {
        return "strace is not installed (apt-get install strace)";
    }
    // Must come before the throwaway user is tried: setpriv may well work here, but wine would
    // then run for a user who does not own its prefix.
    if (needs.permissions && running_as_root() && windows_programs()) {
        return "as root, the permission cases need another user, and wine runs only for the "
               "owner of its prefix";
    }
    if (needs.permissions && running_as_root() && !throwaway_user_can_run()) {
        return "as root, the permission cases run as a throwaway user: setpriv (util-linux) "
               "and programs that any user may run are needed";
    }
    if (needs.own_programs && (!tool_runner().empty() || std::getenv("DOTS_DOTSOUT") != nullptr)) {
        return "needs this build's own programs, run natively";
    }
    return std::nullopt;
}

bool running_as_root() {
    return ::geteuid() == 0;
}

// ---------------------------------------------------------------- files

// ---------------------------------------------------------------- runs

std::string describe(const Outcome& o) {
    std::ostringstream s;
    s << "status " << o.status;
    if (o.signal != 0) {
        s << " (killed by signal " << o.signal << ")";
    }
    // PrintToString quotes the text and escapes control characters, so a missing newline or a
    // stray CR shows up in the failure.
    s << "\n  stdout: " << ::testing::PrintToString(o.out)
      << "\n  stderr: " << ::testing::PrintToString(o.err);
    return s.str();
}

// The limit is in bytes and per file. A native program starts with SIGXFSZ at its default action,
// so it has to deal with the signal itself to get as far as the failed write.
ChildSetup file_size_limited(rlim_t limit) {
    ChildSetup setup;
    setup.file_size_limit = limit;
    // The limit stands for a disk that refuses the write. A Windows program
    // has no SIGXFSZ to ignore, and wine leaves it at its default action.
    if (windows_programs()) {
        setup.ignored_signals = {SIGXFSZ};
    }
    return setup;
}

ChildSetup with_umask(mode_t mask) {
    ChildSetup setup;
    setup.umask = mask;
    return setup;
}

namespace {

// How long the processes of a run may hold its output streams after the
// program ended, and how long a run may take at all (a large picture under
// valgrind takes minutes).
constexpr std::chrono::seconds kLeftOverAfterEnd{15};
// Counted from the call of finish_program(), not from the start of the program.
constexpr std::chrono::seconds kLongestRun{1200};

bool set_limit(int resource, rlim_t value) {
    // Sets the soft and the hard limit alike, so that an unprivileged program cannot raise it
    // again.
    const struct rlimit limit { value, value };
    return ::setrlimit(resource, &limit) == 0;
}

// The signals that the tests send or that a write can raise: a child gets
// them at their default action, as a program started from a terminal does.
constexpr int kResetSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,   SIGALRM, SIGUSR1,
                                 SIGUSR2, SIGXCPU, SIGPROF, SIGVTALRM, SIGPIPE, SIGXFSZ};

// In the child between fork and exec: only async-signal-safe calls.
bool set_signals(const std::vector<int>& ignored) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    // The defaults come first and the ignored signals second, so a signal in both lists ends up
    // ignored. Ignored signals and the signal mask survive exec, which is why both have to be set
    // here.
    for (const int signal : kResetSignals) {
        if (::sigaction(signal, &action, nullptr) != 0) {
            return false;
        }
    }
    action.sa_handler = SIG_IGN;
    for (const int signal : ignored) {
        if (::sigaction(signal, &action, nullptr) != 0) {
            return false;
        }
    }
    sigset_t none;
    sigemptyset(&none);
    return ::sigprocmask(SIG_SETMASK, &none, nullptr) == 0;
}

}  // namespace

Running start_program(const char* program, const std::vector<std::string>& args,
                      const fs::path& cwd, const ChildSetup& setup) {
    // The command line is built from the outside in: prefix, runner, program, arguments. With both
    // in use it reads like "setpriv ... -- wine program a.bid".
    std::vector<std::string> strings = setup.prefix;
    const std::vector<std::string> runner =
        setup.through_runner ? tool_runner() : std::vector<std::string>{};
    strings.insert(strings.end(), runner.begin(), runner.end());
    strings.push_back(program);
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings, so the vector must not be changed from here until exec.
    for (std::string& s : strings) {
        argv.push_back(s.data());
    }
    argv.push_back(nullptr);
    // A copy made before the fork, because putenv needs writable text and keeps the pointer
    // instead of copying. The strings have to stay alive until exec.
    std::vector<std::string> environment = setup.environment;
    const std::string dir = cwd.string();

    Running running;
    int out_pipe[2];
    int err_pipe[2];
    if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        // The pid is still -1, which finish_program() turns into an outcome with status -1.
        return running;
    }
    // The original pipe ends must vanish at exec, here and in other children started meanwhile: a
    // write end left open in one of them would keep the reader from seeing the end of the stream.
    // The copies that dup2 makes as 1 and 2 do not inherit the flag and stay open.
    for (const int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        // A process group of the run's own (see finish_program).
        ::setpgid(0, 0);
        const int null_fd = ::open("/dev/null", O_RDONLY);
        // A step that fails ends the child with 126, and a failed exec with 127, as shells report
        // it; neither can be mistaken for the 0 or 1 that the expectations ask for. _exit leaves
        // out the exit handlers and stream buffers inherited from the test process.
        if (::chdir(dir.c_str()) != 0 || null_fd < 0 || ::dup2(null_fd, 0) < 0 ||
            ::dup2(out_pipe[1], 1) < 0 || ::dup2(err_pipe[1], 2) < 0 ||
            !set_limit(RLIMIT_CORE, 0) || !set_signals(setup.ignored_signals)) {
            ::_exit(126);
        }
        if (setup.file_size_limit && !set_limit(RLIMIT_FSIZE, *setup.file_size_limit)) {
            ::_exit(126);
        }
        if (setup.stack_limit && !set_limit(RLIMIT_STACK, *setup.stack_limit)) {
            ::_exit(126);
        }
        // A lower limit does not close descriptors that are already open, so they are closed
        // first. The limit is one above the highest number allowed: with 4, the program starts
        // with 0 to 2 and can open just descriptor 3. The pipes are already in place as 1 and 2,
        // so closing from 3 up does not hurt them.
        if (setup.descriptor_limit &&
            (::close_range(3, ~0u, 0) != 0 || !set_limit(RLIMIT_NOFILE, *setup.descriptor_limit))) {
            ::_exit(126);
        }
        if (setup.umask) {
            ::umask(*setup.umask);
        }
        for (std::string& variable : environment) {
            ::putenv(variable.data());
        }
        // Last: this process may not have the room itself.
        if (setup.address_space_limit && !set_limit(RLIMIT_AS, *setup.address_space_limit)) {
            ::_exit(126);
        }
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        return running;
    }
    // Also here, so that the group is there before either side goes on.
    ::setpgid(pid, pid);
    // From here the caller owns the process and both read ends, and finish_program() is what
    // releases them.
    running.pid = pid;
    running.out_fd = out_pipe[0];
    running.err_fd = err_pipe[0];
    return running;
}

Outcome finish_program(Running& running) {
    Outcome outcome;
    // Covers a start that failed as well as a second call for the same run, since the pid is reset
    // at the end.
    if (running.pid < 0) {
        return outcome;
    }
    // The streams are read until every process that holds them has closed
    // them, which is normally the run's end. What is left of the run's
    // process group a while after the program itself ended (a traced program
    // whose tracer was killed stays stopped, holding both), and a run that
    // never ends, is killed and reported, so that no test waits without end.
    using Clock = std::chrono::steady_clock;
    const Clock::time_point started = Clock::now();
    std::optional<Clock::time_point> ended;
    std::optional<Clock::time_point> killed;
    struct pollfd fds[2] = {{running.out_fd, POLLIN, 0}, {running.err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&outcome.out, &outcome.err};
    int open_count = 2;
    while (open_count > 0) {
        // The timeout of 200 ms brings the loop round even when the program prints nothing, so
        // that the deadlines below are still checked.
        const int ready = ::poll(fds, 2, 200);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            ADD_FAILURE() << "poll: " << std::strerror(errno);
            break;
        }
        const Clock::time_point now = Clock::now();
        // has_ended() leaves the status uncollected, so the process id stays reserved and
        // kill_run() cannot hit a stranger.
        if (!ended && has_ended(running.pid)) {
            ended = now;
        }
        const bool left_over = ended && now - *ended > kLeftOverAfterEnd;
        // Kills once, then allows the same span again for the streams to close. If a process
        // outside the group holds them, the kill comes about 15 s after the program's end and the
        // loop gives up about 15 s after that.
        if (!killed && (left_over || now - started > kLongestRun)) {
            ADD_FAILURE() << (left_over ? "processes of the run still held its output streams "
                                          "after it ended; killed"
                                        : "the run did not end in time; killed");
            kill_run(running);
            killed = now;
        } else if (killed && now - *killed > kLeftOverAfterEnd) {
            break;  // something outside the group holds the streams
        }
        if (ready == 0) {
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            // A closed stream has fd -1, which poll passes over. Other events than POLLIN count
            // too: a hang-up is reported as POLLHUP, and the read that follows then returns 0.
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char buffer[4096];
            // Takes up to 4096 bytes per round; if more is waiting, the next poll returns at once.
            // Reading both streams in turn keeps the program from blocking on one full pipe while
            // the other is being read.
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    // Streams are still open here if the loop was left early.
    for (const struct pollfd& open : fds) {
        if (open.fd >= 0) {
            ::close(open.fd);
        }
    }
    int wait_status = 0;
    // Collects the status, after which the process id may be given to another process.
    while (::waitpid(running.pid, &wait_status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(wait_status)) {
        outcome.status = WEXITSTATUS(wait_status);
    } else if (WIFSIGNALED(wait_status)) {
        // The status stays -1, so a killed program cannot pass for one that exited.
        outcome.signal = WTERMSIG(wait_status);
    }
    // Makes kill_run() and a repeated finish_program() do nothing for this run.
    running.pid = -1;
    return outcome;
}

// The check on the pid is essential: with -1 the two calls would signal process 1 and then every
// process this user may signal, and with 0 the test's own group.
void kill_run(const Running& running) {
    // Until it is waited for, the program's process id, the group's id, is
    // not given to another process.
    if (running.pid > 0) {
        ::kill(-running.pid, SIGKILL);
        ::kill(running.pid, SIGKILL);  // also where the group could not be made
    }
}

// Blocks until the run is over. A test that has to act while the program runs calls
// start_program() and finish_program() itself.
Outcome run_program(const char* program, const std::vector<std::string>& args, const fs::path& cwd,
                    const ChildSetup& setup) {
    Running running = start_program(program, args, cwd, setup);
    return finish_program(running);
}

void Workspace::fifo(const std::string& name) const {
    EXPECT_EQ(::mkfifo(at(name).c_str(), 0644), 0) << std::strerror(errno);
}

// Pass the message with bare newlines, as message() returns it; the line ends of Windows programs
// are put in here.
void Workspace::expect_refusal(const Tool& tool, const std::vector<std::string>& args,
                               const std::string& expected, const ChildSetup& setup) const {
    const Snapshot before = snapshot();
    const Outcome o = run_program(tool.path, args, root(), setup);
    EXPECT_EQ(o.status, 1) << describe(o);
    EXPECT_EQ(o.err, as_printed(expected));
    EXPECT_EQ(o.out, "");
    EXPECT_TRUE(unchanged_except(before, snapshot(), ""));
}

void Workspace::socket(const std::string& name) const {
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const std::string path = at(name).string();
    // The address holds the path in an array of fixed size. Strictly less leaves room for the
    // terminating null, which the copy below includes.
    ASSERT_LT(path.size(), sizeof address.sun_path) << path;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // The :: is needed, because inside this class plain socket means the method itself.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    EXPECT_EQ(::bind(fd, reinterpret_cast<const struct sockaddr*>(&address), sizeof address), 0)
        << std::strerror(errno);
    ::close(fd);
}

// The output's bytes come from the second snapshot, so they are the same ones that the folder
// comparison saw. If there is no regular, readable output file, a failure is recorded and an empty
// result returned; the caller goes on and may report further differences.
Bytes Workspace::expect_conversion(const Tool& tool, const std::string& arg,
                                   const std::string& output, const ChildSetup& setup) const {
    const Snapshot before = snapshot();
    const Outcome o = run_program(tool.path, {arg}, root(), setup);
    EXPECT_EQ(o.status, 0) << describe(o);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.out, "");
    const Snapshot after = snapshot();
    EXPECT_TRUE(unchanged_except(before, after, output));
    const auto written = after.find(output);
    if (written == after.end() || written->second.type != fs::file_type::regular ||
        !written->second.content) {
        ADD_FAILURE() << "no regular output file " << ::testing::PrintToString(output);
        return {};
    }
    return *written->second.content;
}

// ---------------------------------------------------------------- test names

std::string tool_name(const ::testing::TestParamInfo<const Tool*>& info) {
    return info.param->name;
}

// ------------------------------------------------ strace and processes

bool on_path(const std::string& program) {
    // Without PATH there is nothing to search and the answer is false. Empty entries, which a
    // shell takes as the current folder, are skipped.
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        if (!folder.empty() && ::access((fs::path(folder) / program).c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

ChildSetup under_strace(std::vector<std::string> options) {
    ChildSetup setup;
    // -f follows child processes. The trace goes to /dev/null and -qq silences strace's own notes,
    // so that standard error holds what the program wrote. The caller's options have to stand
    // before the "--" added below.
    setup.prefix = {"strace", "-f", "-qq", "-o", "/dev/null"};
    setup.prefix.insert(setup.prefix.end(), options.begin(), options.end());
    setup.prefix.emplace_back("--");
    setup.environment = {"LSAN_OPTIONS=detect_leaks=0"};
    return setup;
}

bool eventually(const std::function<bool()>& condition) {
    // 6000 rounds of 10 ms make the minute, plus the time the condition itself takes. The
    // condition is tried once more after the last pause.
    for (int i = 0; i < 6000; ++i) {
        if (condition()) {
            return true;
        }
        ::usleep(10000);
    }
    return condition();
}

bool holds_hidden_file(const fs::path& folder) {
    std::error_code ec;
    // The iterator leaves out "." and "..", so a leading dot means a real entry. A folder that
    // cannot be opened gives an empty loop and the answer false.
    for (const auto& item : fs::directory_iterator(folder, ec)) {
        if (item.path().filename().string().starts_with(".")) {
            return true;
        }
    }
    return false;
}

std::vector<off_t> unnamed_files_of(pid_t pid) {
    // Each file once, however many descriptors the process holds of it.
    std::map<std::pair<dev_t, ino_t>, off_t> files;
    std::error_code ec;
    for (const auto& item : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        struct stat st {};
        // stat follows the /proc link to the open file itself. A link count of 0 marks a file
        // without a name, which includes one that was deleted while open.
        if (::stat(item.path().c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 0) {
            files[{st.st_dev, st.st_ino}] = st.st_size;
        }
    }
    // The order is that of device and inode number, not of the descriptors.
    std::vector<off_t> sizes;
    for (const auto& [file, size] : files) {
        sizes.push_back(size);
    }
    return sizes;
}

// /proc lists children under the thread that started them, so each thread of the parent is looked
// at. Grandchildren are not included.
std::vector<off_t> unnamed_files_of_children(pid_t parent) {
    std::vector<off_t> sizes;
    std::error_code ec;
    for (const auto& task :
         fs::directory_iterator("/proc/" + std::to_string(parent) + "/task", ec)) {
        std::ifstream list(task.path() / "children");
        for (pid_t child = 0; list >> child;) {
            const std::vector<off_t> more = unnamed_files_of(child);
            sizes.insert(sizes.end(), more.begin(), more.end());
        }
    }
    return sizes;
}

bool takes_unnamed_files(const fs::path& folder) {
#if defined(O_TMPFILE)
    // Tries it out: the file was never linked to a name, so closing it leaves nothing behind in
    // the folder. Whatever makes the open fail, be it the file system or missing permission,
    // counts as no.
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
#else
    (void)folder;
    return false;
#endif
}

// WNOWAIT leaves the status for the waitpid in finish_program(). With WNOHANG the call also
// succeeds while the process still runs, and the si_pid left at 0 tells the two apart. This works
// for children of the test process; for another process waitid fails and the answer is false.
bool has_ended(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

// Looks at the children of the parent's main thread and takes the first. The list is opened afresh
// on each try, and the result is -1 if no child appears before eventually() gives up.
pid_t child_of(pid_t parent) {
    pid_t child = -1;
    eventually([&] {
        const std::string list =
            "/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children";
        std::ifstream f(list);
        return static_cast<bool>(f >> child);
    });
    return child;
}

bool is_stopped(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(f, line);
    // The state follows the command name, which is in parentheses.
    const std::size_t close = line.rfind(')');
    // The last parenthesis is taken because the name may contain one: in "42 (a) b) T" it is at
    // index 8 and the state at 10. "T" is a stop by a signal, "t" one under a tracer. If the
    // process is gone the line is empty and the answer is false.
    return close != std::string::npos && close + 2 < line.size() &&
           (line[close + 2] == 'T' || line[close + 2] == 't');
}

#if defined(__linux__)
// A mount that fails is not reported here; the test has to ask mounted() before it relies on the
// size limit.
SmallFileSystem::SmallFileSystem(const fs::path& at, std::size_t bytes) : at_(at) {
    const std::string options = "size=" + std::to_string(bytes);
    mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

SmallFileSystem::~SmallFileSystem() {
    // Unmounts just what this object mounted. MNT_DETACH takes the mount out of the folder even if
    // a process still has a file open in it. Declared after the scratch folder, the object is
    // destroyed before it, so the mount is gone first.
    if (mounted_) {
        ::umount2(at_.c_str(), MNT_DETACH);
    }
}
#endif

}  // namespace dots_test
