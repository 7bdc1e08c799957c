/*
 * Reads and writes single parts of a view's frame or centre. Each setter copies the whole frame or
 * centre, changes one part and writes it back, so the other parts keep their values.
 */
#include "kit/common/qv_rect_extension.h"

double qv_x(const os::View& view) {
    return view.frame().origin.x;
}

void setQv_x(os::View& view, double x) {
    os::Rect f = view.frame();
    f.origin.x = x;
    view.setFrame(f);
}

double qv_y(const os::View& view) {
    return view.frame().origin.y;
}

void setQv_y(os::View& view, double y) {
    os::Rect f = view.frame();
    f.origin.y = y;
    view.setFrame(f);
}

double qv_width(const os::View& view) {
    return view.frame().size.width;
}

void setQv_width(os::View& view, double width) {
    os::Rect f = view.frame();
    f.size.width = width;
    view.setFrame(f);
}

double qv_height(const os::View& view) {
    return view.frame().size.height;
}

void setQv_height(os::View& view, double height) {
    os::Rect f = view.frame();
    f.size.height = height;
    view.setFrame(f);
}

double qv_centerX(const os::View& view) {
    return view.center().x;
}

// Moves the view by its centre and keeps its size: a frame with x 1 and width 100, given centre x
// 0, gets x -50.
void setQv_centerX(os::View& view, double x) {
    os::Point c = view.center();
    c.x = x;
    view.setCenter(c);
}

double qv_centerY(const os::View& view) {
    return view.center().y;
}

void setQv_centerY(os::View& view, double y) {
    os::Point c = view.center();
    c.y = y;
    view.setCenter(c);
}

os::Size qv_size(const os::View& view) {
    return view.frame().size;
}

// A new size keeps the origin fixed, not the centre.
void setQv_size(os::View& view, os::Size size) {
    os::Rect f = view.frame();
    f.size = size;
    view.setFrame(f);
}

os::Point qv_origin(const os::View& view) {
    return view.frame().origin;
}

void setQv_origin(os::View& view, os::Point origin) {
    os::Rect f = view.frame();
    f.origin = origin;
    view.setFrame(f);
}
