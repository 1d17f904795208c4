// Where a window opens: its remembered place when that is on a screen, and
// never over a window of the game that is open; the file the programs share,
// and the dialog windows that read and keep it.

#include "WindowPlaces.h"
#include "Dialog.h"
#include "WindowMemory.h"

#include <QApplication>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

using namespace platform;

namespace {

constexpr WindowRect SCREEN{0, 0, 1920, 1080};
constexpr WindowRect RIGHT_SCREEN{1920, 0, 1280, 1024};
// The middle of SCREEN for a window of 400 by 300: (1920 - 400) / 2 = 760 and (1080 - 300) / 2 =
// 390.
constexpr WindowRect CENTRED{760, 390, 400, 300};
// Where a window with no place of its own opens: left of the middle, with
// room for another at its right.
constexpr WindowRect LEFT_OF_MIDDLE{552, 390, 400, 300};

struct PlaceCase {
    // Becomes part of the test's name, so it must be unique and may not contain spaces.
    const char* name;
    // Only its position is taken over: a remembered 380 by 280 at 100,50 opens there with today's
    // 400 by 300.
    std::optional<WindowRect> remembered;
    std::vector<WindowRect> screens;
    std::vector<WindowRect> open;
    WindowRect expected;
};

} // namespace

namespace platform {
// The test library finds this through the namespace of WindowRect, so it has to stand in platform
// and not in the unnamed namespace.
void PrintTo(const WindowRect& r, std::ostream* out) {
    *out << r.width << "x" << r.height << " at " << r.x << "," << r.y;
}
} // namespace platform

namespace {

void PrintTo(const PlaceCase& c, std::ostream* out) {
    *out << c.name;
}

class WindowPlaceChoice : public ::testing::TestWithParam<PlaceCase> {};

} // namespace

TEST_P(WindowPlaceChoice, OpensWhereItWasUnlessThatIsOffScreenOrOverAnOpenWindow) {
    const PlaceCase& c = GetParam();
    // Two windows of 400 with a gap of 16 take 816, so the left one starts at (1920 - 816) / 2 =
    // 552. On a screen that begins at 600, that is moved in to 600.
    EXPECT_EQ(ChooseWindowPlace(c.remembered, CENTRED, c.screens, c.open), c.expected);
}

// Next to an open window a gap of 16 is kept. Right of one that ends at 1200 is 1216. If it ends
// at 1900 there is no room, and the left is used: 500 - 16 - 400 = 84. On the screen from 600 to
// 1300 neither side fits, so the window goes below, at 300 + 400 + 16 = 716. A place over a second
// open window is passed over as well: 1216 lies in the one from 1200 to 1900, which leaves 700 -
// 16 - 400 = 284.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowPlaceChoice,
    ::testing::Values(
        PlaceCase{"NothingRemembered", std::nullopt, {SCREEN}, {}, LEFT_OF_MIDDLE},
        PlaceCase{"NothingRememberedOnANarrowScreen",
                  std::nullopt,
                  {{600, 0, 700, 1100}},
                  {},
                  {600, 390, 400, 300}},
        PlaceCase{"Remembered", WindowRect{100, 50, 400, 300}, {SCREEN}, {}, {100, 50, 400, 300}},
        PlaceCase{"RememberedWithAnotherSizeKeepsTodaysSize",
                  WindowRect{100, 50, 380, 280},
                  {SCREEN},
                  {},
                  {100, 50, 400, 300}},
        PlaceCase{"RememberedOnAScreenNowGone",
                  WindowRect{2000, 50, 400, 300},
                  {SCREEN},
                  {},
                  LEFT_OF_MIDDLE},
        PlaceCase{"RememberedOnTheSecondScreen",
                  WindowRect{2000, 50, 400, 300},
                  {SCREEN, RIGHT_SCREEN},
                  {},
                  {2000, 50, 400, 300}},
        PlaceCase{"RememberedHalfOffTheScreen",
                  WindowRect{1700, 50, 400, 300},
                  {SCREEN},
                  {},
                  LEFT_OF_MIDDLE},
        PlaceCase{"TheOtherProgramsWindowOpenedLeftOfTheMiddleToo",
                  std::nullopt,
                  {SCREEN},
                  {{510, 380, 450, 250}},
                  {976, 380, 400, 300}},
        PlaceCase{"OverAnOpenWindowGoesToItsRight",
                  std::nullopt,
                  {SCREEN},
                  {{700, 300, 500, 400}},
                  {1216, 300, 400, 300}},
        PlaceCase{"NoRoomOnTheRightGoesToTheLeft",
                  std::nullopt,
                  {SCREEN},
                  {{500, 300, 1400, 400}},
                  {84, 300, 400, 300}},
        PlaceCase{"BesideNeitherGoesBelow",
                  std::nullopt,
                  {{600, 0, 700, 1100}},
                  {{650, 300, 600, 400}},
                  {650, 716, 400, 300}},
        PlaceCase{"RememberedOverAnOpenWindowMovesToo",
                  WindowRect{100, 50, 400, 300},
                  {SCREEN},
                  {{0, 0, 450, 400}},
                  {466, 0, 400, 300}},
        PlaceCase{"BesideTheFirstButOverTheSecondTriesFurther",
                  std::nullopt,
                  {SCREEN},
                  {{700, 300, 500, 400}, {1200, 250, 700, 500}},
                  {284, 300, 400, 300}},
        PlaceCase{"NoRoomAnywhereStays", std::nullopt, {CENTRED}, {CENTRED}, CENTRED}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WindowPlaceText, KeepsEachPlaceAndOpenWindowAndSkipsWhatItCannotRead) {
    WindowPlaces places;
    places.Remember("Corvane_Server", {10, 20, 300, 200});
    places.Remember("Corvane_Client", {-5, 0, 200, 400});
    places.SetOpen("Corvane_Client", 4242, {500, 20, 200, 400});
    // A second window under the same name: open windows are told apart by process id, remembered
    // places by name.
    places.SetOpen("Corvane_Client", 4343, {800, 20, 200, 400});
    std::string text = FormatWindowPlaces(places);
    EXPECT_EQ(ParseWindowPlaces(text), places);

    // The lines are damaged in different ways: too few numbers, a process id that is no number, an
    // unknown word, a width of 0 and a negative process id.
    text += "place Broken 1 2\nopen Corvane_Server x 1 2 3 4\nnonsense\n"
            "place Flat 1 2 0 5\nopen Corvane_Server -7 1 2 3 4\n";
    EXPECT_EQ(ParseWindowPlaces(text), places) << "damaged lines are left out";

    // Replaces the place remembered before; closing 4242 leaves the other window of that name
    // open.
    places.Remember("Corvane_Server", {30, 40, 300, 200});
    places.SetClosed(4242);
    const WindowPlaces read = ParseWindowPlaces(FormatWindowPlaces(places));
    EXPECT_EQ(read.PlaceOf("Corvane_Server"), (WindowRect{30, 40, 300, 200}));
    ASSERT_EQ(read.open.size(), 1u);
    EXPECT_EQ(read.open[0].pid, 4343);
    EXPECT_EQ(read.PlaceOf("Nobody"), std::nullopt);
}

TEST(WindowPlaceFileTest,
     AnUpdateThatTheChangeItselfSetsOffIsSkippedRatherThanWaitingForItsOwnLock) {
    // mkdtemp writes the final name over the Xs, so this has to be a writable array.
    char pattern[] = "/tmp/corvane-places-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string file = std::string(pattern) + "/window-places";
    WindowPlaceFile places(file);
    // Starts as true, so the test also fails if the change is never run.
    bool nested = true;
    const bool outer = places.Update([&](WindowPlaces& held) {
        held.Remember("Corvane_Server", {10, 20, 300, 200});
        // A second object for the same file. Waiting here would never end, as the outer update
        // cannot finish before this change returns.
        nested = WindowPlaceFile(file).Update([](WindowPlaces& inner) {
            inner.Remember("Corvane_Client", {1, 2, 3, 4});
        });
    });
    EXPECT_TRUE(outer);
    EXPECT_FALSE(nested);
    WindowPlaces read;
    // Reading goes through Update too: the change copies out what is held and alters nothing. Its
    // success shows that the outer update let go of the lock.
    ASSERT_TRUE(places.Update([&](WindowPlaces& now) { read = now; }));
    EXPECT_EQ(read.PlaceOf("Corvane_Server"), (WindowRect{10, 20, 300, 200}));
    EXPECT_EQ(read.PlaceOf("Corvane_Client"), std::nullopt);
    std::remove(file.c_str());
    ::rmdir(pattern);
}

namespace {

constexpr ControlTemplate kControls[] = {
    {1, ControlKind::PushButton, "Press", 10, 10, 50, 14, style::TAB_STOP},
};
constexpr DialogTemplate kTemplate{9, "Placed", 120, 60, kControls};

class Placed : public ModalDialog {
public:
    Placed() : ModalDialog(kTemplate) {}
};

// Points the setting that the dialogs share at a file in a fresh folder for each test, under the
// program name Tester. A dialog is not told about the file; it follows the setting, so the order
// of RememberWindowPlaces and the dialog calls matters.
class DialogWindowPlaces : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/corvane-places-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder = pattern;
        // The inner folder is not made here, so saving the places has to create it.
        file = folder + "/corvane/window-places";
        RememberWindowPlaces(file, "Tester");
    }
    void TearDown() override {
        // The setting outlives the fixture, so it is taken off this file before the file goes. The
        // folders go from the inside out, because rmdir removes only an empty one.
        RememberWindowPlaces("", "");
        std::remove(file.c_str());
        ::rmdir((folder + "/corvane").c_str());
        ::rmdir(folder.c_str());
    }

    WindowPlaces Read() const {
        // Reads the file directly, without Update, to see what is really stored; a file that is
        // not there gives empty text.
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        return ParseWindowPlaces(text.str());
    }

    static QRect Frame(const QWidget& window) { return window.frameGeometry(); }

    std::string folder;
    std::string file;
};

} // namespace

TEST_F(DialogWindowPlaces, AWindowOpensWhereItWasWhenItLastClosed) {
    QPoint where;
    {
        // The block destroys the first dialog before the second is made, so the second cannot be
        // moved aside to keep clear of it.
        Placed first;
        ASSERT_TRUE(first.Create());
        first.Window()->show();
        QApplication::processEvents();
        ASSERT_EQ(Read().open.size(), 1u) << "an open window is known to the other programs";
        // The position is read back after the move, because the window system need not put the
        // window at exactly 40,30.
        first.Window()->move(40, 30);
        where = first.Window()->pos();
        first.EndDialog(IDCANCEL);
        QApplication::processEvents();
    }
    const WindowPlaces kept = Read();
    ASSERT_TRUE(kept.PlaceOf("Tester"));
    EXPECT_EQ(kept.PlaceOf("Tester")->x, where.x());
    EXPECT_TRUE(kept.open.empty()) << "a closed window is not open";

    Placed second;
    ASSERT_TRUE(second.Create());
    second.Window()->show();
    QApplication::processEvents();
    EXPECT_EQ(second.Window()->pos(), where);
}

TEST_F(DialogWindowPlaces, AWindowOpensBesideTheOpenWindowOfAnotherProgramNotOverIt) {
    // Another program of the game, alive (this test's parent process), shows
    // its window where this one would open.
    Placed probe;
    ASSERT_TRUE(probe.Create());
    // The probe only measures where a window opens. The setting is off the file while it is shown
    // and closed, and is put back before the real dialog is created.
    RememberWindowPlaces("", "");
    probe.Window()->show();
    QApplication::processEvents();
    const QRect where = Frame(*probe.Window());
    probe.EndDialog(IDCANCEL);
    // The other window is the probe's frame grown by 20 on each side, so a dialog at the usual
    // place would lie wholly inside it.
    WindowPlaceFile(file).Update([&](WindowPlaces& places) {
        places.SetOpen("Other", static_cast<long>(::getppid()),
                       {where.x() - 20, where.y() - 20, where.width() + 40, where.height() + 40});
        // Linux gives no process an id this high, so the entry belongs to nobody. If it counted,
        // its 4000 by 4000 would cover a common screen and leave no free place.
        places.SetOpen("Gone", 999999999, {0, 0, 4000, 4000});
    });
    RememberWindowPlaces(file, "Tester");

    Placed dialog;
    ASSERT_TRUE(dialog.Create());
    dialog.Window()->show();
    QApplication::processEvents();
    const QRect other(where.adjusted(-20, -20, 20, 20));
    EXPECT_FALSE(Frame(*dialog.Window()).intersects(other))
        << "opened over the other program's window";
    // The available area leaves out panels and docks, so this asks for more than being on the
    // screen.
    const QRect screen = dialog.Window()->screen()->availableGeometry();
    EXPECT_TRUE(screen.contains(Frame(*dialog.Window()))) << "opened off the screen";
    const WindowPlaces places = Read();
    // The two left are Other and the dialog itself.
    ASSERT_EQ(places.open.size(), 2u) << "the window of a process that has ended is forgotten";
}
