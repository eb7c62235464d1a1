// File names behave as on a case-insensitive file system, with the
// spelling the user typed first: every path opened is resolved component by
// component, trying the component as typed, then upper-cased, then the
// first entry of its directory that matches it in any case, in byte order.
// An output is different in its last component: it is created or replaced
// only under the exact name given (the programs give it upper-cased),
// because a file whose name differs only in case is another file here, and
// the user's.
//
// A batch of a thousand files in one directory costs one listing, not a
// thousand: a directory's listing is read once per run, and files this
// process creates are added as they appear.
#pragma once

#include <string>

// Resolves a path as described above. for_create: the path of an output,
// whose last component is taken exactly as given. Returns the path to hand
// to the system. Out of memory while reading a folder's listing throws
// std::bad_alloc, as an allocation would.
std::string resolve_path(const char* name, bool for_create);

// ---- For the layer's inputs and outputs --------------------------------------

// Whether anything stands at the path (a link to nothing too).
bool path_exists(const std::string& path);
// Resolves a path known not to exist as it is spelled.
std::string resolve_missing(const std::string& input);
// An output's path: its directory part found as an input's would be (once
// per directory and run, unless a listing could not be read), its last
// component exactly as given.
std::string output_path(const std::string& name);
// Splits a resolved path into its directory part (with the trailing slash,
// empty for the current directory) and its last component.
void split_path(const std::string& path, std::string& dir, std::string& name);
// Whether an output may be made at name without a look at what stands
// there: its directory was listed in this run and held no such name, and
// the name is upper-cased (so no other spelling of it can be the one
// found).
bool known_free(const char* name);
// Adds a file this process made to its directory's listing. Does not
// throw: a listing with no memory to take the name is dropped, to be read
// again when next needed.
void note_created(const std::string& path) noexcept;
// Out of memory outside operator new (a listing the system had no memory
// to read): as operator new would, the new-handler first, then bad_alloc.
[[noreturn]] void no_memory();
