// The backends that know nothing: what the system's code reads before a real one is chosen.
#include "platform/system/process.h"
#include "platform/system/registry.h"

namespace platform::system {

namespace {

// A registry without keys: opening one reports file_not_found whatever the parent or path, so
// callers take their route for an absent key.
class EmptyRegistry : public Registry {
  public:
    LSTATUS open_key(const RegistryKey*, const std::u16string&, std::uint32_t,
                     std::unique_ptr<RegistryKey>* out) override {
        // Releases a key the caller's pointer may still hold, so an old one cannot pass for a
        // result.
        out->reset();
        return lstatus::file_not_found;
    }
    // Ends the list at every index, 0 included, so a loop that runs until no_more_items stops at
    // once.
    LSTATUS enum_key(const RegistryKey&, std::uint32_t, std::u16string*) override {
        return lstatus::no_more_items;
    }
    LSTATUS query_value(const RegistryKey&, const std::u16string&, std::uint32_t*,
                        std::vector<std::uint8_t>*) override {
        return lstatus::file_not_found;
    }
};

// Refuses every process with invalid_parameter, the code Windows gives for an id that no process
// has.
class NoProcesses : public ProcessApi {
  public:
    std::uint32_t open_process(std::uint32_t, std::uint32_t,
                               std::unique_ptr<ProcessHandle>* out) override {
        out->reset();
        return process_error::invalid_parameter;
    }
    std::uint32_t query_full_process_image_name(const ProcessHandle&, std::uint32_t,
                                                std::u16string*) override {
        return process_error::invalid_parameter;
    }
};

} // namespace

std::shared_ptr<Registry> empty_registry() {
    return std::make_shared<EmptyRegistry>();
}

std::shared_ptr<ProcessApi> no_processes() {
    return std::make_shared<NoProcesses>();
}

} // namespace platform::system
