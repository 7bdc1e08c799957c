// A plain multi-line text label (any number of lines, wrapped by words) for
// attributed chat text; it adds no behaviour to os::Label. Main thread only.
#pragma once

#include "os/view/label.h"

class QVTextAttributeLabel : public os::Label {
public:
    explicit QVTextAttributeLabel(const os::Rect& frame = os::Rect()) : os::Label(frame) {
        setNumberOfLines(0);
    }
};
