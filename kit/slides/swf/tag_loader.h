// The registry of tag loaders: one function per SWF tag type that reads a
// tag's body into a page or sprite definition. Built once, on the first page
// creation, and kept for the life of the process. Main thread only.
#pragma once

class movie_definition_sub;
class swf_stream;

typedef void (*tag_loader)(swf_stream* in, int tag_type, movie_definition_sub* m);

void register_tag_loader(int tag_type, tag_loader loader);
// The loader of that type, or null.
tag_loader get_tag_loader(int tag_type);
// Registers the engine's built-in loaders once.
void ensure_loaders_registered();

// The loader that takes a top-level DefineBitsJPEG2 from the replacement
// picture while one is set; null until a loader is registered.
void set_replace_img_loader(tag_loader loader);
tag_loader get_replace_img_loader();
