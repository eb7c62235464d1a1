// The library's byte sources and sinks over the file handles of files.h,
// through one buffer of the process for the input and one for the output
// (a program has one of each open at a time), so that a file costs no
// allocation.
#pragma once

#include "byte_sink.h"
#include "byte_source.h"
#include "gifpcx/io.h"

// A source over an open input handle, which it reads and seeks.
gifpcx::ByteSource file_source(int& handle);
// A sink into an open output handle (os_create), which it writes.
gifpcx::ByteSink file_sink(int& handle);

// The same for the library's C interface: a reader over an open input
// handle, which it reads and seeks.
gifpcx_reader file_reader(int& handle);
// A reader over a handle that cannot seek (a pipe): read from start to end.
gifpcx_reader pipe_reader(int& handle);

// An output file that is made when the library writes its first byte, as a
// whole-or-nothing output (os_create): a conversion that fails before
// writing makes no file at all.
class OutputFile {
public:
    explicit OutputFile(const char* name) : name_(name) {}
    ~OutputFile() { discard(); }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    gifpcx_writer writer() { return gifpcx_writer{write, this}; }
    // Whether the making of the file failed (then nothing was written).
    bool create_failed() const { return create_failed_; }
    bool made() const { return handle_ >= 0; }
    // Puts the file in place (os_close); false when that failed.
    bool close();
    // Closes without putting it in place: the output stays as it was.
    void discard();

private:
    static int write(void* user, const std::uint8_t* data, std::size_t size);

    const char* name_;
    int handle_ = -1;
    bool create_failed_ = false;
};
