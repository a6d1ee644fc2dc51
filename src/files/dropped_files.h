// Files a person drops on a window whose page takes drops itself. The web engine gives such a
// page the drop but not the files of a drag from another program, so the host hands their
// paths here first; the page then takes the drop (names and sizes) and reads its files in
// ranges by position. A page only ever reads what a person dropped on its own window.
#pragma once

#include "files/picked_files.h"
#include "platform/host/invocation.h"
#include "support/poisonable.h"
#include "support/result.h"

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace files {

class DroppedFiles {
  public:
    // The last drop on the window: it waits for its page, replacing one not taken yet.
    void dropped(const std::string& window_label, std::vector<std::filesystem::path> paths);

    // The infos ({"name", "size"}) of the drop waiting for this window, in the drop's order,
    // files whose metadata could not be read when dropped left out; an empty list when none
    // waits. The drop is then the window's one to read.
    support::Result<nlohmann::ordered_json> take(const std::string& window_label);

    // A range of file `index` of the drop the window took last: "index out of range", or
    // "read dropped file failed: {}" with the system's text.
    support::Result<platform::host::Bytes> read_range(const std::string& window_label,
                                                      std::uint64_t index, std::uint64_t offset,
                                                      std::uint64_t length);

  private:
    struct Drop {
        std::string window_label;
        std::vector<LookedAtFile> files; // as they were when dropped
    };
    support::Poisonable<std::optional<Drop>> waiting_;
    support::Poisonable<std::optional<Drop>> taken_;
};

} // namespace files
