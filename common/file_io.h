// The library's byte sources and sinks over the platform's file handles,
// through one buffer of the process for the input and one for the output
// (a program has one of each open at a time), so that a file costs no
// allocation.
#pragma once

#include "byte_sink.h"
#include "byte_source.h"

// A source over an open input handle, which it reads and seeks.
gifpcx::ByteSource file_source(int& handle);
// A sink into an open output handle (os_create), which it writes.
gifpcx::ByteSink file_sink(int& handle);
