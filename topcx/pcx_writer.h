// The program's PCX writer: the decoder's on_image_end. Writes the picture of
// the image store as the PCX file output_name (the form: pcx_writer_core.h).
#pragma once

#include "platform.h"

#include <cstdint>

namespace topcx {

// Writes the file and releases the picture; every failure is fatal, and
// leaves any earlier file of that name as it was.
void write_pcx();

// After a failure anywhere in a name: the file being written, if any, is
// discarded and the picture released.
void abandon_pcx();

} // namespace topcx
