/*
 * Answers process queries from a table keyed by process id, which tests fill with paths and
 * scripted errors. Opening checks the table and hands out a handle that carries only the id; the
 * path query looks that id up again. One mutex guards the table in every method.
 */
#include "platform/system/sim/sim_process.h"

namespace platform::system::sim {

namespace {
struct SimHandle : ProcessHandle {
    explicit SimHandle(std::uint32_t id) : process_id(id) {}
    std::uint32_t process_id;
};
} // namespace

void SimProcesses::add(std::uint32_t process_id, std::u16string image_path) {
    std::lock_guard<std::mutex> hold(mutex_);
    // Sets only the path, so errors scripted earlier for this id stay in force.
    processes_[process_id].path = std::move(image_path);
}

void SimProcesses::fail_open(std::uint32_t process_id, std::uint32_t error) {
    std::lock_guard<std::mutex> hold(mutex_);
    // Scripting an error also makes an unknown id known, with an empty path. Zero means no error,
    // so passing it lifts an earlier one.
    processes_[process_id].open_error = error;
}

void SimProcesses::fail_query(std::uint32_t process_id, std::uint32_t error) {
    std::lock_guard<std::mutex> hold(mutex_);
    processes_[process_id].query_error = error;
}

std::uint32_t SimProcesses::open_process(std::uint32_t, std::uint32_t process_id,
                                         std::unique_ptr<ProcessHandle>* out) {
    // Cleared first, so the caller holds no stale handle when the open fails.
    out->reset();
    std::lock_guard<std::mutex> hold(mutex_);
    auto found = processes_.find(process_id);
    if (found == processes_.end())
        return process_error::invalid_parameter;
    if (found->second.open_error != 0)
        return found->second.open_error;
    *out = std::make_unique<SimHandle>(process_id);
    return process_error::success;
}

std::uint32_t SimProcesses::query_full_process_image_name(const ProcessHandle& process,
                                                          std::uint32_t capacity,
                                                          std::u16string* path) {
    std::lock_guard<std::mutex> hold(mutex_);
    // The handle must come from this table's open_process: the cast is unchecked, and at() throws
    // for an unknown id. Entries are never removed, so an opened id stays findable.
    const Entry& entry = processes_.at(static_cast<const SimHandle&>(process).process_id);
    if (entry.query_error != 0)
        return entry.query_error;
    // The extra unit is the terminating NUL: a path of 10 units needs a capacity of 11.
    if (entry.path.size() + 1 > capacity)
        return process_error::insufficient_buffer;
    *path = entry.path;
    return process_error::success;
}

} // namespace platform::system::sim
