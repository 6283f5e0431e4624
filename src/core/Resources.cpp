/*
 * Serves resources that were embedded in this module as a generated table. LoadResource first
 * confirms that the named module is this module's own file. It then turns the requested name into
 * its stored form with StoredResourceName, scans the weak table for an entry of the requested
 * kind, and copies that entry's bytes into a Resource. Every failure goes through Fail, which logs
 * the message and throws it, with an errno value in the text.
 */
#include "core/Resources.h"

#include "core/Logger.h"
#include "core/ModulePath.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>
#include <system_error>

namespace {

// One blob of the table that lumivar_embed_resources generates (an assembler file).
struct EmbeddedResource {
    // Compared against kTypeText or kTypeData, so a text read never finds a data blob and a data
    // read never finds a text blob.
    velkor::lumivar::u32 type; // 1 TEXT, 2 DATA
    velkor::lumivar::u32 reserved;
    // Matched exactly against StoredResourceName of the requested name.
    const char* name;          // stored form, NUL-terminated
    const velkor::lumivar::u8* data;
    velkor::lumivar::u64 size;
};

constexpr velkor::lumivar::u32 kTypeText = 1;
constexpr velkor::lumivar::u32 kTypeData = 2;

} // namespace

// Weak: a module that embeds nothing has no table and serves no resource.
extern "C" __attribute__((weak, visibility("hidden"))) const EmbeddedResource lumivar_resources[];
// Like the table, this is null when the module has no generated resources.
extern "C" __attribute__((weak, visibility("hidden"))) const velkor::lumivar::u64 lumivar_resource_count;

namespace velkor::lumivar::core {

namespace {

[[noreturn]] void Fail(const std::string& message) {
    Logger::LogError(message);
    throw std::runtime_error(message);
}

const EmbeddedResource* Find(const std::string& stored, u32 type) {
    const EmbeddedResource* table = lumivar_resources;
    const u64* count = &lumivar_resource_count;
    // Both symbols are tested, so a module that embeds nothing serves nothing rather than reading
    // through a null pointer.
    if (table == nullptr || count == nullptr) {
        return nullptr;
    }
    for (u64 i = 0; i < *count; ++i) {
        // A linear scan in table order; the first entry matching both type and stored name is
        // returned.
        if (table[i].type == type && stored == table[i].name) {
            return &table[i];
        }
    }
    return nullptr;
}

} // namespace

std::string StoredResourceName(std::string_view name) {
    std::string stored(name);
    for (char& c : stored) {
        // Only ASCII letters are folded; other bytes, such as UTF-8 sequences, pass through
        // unchanged. For example, "Kernels\my file.cl" becomes "KERNELS/MY+FILE.CL".
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        } else if (c == ' ') {
            c = '+';
        } else if (c == '\\') {
            c = '/';
        }
    }
    return stored;
}

Resource LoadResource(const std::filesystem::path& module, const std::filesystem::path& name, bool asData) {
    Resource resource;
    // The stored form used for the lookup is derived from this string, while the Resource keeps
    // the caller's spelling.
    resource.name = name.string();
    resource.asData = asData;
    const std::string moduleText = module.string();

    std::error_code error;
    const std::filesystem::path own = GetModulePath();
    // equivalent compares the files themselves, so a different spelling of the same path passes;
    // when GetModulePath is empty, equivalent is never called.
    const bool same = !own.empty() && std::filesystem::equivalent(module, own, error);
    if (!same) {
        // When the check fails without a file-system error (an empty own path, or two distinct
        // files), ENOENT is reported.
        const int number = error ? error.value() : ENOENT;
        Fail("Failed to get handle to module: " + moduleText + ", error: " + std::to_string(number));
    }

    const EmbeddedResource* found = Find(StoredResourceName(resource.name), asData ? kTypeData : kTypeText);
    if (found == nullptr) {
        Fail("Resource '" + resource.name + "' not found in module: " + moduleText + ", error: " + std::to_string(ENOENT));
    }
    try {
        if (asData) {
            resource.data.assign(found->data, found->data + found->size);
        } else {
            resource.text.assign(reinterpret_cast<const char*>(found->data), found->size);
        }
    } catch (const std::bad_alloc&) {
        Fail("Failed to load resource '" + resource.name + "' in module: " + moduleText + ", error: " + std::to_string(ENOMEM));
    }
    return resource;
}

} // namespace velkor::lumivar::core
