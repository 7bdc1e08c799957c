// Frame accessors of views (the kit's view category QVRectExtension) as free
// functions over os::View: each setter reads the current frame or centre,
// replaces one component and sets it again. Main thread only, like views.
#pragma once

#include "os/view/view.h"

double qv_x(const os::View& view);
void setQv_x(os::View& view, double x);
double qv_y(const os::View& view);
void setQv_y(os::View& view, double y);
double qv_width(const os::View& view);
void setQv_width(os::View& view, double width);
double qv_height(const os::View& view);
void setQv_height(os::View& view, double height);
double qv_centerX(const os::View& view);
void setQv_centerX(os::View& view, double x);
double qv_centerY(const os::View& view);
void setQv_centerY(os::View& view, double y);
os::Size qv_size(const os::View& view);
void setQv_size(os::View& view, os::Size size);
os::Point qv_origin(const os::View& view);
void setQv_origin(os::View& view, os::Point origin);
