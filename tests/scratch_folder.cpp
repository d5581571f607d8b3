/*
 * Makes a randomly named folder for one test, works on it through paths relative to its root, and
 * deletes the tree when the object goes. Beside it, a snapshot turns a tree into a map from
 * relative path to entry, and two such maps, taken before and after a run, are compared to list
 * what was removed, changed or created. Setup and read problems in the folder's creation, put and
 * get are reported as test failures, not thrown.
 */
#include "scratch_folder.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <system_error>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace dots_test {

ScratchFolder::ScratchFolder() {
    std::random_device seed;
    std::mt19937_64 pick(seed());
    for (int attempt = 0; attempt < 100 && root_.empty(); ++attempt) {
        const fs::path path = fs::temp_directory_path() / ("dots-test-" + std::to_string(pick()));
        std::error_code ec;
        // False without an error also means that the directory already exists, so a name in use is
        // passed over and another is drawn, up to 100 times.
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
        // The type is the entry's own, so a link to a folder does not get its target's permissions
        // changed. The bits are added before the iterator advances, because advancing is what
        // opens this folder.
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
    // A failed read is already recorded above; the empty result lets the test carry on to its
    // other checks.
    return bytes.value_or(Bytes{});
}

void ScratchFolder::make_dir(const std::string& relative) const {
    fs::create_directories(at(relative));
}

void ScratchFolder::symlink(const std::string& target, const std::string& relative) const {
    // The target is stored as given, not placed under the root: a relative one is resolved from
    // the folder that holds the link.
    fs::create_symlink(target, at(relative));
}

void ScratchFolder::hard_link(const std::string& existing, const std::string& relative) const {
    fs::create_hard_link(at(existing), at(relative));
}

void ScratchFolder::chmod(const std::string& relative, fs::perms perms) const {
    fs::permissions(at(relative), perms);
}

namespace {

Entry entry_of(const fs::path& path) {
    Entry e;
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    EXPECT_FALSE(ec) << "cannot examine " << path << ": " << ec.message();
    e.type = status.type();
#if defined(_WIN32)
    e.mode = static_cast<mode_t>(status.permissions());
    if (e.type == fs::file_type::regular) {
        e.size = static_cast<off_t>(fs::file_size(path, ec));
    }
#else
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        ADD_FAILURE() << "cannot lstat " << path;
        return e;
    }
    // Part of the comparison, so a file replaced by another with the same bytes and mode still
    // counts as changed.
    e.inode = st.st_ino;
    e.mode = st.st_mode;
    e.size = st.st_size;
#endif
    if (e.type == fs::file_type::regular) {
        e.content = read_file(path);
    } else if (e.type == fs::file_type::symlink) {
        e.target = fs::read_symlink(path, ec).string();
    }
    return e;
}

}  // namespace

Snapshot snapshot(const fs::path& root) {
    Snapshot shot;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        // Lexically: fs::relative() would follow a link to the name it leads to.
        shot[item.path().lexically_relative(root).generic_string()] = entry_of(item.path());
    }
    return shot;
}

std::string describe(const Entry& e) {
    std::ostringstream s;
    // Octal applies to the mode alone. It includes the file type bits, so a regular file with
    // permissions 0644 prints as 100644.
    s << "type " << static_cast<int>(e.type) << ", inode " << e.inode << ", mode " << std::oct
      << e.mode << std::dec << ", size " << e.size;
    if (!e.target.empty()) {
        s << ", link to " << e.target;
    }
    return s.str();
}

::testing::AssertionResult unchanged_except(const Snapshot& before, const Snapshot& after,
                                            const std::string& spared) {
    std::ostringstream s;
    for (const auto& [path, entry] : before) {
        // Skipped before the lookup, so the spared path may also have disappeared without being
        // reported.
        if (path == spared) {
            continue;
        }
        const auto found = after.find(path);
        if (found == after.end()) {
            s << "\n  removed: " << path;
        } else if (!(found->second == entry)) {
            s << "\n  changed: " << path << " (" << describe(entry) << " -> "
              << describe(found->second) << ")";
            if (entry.content && found->second.content) {
                s << " " << difference(*found->second.content, *entry.content);
            }
        }
    }
    for (const auto& [path, entry] : after) {
        // The first pass sees only paths that existed before; this one finds the new ones.
        if (path != spared && before.find(path) == before.end()) {
            s << "\n  created: " << path << " (" << describe(entry) << ")";
        }
    }
    if (s.str().empty()) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "the scratch folder changed:" << s.str();
}

}  // namespace dots_test
