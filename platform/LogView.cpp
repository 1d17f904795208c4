/*
 * Shows the lines of a LogLines store in a scroll area as read-only text that can be selected and
 * copied. Adding lines only stores them, marks the view dirty and asks the pacer for a turn;
 * CatchUp then measures the new lines, updates the scroll bars and repaints as little as it can.
 * Places in the text are a store line number and a UTF-16 column, and they are clamped when used,
 * because the store may have dropped their line since. Painting, hit testing and cursor moves lay
 * a line out the same way, so columns and pixels agree. An accessibility adapter presents the same
 * lines as one text joined by newlines.
 */
#include "LogView.h"

#include "Controls.h"
#include "PaintPacer.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace platform {

namespace {

QString FromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Characters at which the text engine would start a new visual line: one
// stored line always shows as one line.
bool BreaksTheLine(QChar c) {
    const char16_t u = c.unicode();
    return u == 0x2028 || u == 0x2029 || u == 0xFDD0 || u == 0xFDD1 || u == '\n' || u == '\r';
}

// Calls each line of a text, split at "\n" with a "\r" before it dropped.
template <typename Each> void ForEachLine(std::string_view text, Each each) {
    // A final "\n" yields one more, empty line: "a\r\nb\n" gives "a", "b" and "". An empty text
    // gives one empty line, so callers that want none must check first.
    for (;;) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        each(line);
        // Has to come before the prefix is removed: npos + 1 wraps to 0, which would remove
        // nothing and loop forever.
        if (end == std::string_view::npos) {
            return;
        }
        text.remove_prefix(end + 1);
    }
}

// Qt's text interface knows only offsets into one string, while the view knows lines and columns.
// OffsetOf and PositionOf translate between the two by walking the lines from the oldest, so a
// call costs time in proportion to the log.
class LogViewAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit LogViewAccessible(LogView* view)
        : QAccessibleWidget(view, QAccessible::EditableText) {}

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.readOnly = true;
        state.multiLine = true;
        state.selectableText = true;
        state.focusable = true;
        return state;
    }
    QString text(QAccessible::Text kind) const override {
        return kind == QAccessible::Value ? AllText() : QAccessibleWidget::text(kind);
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface) {
            // The text interface is the second base class, so its address differs from that of the
            // object; the cast adjusts the pointer before it becomes void*.
            return static_cast<QAccessibleTextInterface*>(this);
        }
        return QAccessibleWidget::interface_cast(type);
    }

    void selection(int index, int* start, int* end) const override {
        *start = *end = 0;
        if (index == 0 && selectionCount() == 1) {
            const auto [from, to] = View()->SelectionRange();
            *start = OffsetOf(from);
            *end = OffsetOf(to);
        }
    }
    int selectionCount() const override { return View()->Anchor() != View()->Cursor() ? 1 : 0; }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    // The cursor stays where it is and the anchor joins it, which leaves an empty selection.
    void removeSelection(int) override { View()->Select(View()->Cursor(), View()->Cursor()); }
    void setSelection(int, int start, int end) override {
        View()->Select(PositionOf(start), PositionOf(end));
    }
    int cursorPosition() const override { return OffsetOf(View()->Cursor()); }
    void setCursorPosition(int offset) override {
        View()->Select(PositionOf(offset), PositionOf(offset));
    }
    QString text(int start, int end) const override { return AllText().mid(start, end - start); }
    int characterCount() const override { return static_cast<int>(AllText().size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    // Scrolling is a side effect of moving the cursor: Select brings it into view. A selection
    // collapses to that place.
    void scrollToSubstring(int start, int) override { setCursorPosition(start); }
    QString attributes(int offset, int* start, int* end) const override {
        *start = *end = offset;
        return {};
    }

private:
    LogView* View() const { return static_cast<LogView*>(widget()); }

    // A reader of the text sees every line written so far.
    QString AllText() const {
        View()->CatchUpNow();
        return FromUtf8(View()->Text("\n"));
    }
    // Offsets count UTF-16 units of the whole text, one for each separator.
    int OffsetOf(LogView::Position position) const {
        // With the lines "ab" and "cde", column 2 of the second line is offset 2 + 1 + 2 = 5.
        const LogLines& lines = View()->Lines();
        qsizetype offset = 0;
        for (uint64_t n = lines.FirstNumber(); n < position.line && n < lines.EndNumber(); ++n) {
            offset += FromUtf8(lines.Line(n)).size() + 1;
        }
        return static_cast<int>(offset + position.column);
    }
    LogView::Position PositionOf(int offset) const {
        const LogLines& lines = View()->Lines();
        // The reverse of OffsetOf. With "ab" and "cde", offset 5 passes the first line, becomes 5
        // - 3 = 2 and lands at column 2 of the second. Offset 2 is still the end of the first
        // line; offset 3 is the start of the second.
        for (uint64_t n = lines.FirstNumber(); n < lines.EndNumber(); ++n) {
            const auto length = static_cast<int>(FromUtf8(lines.Line(n)).size());
            if (offset <= length) {
                return {n, std::max(offset, 0)};
            }
            offset -= length + 1;
        }
        return {lines.EndNumber(), 0}; // past the end: clamped by the view
    }
};

// Qt offers objects of other classes here as well; null tells it that this factory has no
// interface for them.
QAccessibleInterface* LogViewAccessibleFactory(const QString&, QObject* object) {
    auto* view = dynamic_cast<LogView*>(object);
    return view != nullptr ? new LogViewAccessible(view) : nullptr;
}

} // namespace

LogView::LogView(PaintPacer& pacer, QWidget* parent) : QAbstractScrollArea(parent), m_pacer(pacer) {
    // The factory is global to the application, so a static initializer installs it once, with the
    // first view, however many views follow.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(LogViewAccessibleFactory);
        return true;
    }();
    (void)factoryInstalled;
    // A line more moves the range of the bar, mostly without moving its
    // slider by a pixel.
    setVerticalScrollBar(new SteadyScrollBar(Qt::Vertical, this));
    setHorizontalScrollBar(new SteadyScrollBar(Qt::Horizontal, this));
    // The disconnect below depends on this policy. Under one that hides the bar when it isn't
    // needed, a change of range would no longer show or hide it.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The scroll area lays its bars out again after each change of either
    // range, raising each bar to the top, which repaints both whenever both
    // show. The vertical bar always shows, so its range changes nothing of
    // the layout.
    QObject::disconnect(verticalScrollBar(), SIGNAL(rangeChanged(int, int)), this,
                        SLOT(_q_showOrHideScrollBars()));
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    // Qt no longer clears the background first, so paintEvent must fill the whole area it is asked
    // for before drawing text.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    // Opaque throughout, so that a repaint of the log stops at its frame
    // instead of repainting the group box and the dialog behind it.
    setAutoFillBackground(true);
    for (QScrollBar* bar : {verticalScrollBar(), horizontalScrollBar()}) {
        bar->setAutoFillBackground(true);
        bar->parentWidget()->setAutoFillBackground(true);
    }
    // The callback holds this view's address until the destructor takes it out by its key, so the
    // pacer has to outlive the view.
    m_pacerKey = m_pacer.Add([this] { CatchUp(); });
    UpdateScrollBars();
}

LogView::~LogView() {
    m_pacer.Remove(m_pacerKey);
}

// m_accessibleLength holds the length of the joined text in UTF-16 units while someone listens,
// and is empty otherwise. The removal is reported before Append, which itself drops the line. With
// a limit of 2 and "ab", "c" held, the length is 4; adding "de" reports "ab\n" removed at 0,
// leaving 1, then "\nde" inserted at 1, making 4 again.
void LogView::AddLine(std::string_view utf8) {
    if (m_accessibleLength && !m_lines.Empty() && m_lines.Size() == m_lines.Limit()) {
        // The oldest line leaves from the top as this one comes.
        QString removed = FromUtf8(m_lines.Line(m_lines.FirstNumber()));
        if (m_lines.Size() > 1) {
            removed += QLatin1Char('\n');
        }
        *m_accessibleLength -= removed.size();
        QAccessibleTextRemoveEvent event(this, 0, removed);
        QAccessible::updateAccessibility(&event);
    }
    const bool first = m_lines.Empty();
    m_lines.Append(utf8);
    ++m_appended;
    if (m_accessibleLength) {
        QString inserted = FromUtf8(utf8);
        if (!first) {
            inserted.prepend(QLatin1Char('\n'));
        }
        QAccessibleTextInsertEvent event(this, static_cast<int>(*m_accessibleLength), inserted);
        *m_accessibleLength += inserted.size();
        QAccessible::updateAccessibility(&event);
    }
}

// Has to run before new lines are stored, so that the first count covers just the lines already
// there. The full count is made once, when a listener appears; AddLine keeps it up to date from
// then on. Without a listener, appending converts no text.
void LogView::FollowListeners() {
    if (!QAccessible::isActive()) {
        m_accessibleLength.reset();
    } else if (!m_accessibleLength) {
        m_accessibleLength = AccessibleLength();
    }
}

qsizetype LogView::AccessibleLength() const {
    qsizetype length = 0;
    for (uint64_t n = m_lines.FirstNumber(); n < m_lines.EndNumber(); ++n) {
        // Each line after the oldest brings its separator: "ab" and "cde" count 2 + (3 + 1) = 6.
        length += FromUtf8(m_lines.Line(n)).size() + (n > m_lines.FirstNumber() ? 1 : 0);
    }
    return length;
}

void LogView::AppendLine(std::string_view utf8) {
    // An empty text doesn't start a log, but once there are lines it adds a blank one.
    if (utf8.empty() && m_lines.Empty()) {
        return;
    }
    FollowListeners();
    ForEachLine(utf8, [this](std::string_view line) { AddLine(line); });
    LinesChanged();
}

void LogView::SetText(std::string_view utf8) {
    const bool told = QAccessible::isActive() && !(m_lines.Empty() && utf8.empty());
    // The old text is copied out before Clear, since the update event sent below needs both texts.
    const QString before = told ? FromUtf8(Text("\n")) : QString();
    // The new text is reported whole, below, not line by line.
    m_accessibleLength.reset();
    m_lines.Clear();
    if (!utf8.empty()) {
        ForEachLine(utf8, [this](std::string_view line) { AddLine(line); });
    }
    // Clear restarts the numbering at 0, so whatever refers to a line number has to go back with
    // it, or it would name lines of the new text by chance.
    m_cursor = m_anchor = {};
    m_widestLine = 0;
    m_measuredUpTo = 0;
    m_firstShown = 0;
    m_following = true;
    // m_shownEnd still counts in the old numbering. The full repaint keeps ShowNewLines from using
    // it, and CatchUp then sets it anew.
    m_repaintAll = true;
    LinesChanged();
    if (told) {
        QAccessibleTextUpdateEvent event(this, 0, before, FromUtf8(Text("\n")));
        QAccessible::updateAccessibility(&event);
    }
    // Whoever replaces the text is looking at it.
    CatchUpNow();
}

void LogView::Clear() {
    SetText({});
}

void LogView::SetLineLimit(std::size_t limit) {
    // The new store starts empty, so the lines held so far are gone; SetText then resets the
    // cursor, the measurements and the scroll state that referred to them.
    m_lines = LogLines(limit);
    SetText({});
}

std::string LogView::Text(std::string_view separator) const {
    std::string text;
    for (uint64_t n = m_lines.FirstNumber(); n < m_lines.EndNumber(); ++n) {
        if (n != m_lines.FirstNumber()) {
            text += separator;
        }
        text += m_lines.Line(n);
    }
    return text;
}

void LogView::LinesChanged() {
    // The flag stays set until CatchUp clears it, so lines added in the meantime are measured and
    // shown in one go.
    m_dirty = true;
    m_pacer.Request();
}

void LogView::CatchUpNow() {
    m_pacer.PaintNow();
}

void LogView::CatchUp() {
    if (!m_dirty) {
        return;
    }
    m_dirty = false;
    // The line in the top row, numbered as the store numbers them; the
    // scroll bar's value still counts from the first line of the last
    // catch-up.
    const uint64_t topBefore = m_firstShown + static_cast<uint64_t>(verticalScrollBar()->value());
    const int leftBefore = horizontalScrollBar()->value();
    // The order matters. The old top and left are read above because UpdateScrollBars changes both
    // bars and m_firstShown. Measuring comes before the bars, whose horizontal range depends on
    // the widest line, and ShowNewLines comes last to compare old and new.
    MeasureNewLines();
    UpdateScrollBars();
    ShowNewLines(topBefore, leftBefore);
    // Set only now, because ShowNewLines still needs the end of the previous catch-up to tell new
    // lines from shown ones.
    m_shownEnd = m_lines.EndNumber();
}

void LogView::ShowNewLines(uint64_t topBefore, int leftBefore) {
    const uint64_t top = m_lines.FirstNumber() + FirstVisibleLine();
    const int height = LineHeight();
    // One row more than fits whole, for the line partly visible at the bottom.
    const auto rows = static_cast<uint64_t>(viewport()->height() / height + 1);
    // Pixels can be reused only if the view moved straight down by less than its height. The tests
    // of top against topBefore and m_shownEnd also keep the unsigned subtractions here and below
    // from wrapping.
    if (m_repaintAll || leftBefore != horizontalScrollBar()->value() || top < topBefore ||
        top - topBefore >= rows || m_shownEnd < top) {
        m_repaintAll = false;
        viewport()->update();
        return;
    }
    // The lines shown before keep their pixels: they move up by the lines
    // that scrolled out, and only the rows of lines new to the view are
    // painted.
    const auto shift = static_cast<int>(top - topBefore);
    if (shift > 0) {
        viewport()->scroll(0, -shift * height);
    }
    // With rows 16 pixels high in a viewport of 160, a top going from 100 to 103, m_shownEnd 110
    // and the new end 113, the pixels move up by 48. The new rows are 110 - 103 = 7 up to, but not
    // including, min(11, 10) = 10, so 48 pixels from y = 112 are repainted.
    const uint64_t firstNewRow = m_shownEnd - top;
    const uint64_t endRow = std::min(rows, m_lines.EndNumber() - top);
    if (firstNewRow < endRow) {
        const int y = static_cast<int>(firstNewRow) * height;
        viewport()->update(
            QRect(0, y, viewport()->width(), static_cast<int>(endRow - firstNewRow) * height));
    }
}

void LogView::MeasureNewLines() {
    // Filled on first use and again after changeEvent has emptied it. LineWidth indexes it by the
    // distance from FIRST_PRINTABLE, so the order of insertion counts.
    if (m_asciiAdvances.empty()) {
        const QFontMetricsF metrics(font());
        for (char16_t c = FIRST_PRINTABLE; c <= LAST_PRINTABLE; ++c) {
            m_asciiAdvances.push_back(metrics.horizontalAdvance(QChar(c)));
        }
    }
    // Lines that were added and dropped between two catch-ups are skipped, as the store no longer
    // holds them. The widest width only grows here: it stays when its line is dropped, until the
    // text is replaced or the font changes.
    for (uint64_t n = std::max(m_measuredUpTo, m_lines.FirstNumber()); n < m_lines.EndNumber();
         ++n) {
        m_widestLine = std::max(m_widestLine, LineWidth(n));
    }
    m_measuredUpTo = m_lines.EndNumber();
}

int LogView::LineWidth(uint64_t number) const {
    // The lines a server writes are mostly plain ASCII: their width is the
    // sum of their characters' advances, found without laying the line out.
    // Kerning moves a pair by a pixel at most, mostly closer, and the width
    // only sets how far the view scrolls sideways, with a margin to spare.
    const std::string_view line = m_lines.Line(number);
    double width = 0;
    for (const char c : line) {
        // A single character outside the table sends the whole line to the font engine, which
        // measures it as displayed.
        if (c < FIRST_PRINTABLE || c > LAST_PRINTABLE) {
            return fontMetrics().horizontalAdvance(DisplayLine(number));
        }
        width += m_asciiAdvances[static_cast<std::size_t>(c - FIRST_PRINTABLE)];
    }
    // Rounded up so that the last fraction of a pixel can be scrolled to: three advances of 7.2
    // make 21.6, hence 22.
    return static_cast<int>(std::ceil(width));
}

int LogView::LineHeight() const {
    // Never 0, since row calculations divide by it.
    return std::max(1, fontMetrics().lineSpacing());
}

int LogView::LeftMargin() const {
    return 3;
}

std::size_t LogView::FirstVisibleLine() const {
    return static_cast<std::size_t>(verticalScrollBar()->value());
}

std::size_t LogView::VisibleLineCount() const {
    // Counts only rows that fit whole, so scrolling to the end shows the last line uncut: 165
    // pixels at 16 a row give 10. At least 1, so that a page always moves.
    return static_cast<std::size_t>(std::max(1, viewport()->height() / LineHeight()));
}

void LogView::UpdateScrollBars() {
    // The calls below can move the bars, which ends in scrollContentsBy. The flag keeps it from
    // taking that for the user scrolling and changing m_following.
    m_adjusting = true;
    QScrollBar* vertical = verticalScrollBar();
    const auto visible = static_cast<int>(VisibleLineCount());
    const auto lines = static_cast<int>(m_lines.Size());
    // Lines that left from the top take the view's place with them, so a
    // view scrolled back keeps showing the same lines.
    const auto dropped = static_cast<int>(m_lines.FirstNumber() - m_firstShown);
    const int kept = std::max(0, vertical->value() - dropped);
    vertical->setRange(0, std::max(0, lines - visible));
    vertical->setPageStep(visible);
    vertical->setSingleStep(1);
    vertical->setValue(m_following ? vertical->maximum() : kept);
    QScrollBar* horizontal = horizontalScrollBar();
    const int width = viewport()->width();
    horizontal->setRange(0, std::max(0, m_widestLine + 2 * LeftMargin() - width));
    horizontal->setPageStep(width);
    horizontal->setSingleStep(std::max(1, fontMetrics().averageCharWidth()));
    m_firstShown = m_lines.FirstNumber();
    m_adjusting = false;
}

void LogView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // A horizontal scroll bar that appears takes a line from the view; a view
    // that followed the end still shows the last line.
    UpdateScrollBars();
    viewport()->update();
}

void LogView::scrollContentsBy(int, int) {
    if (m_adjusting) {
        return; // the catch-up repaints what its new lines change
    }
    // Scrolling back from the end stops the view from following new lines, and returning to the
    // end starts it again. A log that fits whole has value and maximum both at 0 and so follows.
    m_following = verticalScrollBar()->value() >= verticalScrollBar()->maximum();
    viewport()->update();
}

QString LogView::DisplayLine(uint64_t number) const {
    QString text = FromUtf8(m_lines.Line(number));
    // One UTF-16 unit replaces one, so a column in the displayed line is the same column in the
    // stored line. SelectedText relies on this when it cuts the stored line at columns found on
    // screen.
    for (QChar& c : text) {
        if (BreaksTheLine(c)) {
            c = QChar::ReplacementCharacter;
        }
    }
    return text;
}

int LogView::LineLength(uint64_t number) const {
    return static_cast<int>(DisplayLine(number).size());
}

void LogView::LayOut(QTextLayout& layout, uint64_t number) const {
    layout.setText(DisplayLine(number));
    layout.setFont(font());
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setTextDirection(Qt::LeftToRight);
    layout.setTextOption(option);
    layout.setCacheEnabled(true);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (line.isValid()) {
        line.setLineWidth(1e6);
        line.setPosition(QPointF(0, 0));
    }
    layout.endLayout();
}

void LogView::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    const QRect area = event->rect();
    painter.fillRect(area, palette().brush(QPalette::Base));
    const int height = LineHeight();
    const int x = LeftMargin() - horizontalScrollBar()->value();
    const auto [from, to] = SelectionRange();
    const bool caret = hasFocus();
    painter.setPen(palette().color(QPalette::Text));
    if (m_lines.Empty() && caret) {
        painter.drawLine(x, 0, x, height - 1);
        return;
    }
    const uint64_t top = m_lines.FirstNumber() + FirstVisibleLine();
    // Lays out only the rows the area touches: at 16 pixels a row, an area from y = 112 to 159
    // covers rows 7 to 9.
    for (int row = std::max(0, area.top() / height); row <= area.bottom() / height; ++row) {
        const uint64_t n = top + static_cast<uint64_t>(row);
        if (n >= m_lines.EndNumber()) {
            break;
        }
        QTextLayout layout;
        LayOut(layout, n);
        QList<QTextLayout::FormatRange> selections;
        if (from != to && n >= from.line && n <= to.line) {
            const int start = n == from.line ? from.column : 0;
            const int end = n == to.line ? to.column : static_cast<int>(layout.text().size());
            QTextLayout::FormatRange range;
            range.start = start;
            range.length = end - start;
            range.format.setBackground(palette().brush(QPalette::Highlight));
            range.format.setForeground(palette().brush(QPalette::HighlightedText));
            if (range.length > 0) {
                selections.append(range);
            }
        }
        const QPointF at(x, row * height);
        layout.draw(&painter, at, selections);
        if (caret && n == m_cursor.line) {
            layout.drawCursor(&painter, at, m_cursor.column);
        }
    }
}

LogView::Position LogView::EndPosition() const {
    // Without this, the number before the end of a freshly cleared store would wrap around to a
    // huge value.
    if (m_lines.Empty()) {
        return {};
    }
    const uint64_t last = m_lines.EndNumber() - 1;
    return {last, LineLength(last)};
}

// Makes a stored position usable after the log has changed: one on a dropped line moves to the
// start of the oldest line held, one past the end to the end of the text, and the column is kept
// within its line.
LogView::Position LogView::Clamped(Position position) const {
    if (m_lines.Empty()) {
        return {};
    }
    if (position.line < m_lines.FirstNumber()) {
        return {m_lines.FirstNumber(), 0};
    }
    if (position.line >= m_lines.EndNumber()) {
        return EndPosition();
    }
    return {position.line, std::clamp(position.column, 0, LineLength(position.line))};
}

LogView::Position LogView::PositionAt(QPoint point) const {
    if (m_lines.Empty()) {
        return {};
    }
    const int height = LineHeight();
    // Rounds down above the viewport too, where plain division would round towards 0 and take y =
    // -1 for row 0. At 16 pixels a row, -1 to -16 give row -1 and -17 gives -2, so a drag above
    // the top reaches earlier lines.
    const int row = point.y() >= 0 ? point.y() / height : -1 - (-point.y() - 1) / height;
    const auto index = static_cast<int64_t>(FirstVisibleLine()) + row;
    if (index < 0) {
        return {m_lines.FirstNumber(), 0};
    }
    if (index >= static_cast<int64_t>(m_lines.Size())) {
        return EndPosition();
    }
    const uint64_t n = m_lines.FirstNumber() + static_cast<uint64_t>(index);
    QTextLayout layout;
    LayOut(layout, n);
    // Undoes the offset at which paintEvent draws the text.
    const int x = point.x() - LeftMargin() + horizontalScrollBar()->value();
    return {n, layout.lineAt(0).xToCursor(x)};
}

std::pair<LogView::Position, LogView::Position> LogView::SelectionRange() const {
    // Clamped on each reading, because dropping lines doesn't touch the stored anchor and cursor.
    // If both lines are gone, the two meet and the selection is empty.
    const Position anchor = Clamped(m_anchor);
    const Position cursor = Clamped(m_cursor);
    return anchor < cursor ? std::pair(anchor, cursor) : std::pair(cursor, anchor);
}

void LogView::Select(Position anchor, Position cursor) {
    m_anchor = Clamped(anchor);
    m_cursor = Clamped(cursor);
    // Needs the cursor already clamped, since it looks up that line in the store.
    EnsureCursorVisible();
    viewport()->update();
}

void LogView::MoveCursor(Position to, bool extend) {
    // Without extending, anchor and cursor coincide, which is how an empty selection is
    // represented.
    Select(extend ? m_anchor : to, to);
}

void LogView::SelectAll() {
    // Sets both ends directly rather than through Select, so the view stays where it is instead of
    // jumping to the end.
    m_anchor = {m_lines.FirstNumber(), 0};
    m_cursor = EndPosition();
    viewport()->update();
}

std::string LogView::SelectedText() const {
    const auto [from, to] = SelectionRange();
    if (from == to) {
        return {};
    }
    QString text;
    for (uint64_t n = from.line; n <= to.line; ++n) {
        // Takes the stored text, not DisplayLine, so a copy keeps the characters that the display
        // replaces.
        const QString line = FromUtf8(m_lines.Line(n));
        const int start = n == from.line ? from.column : 0;
        const int end = n == to.line ? to.column : static_cast<int>(line.size());
        if (n != from.line) {
            text += QLatin1Char('\n');
        }
        text += line.mid(start, end - start);
    }
    return text.toStdString();
}

void LogView::Copy() const {
    const std::string text = SelectedText();
    // With nothing selected, the clipboard keeps what it had.
    if (!text.empty()) {
        QApplication::clipboard()->setText(FromUtf8(text));
    }
}

void LogView::EnsureCursorVisible() {
    // The bars' ranges date from the last catch-up; a cursor on a newer line could lie beyond the
    // maximum, and setValue would stop short of it.
    if (m_dirty) {
        CatchUpNow();
    }
    if (m_lines.Empty()) {
        return;
    }
    QScrollBar* vertical = verticalScrollBar();
    const auto index = static_cast<int>(m_cursor.line - m_lines.FirstNumber());
    const auto visible = static_cast<int>(VisibleLineCount());
    if (index < vertical->value()) {
        vertical->setValue(index);
    } else if (index >= vertical->value() + visible) {
        // Scrolls just far enough to make the cursor's line the last whole row: with 10 rows and
        // index 112, the value becomes 103. The change goes through scrollContentsBy, so reaching
        // the end this way also resumes following.
        vertical->setValue(index - visible + 1);
    }
    QTextLayout layout;
    LayOut(layout, m_cursor.line);
    // Measured from the start of the text, without the margin, as is the bar's value; that is why
    // the width below leaves out both margins.
    const int x = static_cast<int>(layout.lineAt(0).cursorToX(m_cursor.column));
    QScrollBar* horizontal = horizontalScrollBar();
    const int width = viewport()->width() - 2 * LeftMargin();
    if (x < horizontal->value()) {
        horizontal->setValue(x);
    } else if (x > horizontal->value() + width) {
        horizontal->setValue(x - width);
    }
}

// Looks for words within the one line, so a word move stops at its start or end and doesn't cross
// into a neighbouring line.
LogView::Position LogView::WordStart(Position at, int direction) const {
    QTextLayout layout;
    LayOut(layout, at.line);
    const int column = direction < 0
                           ? layout.previousCursorPosition(at.column, QTextLayout::SkipWords)
                           : layout.nextCursorPosition(at.column, QTextLayout::SkipWords);
    return {at.line, column};
}

bool LogView::HandleNavigationKey(QKeyEvent* event) {
    if (event->matches(QKeySequence::SelectAll)) {
        SelectAll();
        return true;
    }
    if (event->matches(QKeySequence::Copy)) {
        Copy();
        return true;
    }
    // The code below needs at least one line: the number of the last line is the end minus 1.
    if (m_lines.Empty()) {
        return false;
    }
    const bool extend = event->modifiers() & Qt::ShiftModifier;
    const bool control = event->modifiers() & Qt::ControlModifier;
    const Position at = Clamped(m_cursor);
    const uint64_t first = m_lines.FirstNumber();
    const uint64_t last = m_lines.EndNumber() - 1;
    const auto lines = [&](int64_t delta) {
        const auto target =
            std::clamp<int64_t>(static_cast<int64_t>(at.line) + delta, static_cast<int64_t>(first),
                                static_cast<int64_t>(last));
        return Clamped({static_cast<uint64_t>(target), at.column});
    };
    const auto page = static_cast<int64_t>(VisibleLineCount());
    Position to = at;
    switch (event->key()) {
    case Qt::Key_Left:
        if (control) {
            to = WordStart(at, -1);
        } else if (at.column > 0) {
            QTextLayout layout;
            LayOut(layout, at.line);
            // The layout steps over whole characters, where subtracting 1 could stop inside one
            // made of two UTF-16 units.
            to = {at.line, layout.previousCursorPosition(at.column)};
        } else if (at.line > first) {
            to = {at.line - 1, LineLength(at.line - 1)};
        }
        break;
    case Qt::Key_Right:
        if (control) {
            to = WordStart(at, 1);
        } else if (at.column < LineLength(at.line)) {
            QTextLayout layout;
            LayOut(layout, at.line);
            to = {at.line, layout.nextCursorPosition(at.column)};
        } else if (at.line < last) {
            to = {at.line + 1, 0};
        }
        break;
    case Qt::Key_Up:
        to = lines(-1);
        break;
    case Qt::Key_Down:
        to = lines(1);
        break;
    case Qt::Key_PageUp:
        to = lines(-page);
        break;
    case Qt::Key_PageDown:
        to = lines(page);
        break;
    case Qt::Key_Home:
        to = control ? Position{first, 0} : Position{at.line, 0};
        break;
    case Qt::Key_End:
        to = control ? EndPosition() : Position{at.line, LineLength(at.line)};
        break;
    default:
        // Tells keyPressEvent to hand the key to the base class.
        return false;
    }
    MoveCursor(to, extend);
    return true;
}

void LogView::keyPressEvent(QKeyEvent* event) {
    if (HandleNavigationKey(event)) {
        event->accept();
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

void LogView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        MoveCursor(PositionAt(event->position().toPoint()), event->modifiers() & Qt::ShiftModifier);
    }
}

void LogView::mouseMoveEvent(QMouseEvent* event) {
    // A move event names no button of its own, so the held ones are asked. Points outside the
    // viewport are fine: PositionAt takes them, and Select scrolls to the cursor.
    if (event->buttons() & Qt::LeftButton) {
        MoveCursor(PositionAt(event->position().toPoint()), true);
    }
}

void LogView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || m_lines.Empty()) {
        return;
    }
    const Position at = PositionAt(event->position().toPoint());
    const QString line = DisplayLine(at.line);
    int start = at.column;
    int end = at.column;
    // The column lies between two characters, so the search runs both ways from it. In "ab, cd",
    // columns 0 to 2 all select "ab", while column 3, between the comma and the space, selects
    // nothing.
    while (start > 0 && line[start - 1].isLetterOrNumber()) {
        --start;
    }
    while (end < line.size() && line[end].isLetterOrNumber()) {
        ++end;
    }
    Select({at.line, start}, {at.line, end});
}

void LogView::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    // The caret is drawn only while the view has focus, so gaining or losing it needs a repaint.
    viewport()->update();
}

void LogView::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

void LogView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    QAction* copy = menu.addAction(QStringLiteral("&Copy"), [this] { Copy(); });
    // Compares clamped positions, so a selection whose lines have all been dropped counts as
    // empty.
    copy->setEnabled(Clamped(m_anchor) != Clamped(m_cursor));
    menu.addSeparator();
    menu.addAction(QStringLiteral("Select &All"), [this] { SelectAll(); });
    menu.exec(event->globalPos());
}

void LogView::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        // Every width was measured in the old font.
        m_widestLine = 0;
        m_measuredUpTo = 0;
        // Emptying the table makes MeasureNewLines fill it from the new font. With m_measuredUpTo
        // at 0, the next catch-up measures every line held again.
        m_asciiAdvances.clear();
        m_repaintAll = true;
        LinesChanged();
    }
}

} // namespace platform
