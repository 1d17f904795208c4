#pragma once

// Two of the dialog's controls, drawn so that a change repaints what changed
// and nothing behind it. An idle client mostly blinks its caret; with the
// stock controls each blink repainted the group box around the edit, and the
// style draws a group box from a picture file, which it looks up on every
// paint (a stat of the file and of the time zone) before it lays out the
// title again.

#include <QGroupBox>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QRegion>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>

#include <cstdint>
#include <tuple>
#include <vector>

namespace platform {

// A group box that has the style draw it once for each look (place, title,
// font, palette, state) into a picture, and then copies that.
class CachedGroupBox : public QGroupBox {
public:
    using QGroupBox::QGroupBox;

    // How many pictures of it were drawn: one per look.
    int StyleDrawings() const { return m_styleDrawings; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    using Look = std::tuple<QRect, qreal, QString, QString, int64_t, int64_t, bool, const void*>;
    Look CurrentLook() const;
    void DrawPicture();

    QPixmap m_picture;
    Look m_pictureLook{};
    bool m_drawingPicture = false;
    int m_styleDrawings = 0;
};

// A line edit that Qt may repaint alone. It keeps a picture of its panel
// (the background and the frame) drawn on what lies behind it, its parent's
// background and the controls below it, and copies it under the text, the
// selection and the caret: so it covers everything behind it, and the
// caret's blink repaints the caret's rectangle from that picture, not the
// group box the edit sits in, nor the frame.
class OpaqueLineEdit : public QLineEdit {
public:
    explicit OpaqueLineEdit(const QString& text, QWidget* parent = nullptr);

    // How many times the picture was drawn: once per look, and after
    // something behind the edit repainted.
    int PictureDrawings() const { return m_pictureDrawings; }
    // While the edit paints over the picture; its style leaves the panel out
    // then.
    bool IsPaintingOverItsPanel() const { return m_paintingOverPanel; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using Look = std::tuple<QRect, qreal, bool, bool, bool, bool, bool, int64_t>;
    Look CurrentLook() const;
    std::vector<QWidget*> WidgetsBehind() const;
    void WatchWhatLiesBehind();
    void DrawPicture();

    QPixmap m_picture;
    Look m_pictureLook{};
    bool m_behindValid = false;
    bool m_drawingPicture = false;
    bool m_paintingOverPanel = false;
    int m_pictureDrawings = 0;
    std::vector<QPointer<QWidget>> m_watched;
};

// A scroll bar that repaints only when what it shows changes: a log that
// grows by a line changes the range of its scroll bar, which repainted the
// whole bar each time although its slider, at its shortest and at the end,
// had not moved a pixel. It paints in bands of a few dozen rows, since Qt's
// painter hands a fill taller than that to its pool of paint threads, which
// costs more than the fill.
class SteadyScrollBar : public QScrollBar {
public:
    SteadyScrollBar(Qt::Orientation orientation, QWidget* parent = nullptr);

    static constexpr int BAND_ROWS = 64;

protected:
    void sliderChange(SliderChange change) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // What decides the bar's pixels besides its size and state.
    using Shown = std::tuple<QRect, bool, bool, bool>;
    Shown CurrentlyShown() const;
    QStyleOptionSlider PaintOption() const;

    Shown m_shown{}; // at the last paint
    bool m_lookPending = false;
    QStyle::SubControl m_pressed = QStyle::SC_None;
};

} // namespace platform
