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
#include <pybind11/pybind11.h>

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
    switch (outcome.failure) {
        case dots::Failure::none:
            return {reinterpret_cast<const char*>(output.data()), output.size()};
        case dots::Failure::refused:
            raise_error("the data " + refusal_words(profile), dots::refusal_name(outcome.refusal));
        case dots::Failure::no_memory: throw std::bad_alloc();
        default:
            raise_error(
                message_line(dots::message_text(dots::failure_text(outcome, profile), "data")),
                nullptr);
    }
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

py::object run_program(const py::object& name, const dots::ToolProfile& profile,
                       const char* program) {
    // A name as the os functions take it: str, bytes or a path-like object,
    // in the file system's encoding.
    const py::object fspath = py::module_::import("os").attr("fspath")(name);
    const bool as_bytes = py::isinstance<py::bytes>(fspath);
    const std::string argument =
        py::bytes(py::module_::import("os").attr("fsencode")(fspath)).cast<std::string>();
    if (argument.find('\0') != std::string::npos) {
        throw py::value_error("embedded null byte");
    }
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
    m.def("_bid_input", &bid_input, py::arg("start"),
          "(width, height, row_length, rows_offset) of a BID file's first bytes, by\n"
          "dotsout's rule; dots.Error where dotsout refuses the file.");
    m.def("_inverted", &inverted, py::arg("data"), "The bytes of `data`, each inverted.");
    m.def("_bid_header", &bid_header, py::arg("width"), py::arg("height"),
          "The 32-byte header of a width x height BID file, as dotsin writes it.");
}
