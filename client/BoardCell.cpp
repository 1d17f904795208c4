#include "BoardCell.h"

#include "Colours.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>
#include <QPushButton>

#include <algorithm>
#include <cassert>

namespace client {

namespace {

using platform::StandingOut;

// Colours of a board cell, drawn from the palette so the board reads in a
// light theme and a dark one alike: the frame stands out from both kinds of
// free cell, a playable cell from one that waits, and a mark from any cell.
struct CellColours {
    QColor playable, waiting, frame, mark, cursor, line, lineMark;
};

CellColours CellColoursOf(const QPalette& palette) {
    auto colour = [&](QPalette::ColorRole role) { return palette.color(QPalette::Active, role); };
    CellColours c;
    c.playable = colour(QPalette::Base);
    c.waiting = StandingOut(colour(QPalette::Window), {c.playable}, 1.25);
    c.frame = StandingOut(colour(QPalette::Mid), {c.playable, c.waiting}, 3.0);
    c.mark = StandingOut(colour(QPalette::Text), {c.playable, c.waiting}, 4.5);
    c.cursor = StandingOut(colour(QPalette::Highlight), {c.playable, c.waiting}, 3.0);
    c.line = colour(QPalette::Highlight);
    c.lineMark = StandingOut(colour(QPalette::HighlightedText), {c.line}, 4.5);
    return c;
}

// A board cell: a plain square with a frame, its mark in the middle. It
// paints itself, so its colours follow the palette and a mark stays as dark
// while the cell is disabled as while it can be played.
class CellButton : public QPushButton {
public:
    using QPushButton::QPushButton;

    void SetHighlight(CellHighlight highlight, bool on) {
        (highlight == CellHighlight::Cursor ? m_cursor : m_line) = on;
        // Tools that read the window (the scripted players) see it too.
        setProperty(highlight == CellHighlight::Cursor ? "cursorHighlight" : "lineHighlight", on);
        update();
    }
    bool IsHighlighted(CellHighlight highlight) const {
        return highlight == CellHighlight::Cursor ? m_cursor : m_line;
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const CellColours colours = CellColoursOf(palette());
        QPainter painter(this);
        const QRect area = rect();
        painter.fillRect(area, m_line ? colours.line
                                      : (isEnabled() ? colours.playable : colours.waiting));
        painter.setPen(colours.frame);
        painter.drawRect(area.adjusted(0, 0, -1, -1));
        if (m_cursor) {
            const int width = std::max(2, area.height() / 12);
            QPen pen(colours.cursor, width);
            pen.setJoinStyle(Qt::MiterJoin);
            painter.setPen(pen);
            const int inset = 1 + width / 2;
            painter.drawRect(area.adjusted(inset, inset, -inset - 1, -inset - 1));
        }
        painter.setPen(m_line ? colours.lineMark : colours.mark);
        painter.setFont(font());
        painter.drawText(area, Qt::AlignCenter, text());
    }

private:
    bool m_cursor = false;
    bool m_line = false;
};

CellButton* AsCell(QWidget* widget) {
    auto* cell = dynamic_cast<CellButton*>(widget);
    assert(cell != nullptr);
    return cell;
}

const CellButton* AsCell(const QWidget* widget) {
    const auto* cell = dynamic_cast<const CellButton*>(widget);
    assert(cell != nullptr);
    return cell;
}

// A cell as assistive tools read it: a button that can be pressed while it
// can be played, focused while the keyboard's highlight is on it.
class CellAccessible : public QAccessibleWidget {
public:
    explicit CellAccessible(CellButton* cell) : QAccessibleWidget(cell, QAccessible::Button) {}

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        if (Cell().IsHighlighted(CellHighlight::Cursor)) {
            state.focused = true;
        }
        return state;
    }
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name && widget()->accessibleName().isEmpty()) {
            return Cell().text();
        }
        return QAccessibleWidget::text(kind);
    }
    QStringList actionNames() const override {
        return widget()->isEnabled() ? QStringList{pressAction()} : QStringList{};
    }
    void doAction(const QString& name) override {
        if (name == pressAction() && widget()->isEnabled()) {
            Cell().click();
        }
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    CellButton& Cell() const { return *static_cast<CellButton*>(widget()); }
};

QAccessibleInterface* CellAccessibleFactory(const QString&, QObject* object) {
    if (auto* cell = dynamic_cast<CellButton*>(object)) {
        return new CellAccessible(cell);
    }
    return nullptr;
}

} // namespace

QWidget* CreateBoardControl(const platform::ControlTemplate& row, QWidget* parent) {
    if (row.kind != platform::ControlKind::FlatButton) {
        return nullptr;
    }
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(CellAccessibleFactory);
        return true;
    }();
    (void)factoryInstalled;
    return new CellButton(QString::fromUtf8(row.text != nullptr ? row.text : ""), parent);
}

void SetCellHighlight(QWidget* cell, CellHighlight highlight, bool on) {
    AsCell(cell)->SetHighlight(highlight, on);
}

bool IsCellHighlighted(const QWidget* cell, CellHighlight highlight) {
    return AsCell(cell)->IsHighlighted(highlight);
}

void ReportCellAsFocus(QWidget* cell) {
    QAccessibleEvent focus(AsCell(cell), QAccessible::Focus);
    QAccessible::updateAccessibility(&focus);
}

} // namespace client
