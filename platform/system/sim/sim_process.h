// sim: a table of processes for tests: id -> executable path (any UTF-16, of any length), and
// per process a failure of the open or of the query.
#pragma once

#include "platform/system/process.h"

#include <map>
#include <mutex>
#include <string>

namespace platform::system::sim {

class SimProcesses : public ProcessApi {
  public:
    void add(std::uint32_t process_id, std::u16string image_path);
    void fail_open(std::uint32_t process_id, std::uint32_t error);
    void fail_query(std::uint32_t process_id, std::uint32_t error);

    std::uint32_t open_process(std::uint32_t access, std::uint32_t process_id,
                               std::unique_ptr<ProcessHandle>* out) override;
    std::uint32_t query_full_process_image_name(const ProcessHandle& process,
                                                std::uint32_t capacity,
                                                std::u16string* path) override;

  private:
    struct Entry {
        std::u16string path;
        std::uint32_t open_error = 0;
        std::uint32_t query_error = 0;
    };
    std::mutex mutex_;
    std::map<std::uint32_t, Entry> processes_;
};

} // namespace platform::system::sim
