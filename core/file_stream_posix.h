// What the two POSIX files of the stream layer share (file_stream_posix.cpp,
// output_place_posix.cpp): a FileHandle as a descriptor, and the folder that
// an output's names are relative to.
#pragma once

#include <fcntl.h>

#include "file_stream.h"

namespace dots {

inline int descriptor(FileHandle file) {
    return static_cast<int>(file);
}

inline int folder_of(const OutputStream& out) {
    return out.folder == kNoFile ? AT_FDCWD : descriptor(out.folder);
}

}  // namespace dots
