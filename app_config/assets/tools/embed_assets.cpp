// Build step: compresses the front end's folder into the embedded asset table.
//
//   norvane_embed_assets <front-end folder> <output folder> [--seed <number>]
//
// Writes <output folder>/assets_data.cpp (the table, the script hash sources and the empty
// per-page table as constant data) and <output folder>/assets_manifest.tsv (one line a file:
// path, slot, size, stored size, SHA-256, index of its hash source or "-"), which the tests
// read as their own list of what the table must hold. Every regular file below the folder is
// taken except names that begin with "."; symbolic links are not followed. Exits non-zero,
// so that the build fails, when a file cannot be read or named, a window's page is missing,
// or no hash key gives every path a slot of its own.
#include "app_config/assets/perfect_hash.h"

#include <algorithm>
#include <brotli/decode.h>
#include <brotli/encode.h>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <openssl/evp.h>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Fixed, so that the same front end always gives the same table.
constexpr std::uint64_t kDefaultSeed = 0x6e6f7276616e6501ULL;
constexpr std::uint64_t kPageTableKey = 0x7061676568617368ULL; // never used: that table is empty
constexpr const char* kRequiredPages[] = {"/index.html", "/floating.html"};

struct File {
    std::string path; // "/" + generic path below the folder
    std::vector<std::uint8_t> raw;
    std::vector<std::uint8_t> stored;
    std::string sha256_hex;
    std::string hash_source; // "'sha256-<base64>'" for scripts, empty otherwise
    std::size_t slot = 0;
    long script_index = -1;
};

[[noreturn]] void fail(const std::string& message) {
    std::cerr << "norvane_embed_assets: " << message << "\n";
    std::exit(1);
}

bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t extra = 0;
        if (c < 0x80) {
            extra = 0;
        } else if ((c & 0xE0) == 0xC0 && c >= 0xC2) {
            extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
        } else if ((c & 0xF8) == 0xF0 && c <= 0xF4) {
            extra = 3;
        } else {
            return false;
        }
        if (i + extra >= s.size() && extra > 0) {
            return false;
        }
        for (std::size_t k = 1; k <= extra; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += extra + 1;
    }
    return true;
}

// A stored path must be requestable as it is: requests are percent-decoded and split at "/".
void check_name(const std::string& path) {
    for (const char c : path) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\\' || c == '%' || u < 0x20 || u == 0x7F) {
            fail("cannot embed \"" + path + "\": its name holds '\\', '%' or a control character");
        }
    }
    if (!valid_utf8(path)) {
        fail("cannot embed \"" + path + "\": its name is not UTF-8");
    }
}

std::vector<std::uint8_t> read_all(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        fail("cannot read " + file.string());
    }
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    if (in.bad()) {
        fail("cannot read " + file.string());
    }
    return bytes;
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

BrotliEncoderMode mode_for(std::string_view path) {
    for (const char* text : {".html", ".js", ".mjs", ".css", ".svg", ".json", ".txt"}) {
        if (ends_with(path, text)) {
            return BROTLI_MODE_TEXT;
        }
    }
    for (const char* font : {".ttf", ".otf", ".woff", ".woff2"}) {
        if (ends_with(path, font)) {
            return BROTLI_MODE_FONT;
        }
    }
    return BROTLI_MODE_GENERIC;
}

std::vector<std::uint8_t> compress(const File& file) {
    const int window = file.raw.size() > (4u << 20) ? BROTLI_MAX_WINDOW_BITS : 22;
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(file.raw.size()) + 16);
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, window, mode_for(file.path), file.raw.size(),
                               file.raw.data(), &size, out.data())) {
        fail("cannot compress " + file.path);
    }
    out.resize(size);

    // The program decodes into a buffer of exactly the recorded size; prove it works now.
    std::vector<std::uint8_t> check(file.raw.size() + 1);
    std::size_t decoded = check.size();
    if (BrotliDecoderDecompress(out.size(), out.data(), &decoded, check.data()) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        decoded != file.raw.size() ||
        !std::equal(file.raw.begin(), file.raw.end(), check.begin())) {
        fail("the compressed form of " + file.path + " does not decode to the file");
    }
    return out;
}

void digest(File& file, bool script) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int md_len = 0;
    if (!EVP_Digest(file.raw.data(), file.raw.size(), md, &md_len, EVP_sha256(), nullptr) ||
        md_len != 32) {
        fail("cannot hash " + file.path);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    for (unsigned i = 0; i < md_len; ++i) {
        file.sha256_hex.push_back(kHex[md[i] >> 4]);
        file.sha256_hex.push_back(kHex[md[i] & 15]);
    }
    if (script) {
        unsigned char b64[64] = {};
        const int n = EVP_EncodeBlock(b64, md, static_cast<int>(md_len));
        file.hash_source =
            "'sha256-" +
            std::string(reinterpret_cast<const char*>(b64), static_cast<std::size_t>(n)) + "'";
    }
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

// A C++ string literal holding exactly these bytes.
std::string literal(std::string_view bytes) {
    std::string out = "\"";
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\' || c == '?' || u < 0x20 || u >= 0x7F) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\%03o", u);
            out += esc;
        } else {
            out.push_back(c);
        }
    }
    return out + "\"";
}

std::string hex64(std::uint64_t v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%016llxULL", static_cast<unsigned long long>(v));
    return buf;
}

void write_if_changed(const fs::path& target, const std::string& content) {
    {
        std::ifstream in(target, std::ios::binary);
        if (in) {
            std::ostringstream old;
            old << in.rdbuf();
            if (old.str() == content) {
                return;
            }
        }
    }
    const fs::path tmp = target.string() + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << content;
        if (!out.flush()) {
            fail("cannot write " + tmp.string());
        }
    }
    std::error_code ec;
    fs::rename(tmp, target, ec);
    if (ec) {
        fail("cannot write " + target.string() + ": " + ec.message());
    }
}

std::vector<File> collect(const fs::path& root) {
    std::vector<File> files;
    std::error_code ec;
    fs::recursive_directory_iterator it(root, ec), end;
    if (ec) {
        fail("cannot list " + root.string() + ": " + ec.message());
    }
    for (; it != end; it.increment(ec)) {
        if (ec) {
            fail("cannot list " + root.string() + ": " + ec.message());
        }
        const std::string name = it->path().filename().string();
        if (!name.empty() && name.front() == '.') {
            if (it->is_directory()) {
                it.disable_recursion_pending();
            }
            continue;
        }
        if (!it->is_regular_file() || it->is_symlink()) {
            continue;
        }
        File file;
        file.path = "/" + fs::relative(it->path(), root).generic_string();
        check_name(file.path);
        file.raw = read_all(it->path());
        files.push_back(std::move(file));
    }
    std::sort(files.begin(), files.end(),
              [](const File& a, const File& b) { return a.path < b.path; });
    return files;
}

std::string render_source(const std::vector<File>& files,
                          const app_config::PerfectHashLayout& layout,
                          const std::vector<File*>& scripts) {
    std::vector<const File*> by_slot(files.size());
    for (const File& f : files) {
        by_slot[f.slot] = &f;
    }

    std::ostringstream src;
    src << "// Generated by norvane_embed_assets from the front-end folder. Do not edit.\n"
        << "#include \"app_config/assets/asset_provider.h\"\n\n"
        << "namespace app_config {\n\nnamespace {\n\n";

    src << "constexpr std::uint8_t kData[] = {";
    std::size_t column = 0;
    std::vector<std::size_t> offsets;
    std::size_t offset = 0;
    for (const File* f : by_slot) {
        offsets.push_back(offset);
        for (const std::uint8_t b : f->stored) {
            src << (column++ % 20 == 0 ? "\n    " : " ") << static_cast<unsigned>(b) << ",";
        }
        offset += f->stored.size();
    }
    src << "\n};\n\n";

    src << "constexpr AssetEntry kEntries[] = {\n";
    for (std::size_t slot = 0; slot < by_slot.size(); ++slot) {
        const File& f = *by_slot[slot];
        src << "    {std::string_view(" << literal(f.path) << ", " << f.path.size()
            << "), {kData + " << offsets[slot] << ", " << f.stored.size() << "}, " << f.raw.size()
            << "}, // slot " << slot << "\n";
    }
    src << "};\n\n";

    src << "constexpr Displacement kDisplacements[] = {\n";
    for (const auto& d : layout.displacements) {
        src << "    {" << d.d1 << ", " << d.d2 << "},\n";
    }
    src << "};\n\n";

    if (!scripts.empty()) {
        // One text holds every source; each record points at its own characters.
        std::string text;
        for (const File* s : scripts) {
            text += s->hash_source;
        }
        src << "constexpr std::string_view kScriptHashText = " << literal(text) << ";\n\n"
            << "constexpr CspHashSource kScriptHashes[] = {\n";
        std::size_t at = 0;
        for (const File* s : scripts) {
            src << "    {CspHashKind::script, kScriptHashText.substr(" << at << ", "
                << s->hash_source.size() << ")}, // " << s->path << "\n";
            at += s->hash_source.size();
        }
        src << "};\n\n";
    }

    src << "} // namespace\n\n"
        << "AssetProvider embedded_asset_provider() {\n"
        << "    return AssetProvider{\n"
        << "        EmbeddedAssetTable{kDisplacements, kEntries, " << hex64(layout.hash_key)
        << "},\n"
        << "        "
        << (scripts.empty() ? "ScriptHashSources{}" : "ScriptHashSources{kScriptHashes}") << ",\n"
        << "        PageHashTable{{}, {}, " << hex64(kPageTableKey) << "},\n"
        << "    };\n}\n\n"
        << "} // namespace app_config\n";
    return src.str();
}

std::string render_manifest(const std::vector<File>& files) {
    std::ostringstream out;
    out << "# path\tslot\tsize\tstored\tsha256\tscript_hash_index\n";
    for (const File& f : files) {
        out << f.path << '\t' << f.slot << '\t' << f.raw.size() << '\t' << f.stored.size() << '\t'
            << f.sha256_hex << '\t';
        if (f.script_index >= 0) {
            out << f.script_index;
        } else {
            out << '-';
        }
        out << '\n';
    }
    return out.str();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3 && !(argc == 5 && std::string(argv[3]) == "--seed")) {
        std::cerr << "usage: norvane_embed_assets <front-end folder> <output folder> [--seed N]\n";
        return 2;
    }
    const fs::path root = argv[1];
    const fs::path out_dir = argv[2];
    const std::uint64_t seed = argc == 5 ? std::stoull(argv[4], nullptr, 0) : kDefaultSeed;

    std::vector<File> files = collect(root);
    for (const char* page : kRequiredPages) {
        if (std::none_of(files.begin(), files.end(),
                         [&](const File& f) { return f.path == page; })) {
            fail(std::string("the front end has no ") + page + ", which a window loads");
        }
    }

    std::vector<std::string> keys;
    for (File& f : files) {
        f.stored = compress(f);
        digest(f, ends_with(f.path, ".js"));
        keys.push_back(f.path);
    }

    const auto layout = app_config::build_perfect_hash(keys, seed);
    if (!layout.ok()) {
        fail(layout.error_text());
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        files[i].slot = layout->slots[i];
        // The lookup that the program runs must land where the layout says.
        const auto found = app_config::slot_for_key(layout->hash_key, layout->displacements,
                                                    files.size(), files[i].path);
        if (!found || *found != files[i].slot) {
            fail("the lookup does not find " + files[i].path + " at its slot");
        }
    }

    std::vector<File*> scripts;
    for (File& f : files) {
        if (!f.hash_source.empty()) {
            scripts.push_back(&f);
        }
    }
    std::sort(scripts.begin(), scripts.end(), [](const File* a, const File* b) {
        const std::string la = ascii_lower(a->path);
        const std::string lb = ascii_lower(b->path);
        return la != lb ? la < lb : a->path < b->path;
    });
    for (std::size_t i = 0; i < scripts.size(); ++i) {
        scripts[i]->script_index = static_cast<long>(i);
    }

    std::error_code ec;
    fs::create_directories(out_dir, ec);
    if (ec) {
        fail("cannot create " + out_dir.string() + ": " + ec.message());
    }
    write_if_changed(out_dir / "assets_data.cpp", render_source(files, *layout, scripts));
    write_if_changed(out_dir / "assets_manifest.tsv", render_manifest(files));
    return 0;
}
