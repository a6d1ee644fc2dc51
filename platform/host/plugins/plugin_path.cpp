// The path group: texts of POSIX paths, computed without touching the file system, and the
// named folders of an XDG desktop.
#include "platform/host/plugins/call.h"
#include "platform/system/data_dir.h"

#include <cstdlib>
#include <unistd.h>

namespace platform::host::plugins {

namespace {

// "." and ".." resolved, repeated slashes and a trailing one dropped; ".." above the root
// stays at the root, ".." at the start of a relative path is kept.
std::string normalized(const std::string& path) {
    // front() on an empty string is undefined, so the empty path has to be answered before the
    // next line looks at it.
    if (path.empty())
        return ".";
    bool absolute = path.front() == '/';
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The bound is inclusive for a path that ends in a slash: "a/" runs once more with start at 2
    // and yields an empty part, which is dropped. After the last part start becomes size() + 1 and
    // the loop ends.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        std::string part = path.substr(start, end - start);
        // A ".." takes back the part before it, unless that part is itself a kept "..". In
        // "/a/../../b" the first one removes "a" and the second finds nothing and is dropped,
        // giving "/b"; the relative "a/../../b" keeps the second and gives "../b".
        if (part == "..") {
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (!absolute)
                parts.push_back(part);
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string out = absolute ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i)
        out += (i ? "/" : "") + parts[i];
    // "a/.." leaves neither parts nor a root slash, and the current folder is written as ".".
    return out.empty() ? "." : out;
}

// The size check keeps a lone slash, so "///" becomes "/" and callers can still tell the root from
// an empty path.
std::string without_trailing_slashes(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// The last part of the path: "/a/b/" is trimmed to "/a/b" and gives "b". The root has no such part
// and gives an empty text; a path without a slash is returned whole.
std::string base_name(const std::string& path) {
    std::string trimmed = without_trailing_slashes(path);
    if (trimmed == "/")
        return "";
    auto slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

// Reads the list that join and resolve work on; an empty list is accepted. The type of an entry is
// tested before get, which would otherwise throw the JSON library's own exception, and run turns
// only a Refusal into the call's error text.
std::vector<std::string> path_list(Call& call) {
    const auto& paths = call.raw("paths");
    if (!paths.is_array())
        call.refuse(call.wrong("paths", "a list of strings"));
    std::vector<std::string> out;
    for (const auto& path : paths) {
        if (!path.is_string())
            call.refuse(call.wrong("paths", "a list of strings"));
        out.push_back(path.get<std::string>());
    }
    return out;
}

Answer basename(Call& call) {
    std::string name = base_name(call.string("path"));
    if (call.has("ext")) {
        std::string ext = call.string("ext");
        // The name must be longer than the extension, so ".txt" with the extension ".txt" stays
        // whole. The extension is compared as plain text with its dot: "notes.txt" gives "notes"
        // for ".txt" but "notes." for "txt".
        if (!ext.empty() && name.size() > ext.size() &&
            name.compare(name.size() - ext.size(), ext.size(), ext) == 0)
            name.erase(name.size() - ext.size());
    }
    return name;
}
Answer dirname(Call& call) {
    std::string path = without_trailing_slashes(call.string("path"));
    auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    // In "/a" the last slash is the root itself; the cut below would leave an empty text.
    if (slash == 0)
        return "/";
    // "a//b" is cut at its second slash to "a/", so the slash that remains has to be trimmed as
    // well.
    return without_trailing_slashes(path.substr(0, slash));
}
// The extension without its dot; a name that starts with its only dot has none.
Answer extname(Call& call) {
    // The folders are cut off first, so that the dot in "/v1.2/readme" is not taken for an
    // extension.
    std::string name = base_name(call.string("path"));
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return "";
    return name.substr(dot + 1);
}
Answer is_absolute(Call& call) {
    std::string path = call.string("path");
    return !path.empty() && path.front() == '/';
}
Answer join(Call& call) {
    std::string joined;
    // Empty entries are skipped, otherwise ["", "a"] would turn into the absolute "/a". An
    // absolute entry does not restart the path here as it does in resolve: ["a", "/b"] gives
    // "a/b".
    for (const auto& path : path_list(call))
        if (!path.empty())
            joined += (joined.empty() ? "" : "/") + path;
    return normalized(joined);
}
Answer normalize(Call& call) {
    return normalized(call.string("path"));
}
// From the last path back to the first absolute one, in front of the working folder.
Answer resolve(Call& call) {
    std::string resolved;
    auto paths = path_list(call);
    for (auto it = paths.rbegin(); it != paths.rend(); ++it) {
        if (it->empty())
            continue;
        // Paths are put in front because the walk runs backwards. For ["/x", "/a", "b", "../c"]
        // the text grows from "../c" to "b/../c" to "/a/b/../c", then stops with "/a/c"; "/x" is
        // not looked at.
        resolved = resolved.empty() ? *it : *it + "/" + resolved;
        if (it->front() == '/')
            return normalized(resolved);
    }
    std::error_code error;
    auto cwd = std::filesystem::current_path(error);
    if (error)
        call.refuse("the working folder cannot be read: " + error.message());
    // With no usable path resolved is empty, and normalized drops the slash added here, leaving
    // the working folder itself.
    return normalized(cwd.string() + "/" + resolved);
}

// Has three outcomes: a folder, nullopt when a known name has no folder on this desktop, and a
// thrown Refusal for an unknown name. resolve_directory words the error for the second.
std::optional<std::filesystem::path> named_folder(const std::string& name,
                                                  const std::string& identifier) {
    using namespace platform::system;
    static const std::map<std::string, const char*> user_dirs = {
        {"audio", "MUSIC"},         {"desktop", "DESKTOP"}, {"document", "DOCUMENTS"},
        {"download", "DOWNLOAD"},   {"picture", "PICTURES"}, {"public", "PUBLICSHARE"},
        {"template", "TEMPLATES"}, {"video", "VIDEOS"}};
    if (auto found = user_dirs.find(name); found != user_dirs.end())
        return user_dir(found->second);
    // The application's own folder is the base folder with the identifier below it; a missing base
    // stays missing instead of becoming a relative path.
    auto app_folder = [&](const char* variable) -> std::optional<std::filesystem::path> {
        auto base = base_dir(variable);
        return base ? std::optional(*base / identifier) : std::nullopt;
    };
    if (name == "home")
        return home_dir();
    if (name == "config")
        return base_dir("XDG_CONFIG_HOME");
    if (name == "cache")
        return base_dir("XDG_CACHE_HOME");
    if (name == "data" || name == "localData")
        return base_dir("XDG_DATA_HOME");
    if (name == "font") {
        auto data = base_dir("XDG_DATA_HOME");
        return data ? std::optional(*data / "fonts") : std::nullopt;
    }
    if (name == "executable") {
        auto home = home_dir();
        return home ? std::optional(*home / ".local" / "bin") : std::nullopt;
    }
    // There is no fallback for this one: an unset or relative value counts as no folder, whereas
    // "temp" below falls back to "/tmp".
    if (name == "runtime") {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        return runtime && runtime[0] == '/' ? std::optional(std::filesystem::path(runtime))
                                            : std::nullopt;
    }
    if (name == "temp") {
        const char* temp = std::getenv("TMPDIR");
        return std::filesystem::path(temp && temp[0] == '/' ? temp : "/tmp");
    }
    // The link names the running program's file, so the result is the program's folder whatever
    // the working folder is.
    if (name == "resource") {
        std::error_code error;
        auto program = std::filesystem::read_symlink("/proc/self/exe", error);
        return error ? std::nullopt : std::optional(program.parent_path());
    }
    if (name == "appConfig")
        return app_folder("XDG_CONFIG_HOME");
    if (name == "appData" || name == "appLocalData")
        return app_folder("XDG_DATA_HOME");
    if (name == "appCache")
        return app_folder("XDG_CACHE_HOME");
    if (name == "appLog") {
        auto state = app_folder("XDG_STATE_HOME");
        return state ? std::optional(*state / "logs") : std::nullopt;
    }
    throw Refusal{"unknown folder '" + name + "'"};
}

Answer resolve_directory(Call& call) {
    std::string name = call.string("directory");
    auto folder = named_folder(name, call.state.info.identifier);
    if (!folder)
        call.refuse("this desktop names no " + name + " folder");
    std::string path = folder->string();
    // The extra path is appended as text, so one with a leading slash still goes below the folder:
    // "/x" under "/home/u/.config" gives "/home/u/.config/x".
    if (call.has("path"))
        path = normalized(path + "/" + call.string("path"));
    return path;
}

} // namespace

// The keys are also the command names that CorePlugins::add_bodies registers, so renaming one
// changes what a page has to call.
void add_path_bodies(BodyTable& table) {
    table.insert({
        {"plugin:path|basename", basename},
        {"plugin:path|dirname", dirname},
        {"plugin:path|extname", extname},
        {"plugin:path|is_absolute", is_absolute},
        {"plugin:path|join", join},
        {"plugin:path|normalize", normalize},
        {"plugin:path|resolve", resolve},
        {"plugin:path|resolve_directory", resolve_directory},
    });
}

} // namespace platform::host::plugins
