// linux: processes from /proc. A process is there while /proc/<id> is; its image is the
// target of /proc/<id>/exe (" (deleted)" taken off), its bytes read as UTF-8. Not here:
// processes of another PID namespace (they are not seen, or seen under another id).
#pragma once

#include "platform/system/process.h"

#include <filesystem>
#include <string>
#include <variant>

namespace platform::system::linux_backend {

class LinuxProcesses : public ProcessApi {
  public:
    explicit LinuxProcesses(std::filesystem::path proc_root = "/proc");

    std::uint32_t open_process(std::uint32_t access, std::uint32_t process_id,
                               std::unique_ptr<ProcessHandle>* out) override;
    std::uint32_t query_full_process_image_name(const ProcessHandle& process,
                                                std::uint32_t capacity,
                                                std::u16string* path) override;

  private:
    std::filesystem::path proc_root_;
};

// The executable path of a process as UTF-8 bytes, or an errno value.
std::variant<std::string, int> executable_path(const std::filesystem::path& proc_root,
                                               std::uint32_t process_id);

} // namespace platform::system::linux_backend
