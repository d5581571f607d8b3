#include "scratch_folder.h"

#include <gtest/gtest.h>

#include <random>
#include <system_error>

namespace fs = std::filesystem;

namespace dots_test {

ScratchFolder::ScratchFolder() {
    std::random_device seed;
    std::mt19937_64 pick(seed());
    for (int attempt = 0; attempt < 100 && root_.empty(); ++attempt) {
        const fs::path path = fs::temp_directory_path() / ("dots-test-" + std::to_string(pick()));
        std::error_code ec;
        if (fs::create_directory(path, ec)) {
            root_ = path;
        }
    }
    if (root_.empty()) {
        ADD_FAILURE() << "cannot create a scratch folder";
    }
}

ScratchFolder::~ScratchFolder() {
    if (root_.empty()) {
        return;
    }
    std::error_code ec;
    // Folders made read-only by a test must be writable to be emptied.
    for (auto it = fs::recursive_directory_iterator(root_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->symlink_status().type() == fs::file_type::directory) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
    }
    fs::remove_all(root_, ec);
}

void ScratchFolder::put(const std::string& relative, const Bytes& bytes) const {
    EXPECT_TRUE(write_file(at(relative), bytes)) << "cannot write " << at(relative);
}

Bytes ScratchFolder::get(const std::string& relative) const {
    std::optional<Bytes> bytes = read_file(at(relative));
    EXPECT_TRUE(bytes.has_value()) << "cannot read " << relative;
    return bytes.value_or(Bytes{});
}

void ScratchFolder::make_dir(const std::string& relative) const {
    fs::create_directories(at(relative));
}

void ScratchFolder::symlink(const std::string& target, const std::string& relative) const {
    fs::create_symlink(target, at(relative));
}

void ScratchFolder::hard_link(const std::string& existing, const std::string& relative) const {
    fs::create_hard_link(at(existing), at(relative));
}

void ScratchFolder::chmod(const std::string& relative, fs::perms perms) const {
    fs::permissions(at(relative), perms);
}

ScratchFolder::Tree ScratchFolder::tree() const {
    Tree t;
    for (const auto& item : fs::recursive_directory_iterator(root_)) {
        // Lexically: fs::relative() would follow a link to the name it leads to.
        const std::string relative = item.path().lexically_relative(root_).generic_string();
        if (item.symlink_status().type() == fs::file_type::regular) {
            t[relative] = get(relative);
        } else {
            t[relative] = std::nullopt;
        }
    }
    return t;
}

}  // namespace dots_test
