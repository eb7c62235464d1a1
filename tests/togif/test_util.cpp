/*
 * Runs togif's PCX reader inside the test process and packs what it printed, stored or threw into
 * one ReadOutcome. The program name and file name set before the call are the ones fatal_line puts
 * into the expected error text, so the two must change together.
 */
#include "test_util.h"

#include "cli/fatal.h"
#include "pcx_file_reader.h"
#include "run.h"

#include <gtest/gtest.h>

using namespace togif;

ReadOutcome read_pcx_file(const std::string& path)
{
    ReadOutcome r;
    PcxHeader header{};
    set_program_name("togif");
    set_failing_name("NAME");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    try {
        read_pcx(path.c_str(), r.desc, header);
    } catch (const NameFailed&) {
        r.exit_status = exit_fatal;
    }
    r.console = testing::internal::GetCapturedStdout();
    r.errors = testing::internal::GetCapturedStderr();
    // Still -1 means that read_pcx returned, so desc can be read. The copies have to be made
    // before release_picture gives up the picture.
    if (r.exit_status < 0) {
        r.pixels.assign(r.desc.pixels, r.desc.pixels + r.desc.pixel_count);
        r.palette.assign(r.desc.palette, r.desc.palette + 768);
    }
    release_picture();
    return r;
}

ReadOutcome read_pcx_bytes(const Bytes& file)
{
    TempDir dir;
    write_file(dir.file("IN.PCX"), file);
    return read_pcx_file(dir.file("IN.PCX"));
}

std::string fatal_line(const std::string& message)
{
    return "togif: NAME: Fatal error - " + message + ".\n";
}
