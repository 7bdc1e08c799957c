// Draws a text one character (one UTF-16 unit, a surrogate pair counting as
// one) at a time, lines exactly fonSize apart, into the current image
// context. Used by text annotations on the main thread.
#pragma once

#include <memory>
#include <string>

#include "os/graphics/font.h"
#include "os/graphics/geometry.h"

// The drawing-tool interface text annotations draw through.
class DrawingToolProtocol {
public:
    virtual ~DrawingToolProtocol() = default;
    virtual void draw() = 0;
    virtual void calculateLineWidthAndHeight() = 0;
    virtual os::Color lineColor() const = 0;
    virtual void setLineColor(os::Color color) = 0;
    virtual double lineWidth() const = 0;
    virtual void setLineWidth(double width) = 0;
    virtual double lineAlpha() const = 0;
    virtual void setLineAlpha(double alpha) = 0;
    virtual void setInitialPoint(os::Point) {}
    virtual void moveFromPoint(os::Point, os::Point) {}
};

class DrawingWordTool : public DrawingToolProtocol {
public:
    std::string drawStr; // lines separated by line feeds
    os::Rect drawRect;   // its origin is where the first line goes
    std::shared_ptr<os::Font> font;
    double fonSize = 0;      // font size in view points; also the line height
    double lineMaxWidth = 0; // result: the widest line
    double textHeight = 0;   // result: the height of all lines

    void draw() override;
    void calculateLineWidthAndHeight() override;
    os::Color lineColor() const override { return m_lineColor; }
    void setLineColor(os::Color color) override { m_lineColor = color; }
    // Width and alpha are not kept.
    double lineWidth() const override { return 0; }
    void setLineWidth(double) override {}
    double lineAlpha() const override { return 0; }
    void setLineAlpha(double) override {}

private:
    os::TextAttributes attributes() const;
    os::Color m_lineColor = os::Color::black();
};
