// The dialog's controls that repaint only what changed: a group box drawn
// once per look, a line edit that covers what lies behind it, and a scroll
// bar that repaints when its pixels change. Each must look exactly as the
// style's own control does, on the window's surface, and not only when
// drawn afresh.

#include "Controls.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGroupBox>
#include <QLineEdit>
#include <QPaintEvent>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

using platform::CachedGroupBox;
using platform::OpaqueLineEdit;
using platform::SteadyScrollBar;

namespace {

void Wait(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Everything posted so far is handled, the paints included.
void Settle() {
    for (int i = 0; i < 3; ++i) {
        QApplication::processEvents();
        Wait(10);
    }
}

// The window's surface as shown, not painted afresh.
QImage Shown(QWidget& window) {
    return window.screen()
        ->grabWindow(window.winId())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// How many pixels of two areas of the same size differ.
int Differences(const QImage& a, QRect inA, const QImage& b, QPoint inB) {
    int differing = 0;
    for (int y = 0; y < inA.height(); ++y) {
        for (int x = 0; x < inA.width(); ++x) {
            differing += a.pixel(inA.x() + x, inA.y() + y) != b.pixel(inB.x() + x, inB.y() + y);
        }
    }
    return differing;
}

// Counts the paint events of the widgets it watches, and keeps their
// regions.
class PaintCounter : public QObject {
public:
    void Watch(QWidget* widget) { widget->installEventFilter(this); }
    int Paints(QObject* widget) const { return static_cast<int>(m_regions.count(widget)); }
    std::vector<QRegion> Regions(QObject* widget) const {
        std::vector<QRegion> regions;
        const auto [from, to] = m_regions.equal_range(widget);
        for (auto it = from; it != to; ++it) {
            regions.push_back(it->second);
        }
        return regions;
    }
    void Reset() { m_regions.clear(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            m_regions.emplace(watched, static_cast<QPaintEvent*>(event)->region());
        }
        return false;
    }

private:
    std::multimap<QObject*, QRegion> m_regions;
};

// Our controls on the left, the stock ones on the right in the same places,
// each edit in a group box, and a third edit to hold the focus.
class SideBySide : public ::testing::Test {
protected:
    void SetUp() override {
        // No blinking unless a test asks: a caret that blinks between two
        // grabs would count as a difference.
        QApplication::setCursorFlashTime(0);
        window.resize(2 * WIDTH, 220);
        ours.group = new CachedGroupBox("Player Alias", &window);
        stock.group = new QGroupBox("Player Alias", &window);
        ours.edit = new OpaqueLineEdit("some text", &window);
        stock.edit = new QLineEdit("some text", &window);
        for (auto* side : {&ours, &stock}) {
            const int x = side == &ours ? 0 : WIDTH;
            side->group->setGeometry(x + 10, 10, 140, 120);
            side->edit->setGeometry(x + 30, 50, 100, 22);
        }
        elsewhere = new QLineEdit(&window);
        elsewhere->setGeometry(10, 180, 50, 22);
        window.show();
        elsewhere->setFocus();
        Settle();
    }
    void TearDown() override { QApplication::setCursorFlashTime(1000); }

    // Our side shown against the stock side shown, in the given area of our
    // side; returns the differing pixels.
    int OursAgainstStock(QRect area) {
        const QImage shown = Shown(window);
        return Differences(shown, area, shown, area.topLeft() + QPoint(WIDTH, 0));
    }
    // Each side with its edit in the same state, the states made one after
    // the other, since only one edit has the focus at a time.
    int EditsInTheSameState(const std::function<void(QLineEdit&)>& state) {
        state(*ours.edit);
        Settle();
        const QImage oursShown = Shown(window);
        state(*stock.edit);
        Settle();
        const QImage stockShown = Shown(window);
        return Differences(oursShown, ours.edit->geometry(), stockShown,
                           stock.edit->geometry().topLeft());
    }

    static constexpr int WIDTH = 160;
    QDialog window;
    struct Side {
        QGroupBox* group = nullptr;
        QLineEdit* edit = nullptr;
    } ours, stock;
    QLineEdit* elsewhere = nullptr;
};

TEST_F(SideBySide, AGroupBoxLooksAsTheStyleDrawsItAndIsDrawnOncePerLook) {
    auto* group = static_cast<CachedGroupBox*>(ours.group);
    EXPECT_EQ(OursAgainstStock(QRect(10, 10, 140, 120)), 0);
    for (int i = 0; i < 5; ++i) {
        group->update();
        Settle();
    }
    EXPECT_EQ(group->StyleDrawings(), 1);
    EXPECT_EQ(OursAgainstStock(QRect(10, 10, 140, 120)), 0);

    for (auto* side : {&ours, &stock}) {
        side->group->setTitle("Another title");
        side->group->setEnabled(false);
    }
    Settle();
    EXPECT_EQ(group->StyleDrawings(), 2) << "a new look is drawn once";
    EXPECT_EQ(OursAgainstStock(QRect(10, 10, 140, 120)), 0);
}

TEST_F(SideBySide, AnEditLooksAsTheStocksInEveryState) {
    const std::vector<std::pair<std::string, std::function<void(QLineEdit&)>>> states = {
        {"without the focus", [this](QLineEdit&) { elsewhere->setFocus(); }},
        {"with the focus",
         [](QLineEdit& edit) {
             edit.setFocus();
             edit.setCursorPosition(4);
         }},
        {"with a selection",
         [](QLineEdit& edit) {
             edit.setFocus();
             edit.setSelection(2, 5);
         }},
        {"read-only",
         [this](QLineEdit& edit) {
             edit.setReadOnly(true);
             elsewhere->setFocus();
         }},
        {"disabled", [](QLineEdit& edit) { edit.setEnabled(false); }},
        {"with other text", [](QLineEdit& edit) { edit.setText("Connected to Server"); }},
    };
    for (const auto& [name, state] : states) {
        EXPECT_EQ(EditsInTheSameState(state), 0) << name;
    }
}

TEST_F(SideBySide, ACaretBlinkRepaintsTheCaretsRectangleAloneAndNotTheGroupBoxAroundIt) {
    QApplication::setCursorFlashTime(100);
    PaintCounter counter;
    for (QWidget* widget : std::vector<QWidget*>{&window, ours.group, stock.group, ours.edit}) {
        counter.Watch(widget);
    }
    const auto blink = [&](QLineEdit* edit) {
        edit->setFocus();
        Settle();
        counter.Reset();
        Wait(500); // ten blinks
    };

    blink(ours.edit);
    EXPECT_EQ(counter.Paints(ours.group), 0);
    EXPECT_EQ(counter.Paints(&window), 0);
    ASSERT_GE(counter.Paints(ours.edit), 4);
    for (const QRegion& region : counter.Regions(ours.edit)) {
        EXPECT_LE(region.boundingRect().width(), ours.edit->width() / 4);
    }
    // What the blinks left on the surface is what a paint afresh shows. The
    // caret stops blinking, shown, by one more repaint of its rectangle.
    QApplication::setCursorFlashTime(0);
    Settle();
    EXPECT_LE(counter.Regions(ours.edit).back().boundingRect().width(), ours.edit->width() / 4);
    const QImage shown = Shown(window);
    const QImage fresh = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(Differences(shown, ours.edit->geometry(), fresh, ours.edit->geometry().topLeft()), 0);
    QApplication::setCursorFlashTime(100);

    // The stock edit in the same place repaints its group box with each
    // blink: the cost that the opaque edit saves.
    blink(stock.edit);
    EXPECT_GE(counter.Paints(stock.group), 4);
}

TEST_F(SideBySide, AnEditShowsWhatLiesBehindItAfterThatChanges) {
    for (auto* side : {&ours, &stock}) {
        side->group->setEnabled(false);
        side->group->setTitle("A title long enough to pass behind the edit's corner");
    }
    Settle();
    EXPECT_EQ(EditsInTheSameState([](QLineEdit&) {}), 0);
    for (auto* side : {&ours, &stock}) {
        side->group->move(side->group->pos() + QPoint(0, 38));
    }
    Settle();
    EXPECT_EQ(EditsInTheSameState([](QLineEdit&) {}), 0) << "the edit now sits on the frame";
}

int ThreadsOfThisProcess() {
    return static_cast<int>(
        QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

TEST(SteadyScrollBar, RepaintsOnlyWhenItsPixelsChangeAndLooksAsTheStocks) {
    QWidget window;
    window.resize(80, 300);
    auto* ours = new SteadyScrollBar(Qt::Vertical, &window);
    auto* stock = new QScrollBar(Qt::Vertical, &window);
    // Away from the window's left edge, where the style draws a bar
    // otherwise.
    ours->setGeometry(10, 0, 20, 300);
    stock->setGeometry(40, 0, 20, 300);
    window.show();
    PaintCounter counter;
    counter.Watch(ours);
    const auto setBoth = [&](int maximum, int value) {
        for (QScrollBar* bar : {static_cast<QScrollBar*>(ours), stock}) {
            bar->setRange(0, maximum);
            bar->setPageStep(15);
            bar->setValue(value);
        }
        Settle();
    };
    const auto sameAsStock = [&] {
        const QImage shown = Shown(window);
        return Differences(shown, QRect(10, 0, 20, 300), shown, QPoint(40, 0)) == 0;
    };
    // A log of thousands of lines that follows its end: the slider is as
    // short as it gets, at the bottom, whatever the range.
    setBoth(10'000, 10'000);
    counter.Reset();
    for (int lines = 10'001; lines <= 10'050; ++lines) {
        setBoth(lines, lines);
    }
    EXPECT_EQ(counter.Paints(ours), 0);
    EXPECT_TRUE(sameAsStock());

    // A short log: each line shortens the slider.
    setBoth(20, 20);
    counter.Reset();
    setBoth(30, 30);
    EXPECT_GE(counter.Paints(ours), 1);
    EXPECT_TRUE(sameAsStock());
    setBoth(30, 0);
    EXPECT_TRUE(sameAsStock()) << "at the top";
    ours->setEnabled(false);
    stock->setEnabled(false);
    Settle();
    EXPECT_TRUE(sameAsStock()) << "disabled";
}

TEST(SteadyScrollBar, PaintsWithoutWakingQtsPaintThreads) {
    // Tall enough that the stock bar's fills go to Qt's thread pool, whose
    // threads then live on for a while: the second bar shows that this test
    // sees them.
    QWidget window;
    window.resize(60, 600);
    auto* ours = new SteadyScrollBar(Qt::Vertical, &window);
    ours->setGeometry(0, 0, 20, 600);
    window.show();
    Settle();
    const int threads = ThreadsOfThisProcess();
    for (int i = 0; i < 5; ++i) {
        ours->setRange(0, 10 + i);
        ours->repaint();
    }
    EXPECT_EQ(ThreadsOfThisProcess(), threads);

    auto* stock = new QScrollBar(Qt::Vertical, &window);
    stock->setGeometry(30, 0, 20, 600);
    stock->show();
    stock->repaint();
    EXPECT_GT(ThreadsOfThisProcess(), threads) << "the stock bar should have woken the pool";
}

} // namespace
