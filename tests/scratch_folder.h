// A scratch folder of its own under the system's temporary directory, with
// the file operations the tests need, removed with everything in it at the
// end. Shared by the unit tests and the command-line tests.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "pictures.h"

namespace dots_test {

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

    // Every entry under the folder by its relative path: the bytes of a
    // regular file, nothing for anything else.
    using Tree = std::map<std::string, std::optional<Bytes>>;
    Tree tree() const;

private:
    std::filesystem::path root_;
};

}  // namespace dots_test
