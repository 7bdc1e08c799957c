// The engine's tag loaders: what each SWF tag type the engine shows reads,
// which definition or command it makes and where that goes (the
// definition's dictionaries and frame lists, and always one of the page
// registries, which own it). Registered by ensure_loaders_registered.
// Main thread only.
//
// Bitmap tags are outside input: sizes are checked against the image limits
// and computed in size_t, pixel data must lie inside its tag, colour-map
// indices past the table take its last entry, and a tag that fails any of
// this defines nothing. A replacement picture (JPEG or BMP) that cannot be
// read makes a character without a bitmap.
#pragma once

class movie_definition_sub;
class swf_stream;

void end_loader(swf_stream* in, int tag_type, movie_definition_sub* m);
void null_loader(swf_stream* in, int tag_type, movie_definition_sub* m);
void define_shape_loader(swf_stream* in, int tag_type, movie_definition_sub* m);
void place_object_2_loader(swf_stream* in, int tag_type, movie_definition_sub* m);
void remove_object_2_loader(swf_stream* in, int tag_type, movie_definition_sub* m);
void set_background_color_loader(swf_stream* in, int tag_type, movie_definition_sub* m);
void sprite_loader(swf_stream* in, int tag_type, movie_definition_sub* m);
void jpeg_tables_loader(swf_stream* in, int tag_type, movie_definition_sub* m);
void define_bits_jpeg_loader(swf_stream* in, int tag_type, movie_definition_sub* m);
void define_bits_jpeg2_loader(swf_stream* in, int tag_type, movie_definition_sub* m);
void define_bits_jpeg3_loader(swf_stream* in, int tag_type, movie_definition_sub* m);
void define_bits_lossless_2_loader(swf_stream* in, int tag_type, movie_definition_sub* m);
void define_replace_img_loader(swf_stream* in, int tag_type, movie_definition_sub* m);
// Fonts and static text (a rejected font stays out of the dictionary).
void define_font_loader(swf_stream* in, int tag_type, movie_definition_sub* m);
void define_font_info_loader(swf_stream* in, int tag_type, movie_definition_sub* m);
void define_text_loader(swf_stream* in, int tag_type, movie_definition_sub* m);

// Registers every loader above under its tag types (replacing what is there)
// and the replacement-picture loader.
void register_engine_tag_loaders();
