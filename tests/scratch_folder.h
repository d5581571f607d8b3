// A scratch folder of its own under the system's temporary directory, with
// the file operations the tests need, removed with everything in it at the
// end. Shared by the unit tests and the command-line tests.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <sys/types.h>

#include "pictures.h"

namespace dots_test {

// One directory entry as lstat() and the file's bytes show it (on Windows,
// where there is no lstat(), the inode is 0 and the mode the permissions
// that std::filesystem reports).
struct Entry {
    std::filesystem::file_type type = std::filesystem::file_type::none;
    ino_t inode = 0;
    mode_t mode = 0;
    off_t size = 0;
    std::optional<Bytes> content;  // regular files that can be read
    std::string target;            // symbolic links
    bool operator==(const Entry&) const = default;
};

// Every entry under a folder, by its path relative to the folder.
using Snapshot = std::map<std::string, Entry>;

Snapshot snapshot(const std::filesystem::path& root);
std::string describe(const Entry& e);

// Every entry but `spared` is as it was; `spared` may have changed or appeared.
::testing::AssertionResult unchanged_except(const Snapshot& before, const Snapshot& after,
                                            const std::string& spared);

class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path at(const std::string& relative) const { return root_ / relative; }
    // The path as text, as the core and the programs take it.
    std::string name(const std::string& relative) const { return at(relative).string(); }

    // Writes the file, creating its folders.
    void put(const std::string& relative, const Bytes& bytes) const;
    Bytes get(const std::string& relative) const;
    void make_dir(const std::string& relative) const;
    void symlink(const std::string& target, const std::string& relative) const;
    void hard_link(const std::string& existing, const std::string& relative) const;
    void chmod(const std::string& relative, std::filesystem::perms perms) const;

    Snapshot snapshot() const { return dots_test::snapshot(root_); }

private:
    std::filesystem::path root_;
};

}  // namespace dots_test
