// A write that replaces a chosen file only once all of it is written: the bytes go to a
// temporary file beside the target, which is renamed over the target at the end. Until that
// rename the target keeps its old content; a write that fails, or is given up, removes the
// temporary file and leaves nothing behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <variant>

namespace files {

class ReplacingFile {
  public:
    // Opens a new temporary file in the target's folder (with the target's permissions when
    // it exists, else the usual ones for a new file). A link at the target is followed, so
    // the file it points to is the one replaced. Answers the errno of a failure.
    static std::variant<ReplacingFile, int> create(const std::filesystem::path& target);

    ReplacingFile(ReplacingFile&& other) noexcept;
    ReplacingFile& operator=(ReplacingFile&&) = delete;
    ~ReplacingFile(); // gives up an uncommitted write: the temporary file is removed

    // Appends bytes; 0 or the errno of the failure.
    int write(std::span<const std::uint8_t> bytes);
    // Closes the temporary file and renames it over the target; 0 or the errno. After a
    // failure the temporary file is gone and the target untouched.
    int commit();

    const std::filesystem::path& temporary_path() const { return temporary_; }

  private:
    ReplacingFile(std::filesystem::path target, std::filesystem::path temporary, int fd)
        : target_(std::move(target)), temporary_(std::move(temporary)), fd_(fd) {}
    void discard();

    std::filesystem::path target_;
    std::filesystem::path temporary_;
    int fd_ = -1;
};

} // namespace files
