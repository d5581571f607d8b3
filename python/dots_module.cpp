// dots._dots: the extension module of the Python package `dots` (pybind11).
//
// The conversions are the core's: bid_to_bmp() and bmp_to_bid() run
// dotsout's and dotsin's profiles through the core's conversion in memory,
// and dotsout() and dotsin() the programs' whole run in this process, with
// its status and message given back instead of an exit. The interpreter's
// lock is released while a large input converts and during a whole run, so
// that threads convert side by side. The BID header helpers are for the
// Pillow plugin (dots.pillow), so that it opens exactly the files that
// dotsout converts.
#include <fcntl.h>
#include <pybind11/pybind11.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "bid_format.h"
#include "converter_frame.h"
#include "dotsin_profile.h"
#include "dotsout_profile.h"
#include "file_names.h"
#include "mono_bmp.h"

namespace py = pybind11;

namespace {

// Raised for every refusal and failure; a subclass of ValueError. Its
// `reason` attribute names the header rule that a refused input broke.
PyObject* error_type = nullptr;

[[noreturn]] void raise_error(const std::string& message, const char* reason) {
    py::object error = py::reinterpret_borrow<py::object>(error_type)(message);
    error.attr("reason") = reason == nullptr ? py::none() : py::object(py::str(reason));
    PyErr_SetObject(error_type, error.ptr());
    throw py::error_already_set();
}

// The bytes of any object that offers them contiguously (bytes, bytearray,
// memoryview, mmap, array ...), held until the conversion is done.
class BytesView {
public:
    explicit BytesView(const py::buffer& data) {
        if (PyObject_GetBuffer(data.ptr(), &view_, PyBUF_SIMPLE) != 0) {
            throw py::error_already_set();
        }
    }
    BytesView(const BytesView&) = delete;
    BytesView& operator=(const BytesView&) = delete;
    ~BytesView() { PyBuffer_Release(&view_); }

    [[nodiscard]] std::span<const std::uint8_t> bytes() const {
        return {static_cast<const std::uint8_t*>(view_.buf), static_cast<std::size_t>(view_.len)};
    }

private:
    Py_buffer view_{};
};

// A program's message as a Python exception's text: the line without the
// newline and tab before it and the newline after it.
std::string message_line(std::string message) {
    while (!message.empty() && (message.front() == '\n' || message.front() == '\t')) {
        message.erase(message.begin());
    }
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
        message.pop_back();
    }
    return message;
}

// What a refusal's text says after the name: "is not Bit Image Data."
std::string refusal_words(const dots::ToolProfile& profile) {
    const std::string text = profile.refusal_text;
    const std::size_t at = text.find("%s ");
    return message_line(at == std::string::npos ? text : text.substr(at + 3));
}

// A small picture converts in about a microsecond, less than it costs to
// hand the interpreter's lock to another thread and wait for it to come
// back (up to the switch interval, 5 ms, when other threads are busy):
// the lock is released for inputs from this size on, as hashlib does for
// large data.
constexpr std::size_t kUnlockedFrom = 64 * 1024;

// A conversion in memory that failed, as the exception it raises: a
// refusal as dots.Error with `refusal` and its reason, no memory as
// MemoryError, any other failure as dots.Error with the program's message
// about `name`.
[[noreturn]] void raise_failure(const dots::Outcome& outcome, const dots::ToolProfile& profile,
                                const std::string& refusal, const char* name) {
    if (outcome.failure == dots::Failure::refused) {
        raise_error(refusal, dots::refusal_name(outcome.refusal));
    }
    if (outcome.failure == dots::Failure::no_memory) {
        throw std::bad_alloc();
    }
    raise_error(message_line(dots::message_text(dots::failure_text(outcome, profile), name)),
                nullptr);
}

py::bytes convert_data(const py::buffer& data, const dots::ToolProfile& profile) {
    const BytesView view(data);
    // Each thread keeps its output buffer from one call to the next, so
    // that a run of conversions does not fault in fresh pages for each.
    thread_local std::vector<std::uint8_t> output;
    dots::Outcome outcome;
    if (view.bytes().size() >= kUnlockedFrom) {
        const py::gil_scoped_release unlocked;
        outcome = dots::convert_bytes(view.bytes(), profile, output);
    } else {
        outcome = dots::convert_bytes(view.bytes(), profile, output);
    }
    if (outcome.failure != dots::Failure::none) {
        raise_failure(outcome, profile, "the data " + refusal_words(profile), "data");
    }
    return {reinterpret_cast<const char*>(output.data()), output.size()};
}

// The name that a converted run wrote, by the programs' own rules.
std::string output_name_of(const std::string& argument, const dots::ToolProfile& profile) {
    dots::NameBuffer name;
    if (!dots::load_argument(name, argument.c_str()) ||
        !dots::complete_input_name(name, profile.default_input_extension) ||
        !dots::derive_output_name(name, profile.output_extension)) {
        return argument;  // a run that converted had a name to derive
    }
    return name.data();
}

// The programs' run keeps its streams in static storage: one run at a time.
std::mutex run_lock;

// A name as the os functions take it (str, bytes or a path-like object):
// `fspath` becomes os.fspath(name), the result its bytes in the file
// system's encoding.
std::string encoded_name(const py::object& name, py::object& fspath) {
    fspath = py::module_::import("os").attr("fspath")(name);
    std::string encoded =
        py::bytes(py::module_::import("os").attr("fsencode")(fspath)).cast<std::string>();
    if (encoded.find('\0') != std::string::npos) {
        throw py::value_error("embedded null byte");
    }
    return encoded;
}

py::object run_program(const py::object& name, const dots::ToolProfile& profile,
                       const char* program) {
    py::object fspath;
    const std::string argument = encoded_name(name, fspath);
    const bool as_bytes = py::isinstance<py::bytes>(fspath);
    dots::RunResult result;
    {
        const py::gil_scoped_release unlocked;
        const std::lock_guard<std::mutex> one_run(run_lock);
        const char* const argv[] = {program, argument.c_str(), nullptr};
        result = dots::run_tool(2, argv, profile);
    }
    if (result.status != 0) {
        raise_error(message_line(result.message), result.outcome.failure == dots::Failure::refused
                                                      ? dots::refusal_name(result.outcome.refusal)
                                                      : nullptr);
    }
    const py::bytes encoded(output_name_of(argument, profile));
    if (as_bytes) {
        return encoded;
    }
    return py::module_::import("os").attr("fsdecode")(encoded);
}

// The whole of the file `name` into `data`, as Python's read() of a file
// opened "rb" gives it: 0, or the errno of the open or read that failed.
int read_whole(const char* name, std::vector<std::uint8_t>& data) {
    const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    struct stat st {};
    std::size_t room = 64 * 1024;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        room = static_cast<std::size_t>(st.st_size) + 1;  // the end seen in one read more
    }
    data.resize(room);
    std::size_t got = 0;
    for (;;) {
        if (got == data.size()) {
            data.resize(data.size() * 2);
        }
        const ssize_t count = ::read(fd, data.data() + got, data.size() - got);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int error = errno;
            ::close(fd);
            return error;
        }
        if (count == 0) {
            break;
        }
        got += static_cast<std::size_t>(count);
    }
    ::close(fd);
    data.resize(got);
    return 0;
}

// `bytes` written to the file `name`, as Python's write() to a file opened
// "wb" does: created with mode 0666 less the umask, or emptied and written
// where it is. 0, or the errno of the step that failed.
int write_whole(const char* name, std::span<const std::uint8_t> bytes) {
    const int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return errno;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            const int error = count < 0 ? errno : EIO;
            ::close(fd);
            return error;
        }
        done += static_cast<std::size_t>(count);
    }
    if (::close(fd) != 0 && errno != EINTR) {
        return errno;
    }
    return 0;
}

[[noreturn]] void raise_os_error(int error, const py::object& name) {
    errno = error;
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, name.ptr());
    throw py::error_already_set();
}

// An input file larger than this is not kept in a thread's buffer after
// its conversion (a 9999 x 9999 BID file is 12.5 MB).
constexpr std::size_t kKeptInput = 16 * 1024 * 1024;

// bid_file_to_bmp() and bmp_file_to_bid(): the source read whole, converted
// as the bytes are, and the result written to the target by a plain write,
// all without the interpreter's lock. The target is opened only once the
// conversion is done: a refused or unreadable source leaves it as it was.
void convert_file(const py::object& source, const py::object& target,
                  const dots::ToolProfile& profile) {
    py::object source_path;
    py::object target_path;
    const std::string source_name = encoded_name(source, source_path);
    const std::string target_name = encoded_name(target, target_path);
    thread_local std::vector<std::uint8_t> input;
    thread_local std::vector<std::uint8_t> output;
    int read_error = 0;
    int write_error = 0;
    dots::Outcome outcome;
    {
        const py::gil_scoped_release unlocked;
        read_error = read_whole(source_name.c_str(), input);
        if (read_error == 0) {
            outcome = dots::convert_bytes(input, profile, output);
            if (outcome.failure == dots::Failure::none) {
                write_error = write_whole(target_name.c_str(), output);
            }
        }
        if (input.capacity() > kKeptInput) {
            std::vector<std::uint8_t>().swap(input);
        }
    }
    if (read_error != 0) {
        raise_os_error(read_error, source_path);
    }
    if (outcome.failure != dots::Failure::none) {
        raise_failure(outcome, profile,
                      message_line(dots::message_text(profile.refusal_text, source_name.c_str())),
                      target_name.c_str());
    }
    if (write_error != 0) {
        raise_os_error(write_error, target_path);
    }
}

// (width, height, row length, rows offset) of a BID file's start, by
// dotsout's rule; dots.Error when dotsout refuses it.
py::tuple bid_input(const py::buffer& start) {
    const BytesView view(start);
    const dots::BidInput input = dots::check_bid_input(view.bytes());
    if (input.refusal != dots::Refusal::none) {
        raise_error("the data " + refusal_words(dots::kDotsoutProfile),
                    dots::refusal_name(input.refusal));
    }
    return py::make_tuple(input.width, input.height, input.row_length, input.rows_offset);
}

// The bytes of `data`, each inverted (the core's row inversion): BID rows
// as bits that are set for white, the order of Pillow's fastest 1-bit
// unpacker.
py::bytes inverted(const py::buffer& data) {
    const BytesView view(data);
    const std::span<const std::uint8_t> bytes = view.bytes();
    py::bytes out(nullptr, bytes.size());
    auto* to = reinterpret_cast<std::uint8_t*>(PyBytes_AS_STRING(out.ptr()));
    dots::invert_into(to, bytes.data(), bytes.size());
    return out;
}

py::bytes bid_header(std::int32_t width, std::int32_t height) {
    dots::BidHeader header;
    if (width < 0 || height < 0 || !dots::format_bid_header(width, height, header)) {
        raise_error("a BID picture is 0 to 9999 pixels wide and high, not " +
                        std::to_string(width) + " x " + std::to_string(height),
                    nullptr);
    }
    return {reinterpret_cast<const char*>(header.data()), header.size()};
}

}  // namespace

PYBIND11_MODULE(_dots, m) {
    m.doc() = "The conversions of dotsout and dotsin; see the package dots.";
    // Each docstring starts with its own signature, in Python's words.
    py::options options;
    options.disable_function_signatures();

    error_type = PyErr_NewExceptionWithDoc(
        "dots.Error",
        "A conversion refused its input or failed.\n\n"
        "The text is the programs' message (for bid_to_bmp() and bmp_to_bid(),\n"
        "'the data is not Bit Image Data.' or 'the data is not an adequate BMP\n"
        "image.'); `reason` names the header rule that a refused input broke\n"
        "('no_signature', 'wrong_bit_count' ...), or is None.",
        PyExc_ValueError, nullptr);
    if (error_type == nullptr) {
        throw py::error_already_set();
    }
    m.add_object("Error", py::reinterpret_borrow<py::object>(error_type));

    m.def(
        "bid_to_bmp",
        [](const py::buffer& data) { return convert_data(data, dots::kDotsoutProfile); },
        py::arg("data"),
        "bid_to_bmp(data) -> bytes\n\n"
        "The BMP file that dotsout writes from a BID file holding `data` (any\n"
        "bytes-like object), byte for byte: a short file's missing rows white.\n"
        "Raises dots.Error ('the data is not Bit Image Data.') where dotsout\n"
        "refuses the file. The interpreter's lock is released meanwhile for\n"
        "inputs of 64 KiB and more.");
    m.def(
        "bmp_to_bid",
        [](const py::buffer& data) { return convert_data(data, dots::kDotsinProfile); },
        py::arg("data"),
        "bmp_to_bid(data) -> bytes\n\n"
        "The BID file that dotsin writes from a BMP file holding `data` (any\n"
        "bytes-like object), byte for byte: a short file's missing rows white.\n"
        "Raises dots.Error ('the data is not an adequate BMP image.') where\n"
        "dotsin refuses the file. The interpreter's lock is released meanwhile\n"
        "for inputs of 64 KiB and more.");
    m.def(
        "dotsout",
        [](const py::object& name) { return run_program(name, dots::kDotsoutProfile, "dotsout"); },
        py::arg("name"),
        "dotsout(name) -> str\n\n"
        "Runs dotsout on `name` (str, bytes or path-like) in this process, as\n"
        "the command `dotsout name` would: '.bid' added to a last part without\n"
        "a dot, the output beside the input under the name cut at its first\n"
        "dot with '.bmp', an existing output replaced only once the new one is\n"
        "whole. Returns the output's name (bytes for a bytes name). Raises\n"
        "dots.Error with the program's message ('file: scan.bid is not found.')\n"
        "where the program would end with status 1. Never exits, and leaves\n"
        "the signal handlers as they were. One run at a time in a process;\n"
        "the interpreter's lock is released meanwhile.");
    m.def(
        "dotsin",
        [](const py::object& name) { return run_program(name, dots::kDotsinProfile, "dotsin"); },
        py::arg("name"),
        "dotsin(name) -> str\n\n"
        "Runs dotsin on `name` in this process, as dotsout() runs dotsout:\n"
        "'.bmp' added to a last part without a dot, the output named with\n"
        "'.bid'. Returns the output's name; raises dots.Error with the\n"
        "program's message.");
    m.def(
        "bid_file_to_bmp",
        [](const py::object& source, const py::object& target) {
            convert_file(source, target, dots::kDotsoutProfile);
        },
        py::arg("source"), py::arg("target"),
        "bid_file_to_bmp(source, target) -> None\n\n"
        "Converts the BID file `source` to the BMP file `target` (names as str,\n"
        "bytes or path-like): the bytes of bid_to_bmp() on the source's bytes,\n"
        "read and written without the interpreter's lock. The target is\n"
        "written by a plain write, as open(target, 'wb').write() does: created,\n"
        "or emptied and written where it is, so that a run cut short (a full\n"
        "disk, a crash) can leave it short. It is opened only once the picture\n"
        "is converted: a refused or unreadable source leaves it untouched.\n"
        "dotsout() replaces an output only once the new one is whole. Raises\n"
        "dots.Error with the program's refusal ('file: scan.bid is not Bit\n"
        "Image Data.'), and OSError (FileNotFoundError ...) with the name of\n"
        "the file that could not be read or written.");
    m.def(
        "bmp_file_to_bid",
        [](const py::object& source, const py::object& target) {
            convert_file(source, target, dots::kDotsinProfile);
        },
        py::arg("source"), py::arg("target"),
        "bmp_file_to_bid(source, target) -> None\n\n"
        "Converts the BMP file `source` to the BID file `target`, as\n"
        "bid_file_to_bmp() converts the other way (a plain write of the\n"
        "target; dots.Error 'file: scan.bmp is not an adequate BMP image.').");
    m.def("_bid_input", &bid_input, py::arg("start"),
          "(width, height, row_length, rows_offset) of a BID file's first bytes, by\n"
          "dotsout's rule; dots.Error where dotsout refuses the file.");
    m.def("_inverted", &inverted, py::arg("data"), "The bytes of `data`, each inverted.");
    m.def("_bid_header", &bid_header, py::arg("width"), py::arg("height"),
          "The 32-byte header of a width x height BID file, as dotsin writes it.");
}
