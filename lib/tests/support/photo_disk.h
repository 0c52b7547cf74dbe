// A disk of the test's own for the photo folder: the test runs again in a child inside a user and
// mount namespace of its own, where a small tmpfs is mounted at the folder, to be made read-only,
// filled or emptied while the core writes to it. Where no such namespace can be made, the test is
// skipped with the reason.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace qz::test {

class PhotoDisk {
public:
    // `variable` tells the child run from the parent; `size` is the tmpfs's ("2m").
    PhotoDisk(std::string variable, std::string size);
    ~PhotoDisk();  // unmounts
    PhotoDisk(const PhotoDisk&) = delete;
    PhotoDisk& operator=(const PhotoDisk&) = delete;

    // True in the child run, where the disk may be mounted.
    bool inChild() const { return m_child; }
    // In the parent: runs the current test in the child, its output kept in `output`, and checks
    // that it passed.
    void runTestInChild(const std::filesystem::path& output) const;
    // In the child: makes the folder and mounts the disk there.
    testing::AssertionResult mount(const std::filesystem::path& folder);
    testing::AssertionResult setReadOnly(bool readOnly) const;
    // A file "filler" takes every free block; empty() removes it.
    void fill() const;
    // The same, but for about `bytes`, which stay free.
    void fillLeaving(uint64_t bytes) const;
    void empty() const;
    const std::filesystem::path& folder() const { return m_folder; }

    // The disk leaving its folder mid-work, and coming back. Unplugged, its mount moves to `away`,
    // leaving the bare folder; renamed away, the folder goes as well; covered read-only, a
    // read-only view of it lies over the folder, so that new writes are refused while those already
    // open finish below, as on a disk that turned read-only under them.
    enum class Trouble { Unplugged, RenamedAway, ReadOnly };
    testing::AssertionResult leave(Trouble trouble, const std::filesystem::path& away) const;
    testing::AssertionResult comeBack(Trouble trouble, const std::filesystem::path& away) const;
    // The trouble's name, for a table of cases.
    static std::string troubleName(const testing::TestParamInfo<Trouble>& info);

private:
    std::string m_variable;
    std::string m_size;
    bool m_child = false;
    bool m_mounted = false;
    std::filesystem::path m_folder;
};

}  // namespace qz::test
