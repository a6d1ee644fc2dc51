// sim: a registry tree in memory for tests. Keys keep their subkeys in the order they were
// added; names compare without regard to ASCII case. A test can make a key refuse to open,
// make an enumeration fail at an index, and count every call and every key left open.
#pragma once

#include "platform/system/registry.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform::system::sim {

class SimRegistry : public Registry {
  public:
    SimRegistry();
    ~SimRegistry() override;

    // Paths below HKEY_CURRENT_USER, "\"-separated; missing keys on the way are made.
    void add_key(const std::u16string& path);
    void set_value(const std::u16string& path, const std::u16string& name, std::uint32_t type,
                   std::vector<std::uint8_t> data);
    // A REG_SZ, with its terminating NUL.
    void set_string(const std::u16string& path, const std::u16string& name,
                    const std::u16string& value);
    void set_dword(const std::u16string& path, const std::u16string& name, std::uint32_t value);
    void set_qword(const std::u16string& path, const std::u16string& name, std::uint64_t value);
    // Opening the key answers status from now on.
    void fail_open(const std::u16string& path, LSTATUS status);
    // Enumerating the key answers status at index.
    void fail_enum(const std::u16string& path, std::uint32_t index, LSTATUS status);

    int calls() const;     // every open, enumeration and query so far
    int open_keys() const; // keys opened and not yet closed

    LSTATUS open_key(const RegistryKey* parent, const std::u16string& path, std::uint32_t access,
                     std::unique_ptr<RegistryKey>* out) override;
    LSTATUS enum_key(const RegistryKey& key, std::uint32_t index, std::u16string* name) override;
    LSTATUS query_value(const RegistryKey& key, const std::u16string& name, std::uint32_t* type,
                        std::vector<std::uint8_t>* data) override;

    struct Node;
    struct Shared;

  private:
    std::shared_ptr<Shared> shared_;
};

} // namespace platform::system::sim
