// bidtopbm and pbmtobid, the built programs, on inputs that arrive the way a
// pipeline delivers them: a pipe that gives a few bytes at a time, a file
// cut short amid its last row after more than the stream buffers hold, a
// stream that ends early and must be read to its end only once. The
// expected bytes are made here (tests/pictures.h), so these cases need no
// netpbm; the comparisons with netpbm's own programs, and the table of
// headers, names and failing streams, are tests/interop/filters.py's.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "cli_harness.h"

namespace fs = std::filesystem;

namespace {

using dots_test::Bytes;
using dots_test::ChildSetup;
using dots_test::describe;
using dots_test::Outcome;
using dots_test::Picture;
using dots_test::ScratchFolder;
using dots_test::Workspace;

struct Filter {
    const char* name;
    const char* path;
    bool reads_bid;  // bidtopbm; pbmtobid reads PBM
};

const Filter kBidtopbm{"bidtopbm", BIDTOPBM_PATH, true};
const Filter kPbmtobid{"pbmtobid", PBMTOBID_PATH, false};

// The bits beyond the width cleared in every row, as netpbm writes them.
Bytes cleared_rows(const Picture& p) {
    Bytes rows = p.rows;
    const std::size_t length = dots_test::bid_row_length(p.width);
    const unsigned used = static_cast<unsigned>(p.width) % 8u;
    if (length > 0 && used != 0) {
        const auto mask = static_cast<std::uint8_t>(0xFFu << (8u - used));
        for (std::size_t at = length - 1; at < rows.size(); at += length) {
            rows[at] &= mask;
        }
    }
    return rows;
}

Bytes raw_pbm(const Picture& p, const Bytes& rows) {
    const std::string header =
        "P4\n" + std::to_string(p.width) + " " + std::to_string(p.height) + "\n";
    Bytes file(header.begin(), header.end());
    file.insert(file.end(), rows.begin(), rows.end());
    return file;
}

Bytes bid_with_rows(const Picture& p, const Bytes& rows) {
    Bytes file = dots_test::bid_header(p.width, p.height);
    file.insert(file.end(), rows.begin(), rows.end());
    return file;
}

// The filter's input for `p`, and what it must write for it: bidtopbm
// writes netpbm's rows (bits beyond the width clear), pbmtobid keeps the
// rows as they come.
Bytes input_of(const Filter& f, const Picture& p) {
    return f.reads_bid ? dots_test::bid_file(p) : raw_pbm(p, p.rows);
}
Bytes output_of(const Filter& f, const Picture& p) {
    return f.reads_bid ? raw_pbm(p, cleared_rows(p)) : bid_with_rows(p, p.rows);
}

// The first `length` bytes of the input, and the picture they hold: the
// bytes that are missing are white.
Picture cut_to(const Filter& f, Picture p, std::size_t length) {
    const std::size_t header = input_of(f, p).size() - p.rows.size();
    const std::size_t kept = length > header ? length - header : 0;
    for (std::size_t at = kept; at < p.rows.size(); ++at) {
        p.rows[at] = 0;
    }
    return p;
}

void PrintTo(const Filter* f, std::ostream* os) {
    *os << f->name;
}

std::string filter_name(const ::testing::TestParamInfo<const Filter*>& info) {
    return info.param->name;
}

const auto kBothFilters = ::testing::Values(&kBidtopbm, &kPbmtobid);

// The write end of the FIFO `path`, once a reader has opened it (a reader
// that never comes is a failure after a minute, not a hang).
int open_fifo_writer(const fs::path& path) {
    int fd = -1;
    dots_test::eventually([&] {
        fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        return fd >= 0;
    });
    if (fd >= 0) {
        const int flags = ::fcntl(fd, F_GETFL);
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    return fd;
}

bool write_all(int fd, const std::uint8_t* from, std::size_t count) {
    while (count > 0) {
        const ssize_t put = ::write(fd, from, count);
        if (put <= 0) {
            return false;
        }
        from += put;
        count -= static_cast<std::size_t>(put);
    }
    return true;
}

// The filter reading the FIFO "in" of `ws` by name, as it reads a pipe;
// `feed` writes into the FIFO and closes it.
Outcome run_on_a_pipe(const Filter& f, const Workspace& ws, const ChildSetup& setup,
                      const std::function<void(int fd)>& feed) {
    ws.fifo("in");
    ::signal(SIGPIPE, SIG_IGN);  // a filter that ends early fails the writes, not the test
    dots_test::Running running = dots_test::start_program(f.path, {"in"}, ws.root(), setup);
    const int fd = open_fifo_writer(ws.at("in"));
    EXPECT_GE(fd, 0) << "the filter never opened its input";
    if (fd >= 0) {
        feed(fd);
        ::close(fd);
    }
    return dots_test::finish_program(running);
}

class SlowPipes : public ::testing::TestWithParam<const Filter*> {};

// A pipe that gives the picture a few bytes at a time, with pauses between:
// every read returns less than a row, and the filter reads on until each
// row is whole. Stopping at the first short read would cut the picture and
// still end with status 0.
TEST_P(SlowPipes, GiveTheWholePicture) {
    const Filter& f = *GetParam();
    const Picture p = dots_test::random_picture(100, 20, 41);
    const Bytes input = input_of(f, p);
    Workspace ws;
    const Outcome o = run_on_a_pipe(f, ws, {}, [&](int fd) {
        for (std::size_t at = 0; at < input.size(); at += 5) {
            EXPECT_TRUE(
                write_all(fd, input.data() + at, std::min<std::size_t>(5, input.size() - at)));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    EXPECT_EQ(o.status, 0) << describe(o);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(dots_test::difference(Bytes(o.out.begin(), o.out.end()), output_of(f, p)), "");
}

INSTANTIATE_TEST_SUITE_P(Filters, SlowPipes, kBothFilters, filter_name);

class CutInputs : public ::testing::TestWithParam<const Filter*> {};

// A named file cut amid its last row, after more rows than the output
// buffer (128 KiB) holds: the rows that cross the buffer's end pass through
// the filter's row buffer, and the cut row, which passes there too, is
// white beyond the cut, never the bytes of a row before it.
TEST_P(CutInputs, AmidTheLastRowBeyondTheBuffersAreWhiteBeyondTheCut) {
    const Filter& f = *GetParam();
    const Picture p = dots_test::random_picture(9999, 200, 42);
    ASSERT_GT(p.rows.size(), std::size_t{128} * 1024);
    const Bytes whole = input_of(f, p);
    const std::size_t length = whole.size() - 1250 + 400;
    Workspace ws;
    ws.put("cut", Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length)));
    const Outcome o = dots_test::run_program(f.path, {"cut"}, ws.root());
    EXPECT_EQ(o.status, 0) << describe(o);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(dots_test::difference(Bytes(o.out.begin(), o.out.end()),
                                    output_of(f, cut_to(f, p, length))),
              "");
}

INSTANTIATE_TEST_SUITE_P(Filters, CutInputs, kBothFilters, filter_name);

class EndedStreams : public ::testing::TestWithParam<const Filter*> {};

// A stream that ends after the header and one row of a picture 1000 rows
// high: the other rows are white, and the filter reads the end once and
// asks for nothing after it (a terminal, where each end of file is another
// Ctrl-D, would wait for each request).
TEST_P(EndedStreams, AreReadToTheEndOnce) {
    SKIP_UNLESS_STRACE_APPLIES();
    const Filter& f = *GetParam();
    const Picture p = dots_test::random_picture(13, 1000, 43);
    const Bytes whole = input_of(f, p);
    const std::size_t length = whole.size() - p.rows.size() + 2;
    ScratchFolder traces;
    ChildSetup setup = dots_test::under_strace({});
    Workspace ws;
    // The reads of the input alone (-P), not those of a sanitizer's runtime.
    setup.prefix = {"strace", "-qq",         "-o", traces.name("trace"),
                    "-P",     ws.name("in"), "-e", "trace=read,pread64",
                    "--"};
    const Outcome o = run_on_a_pipe(
        f, ws, setup, [&](int fd) { EXPECT_TRUE(write_all(fd, whole.data(), length)); });
    EXPECT_EQ(o.status, 0) << describe(o);
    EXPECT_EQ(dots_test::difference(Bytes(o.out.begin(), o.out.end()),
                                    output_of(f, cut_to(f, p, length))),
              "");
    const Bytes trace = traces.get("trace");
    std::istringstream lines(std::string(trace.begin(), trace.end()));
    int ends = 0;
    for (std::string line; std::getline(lines, line);) {
        ends += line.ends_with(" = 0");
    }
    // Once: none would mean that the trace saw no read of the input.
    EXPECT_EQ(ends, 1) << std::string(trace.begin(), trace.end()).substr(0, 2000);
}

INSTANTIATE_TEST_SUITE_P(Filters, EndedStreams, kBothFilters, filter_name);

}  // namespace
