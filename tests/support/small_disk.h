// A small file system of a test's own: a tmpfs of a fixed size mounted over a folder, inside
// a mount namespace private to the test process, so that nothing outside the test sees it
// and it goes with the process; and a filler file that takes all of its free space until
// freed again (a disk that is full for a while). Needs root (CAP_SYS_ADMIN).
#pragma once

#include <cstddef>
#include <filesystem>

namespace test_support {

class SmallDisk {
  public:
    // Moves the process into a mount namespace of its own. Must run before the process
    // starts a thread (a static initialiser of the test does); false where it is not allowed.
    static bool enter_private_mounts();

    // Mounts a tmpfs of `bytes` over folder (which must exist); throws when it cannot.
    SmallDisk(std::filesystem::path folder, std::size_t bytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    // Writes a filler file until no byte is left; false when it could not start one.
    bool fill();
    // Removes the filler: the space comes back.
    void free_space();
    // Gives back `bytes` of the filler's space, no more: room for a few files, not for all.
    bool free_some(std::size_t bytes);

  private:
    std::filesystem::path folder_;
};

} // namespace test_support
