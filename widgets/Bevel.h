// A bevel as the form descriptions use it: an etched frame around an area, or an etched
// rule along the top edge of its rectangle. It draws only lines; it takes no input.
#pragma once

#include <QWidget>

namespace kel {

class Bevel : public QWidget {
    Q_OBJECT
    Q_PROPERTY(Shape shape READ shape WRITE setShape)
    Q_PROPERTY(Depth depth READ depth WRITE setDepth)
public:
    enum Shape { Frame, TopLine };
    Q_ENUM(Shape)
    enum Depth { Lowered, Raised };
    Q_ENUM(Depth)

    explicit Bevel(QWidget* parent = nullptr);

    Shape shape() const { return shape_; }
    void setShape(Shape shape);
    Depth depth() const { return depth_; }
    void setDepth(Depth depth);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Shape shape_ = Frame;
    Depth depth_ = Lowered;
};

} // namespace kel
