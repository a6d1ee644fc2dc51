// Registry reads as the system's code makes them: open a key (below HKEY_CURRENT_USER or
// below a key already open) for reading, enumerate its subkeys by index, query a value's type
// and bytes. Every call answers a Win32 status; closing a key is destroying it.
//
// Backends: sim/ (a tree in memory, for tests) and linux/ (no registry exists there; it
// offers read-only views that stand in for the few keys the system reads).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform::system {

using LSTATUS = std::int32_t;

namespace lstatus {
inline constexpr LSTATUS success = 0;
inline constexpr LSTATUS file_not_found = 2;
inline constexpr LSTATUS path_not_found = 3;
inline constexpr LSTATUS access_denied = 5;
inline constexpr LSTATUS more_data = 234;
inline constexpr LSTATUS no_more_items = 259;
} // namespace lstatus

// Value types (REG_*).
namespace value_type {
inline constexpr std::uint32_t none = 0;
inline constexpr std::uint32_t sz = 1;
inline constexpr std::uint32_t expand_sz = 2;
inline constexpr std::uint32_t binary = 3;
inline constexpr std::uint32_t dword = 4;
inline constexpr std::uint32_t qword = 11;
} // namespace value_type

// KEY_READ
inline constexpr std::uint32_t kKeyRead = 0x20019;

// An open key (HKEY); destroying it closes it.
class RegistryKey {
  public:
    virtual ~RegistryKey() = default;
};

class Registry {
  public:
    virtual ~Registry() = default;
    // RegOpenKeyExW: parent null is HKEY_CURRENT_USER; path may hold several "\"-separated
    // names, compared without regard to case.
    virtual LSTATUS open_key(const RegistryKey* parent, const std::u16string& path,
                             std::uint32_t access, std::unique_ptr<RegistryKey>* out) = 0;
    // RegEnumKeyExW: the name of the subkey at index; no_more_items past the last.
    virtual LSTATUS enum_key(const RegistryKey& key, std::uint32_t index, std::u16string* name) = 0;
    // RegQueryValueExW: the value's type and its bytes as stored (strings are UTF-16 code
    // units in little-endian order, with or without a terminating NUL).
    virtual LSTATUS query_value(const RegistryKey& key, const std::u16string& name,
                                std::uint32_t* type, std::vector<std::uint8_t>* data) = 0;
};

// A registry with no keys: every open answers file_not_found.
std::shared_ptr<Registry> empty_registry();

} // namespace platform::system
