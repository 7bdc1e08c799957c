// Limits the engine puts on outside input (pages come from a server): the
// largest page length a header may declare and the largest image a page may
// decode. Process-wide settings, main thread only; tests lower them.
#pragma once

#include <cstddef>

struct swf_limits {
    size_t max_page_length = 64u * 1024u * 1024u;  // declared (inflated) page length, bytes
    int max_image_side = 8192;                     // pixels on either side
    size_t max_image_pixels = 32u * 1000u * 1000u; // width × height
    // A sprite may place itself, or sprites may place each other twice over:
    // instances nest at most this deep and a page makes at most this many.
    int max_sprite_nesting = 64;
    size_t max_characters = 100000;
};

swf_limits& get_swf_limits();

// True when an image of that size may be allocated.
bool image_size_allowed(long long width, long long height);
