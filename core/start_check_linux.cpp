// The start of the static programs on Linux, before the C library sets
// itself up: whether the address space has room for that set-up and a run.
//
// A static program's C library allocates as it starts: its thread block
// and, for its library search path, the first stretch of the heap (about
// 132 KiB, most of it the heap's top pad). Under an address-space limit
// (ulimit -v) that leaves less room than this, glibc ends the program
// itself, with "Fatal glibc error: Cannot allocate TLS block" and status
// 127, or with SIGSEGV, its error path reading a null object name. So the
// program looks first: it grows the heap by kStartRoom and shrinks it back,
// and where that fails it prints the message of a memory shortage and ends
// with status 1, as a run whose row buffer cannot be allocated does.
//
// The linker sends _start's call of __libc_start_main here
// (--wrap=__libc_start_main, cmake/static-programs.cmake). Nothing of the C
// library works yet: errno lives in thread-local storage, which does not
// exist, and a static PIE is not relocated. So this code makes its own
// system calls and uses only the stack and constant data, which it reaches
// relative to the code.
//
// Below the room that the kernel itself needs to start the program (its
// segments and its first stack), nothing of the program runs: the kernel
// ends the exec with SIGSEGV, or execve() fails, and no program can change
// that.
#include <array>

#include "converter_frame.h"

// Not one function here may read the stack guard, which is thread-local too.
#define DOTS_BEFORE_LIBC __attribute__((no_stack_protector))

namespace {

// The message, copied into constant data of this file: reached relative to
// the code, like any data of internal linkage.
constexpr auto kMessage = std::to_array(dots::kNoMemoryText);

// What the start and a run take beyond what the kernel maps: the thread
// block and the heap's first stretch (together 136 KiB with glibc 2.36 on
// x86-64), and a margin.
constexpr long kStartRoom = 144 * 1024;

#if !defined(__GLIBC__)
#define DOTS_NO_START_CHECK 1  // another C library, another start
#elif defined(__x86_64__)
constexpr long kBrk = 12;
constexpr long kWrite = 1;
constexpr long kExitGroup = 231;

DOTS_BEFORE_LIBC long system_call(long number, long a, long b, long c) {
    long result;
    asm volatile("syscall"
                 : "=a"(result)
                 : "a"(number), "D"(a), "S"(b), "d"(c)
                 : "rcx", "r11", "memory");
    return result;
}
#elif defined(__i386__)
constexpr long kBrk = 45;
constexpr long kWrite = 4;
constexpr long kExitGroup = 252;

DOTS_BEFORE_LIBC long system_call(long number, long a, long b, long c) {
    long result;
    asm volatile("int $0x80" : "=a"(result) : "a"(number), "b"(a), "c"(b), "d"(c) : "memory");
    return result;
}
#elif defined(__aarch64__)
constexpr long kBrk = 214;
constexpr long kWrite = 64;
constexpr long kExitGroup = 94;

DOTS_BEFORE_LIBC long system_call(long number, long a, long b, long c) {
    register long x8 asm("x8") = number;
    register long x0 asm("x0") = a;
    register long x1 asm("x1") = b;
    register long x2 asm("x2") = c;
    asm volatile("svc 0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2) : "memory");
    return x0;
}
#elif defined(__s390x__)
constexpr long kBrk = 45;
constexpr long kWrite = 4;
constexpr long kExitGroup = 248;

DOTS_BEFORE_LIBC long system_call(long number, long a, long b, long c) {
    register long r1 asm("r1") = number;
    register long r2 asm("r2") = a;
    register long r3 asm("r3") = b;
    register long r4 asm("r4") = c;
    asm volatile("svc 0" : "+d"(r2) : "d"(r1), "d"(r3), "d"(r4) : "memory");
    return r2;
}
#else
#define DOTS_NO_START_CHECK 1
#endif

#if !defined(DOTS_NO_START_CHECK)
// Whether the heap can grow by `room` bytes: brk() gives back the break it
// set, which is the old one when it may not move.
DOTS_BEFORE_LIBC bool heap_has_room(long room) {
    const long start = system_call(kBrk, 0, 0, 0);
    const long grown = system_call(kBrk, start + room, 0, 0);
    system_call(kBrk, start, 0, 0);
    return grown >= start + room;
}

[[noreturn]] DOTS_BEFORE_LIBC void end_without_memory() {
    system_call(kWrite, 2, reinterpret_cast<long>(kMessage.data()),
                static_cast<long>(kMessage.size() - 1));
    for (;;) {
        system_call(kExitGroup, 1, 0, 0);
    }
}
#endif

}  // namespace

using MainFunction = int (*)(int, char**, char**);
using StartFunction = void (*)();

extern "C" int __real___libc_start_main(MainFunction main, int argc, char** argv,
                                        StartFunction init, StartFunction fini,
                                        StartFunction rtld_fini, void* stack_end);

extern "C" DOTS_BEFORE_LIBC int __wrap___libc_start_main(MainFunction main, int argc, char** argv,
                                                         StartFunction init, StartFunction fini,
                                                         StartFunction rtld_fini, void* stack_end) {
#if !defined(DOTS_NO_START_CHECK)
    if (!heap_has_room(kStartRoom)) {
        end_without_memory();
    }
#endif
    return __real___libc_start_main(main, argc, argv, init, fini, rtld_fini, stack_end);
}
