#pragma once

// A read-only multi-line edit for logs that grow for hours: the lines live in
// a LogLines store, only the lines in view are laid out, and the view catches
// up with new lines at the pace of a PaintPacer instead of once per line. It
// behaves as a read-only edit: a caret, selection by mouse and keyboard,
// Ctrl+A and Ctrl+C, both scroll bars, accessible text. The view follows new
// lines while it is scrolled to the end, and otherwise stays where it is.

#include "LogLines.h"

#include <QAbstractScrollArea>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QTextLayout;

namespace platform {

class PaintPacer;

class LogView : public QAbstractScrollArea {
public:
    LogView(PaintPacer& pacer, QWidget* parent = nullptr);
    ~LogView() override;

    // One line (a "\n" or "\r\n" in it starts a new one). An empty line
    // written to an empty log leaves it empty, as it would added to an
    // empty text with a separator only between lines.
    void AppendLine(std::string_view utf8);
    // Replaces everything by the text, whose lines are separated by "\r\n".
    void SetText(std::string_view utf8);
    void Clear();
    // The lines joined by the separator.
    std::string Text(std::string_view separator = "\r\n") const;
    bool IsEmpty() const { return m_lines.Empty(); }
    const LogLines& Lines() const { return m_lines; }
    // How many lines were ever appended, across clears: tools that follow
    // the log count what came.
    uint64_t LinesAppended() const { return m_appended; }
    void SetLineLimit(std::size_t limit);

    void SelectAll();
    // The text between the two ends, lines joined by "\n" as a clipboard
    // holds them.
    std::string SelectedText() const;
    void Copy() const;

    // Brings the view up to date now rather than at the pacer's next turn.
    void CatchUpNow();
    // The first line in view and how many whole lines fit.
    std::size_t FirstVisibleLine() const;
    std::size_t VisibleLineCount() const;
    bool IsFollowingTheEnd() const { return m_following; }

    struct Position {
        uint64_t line = 0; // the line's number in the store
        int column = 0;    // in UTF-16 units of the line
        auto operator<=>(const Position&) const = default;
    };
    // The caret, and the other end of the selection.
    Position Cursor() const { return m_cursor; }
    Position Anchor() const { return m_anchor; }
    void Select(Position anchor, Position cursor);
    // The selection's two ends, the earlier first.
    std::pair<Position, Position> SelectionRange() const;
    // The line text as shown, in UTF-16.
    QString DisplayLine(uint64_t number) const;
    Position PositionAt(QPoint viewportPoint) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void AddLine(std::string_view utf8);
    // Starts or stops keeping the accessible length, as tools listen or not.
    void FollowListeners();
    qsizetype AccessibleLength() const;
    void LinesChanged();
    void CatchUp();
    void ShowNewLines(uint64_t topBefore, int leftBefore);
    void MeasureNewLines();
    void UpdateScrollBars();
    int LineHeight() const;
    int LeftMargin() const;
    int LineLength(uint64_t number) const;
    // At least as wide as the line laid out.
    int LineWidth(uint64_t number) const;
    Position Clamped(Position position) const;
    Position EndPosition() const;
    void MoveCursor(Position to, bool extend);
    void EnsureCursorVisible();
    bool HandleNavigationKey(QKeyEvent* event);
    Position WordStart(Position at, int direction) const;
    void LayOut(QTextLayout& layout, uint64_t number) const;

    LogLines m_lines;
    PaintPacer& m_pacer;
    int m_pacerKey = -1;
    uint64_t m_appended = 0;
    // The text's length as assistive tools count it (UTF-16 units, a
    // separator between lines), kept only while one listens, so that each
    // new line is reported where it lands.
    std::optional<qsizetype> m_accessibleLength;
    bool m_dirty = false;
    bool m_following = true;
    bool m_adjusting = false;
    uint64_t m_firstShown = 0; // FirstNumber at the last catch-up
    uint64_t m_shownEnd = 0;   // EndNumber at the last catch-up
    bool m_repaintAll = true;  // the next catch-up repaints the whole view
    uint64_t m_measuredUpTo = 0;
    int m_widestLine = 0;
    // The advances of the printable ASCII characters in the view's font.
    static constexpr char FIRST_PRINTABLE = ' ';
    static constexpr char LAST_PRINTABLE = '~';
    std::vector<double> m_asciiAdvances;
    Position m_cursor;
    Position m_anchor;
};

} // namespace platform
