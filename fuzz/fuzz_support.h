// What the fuzz harnesses share: a private scratch directory for the files
// the programs read and write, a check that no file stays open, and a way to
// cut one fuzz input into several files converted in one run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Thrown by a harness that gives up on an input on purpose.
struct FuzzStop {
    int status;
};

// Pictures above this many pixels are skipped: the programs allocate and
// write them like any other, only slower; a large picture says nothing
// about the code paths that a small one does not.
inline constexpr std::uint64_t fuzz_max_pixels = std::uint64_t{1} << 22;

// Once per process: silences standard output and the programs' error lines
// (not standard error, which the fuzzer reports on) and creates the scratch
// directory (removed at exit).
void fuzz_setup();

// Path of a file in the scratch directory.
std::string scratch_path(const char* name);

// Writes data to path, replacing the file; aborts when that fails.
void write_scratch_file(const std::string& path, const std::uint8_t* data, std::size_t size);

// Aborts when a scratch file (an input or output of the last run) is still open.
void check_no_open_files();

// Aborts when a temporary output file (a hidden name) is left in the
// scratch directory.
void check_no_temporary_files();

// Removes every file of the scratch directory.
void clear_scratch();

// One fuzz input holds up to max_files files, cut apart at `file_separator`,
// which the programs then convert one after another in one run, so that a
// file that fails is followed by others.
inline constexpr char file_separator[] = "\nNEXT\n";
inline constexpr std::size_t max_files = 4;
struct FilePiece {
    const std::uint8_t* data;
    std::size_t size;
};
std::vector<FilePiece> split_files(const std::uint8_t* data, std::size_t size);

// Reports a broken invariant and aborts, so that the fuzzer keeps the input.
[[noreturn]] void fuzz_fail(const char* what);
