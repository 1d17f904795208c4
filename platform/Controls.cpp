#include "Controls.h"

#include <QApplication>
#include <QCursor>
#include <QImage>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QStyleOptionGroupBox>
#include <QTimer>

#include <algorithm>

namespace platform {

namespace {

// Copies the parts of a picture drawn at the widget's size that the region
// covers, one rectangle at a time: a copy clipped to one rectangle is a
// plain blit, where a clip of many would go through the span painter.
void CopyPicture(QPainter& painter, const QPixmap& picture, const QRegion& region) {
    const qreal ratio = picture.devicePixelRatio();
    for (const QRect& rect : region) {
        painter.setClipRect(rect);
        painter.drawPixmap(rect.topLeft(), picture,
                           QRectF(rect.x() * ratio, rect.y() * ratio, rect.width() * ratio,
                                  rect.height() * ratio));
    }
}

} // namespace

CachedGroupBox::Look CachedGroupBox::CurrentLook() const {
    const QWidget* parent = parentWidget();
    return {geometry(),
            devicePixelRatioF(),
            title(),
            font().key(),
            palette().cacheKey(),
            parent != nullptr ? parent->palette().cacheKey() : 0,
            isEnabled(),
            style()};
}

void CachedGroupBox::paintEvent(QPaintEvent* event) {
    if (isCheckable() || m_drawingPicture || m_pictureLook != CurrentLook()) {
        // The style draws it; a check box follows the mouse, so it always
        // does for one of those. Otherwise the picture of this look is drawn
        // after the paint, since drawing it paints the group box.
        QGroupBox::paintEvent(event);
        if (!isCheckable() && !m_drawingPicture) {
            QTimer::singleShot(0, this, [this] { DrawPicture(); });
        }
        return;
    }
    QPainter painter(this);
    CopyPicture(painter, m_picture, event->region());
}

void CachedGroupBox::DrawPicture() {
    const Look look = CurrentLook();
    if (look == m_pictureLook) {
        return;
    }
    const qreal ratio = devicePixelRatioF();
    // Opaque, as the window's own surface is: blending onto a surface with
    // an alpha channel would round some pixels the other way.
    QImage picture(size() * ratio, QImage::Format_RGB32);
    picture.setDevicePixelRatio(ratio);
    picture.fill(palette().color(QPalette::Window));
    m_drawingPicture = true;
    // On the background it lies on, so that a copy of the picture gives the
    // very pixels the style blends there.
    if (QWidget* parent = parentWidget()) {
        parent->render(&picture, QPoint(), QRegion(geometry()), QWidget::DrawWindowBackground);
    }
    render(&picture, QPoint(), QRegion(), {});
    m_drawingPicture = false;
    m_picture = QPixmap::fromImage(std::move(picture));
    m_pictureLook = look;
    ++m_styleDrawings;
}

namespace {

// Leaves out the panel (background and frame) of an opaque line edit while
// the edit copies it from its picture; everything else is the
// application's style.
class PanelFromPictureStyle : public QProxyStyle {
public:
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        if (element == PE_PanelLineEdit) {
            const auto* edit = dynamic_cast<const OpaqueLineEdit*>(widget);
            if (edit != nullptr && edit->IsPaintingOverItsPanel()) {
                return;
            }
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
};

QStyle* SharedPanelFromPictureStyle() {
    static QPointer<PanelFromPictureStyle> style;
    if (style.isNull()) {
        style = new PanelFromPictureStyle;
        style->setParent(qApp);
    }
    return style;
}

} // namespace

OpaqueLineEdit::OpaqueLineEdit(const QString& text, QWidget* parent) : QLineEdit(text, parent) {
    // Qt then repaints it on its own, without the controls behind it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setStyle(SharedPanelFromPictureStyle());
}

OpaqueLineEdit::Look OpaqueLineEdit::CurrentLook() const {
    return {geometry(),   devicePixelRatioF(), hasFocus(),   isEnabled(),
            isReadOnly(), hasFrame(),          underMouse(), palette().cacheKey()};
}

void OpaqueLineEdit::paintEvent(QPaintEvent* event) {
    if (!m_behindValid || m_pictureLook != CurrentLook()) {
        DrawPicture();
    }
    {
        QPainter painter(this);
        CopyPicture(painter, m_picture, event->region());
    }
    // The text, the selection and the caret over it.
    m_paintingOverPanel = true;
    QLineEdit::paintEvent(event);
    m_paintingOverPanel = false;
}

bool OpaqueLineEdit::eventFilter(QObject* watched, QEvent* event) {
    // Whatever changes behind the edit repaints there first.
    if (!m_drawingPicture && m_behindValid) {
        switch (event->type()) {
        case QEvent::Paint: {
            auto* widget = static_cast<QWidget*>(watched);
            const QRegion painted = static_cast<QPaintEvent*>(event)->region().translated(
                widget == parentWidget() ? QPoint() : widget->pos());
            m_behindValid = !painted.intersects(geometry());
            break;
        }
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
            m_behindValid = false;
            break;
        default:
            break;
        }
    }
    return QLineEdit::eventFilter(watched, event);
}

std::vector<QWidget*> OpaqueLineEdit::WidgetsBehind() const {
    std::vector<QWidget*> behind;
    QWidget* parent = parentWidget();
    if (parent == nullptr) {
        return behind;
    }
    // The controls below this one, bottom first: all the controls before it
    // among its parent's children.
    for (QObject* child : parent->children()) {
        if (child == this) {
            break;
        }
        auto* sibling = qobject_cast<QWidget*>(child);
        if (sibling != nullptr && !sibling->isWindow() &&
            sibling->geometry().intersects(geometry())) {
            behind.push_back(sibling);
        }
    }
    return behind;
}

void OpaqueLineEdit::WatchWhatLiesBehind() {
    // Told of each repaint of what lies behind, so that the picture of it is
    // drawn again only after one.
    for (QWidget* widget : m_watched) {
        if (widget != nullptr) {
            widget->removeEventFilter(this);
        }
    }
    m_watched.clear();
    if (QWidget* parent = parentWidget()) {
        m_watched.emplace_back(parent);
    }
    for (QWidget* sibling : WidgetsBehind()) {
        m_watched.emplace_back(sibling);
    }
    for (QWidget* widget : m_watched) {
        widget->installEventFilter(this);
    }
}

void OpaqueLineEdit::DrawPicture() {
    const qreal ratio = devicePixelRatioF();
    // Opaque, as the window's own surface is: blending onto a surface with
    // an alpha channel would round some pixels the other way.
    QImage picture(size() * ratio, QImage::Format_RGB32);
    picture.setDevicePixelRatio(ratio);
    picture.fill(palette().color(QPalette::Window));
    m_drawingPicture = true;
    if (QWidget* parent = parentWidget()) {
        const QRegion area(geometry());
        // render() draws the top left corner of the region it is given at
        // the offset.
        parent->render(&picture, QPoint(), area, QWidget::DrawWindowBackground);
        for (QWidget* sibling : WidgetsBehind()) {
            if (sibling->isVisible()) {
                const QRegion overlap = area & sibling->geometry();
                sibling->render(&picture, overlap.boundingRect().topLeft() - pos(),
                                overlap.translated(-sibling->pos()));
            }
        }
    }
    {
        QPainter painter(&picture);
        // What the painter of a widget starts with.
        painter.setFont(font());
        painter.setPen(palette().color(foregroundRole()));
        QStyleOptionFrame panel;
        initStyleOption(&panel);
        style()->drawPrimitive(QStyle::PE_PanelLineEdit, &panel, &painter, this);
    }
    m_drawingPicture = false;
    m_picture = QPixmap::fromImage(std::move(picture));
    m_pictureLook = CurrentLook();
    m_behindValid = true;
    ++m_pictureDrawings;
    WatchWhatLiesBehind();
}

SteadyScrollBar::SteadyScrollBar(Qt::Orientation orientation, QWidget* parent)
    : QScrollBar(orientation, parent) {}

SteadyScrollBar::Shown SteadyScrollBar::CurrentlyShown() const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect slider =
        style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
    return {slider, value() == minimum(), value() == maximum(), minimum() == maximum()};
}

void SteadyScrollBar::sliderChange(SliderChange change) {
    // QAbstractSlider repaints on every change of range, step or value. A
    // new range and then the value that follows it come one after the
    // other: the bar looks once they are both set.
    (void)change;
    if (!m_lookPending) {
        m_lookPending = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_lookPending = false;
                if (CurrentlyShown() != m_shown) {
                    update();
                }
            },
            Qt::QueuedConnection);
    }
}

void SteadyScrollBar::mousePressEvent(QMouseEvent* event) {
    QStyleOptionSlider option;
    initStyleOption(&option);
    m_pressed = style()->hitTestComplexControl(QStyle::CC_ScrollBar, &option,
                                               event->position().toPoint(), this);
    QScrollBar::mousePressEvent(event);
    update();
}

void SteadyScrollBar::mouseReleaseEvent(QMouseEvent* event) {
    QScrollBar::mouseReleaseEvent(event);
    m_pressed = QStyle::SC_None;
    update();
}

QStyleOptionSlider SteadyScrollBar::PaintOption() const {
    // As QScrollBar paints itself: the pressed part sunken, or the part
    // under the mouse lit.
    QStyleOptionSlider option;
    initStyleOption(&option);
    option.subControls = QStyle::SC_All;
    if (m_pressed != QStyle::SC_None) {
        option.activeSubControls = m_pressed;
        const QRect pressed =
            style()->subControlRect(QStyle::CC_ScrollBar, &option, m_pressed, this);
        if (pressed.contains(mapFromGlobal(QCursor::pos()))) {
            option.state |= QStyle::State_Sunken;
        }
    } else if (underMouse()) {
        option.activeSubControls = style()->hitTestComplexControl(
            QStyle::CC_ScrollBar, &option, mapFromGlobal(QCursor::pos()), this);
    }
    return option;
}

void SteadyScrollBar::paintEvent(QPaintEvent* event) {
    m_shown = CurrentlyShown();
    const QStyleOptionSlider option = PaintOption();
    const qreal ratio = devicePixelRatioF();
    const QRect area = event->rect();
    QPainter painter(this);
    // Each band is drawn into a picture of its own and copied: a clip on
    // the bar's painter would not do, since the style sets clips of its own.
    for (int top = area.top(); top <= area.bottom(); top += BAND_ROWS) {
        const QRect band(area.left(), top, area.width(),
                         std::min(BAND_ROWS, area.bottom() + 1 - top));
        QImage picture(band.size() * ratio, QImage::Format_RGB32);
        picture.setDevicePixelRatio(ratio);
        picture.fill(palette().color(backgroundRole()));
        QPainter bandPainter(&picture);
        // What the painter of a widget starts with.
        bandPainter.setPen(palette().color(foregroundRole()));
        bandPainter.setBrush(palette().brush(backgroundRole()));
        bandPainter.setFont(font());
        bandPainter.translate(-band.topLeft());
        style()->drawComplexControl(QStyle::CC_ScrollBar, &option, &bandPainter, this);
        bandPainter.end();
        painter.drawImage(band.topLeft(), picture);
    }
}

} // namespace platform
