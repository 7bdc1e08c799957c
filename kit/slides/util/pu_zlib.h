// zlib inflation for the engine: an inflating pu_file that presents the
// compressed body of a "CWS" page as a plain seekable stream, and the one-shot
// inflation of a zlib block embedded in a tag. Main thread only.
#pragma once

#include "kit/slides/util/pu_file.h"

// A new pu_file reading the zlib stream that starts at in's current position.
// The caller deletes the returned file before in; closing it leaves in
// positioned exactly after the compressed bytes zlib consumed.
pu_file* zlib_make_inflater(pu_file* in);

// Inflates one zlib stream from in's position into buffer. Returns false when
// zlib cannot start or end, or when the input ends before the stream does;
// a stream larger than the buffer fills it and still succeeds. On return in
// stands exactly after the compressed bytes that were used.
bool inflate_wrapper(pu_file* in, void* buffer, int buffer_bytes);
