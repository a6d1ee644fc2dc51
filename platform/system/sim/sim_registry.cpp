/*
 * Keeps a registry tree in memory and serves opens, enumerations and value queries from it. The
 * setup methods create the keys they name, while the reading methods only look keys up and count
 * their calls. Tree, counters and mutex live in one shared block that each open key also owns, so
 * a key may outlive the registry object. Every access to that block's contents happens under its
 * mutex.
 */
#include "platform/system/sim/sim_registry.h"

#include <algorithm>

namespace platform::system::sim {

namespace {

// Folds only A to Z; other letters, accented ones included, must match exactly.
char16_t fold(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

bool same_name(const std::u16string& a, const std::u16string& b) {
    // The sizes are compared first because std::equal reads as many units from b as a has.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](char16_t x, char16_t y) { return fold(x) == fold(y); });
}

std::vector<std::u16string> split_path(const std::u16string& path) {
    std::vector<std::u16string> parts;
    std::u16string part;
    for (char16_t c : path) {
        if (c == u'\\') {
            if (!part.empty())
                parts.push_back(std::move(part));
            // A moved-from string has an unspecified value, so it is emptied explicitly before the
            // next name is collected.
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty())
        parts.push_back(std::move(part));
    return parts;
}

} // namespace

struct SimRegistry::Node {
    std::u16string name;
    // Children are held by pointer so that a node keeps its address while siblings are added; open
    // keys store raw node pointers and rely on this. Nodes are never removed.
    std::vector<std::unique_ptr<Node>> children;
    struct Value {
        std::u16string name;
        std::uint32_t type;
        std::vector<std::uint8_t> data;
    };
    std::vector<Value> values;
    LSTATUS open_status = lstatus::success;
    std::map<std::uint32_t, LSTATUS> enum_failures;

    Node* child(const std::u16string& wanted) {
        for (auto& node : children)
            if (same_name(node->name, wanted))
                return node.get();
        return nullptr;
    }
};

struct SimRegistry::Shared {
    mutable std::mutex mutex;
    Node root; // HKEY_CURRENT_USER
    int calls = 0;
    int open_keys = 0;

    // Walks down from the root and appends each missing key as the last child, which fixes its
    // enumeration index. An existing key keeps the spelling it was first given. The caller must
    // hold the mutex.
    Node& make(const std::u16string& path) {
        Node* node = &root;
        for (const auto& part : split_path(path)) {
            Node* next = node->child(part);
            if (!next) {
                node->children.push_back(std::make_unique<Node>());
                next = node->children.back().get();
                next->name = part;
            }
            node = next;
        }
        return *node;
    }
};

namespace {

class SimKey : public RegistryKey {
  public:
    SimKey(std::shared_ptr<SimRegistry::Shared> shared, SimRegistry::Node* node)
        : shared_(std::move(shared)), node(node) {
        ++shared_->open_keys; // the shared mutex is held by the opener
    }
    // Takes the mutex itself, so a key must never be destroyed by code that already holds it:
    // std::mutex is not recursive.
    ~SimKey() override {
        std::lock_guard<std::mutex> hold(shared_->mutex);
        --shared_->open_keys;
    }

  private:
    std::shared_ptr<SimRegistry::Shared> shared_;

  public:
    SimRegistry::Node* node;
};

} // namespace

SimRegistry::SimRegistry() : shared_(std::make_shared<Shared>()) {}
SimRegistry::~SimRegistry() = default;

void SimRegistry::add_key(const std::u16string& path) {
    std::lock_guard<std::mutex> hold(shared_->mutex);
    shared_->make(path);
}

void SimRegistry::set_value(const std::u16string& path, const std::u16string& name,
                            std::uint32_t type, std::vector<std::uint8_t> data) {
    std::lock_guard<std::mutex> hold(shared_->mutex);
    Node& node = shared_->make(path);
    // Removing the old value first keeps at most one per name, ignoring case. The replacement
    // takes the new spelling and type.
    std::erase_if(node.values, [&](const Node::Value& v) { return same_name(v.name, name); });
    node.values.push_back({name, type, std::move(data)});
}

void SimRegistry::set_string(const std::u16string& path, const std::u16string& name,
                             const std::u16string& value) {
    std::vector<std::uint8_t> bytes;
    // Each unit is stored low byte first, the NUL included: "A" becomes 41 00 00 00 in hex.
    for (char16_t c : value + u'\0') {
        bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    set_value(path, name, value_type::sz, std::move(bytes));
}

void SimRegistry::set_dword(const std::u16string& path, const std::u16string& name,
                            std::uint32_t value) {
    std::vector<std::uint8_t> bytes;
    // Low byte first, whatever the host's byte order: 0x01020304 is stored as 04 03 02 01.
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    set_value(path, name, value_type::dword, std::move(bytes));
}

void SimRegistry::set_qword(const std::u16string& path, const std::u16string& name,
                            std::uint64_t value) {
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < 8; ++i)
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    set_value(path, name, value_type::qword, std::move(bytes));
}

void SimRegistry::fail_open(const std::u16string& path, LSTATUS status) {
    std::lock_guard<std::mutex> hold(shared_->mutex);
    // Affects later opens only; keys already open keep working.
    shared_->make(path).open_status = status;
}

void SimRegistry::fail_enum(const std::u16string& path, std::uint32_t index, LSTATUS status) {
    std::lock_guard<std::mutex> hold(shared_->mutex);
    shared_->make(path).enum_failures[index] = status;
}

int SimRegistry::calls() const {
    std::lock_guard<std::mutex> hold(shared_->mutex);
    return shared_->calls;
}

int SimRegistry::open_keys() const {
    std::lock_guard<std::mutex> hold(shared_->mutex);
    return shared_->open_keys;
}

LSTATUS SimRegistry::open_key(const RegistryKey* parent, const std::u16string& path, std::uint32_t,
                              std::unique_ptr<RegistryKey>* out) {
    // Must come before the lock: if the caller's pointer still holds a key, its destructor takes
    // this same mutex.
    out->reset();
    std::lock_guard<std::mutex> hold(shared_->mutex);
    // Counted before the outcome is known, so failed calls count too.
    ++shared_->calls;
    Node* node = parent ? static_cast<const SimKey*>(parent)->node : &shared_->root;
    for (const auto& part : split_path(path)) {
        node = node->child(part);
        if (!node)
            return lstatus::file_not_found;
        // The status is checked at each step, so a key that refuses to open also blocks every path
        // that leads through it.
        if (node->open_status != lstatus::success)
            return node->open_status;
    }
    *out = std::make_unique<SimKey>(shared_, node);
    return lstatus::success;
}

LSTATUS SimRegistry::enum_key(const RegistryKey& key, std::uint32_t index, std::u16string* name) {
    std::lock_guard<std::mutex> hold(shared_->mutex);
    ++shared_->calls;
    Node* node = static_cast<const SimKey&>(key).node;
    // Scripted failures come before the range check, so one can also be placed at an index past
    // the last subkey.
    if (auto failure = node->enum_failures.find(index); failure != node->enum_failures.end())
        return failure->second;
    // Indexes start at 0: with 3 subkeys, 0 to 2 give names and 3 ends the enumeration.
    if (index >= node->children.size())
        return lstatus::no_more_items;
    *name = node->children[index]->name;
    return lstatus::success;
}

LSTATUS SimRegistry::query_value(const RegistryKey& key, const std::u16string& name,
                                 std::uint32_t* type, std::vector<std::uint8_t>* data) {
    std::lock_guard<std::mutex> hold(shared_->mutex);
    ++shared_->calls;
    for (const auto& value : static_cast<const SimKey&>(key).node->values) {
        if (same_name(value.name, name)) {
            *type = value.type;
            *data = value.data;
            return lstatus::success;
        }
    }
    // The outputs are written only on a match and keep the caller's contents here.
    return lstatus::file_not_found;
}

} // namespace platform::system::sim
