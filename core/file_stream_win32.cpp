// The stream layer's primitives on Windows: handles of the wide-character API, reads at an
// offset through OVERLAPPED, a temporary file moved over the output, and a
// console control handler that removes that file on Ctrl-C and Ctrl-Break.
//
// Names arrive in UTF-8 and reach the file system whole, as UTF-16: each is
// made absolute and given the "\\?\" prefix, so that no part of it is cut at
// MAX_PATH. Every file is binary; nothing here goes through the C runtime's
// text mode.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <cwchar>

#include "file_stream.h"
#include "file_stream_platform.h"

namespace dots {

namespace {

// How Windows ends a process on Ctrl-C when nothing handles it.
constexpr UINT kInterruptedStatus = 0xC000013Au;  // STATUS_CONTROL_C_EXIT
// The largest single ReadFile or WriteFile request.
constexpr std::size_t kLargestTransfer = std::size_t{1} << 30;

// A wide path: the longest path the wide calls take, the "\\?\UNC\" prefix
// and the zero.
constexpr std::size_t kWidePathSize = kLongestPathName + 16;
using WidePath = wchar_t[kWidePathSize];

HANDLE handle(FileHandle file) {
    return reinterpret_cast<HANDLE>(file);
}

FileHandle file_handle(HANDLE h) {
    return reinterpret_cast<FileHandle>(h);
}

// --- Names -----------------------------------------------------------------

// UTF-8 to UTF-16, whole or not at all: bytes that are not UTF-8 name no
// file, and nothing is replaced or cut.
bool to_wide(const char* utf8, wchar_t* to, std::size_t room) {
    const std::size_t length = std::strlen(utf8);
    if (length == 0) {
        if (room == 0) {
            return false;
        }
        to[0] = L'\0';
        return true;
    }
    if (length > static_cast<std::size_t>(INT32_MAX) ||
        room > static_cast<std::size_t>(INT32_MAX)) {
        return false;
    }
    const int made = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8,
                                           static_cast<int>(length), to, static_cast<int>(room));
    if (made <= 0 || static_cast<std::size_t>(made) >= room) {
        return false;
    }
    to[made] = L'\0';
    return true;
}

bool to_utf8(const wchar_t* wide, char* to, std::size_t room) {
    if (room > static_cast<std::size_t>(INT32_MAX)) {
        return false;
    }
    const int made = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, -1, to,
                                           static_cast<int>(room), nullptr, nullptr);
    return made > 0;  // the count includes the terminating zero
}

bool starts_with(const wchar_t* text, const wchar_t* prefix) {
    return std::wcsncmp(text, prefix, std::wcslen(prefix)) == 0;
}

// Copies `a` and then `b` into `to`; false if they do not fit.
bool join(wchar_t* to, std::size_t room, const wchar_t* a, const wchar_t* b) {
    const std::size_t la = std::wcslen(a);
    const std::size_t lb = std::wcslen(b);
    if (la + lb >= room) {
        return false;
    }
    std::wmemcpy(to, a, la);
    std::wmemcpy(to + la, b, lb + 1);
    return true;
}

// The absolute, extended-length form of a UTF-8 name, as every call below
// takes it: "\\?\C:\...", "\\?\UNC\server\share\..." or a device name
// ("\\.\NUL") as it is. GetFullPathNameW applies the system's own rules: '/'
// and '\' alike separate, and "." and ".." parts are resolved.
bool extended_path(const char* name, WidePath& path) {
    static WidePath given;
    static WidePath full;
    if (!to_wide(name, given, kWidePathSize) || given[0] == L'\0') {
        return false;
    }
    if (starts_with(given, L"\\\\?\\")) {
        std::wmemcpy(path, given, std::wcslen(given) + 1);
        return true;
    }
    const DWORD length =
        ::GetFullPathNameW(given, static_cast<DWORD>(kWidePathSize), full, nullptr);
    if (length == 0 || length >= kWidePathSize) {
        return false;
    }
    if (starts_with(full, L"\\\\.\\") || starts_with(full, L"\\\\?\\")) {
        std::wmemcpy(path, full, std::wcslen(full) + 1);
        return true;
    }
    if (starts_with(full, L"\\\\")) {
        return join(path, kWidePathSize, L"\\\\?\\UNC\\", full + 2);
    }
    return join(path, kWidePathSize, L"\\\\?\\", full);
}

// --- Interruptions ---------------------------------------------------------
//
// While a temporary file exists, its name is published here for the console
// control handler, which Windows runs on a thread of its own. The name is
// published and withdrawn, and the file created, renamed and removed, only
// under g_lock: the handler either removes a file that this run created and
// has not yet renamed, or nothing.

SRWLOCK g_lock = SRWLOCK_INIT;
WidePath g_temporary;                // under g_lock
bool g_temporary_published = false;  // under g_lock
bool g_handler_installed = false;

BOOL WINAPI remove_temporary_and_end(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
        return FALSE;
    }
    ::AcquireSRWLockExclusive(&g_lock);
    if (g_temporary_published) {
        // Created with FILE_SHARE_DELETE: the name goes now, the file with the
        // process's handle.
        ::DeleteFileW(g_temporary);
    }
    // Ended as an unhandled Ctrl-C ends a process, without running anything
    // of the main thread's (the lock stays held until the process is gone).
    ::TerminateProcess(::GetCurrentProcess(), kInterruptedStatus);
    return TRUE;
}

// --- Files -----------------------------------------------------------------

// A file's identity: the volume's serial number and the file's index on it.
// A file system that reports no index (or no serial number) gives no
// identity, and two such files may be the same.
bool identify(HANDLE file, BY_HANDLE_FILE_INFORMATION& info) {
    return ::GetFileInformationByHandle(file, &info) != 0 && info.dwVolumeSerialNumber != 0 &&
           (info.nFileIndexHigh != 0 || info.nFileIndexLow != 0);
}

bool may_be_same_file(HANDLE a, HANDLE b) {
    BY_HANDLE_FILE_INFORMATION ia;
    BY_HANDLE_FILE_INFORMATION ib;
    if (!identify(a, ia) || !identify(b, ib)) {
        return true;
    }
    return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
           ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

}  // namespace

namespace platform {

std::size_t read_at(FileHandle file, std::uint8_t* to, std::size_t count, std::int64_t offset,
                    bool& failed) {
    if (offset < 0) {
        failed = true;
        return 0;
    }
    std::size_t done = 0;
    while (done < count) {
        const auto at = static_cast<std::uint64_t>(offset) + done;
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        const auto ask = static_cast<DWORD>(std::min(count - done, kLargestTransfer));
        DWORD got = 0;
        if (::ReadFile(handle(file), to + done, ask, &got, &where) == 0) {
            if (::GetLastError() != ERROR_HANDLE_EOF) {
                failed = true;
            }
            break;
        }
        if (got == 0) {
            break;
        }
        done += got;
    }
    return done;
}

std::size_t read_next(FileHandle file, std::uint8_t* to, std::size_t count, bool& failed) {
    const auto ask = static_cast<DWORD>(std::min(count, kLargestTransfer));
    DWORD got = 0;
    if (::ReadFile(handle(file), to, ask, &got, nullptr) == 0) {
        // A pipe whose writer has closed it ends as a file does.
        const DWORD error = ::GetLastError();
        if (error != ERROR_HANDLE_EOF && error != ERROR_BROKEN_PIPE) {
            failed = true;
        }
        return 0;
    }
    return got;
}

namespace {

FileHandle standard_handle(DWORD which) {
    const HANDLE h = ::GetStdHandle(which);
    return h == nullptr || h == INVALID_HANDLE_VALUE ? kNoFile : file_handle(h);
}

}  // namespace

FileHandle standard_input() {
    return standard_handle(STD_INPUT_HANDLE);
}

FileHandle standard_output() {
    return standard_handle(STD_OUTPUT_HANDLE);
}

bool write_all(FileHandle file, const std::uint8_t* from, std::size_t count) {
    while (count > 0) {
        const auto ask = static_cast<DWORD>(std::min(count, kLargestTransfer));
        DWORD put = 0;
        if (::WriteFile(handle(file), from, ask, &put, nullptr) == 0 || put == 0) {
            return false;
        }
        from += put;
        count -= put;
    }
    return true;
}

// Windows keeps its own rules: the name is opened for writing, without
// creating or truncating anything, to learn what it holds (a read-only file
// or a folder refuses), and a link to the output is replaced, not followed.
Found find_output(OutputStream& out, const char* name, FileHandle input) {
    static WidePath target;
    if (!extended_path(name, target) || !to_utf8(target, out.name, sizeof out.name)) {
        return Found::refused;
    }
    const HANDLE existing =
        ::CreateFileW(target, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (existing == INVALID_HANDLE_VALUE) {
        // Nothing of that name, not even a link that leads nowhere: a new file.
        const bool absent = ::GetLastError() == ERROR_FILE_NOT_FOUND &&
                            ::GetFileAttributesW(target) == INVALID_FILE_ATTRIBUTES;
        return absent ? Found::nothing : Found::refused;
    }
    if (::GetFileType(existing) == FILE_TYPE_DISK) {
        const bool input_itself = may_be_same_file(existing, handle(input));
        LARGE_INTEGER size{};
        if (::GetFileSizeEx(existing, &size) != 0) {
            out.writeback.replaced_size = size.QuadPart;
        }
        ::CloseHandle(existing);
        return input_itself ? Found::is_input : Found::regular;
    }
    // A character device (NUL, CON) or a pipe cannot be moved over: written
    // directly.
    out.file = file_handle(existing);
    return Found::direct;
}

Created create_temporary(OutputStream& out) {
    static WidePath temporary;
    if (!to_wide(out.temporary, temporary, kWidePathSize)) {
        return Created::refused;
    }
    // Others may read it, as on POSIX systems, and the handler may remove it
    // while it is open.
    const HANDLE file = ::CreateFileW(temporary, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                      nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? Created::exists
                                                                           : Created::refused;
    }
    out.file = file_handle(file);
    return Created::made;
}

// Every temporary file here has its name from the start.
Created name_temporary(const OutputStream& /*out*/, const char* /*name*/) {
    return Created::refused;
}

// A replacement gets the attributes of a new file, as it always has here.
bool carry_access_over(OutputStream& /*out*/) {
    return true;
}

bool close_file(FileHandle file) {
    return ::CloseHandle(handle(file)) != 0;
}

// Windows starts writing a file back by itself; there is nothing to ask for.
void start_writeback(FileHandle /*file*/, std::int64_t /*offset*/, std::int64_t /*length*/) {}

// Nothing is asked for on Windows: what a crash leaves is the file system's.
void settle_before_move(FileHandle /*file*/) {}

// A replacement that the output's current file refuses for the moment (it
// is open elsewhere, being replaced by another run or read by a scanner) is
// busy: tried again a little later each time, about two seconds in all.
Moved move_into_place(const OutputStream& out) {
    static WidePath temporary;
    static WidePath target;
    if (!to_wide(out.temporary, temporary, kWidePathSize) ||
        !to_wide(out.name, target, kWidePathSize)) {
        return Moved::refused;
    }
    if (::MoveFileExW(temporary, target, MOVEFILE_REPLACE_EXISTING) != 0) {
        return Moved::moved;
    }
    const DWORD error = ::GetLastError();
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ? Moved::busy
                                                                            : Moved::refused;
}

void pause(int attempt) {
    ::Sleep(static_cast<DWORD>(10 * (attempt + 1)));
}

void remove_temporary(const OutputStream& out) {
    static WidePath temporary;
    if (to_wide(out.temporary, temporary, kWidePathSize)) {
        ::DeleteFileW(temporary);
    }
}

void release_place(OutputStream& /*out*/) {}

void install_interruption_hooks() {
    if (!g_handler_installed) {
        g_handler_installed = ::SetConsoleCtrlHandler(remove_temporary_and_end, TRUE) != 0;
    }
}

void remove_interruption_hooks() {
    if (g_handler_installed) {
        g_handler_installed = ::SetConsoleCtrlHandler(remove_temporary_and_end, FALSE) == 0;
    }
}

void hold_interruptions() {
    ::AcquireSRWLockExclusive(&g_lock);
}

void release_interruptions() {
    ::ReleaseSRWLockExclusive(&g_lock);
}

void publish_temporary(const OutputStream* out) {
    g_temporary_published = out != nullptr && to_wide(out->temporary, g_temporary, kWidePathSize);
}

std::uint64_t varying_bits() {
    LARGE_INTEGER counter{};
    ::QueryPerformanceCounter(&counter);
    return static_cast<std::uint64_t>(counter.QuadPart) ^
           (static_cast<std::uint64_t>(::GetCurrentProcessId()) << 32);
}

FileHandle open_for_reading(const char* name) {
    static WidePath path;
    if (!extended_path(name, path)) {
        return kNoFile;
    }
    // Without FILE_FLAG_BACKUP_SEMANTICS a folder cannot be opened at all.
    const HANDLE file =
        ::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return kNoFile;
    }
    // Pipes and character devices neither seek nor end.
    BY_HANDLE_FILE_INFORMATION info;
    if (::GetFileType(file) != FILE_TYPE_DISK || ::GetFileInformationByHandle(file, &info) == 0 ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        ::CloseHandle(file);
        return kNoFile;
    }
    return file_handle(file);
}

// Windows filters take files by name; pipes come on standard input.
FileHandle open_for_reading_forwards(const char* name, bool& sequential) {
    sequential = false;
    return open_for_reading(name);
}

}  // namespace platform

}  // namespace dots
