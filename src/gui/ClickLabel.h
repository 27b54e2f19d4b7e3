#pragma once

#include <QLabel>
#include <QMouseEvent>

namespace Kelvara {

// A label that acts on a click, like a link.
class TClickLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* Event) override {
        if (Event->button() == Qt::LeftButton && rect().contains(Event->position().toPoint()))
            emit clicked();
        QLabel::mouseReleaseEvent(Event);
    }
};

} // namespace Kelvara
