// The name lookup: paths resolved component by component against listings
// of the directories read once per run.

#include "cli/paths.h"

#include "cli/names.h"
#include "platform/os.h"

#include <cerrno>
#include <new>
#include <unordered_map>

namespace {

// A directory's listing, mapping an upper-cased name to the first entry of
// that name in byte order.
using Listing = std::unordered_map<std::string, std::string>;

struct Lookup {
    // Listings already read in this run, keyed by directory. Only listings
    // that were read whole are kept.
    std::unordered_map<std::string, Listing> listings;
    // Set when a directory could not be listed (see listing_of).
    bool listing_failed = false;
    // Output directories as spelled, and the directories they resolved to.
    std::unordered_map<std::string, std::string> directories;
};
Lookup lookup;

std::string upper_cased(std::string s)
{
    upper_case(s);
    return s;
}

// Adds a directory entry; of names that differ only in case, the first in
// byte order stands for them all.
void add_entry(Listing& listing, const std::string& name)
{
    auto [it, inserted] = listing.try_emplace(upper_cased(name), name);
    if (!inserted && name < it->second) it->second = name;
}

void add_listed(void* listing, const char* name)
{
    add_entry(*static_cast<Listing*>(listing), name);
}

// The listing of a directory, read once per run. nullptr when it cannot be
// read (no permission to list, no file handles left): that is not kept, so
// the next name tries again, and an empty listing never hides files that
// are there. No memory for it throws std::bad_alloc.
const Listing* listing_of(const std::string& dir)
{
    auto found = lookup.listings.find(dir);
    if (found != lookup.listings.end()) return &found->second;
    Listing listing;
    if (!os::list_directory(dir.empty() ? "." : dir.c_str(), add_listed, &listing)) {
        if (errno == ENOMEM) no_memory();
        lookup.listing_failed = true;
        return nullptr;
    }
    return &lookup.listings.emplace(dir, std::move(listing)).first->second;
}

// The listing already read for the directory of `path`, or nullptr if that
// directory has not been listed in this run; `name` gets the last component.
Listing* cached_listing(const std::string& path, std::string& name)
{
    std::string dir;
    split_path(path, dir, name);
    auto found = lookup.listings.find(dir);
    return found == lookup.listings.end() ? nullptr : &found->second;
}

// An input's path: as spelled when that exists, else found component by
// component.
std::string resolve_input(const char* name)
{
    std::string input(name);
    if (path_exists(input)) return input;
    return resolve_missing(input);
}

} // namespace

[[noreturn]] void no_memory()
{
    if (const std::new_handler handler = std::get_new_handler()) handler();
    throw std::bad_alloc();
}

bool path_exists(const std::string& path)
{
    os::FileInfo info;
    return os::status(path.c_str(), info, false);
}

void split_path(const std::string& path, std::string& dir, std::string& name)
{
    const std::size_t last = os::last_component(path.c_str(), path.size());
    dir = path.substr(0, last);
    name = path.substr(last);
}

bool known_free(const char* name)
{
    std::string last;
    Listing* const listing = cached_listing(name, last);
    if (listing == nullptr || last.empty() || last == "." || last == "..") return false;
    const auto entry = listing->find(upper_cased(last));
    // Of the spellings of a name, the listing keeps the first in byte
    // order, which is the upper-cased one when it is there.
    if (entry != listing->end() && entry->second == upper_cased(last)) return false;
    return last == upper_cased(last);
}

void note_created(const std::string& path) noexcept
{
    try {
        std::string name;
        if (Listing* listing = cached_listing(path, name)) {
            try {
                add_entry(*listing, name);
            } catch (const std::bad_alloc&) {
                listing->clear();
                std::string dir;
                split_path(path, dir, name);
                lookup.listings.erase(dir);
            }
        }
    } catch (const std::bad_alloc&) {
        lookup.listings.clear();
    }
}

std::string resolve_missing(const std::string& input)
{
    // Where the system matches names in any case itself, no other spelling
    // can be found.
    if (os::case_insensitive_names) return input;
    std::string result;
    std::size_t pos = 0;
    if (!input.empty() && input[0] == '/') {
        result.push_back('/');
        pos = 1;
    }
    while (pos <= input.size()) {
        std::size_t slash = input.find('/', pos);
        bool last = slash == std::string::npos;
        std::string component = input.substr(pos, last ? std::string::npos : slash - pos);
        pos = last ? input.size() + 1 : slash + 1;
        if (component.empty()) continue;
        std::string candidate = result;
        candidate += component;
        // While every component so far was taken as spelled, the whole
        // path is the input, which is known not to exist.
        const bool known_missing = last && candidate == input;
        // As typed, else upper-cased, else the first entry in byte order
        // that matches in any case; when none is there, as typed.
        if (component != "." && component != ".." && (known_missing || !path_exists(candidate))) {
            std::string upper = result;
            upper += upper_cased(component);
            if (upper != candidate && path_exists(upper)) {
                candidate = std::move(upper);
            } else if (const Listing* listing = listing_of(result)) {
                auto match = listing->find(upper_cased(component));
                if (match != listing->end()) {
                    candidate = result;
                    candidate += match->second;
                }
            }
        }
        result = std::move(candidate);
        if (!last) result += '/';
    }
    return result;
}

std::string output_path(const std::string& name)
{
    std::string dir;
    std::string last;
    split_path(name, dir, last);
    if (os::case_insensitive_names || dir.empty() || dir == "/") return name;
    auto found = lookup.directories.find(dir);
    if (found != lookup.directories.end()) return found->second + last;
    lookup.listing_failed = false;
    std::string resolved = resolve_input(dir.substr(0, dir.size() - 1).c_str());
    if (resolved.empty() || resolved.back() != '/') resolved += '/';
    std::string path = resolved + last;
    if (!lookup.listing_failed) lookup.directories.emplace(dir, std::move(resolved));
    return path;
}

std::string resolve_path(const char* name, bool for_create)
{
    return for_create ? output_path(name) : resolve_input(name);
}
