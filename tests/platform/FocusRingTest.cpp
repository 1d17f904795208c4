// The focus ring as it is drawn, under a light palette and a dark one: each
// control that takes the focus gets a ring just outside it that stands out
// from the window around it, and loses it when the focus moves on. Read from
// the pixels of the rendered window.

#include "FocusRing.h"
#include "Colours.h"
#include "Dialog.h"

#include <QApplication>
#include <QImage>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QStyle>
#include <QTimer>

#include <gtest/gtest.h>

#include <string>

using namespace platform;

namespace {

// These ids are separate from those in the other dialog tests; only this template uses them.
constexpr int BUTTON = 10;
constexpr int EDIT = 11;
constexpr int LOG = 12;
constexpr int LIST = 13;
constexpr int DEFAULT_BUTTON = 14;
constexpr int READ_ONLY = 15;

// Far enough apart that each ring lies on the window's own background.
constexpr ControlTemplate kControls[] = {
    {BUTTON, ControlKind::PushButton, "Press", 10, 10, 50, 14, style::TAB_STOP},
    {EDIT, ControlKind::Edit, "", 80, 10, 50, 12, style::TAB_STOP | style::BORDER},
    {READ_ONLY, ControlKind::Edit, "0", 150, 10, 20, 12,
     style::TAB_STOP | style::READ_ONLY | style::BORDER},
    {LOG, ControlKind::Log, "", 10, 40, 80, 40, style::TAB_STOP | style::BORDER},
    {LIST, ControlKind::ListBox, "", 110, 40, 60, 40, style::TAB_STOP | style::SORTED},
    {DEFAULT_BUTTON, ControlKind::DefaultPushButton, "Other", 10, 100, 60, 14, style::TAB_STOP},
};
constexpr DialogTemplate kTemplate{7, "Focus", 190, 130, kControls};

// The highlight differs clearly from the window's dark grey, so the ring has a usable selection
// colour here, unlike in the pale palette.
QPalette DarkPalette() {
    QPalette dark(QColor(53, 53, 53));
    dark.setColor(QPalette::Window, QColor(53, 53, 53));
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Base, QColor(42, 42, 42));
    dark.setColor(QPalette::Text, Qt::white);
    dark.setColor(QPalette::Button, QColor(53, 53, 53));
    dark.setColor(QPalette::ButtonText, Qt::white);
    dark.setColor(QPalette::Highlight, QColor(42, 130, 218));
    dark.setColor(QPalette::HighlightedText, Qt::black);
    return dark;
}

// Taken from the style and not from the application's palette, because the message box test
// replaces the latter and uses this one to put it back.
QPalette LightPalette() {
    return QApplication::style()->standardPalette();
}

// A theme whose selection colour is too pale to stand out from its window.
QPalette PaleHighlightPalette() {
    QPalette pale = LightPalette();
    // By the WCAG formula this blue reaches a contrast of only about 1.65 even against pure white,
    // so a ring that has to reach 3.0 cannot simply use the highlight colour.
    pale.setColor(QPalette::Highlight, QColor(170, 205, 240));
    return pale;
}

// Holds a function and not a palette, so the palette is made while a test runs and not when the
// cases are registered.
struct PaletteCase {
    const char* name;
    QPalette (*palette)();
};

void PrintTo(const PaletteCase& c, std::ostream* out) {
    *out << c.name;
}

// How the pixels just outside a control stand out from the window's
// background a little further out, on each of its four sides; the weakest
// side counts.
double RingContrast(const QImage& image, const PixelRect& r) {
    // For a control at x = 10 with width 50, the pixels are 10 to 59, so the ring is read at 9 on
    // the left and at 10 + 50 - 1 + 1 = 60 on the right.
    const int inside = 1;                     // the ring's inner row of pixels
    // Counted from the control's edge: the ring takes the first FOCUS_RING_WIDTH pixels, and the
    // extra three put the sample clearly beyond it.
    const int outside = FOCUS_RING_WIDTH + 3; // the window beyond the ring
    // Sampling at the middle of each side stays away from corners, which may be rounded.
    const int midX = r.x + r.width / 2;
    const int midY = r.y + r.height / 2;
    struct Side {
        QPoint ring, around;
    };
    const Side sides[] = {
        {{r.x - inside, midY}, {r.x - outside, midY}},
        {{r.x + r.width - 1 + inside, midY}, {r.x + r.width - 1 + outside, midY}},
        {{midX, r.y - inside}, {midX, r.y - outside}},
        {{midX, r.y + r.height - 1 + inside}, {midX, r.y + r.height - 1 + outside}},
    };
    // Starts far above any real contrast, so the first side always replaces it. One missing side
    // is then enough to fail a check for a ring.
    double weakest = 1e9;
    for (const Side& side : sides) {
        weakest = std::min(
            weakest, ContrastRatio(image.pixelColor(side.ring), image.pixelColor(side.around)));
    }
    return weakest;
}

class Focusable : public ModalDialog {
public:
    Focusable() : ModalDialog(kTemplate) {}
};

} // namespace

class FocusRingColours : public ::testing::TestWithParam<PaletteCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(dialog.Create());
        // Set before the window is shown, so that it is painted in this palette from the start.
        dialog.Window()->setPalette(GetParam().palette());
        dialog.Window()->show();
        dialog.Window()->activateWindow();
        QApplication::processEvents();
        // Qt gives a widget the focus only in the active window. Without this check, a missing
        // activation would look like a missing ring.
        ASSERT_TRUE(dialog.Window()->isActiveWindow());
    }

    // Events are processed between the focus change and the picture, so the ring has been updated
    // when the window is rendered. The id is checked with EXPECT because ASSERT cannot be used in
    // a function that returns a value.
    QImage Focus(int id) {
        dialog.SetFocusTo(id);
        QApplication::processEvents();
        EXPECT_EQ(dialog.FocusedControlId(), id);
        return dialog.Window()->grab().toImage();
    }

    Focusable dialog;
};

TEST_P(FocusRingColours, EveryControlThatTakesTheFocusShowsARingThatStandsOutFromTheWindow) {
    // Marks the first round, in which no earlier control could have kept its ring.
    int previous = NO_CONTROL_ID;
    for (int id : {BUTTON, EDIT, READ_ONLY, LOG, LIST, DEFAULT_BUTTON}) {
        const QImage image = Focus(id);
        EXPECT_GE(RingContrast(image, dialog.ControlRect(id)), 3.0)
            << "the ring around control " << id;
        if (previous != NO_CONTROL_ID) {
            // The two limits lie apart on purpose: 3.0 or more is a visible ring, below 1.5 is
            // bare background, and anything between fails either check.
            EXPECT_LT(RingContrast(image, dialog.ControlRect(previous)), 1.5)
                << "control " << previous << " kept its ring after the focus moved on";
        }
        previous = id;
    }
}

TEST_P(FocusRingColours, TheRingFollowsItsControlAndLeavesWithTheFocus) {
    Focus(EDIT);
    dialog.Window()->clearFocus();
    dialog.ControlWidget(EDIT)->clearFocus();
    QApplication::processEvents();
    EXPECT_LT(RingContrast(dialog.Window()->grab().toImage(), dialog.ControlRect(EDIT)), 1.5)
        << "no control has the focus, yet a ring is drawn";

    // Only the vertical position changes. ControlRect is asked again after the move, so the pixels
    // are read at the new place and not where the template put the button.
    dialog.ControlWidget(BUTTON)->move(dialog.ControlRect(BUTTON).x, 90);
    const QImage moved = Focus(BUTTON);
    EXPECT_GE(RingContrast(moved, dialog.ControlRect(BUTTON)), 3.0)
        << "the ring is drawn where the control now is";
}

TEST_P(FocusRingColours, TheButtonsOfAMessageBoxShowTheRingToo) {
    // Stays 0 if the callback leaves early at a failed ASSERT, so the final check fails as well.
    double contrast = 0.0;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        box->activateWindow();
        QApplication::processEvents();
        QWidget* button = box->defaultButton();
        ASSERT_NE(button, nullptr);
        button->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        const QImage image = box->grab().toImage();
        // The picture's origin is the box's corner, so the button's position is mapped to the box
        // and not to its direct parent.
        const QRect r(button->mapTo(box, QPoint(0, 0)), button->size());
        contrast = RingContrast(image, {r.x(), r.y(), r.width(), r.height()});
        box->done(0);
    });
    // Set on the application, because the box does not exist yet and cannot be given a palette of
    // its own. It has to be in place before the box opens and is put back afterwards for the tests
    // that follow.
    QApplication::setPalette(GetParam().palette());
    dialog.MessageBox("Text", "Caption", BoxButtons::YesNo);
    QApplication::setPalette(LightPalette());
    EXPECT_GE(contrast, 3.0);
}

// Each test runs once per palette, so the ring must keep to the same limits under all three.
INSTANTIATE_TEST_SUITE_P(BothThemes, FocusRingColours,
                         ::testing::Values(PaletteCase{"Light", &LightPalette},
                                           PaletteCase{"Dark", &DarkPalette},
                                           PaletteCase{"PaleHighlight", &PaleHighlightPalette}),
                         [](const auto& info) { return std::string(info.param.name); });
