// The log store and the log view of the server's Events box: lines kept in
// chunks up to a cap, a view that follows the end, selection and copy, the
// accessible text, and Clear.

#include "LogView.h"
#include "LogLines.h"
#include "PaintPacer.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QScreen>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using platform::LogLines;
using platform::LogView;
using platform::PaintPacer;

namespace {

// The number in the text tells a test which line it has found after older lines have left and
// indexes have moved.
std::string Numbered(std::size_t i) {
    return "line " + std::to_string(i);
}

TEST(LogLines, KeepsEveryLineAcrossChunksWhateverItsSize) {
    LogLines lines;
    std::vector<std::string> written;
    for (std::size_t i = 0; i < 20'000; ++i) {
        // The first test is met at 7, 5007, 10007 and 15007, giving lines of 70,007 to 85,007
        // characters. Of the rest, those whose index divides by three are empty, so huge, empty
        // and short lines stand next to each other.
        written.push_back(i % 5000 == 7 ? std::string(70'000 + i, 'x') // wider than a chunk
                          : i % 3 == 0  ? std::string()
                                        : Numbered(i));
        lines.Append(written.back());
    }
    ASSERT_EQ(lines.Size(), written.size());
    // Read back only after the last append, so that a line damaged by a later chunk would show
    // here.
    for (std::size_t i = 0; i < written.size(); ++i) {
        ASSERT_EQ(lines.At(i), written[i]) << i;
    }
}

TEST(LogLines, KeepsTheNewestMillionLinesAndTheOldestLeaveFromTheTop) {
    LogLines lines;
    const std::size_t written = 1'000'005;
    for (std::size_t i = 0; i < written; ++i) {
        lines.Append(Numbered(i));
    }
    EXPECT_EQ(lines.Size(), 1'000'000u);
    EXPECT_EQ(lines.At(0), "line 5");
    EXPECT_EQ(lines.Line(lines.EndNumber() - 1), Numbered(written - 1));
    EXPECT_EQ(lines.Line(700'000), "line 700000") << "a number keeps naming its line";

    lines.Clear();
    EXPECT_TRUE(lines.Empty());
    lines.Append("again");
    EXPECT_EQ(lines.At(0), "again");
    // Clear starts the numbers at 0 again, so a number remembered from before a clear no longer
    // names the same line.
    EXPECT_EQ(lines.FirstNumber(), 0u);
}

// A view on a pacer that never catches up by itself, so each test says when
// the view catches up.
class LogViewTest : public ::testing::Test {
protected:
    // The view is small so that a few dozen lines overflow it, and it is shown so that its layout
    // and scroll bars are real before a test measures them.
    void SetUp() override {
        view.resize(240, 160);
        view.show();
        QApplication::processEvents();
    }

    // Appends everything first and catches up once. The numbers start at 0 on each call, whatever
    // the log already holds.
    void Fill(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            view.AppendLine(Numbered(i));
        }
        CatchUp();
    }
    // The view catches up, and the scroll bars it changed settle in.
    void CatchUp() {
        view.CatchUpNow();
        QApplication::processEvents();
    }
    // Also true when the log is shorter than the view. With 100 lines and 8 visible, the first
    // visible index must be at least 92.
    bool ShowsTheLastLine() const {
        return view.FirstVisibleLine() + view.VisibleLineCount() >= view.Lines().Size();
    }
    void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QKeyEvent press(QEvent::KeyPress, key, modifiers);
        QApplication::sendEvent(&view, &press);
    }
    // The position is in viewport coordinates, because a scroll area takes its mouse events there.
    // `buttons` is the state after the event, so a release passes NoButton.
    void Mouse(QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, view.viewport()->mapToGlobal(at), Qt::LeftButton, buttons,
                          Qt::NoModifier);
        QApplication::sendEvent(view.viewport(), &event);
    }
    // Two pixels below the row's top edge, so the point falls inside the row. Rows count from the
    // top of the view, not from the start of the log.
    int RowY(int row) const { return row * view.fontMetrics().lineSpacing() + 2; }

    // The clock stands still and the interval is an hour. The pacer is declared before the view
    // built on it, so it is destroyed after the view.
    PaintPacer pacer{std::chrono::hours(1), [] { return std::chrono::steady_clock::time_point{}; }};
    LogView view{pacer};
};

TEST_F(LogViewTest, SplitsWrittenTextIntoLinesAsTheProgramsSeparateThem) {
    struct Case {
        std::vector<std::string> appended;
        std::string text;
    };
    const Case cases[] = {
        {{"", "first"}, "first"},       // an empty line into an empty log adds nothing
        {{"a", "", "b"}, "a\r\n\r\nb"}, // later, it is a line of its own
        {{"a\r\nb", "c\nd"}, "a\r\nb\r\nc\r\nd"},
        {{"x\xE2\x80\xA8y"}, "x\xE2\x80\xA8y"}, // a line separator character does not split
    };
    for (const Case& c : cases) {
        view.Clear();
        for (const std::string& line : c.appended) {
            view.AppendLine(line);
        }
        EXPECT_EQ(view.Text(), c.text);
    }
    // The log still holds the last case, whose bytes E2 80 A8 are U+2028 in UTF-8.
    EXPECT_EQ(view.Lines().Size(), 1u);
    // Qt's text layout breaks a line at U+2028, so the displayed text must not contain it,
    // although Text() has just given it back unchanged.
    EXPECT_FALSE(view.DisplayLine(view.Lines().FirstNumber()).contains(QChar(0x2028)))
        << "one stored line shows as one line";
}

TEST_F(LogViewTest, FollowsTheEndAlsoAfterALongLineBringsTheHorizontalScrollBar) {
    Fill(100);
    ASSERT_TRUE(ShowsTheLastLine());
    // Had the bar been there from the start, the long line below would take no height from the
    // view and the test would prove nothing.
    ASSERT_FALSE(view.horizontalScrollBar()->isVisible());

    view.AppendLine("Alias '" + std::string(200, 'W') + "' Registered");
    CatchUp();
    ASSERT_TRUE(view.horizontalScrollBar()->isVisible());
    EXPECT_TRUE(ShowsTheLastLine()) << "the bar took a line from the view";
    // One more line with the bar already in place: following must also hold when the view's height
    // no longer changes.
    view.AppendLine("Client 127.0.0.1 Connected");
    CatchUp();
    EXPECT_TRUE(ShowsTheLastLine());
    EXPECT_TRUE(view.IsFollowingTheEnd());
}

TEST_F(LogViewTest, ScrollsSidewaysFarEnoughToShowTheEndOfTheWidestLine) {
    // Pairs that kern, and a line that is not ASCII.
    const std::vector<std::string> widest = {
        "Alias 'AVAVAVAVAV' Registered; To Ta Te Yo WAWAWA LTLTLT " + std::string(40, 'W'),
        "Alias '\xC3\x85ngstr\xC3\xB6m \xE2\x80\x94 \xE6\x97\xA5\xE6\x9C\xAC' "
        "Registered " +
            std::string(40, 'W')};
    for (const std::string& line : widest) {
        // Each line is measured in a log of its own, so the scroll range cannot come from the
        // other, perhaps wider, line.
        view.Clear();
        Fill(3);
        view.AppendLine(line);
        CatchUp();
        // The width of the whole string laid out at once, which counts kerning and fallback
        // glyphs; a sum of single character widths could differ from it.
        const int laidOut = view.fontMetrics().horizontalAdvance(QString::fromStdString(line));
        const int margin = 3;
        EXPECT_GE(view.horizontalScrollBar()->maximum() + view.viewport()->width(),
                  laidOut + margin)
            << line;
    }
}

TEST_F(LogViewTest, AViewScrolledBackStaysOnItsLinesWhileOlderOnesLeave) {
    view.SetLineLimit(100);
    Fill(150);
    EXPECT_EQ(view.Lines().Size(), 100u);
    EXPECT_EQ(view.Lines().At(0), "line 50");

    view.verticalScrollBar()->setValue(10);
    const uint64_t shown = view.Lines().FirstNumber() + view.FirstVisibleLine();
    ASSERT_EQ(view.Lines().Line(shown), "line 60");
    for (int i = 0; i < 5; ++i) {
        view.AppendLine("new");
    }
    CatchUp();
    EXPECT_FALSE(view.IsFollowingTheEnd());
    EXPECT_EQ(view.Lines().At(view.FirstVisibleLine()), "line 60");
    EXPECT_EQ(view.Lines().At(0), "line 55");

    // Moving the bar to its maximum is enough to make the view follow again; no other call is
    // needed.
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
    view.AppendLine("newest");
    CatchUp();
    EXPECT_TRUE(ShowsTheLastLine()) << "back at the end, the view follows again";
}

// Paint events of the view's viewport, and what the window's surface shows
// against a paint afresh.
class RepaintWatcher : public QObject {
public:
    explicit RepaintWatcher(QWidget* viewport) { viewport->installEventFilter(this); }
    std::vector<QRect> painted;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            // The bounding rectangle of two separate strips spans the gap between them, so a paint
            // at the top and bottom together counts as a tall one.
            painted.push_back(static_cast<QPaintEvent*>(event)->region().boundingRect());
        }
        // False passes the event on; true would keep the widget from painting at all.
        return false;
    }
};

TEST_F(LogViewTest, ANewLineRepaintsOnlyTheRowsOfLinesNewToTheViewAndShowsWhatAFullPaintWould) {
    // Compares the pixels on the window's surface, where old rows may have been moved rather than
    // painted, with a grab that renders the whole view. Both are converted to one format, so that
    // a difference in format alone does not count.
    const auto shownAsPaintedAfresh = [this] {
        QApplication::processEvents();
        const QImage shown =
            view.screen()->grabWindow(view.winId()).toImage().convertToFormat(QImage::Format_RGB32);
        const QImage fresh = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
        return shown == fresh;
    };
    const int row = view.fontMetrics().lineSpacing();
    RepaintWatcher watcher(view.viewport());
    // Cases: the view filling up, the view scrolling by one line and by
    // three, and more new lines than the view holds.
    const std::vector<std::pair<std::size_t, std::size_t>> cases = {
        {0, 1}, {3, 1}, {40, 1}, {41, 3}, {44, 30}};
    for (const auto& [before, added] : cases) {
        view.Clear();
        for (std::size_t i = 0; i < before; ++i) {
            view.AppendLine(Numbered(i));
        }
        CatchUp();
        // Forgets the paints of the filling, so that just those caused by the added lines are
        // measured.
        watcher.painted.clear();
        for (std::size_t i = 0; i < added; ++i) {
            view.AppendLine(Numbered(before + i));
        }
        CatchUp();
        ASSERT_FALSE(watcher.painted.empty()) << before << " + " << added;
        int tallest = 0;
        for (const QRect& rect : watcher.painted) {
            tallest = std::max(tallest, rect.height());
        }
        const auto visible = static_cast<std::size_t>(view.VisibleLineCount());
        // One row more than was added is allowed, so {40, 1} may repaint two rows. When the added
        // lines fill the whole view, every row is new and there is no bound to check.
        if (added < visible) {
            EXPECT_LE(tallest, static_cast<int>(added + 1) * row) << before << " + " << added;
        }
        EXPECT_TRUE(ShowsTheLastLine()) << before << " + " << added;
        EXPECT_TRUE(shownAsPaintedAfresh()) << before << " + " << added;
    }
}

TEST_F(LogViewTest, NewLinesRepaintNeitherScrollBarOnceTheSliderStopsMoving) {
    // With some 2000 lines, the twenty added below change the slider's share of the range by about
    // one percent, too little to show.
    Fill(2000);
    view.AppendLine("Alias '" + std::string(200, 'W') + "' Registered");
    CatchUp();
    ASSERT_TRUE(view.horizontalScrollBar()->isVisible());
    for (int i = 0; i < 3; ++i) {
        QApplication::processEvents(); // the bar that came is painted
    }
    RepaintWatcher vertical(view.verticalScrollBar());
    RepaintWatcher horizontal(view.horizontalScrollBar());
    for (int i = 0; i < 20; ++i) {
        view.AppendLine(Numbered(i));
        CatchUp();
    }
    EXPECT_EQ(vertical.painted.size(), 0u);
    EXPECT_EQ(horizontal.painted.size(), 0u);
    EXPECT_TRUE(ShowsTheLastLine());
}

TEST_F(LogViewTest, SelectsByKeyboardAndMouseAndCopiesTheSelection) {
    Fill(30);
    view.setFocus();
    Key(Qt::Key_Home, Qt::ControlModifier);
    Key(Qt::Key_Down, Qt::ShiftModifier);
    Key(Qt::Key_Right, Qt::ShiftModifier);
    Key(Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(view.SelectedText(), "line 0\nli");
    Key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "line 0\nli");
    EXPECT_EQ(view.FirstVisibleLine(), 0u) << "the caret brought the top into view";

    Mouse(QEvent::MouseButtonPress, {3, RowY(1)}, Qt::LeftButton);
    Mouse(QEvent::MouseMove, {2000, RowY(2)}, Qt::LeftButton);
    Mouse(QEvent::MouseButtonRelease, {2000, RowY(2)}, Qt::NoButton);
    EXPECT_EQ(view.SelectedText(), "line 1\nline 2");

    // Select all must take in the lines outside the view too, and a copy joins them with "\n",
    // where Text() uses "\r\n".
    Key(Qt::Key_A, Qt::ControlModifier);
    Key(Qt::Key_C, Qt::ControlModifier);
    std::string all;
    for (std::size_t i = 0; i < 30; ++i) {
        all += i == 0 ? "" : "\n";
        all += Numbered(i);
    }
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), all);
}

TEST_F(LogViewTest, ItsAccessibleTextIsEveryLineWrittenAsAReadOnlyMultiLineEdit) {
    Fill(3);
    // Appended without catching up, so the view is still behind when the accessible text is asked
    // for.
    view.AppendLine("not yet shown");
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&view);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::EditableText);
    EXPECT_TRUE(accessible->state().readOnly);
    EXPECT_TRUE(accessible->state().multiLine);
    EXPECT_EQ(accessible->text(QAccessible::Value).toStdString(),
              "line 0\nline 1\nline 2\nnot yet shown");
    EXPECT_FALSE(pacer.IsPending()) << "a reader brings the view up to date";

    QAccessibleTextInterface* text = accessible->textInterface();
    ASSERT_NE(text, nullptr);
    // Three lines of 6 characters, one of 13 and three line breaks: 18 + 13 + 3 = 34.
    EXPECT_EQ(text->characterCount(), 34);
    text->setSelection(0, 5, 13);
    EXPECT_EQ(view.SelectedText(), "0\nline 1");
    int start = 0;
    int end = 0;
    text->selection(0, &start, &end);
    EXPECT_EQ(std::pair(start, end), std::pair(5, 13));
}

TEST_F(LogViewTest, ClearEmptiesTheLogTheViewAndTheSelectionAtOnce) {
    Fill(500);
    view.SelectAll();
    // Leaves an update outstanding, so that Clear has to settle it as well as empty the log.
    view.AppendLine("pending");
    view.Clear();
    EXPECT_FALSE(pacer.IsPending()) << "the view shows the empty log at once";
    EXPECT_TRUE(view.IsEmpty());
    EXPECT_EQ(view.Text(), "");
    EXPECT_EQ(view.SelectedText(), "");
    EXPECT_EQ(view.verticalScrollBar()->maximum(), 0);
    view.AppendLine("");
    EXPECT_TRUE(view.IsEmpty()) << "no separator before the first line after a clear";
    view.AppendLine("next");
    EXPECT_EQ(view.Text(), "next");
}

} // namespace
