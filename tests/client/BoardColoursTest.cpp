// The board as it is drawn, under a light palette and a dark one: the frame,
// a free cell that can be played, a free cell that waits, and the marks must
// stand apart in both, read from the pixels of the rendered cells.

#include "ClientFixture.h"

#include <QImage>
#include <QPalette>
#include <QStyle>

#include <algorithm>
#include <cmath>

using namespace corvane;
using namespace corvane::test;
using namespace client;

namespace {

// The contrast ratio of two colours as accessibility guidelines define it.
double Luminance(QColor colour) {
    auto linear = [](double c) {
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) +
           0.0722 * linear(colour.blueF());
}

double Contrast(QColor a, QColor b) {
    const double la = Luminance(a);
    const double lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QPalette DarkPalette() {
    // As dark themes commonly set it: the shades derived from a dark button
    // colour, with dark bases and light text.
    QPalette dark(QColor(53, 53, 53));
    dark.setColor(QPalette::Window, QColor(53, 53, 53));
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Base, QColor(42, 42, 42));
    dark.setColor(QPalette::AlternateBase, QColor(66, 66, 66));
    dark.setColor(QPalette::Text, Qt::white);
    dark.setColor(QPalette::ButtonText, Qt::white);
    dark.setColor(QPalette::Highlight, QColor(42, 130, 218));
    dark.setColor(QPalette::HighlightedText, Qt::black);
    return dark;
}

struct PaletteCase {
    const char* name;
    QPalette (*palette)();
};

void PrintTo(const PaletteCase& c, std::ostream* out) {
    *out << c.name;
}

} // namespace

class ClientBoardColours : public ClientTest, public ::testing::WithParamInterface<PaletteCase> {
protected:
    QImage Render(int cell) const { return Widget(CellId(cell))->grab().toImage(); }

    static QColor Frame(const QImage& image) { return image.pixelColor(0, image.height() / 2); }
    static QColor Inside(const QImage& image) {
        return image.pixelColor(image.width() / 2, image.height() / 2);
    }
    // A corner inside the frame, which no mark reaches.
    static QColor Background(const QImage& image) { return image.pixelColor(3, 3); }
    // Between the frame and the middle of the cell, where the cursor is
    // drawn: how far it stands out from the cell.
    static double CursorContrast(const QImage& image) {
        double best = 1.0;
        for (int x = 1; x < image.width() / 4; ++x) {
            best = std::max(best, Contrast(image.pixelColor(x, image.height() / 2), Inside(image)));
        }
        return best;
    }
    // The pixel that stands out most from the background: the mark's ink.
    static double MarkContrast(const QImage& image) {
        const QColor background = Background(image);
        double best = 1.0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                best = std::max(best, Contrast(image.pixelColor(x, y), background));
            }
        }
        return best;
    }
};

TEST_P(ClientBoardColours, FrameCellsAndMarksStandApart) {
    dialog.Window()->setPalette(GetParam().palette());
    ScriptedServer server(network);
    PlayAgainst(server, 1, 1);
    // The cursor starts on cell 4; cells 1, 3 and 7 are plain.
    const QImage playable = Render(1);
    dialog.ClickDlgItem(CellId(4));
    ASSERT_EQ(ReceivedMessage(server).cell, 4);
    const QImage waiting = Render(3);
    DeliverOpponentMove(server, 7);
    // The cursor moves off the player's own mark, to a playable cell.
    ASSERT_TRUE(dialog.OnNavigationKey(platform::NavigationKey::Right));
    const QImage cross = Render(4);
    const QImage nought = Render(7);
    const QImage cursor = Render(5);
    ASSERT_EQ(Text(CellId(7)), "0");

    EXPECT_GE(Contrast(Frame(playable), Inside(playable)), 3.0) << "the frame of a playable cell";
    EXPECT_GE(Contrast(Frame(waiting), Inside(waiting)), 3.0) << "the frame of a waiting cell";
    EXPECT_GE(Contrast(Inside(playable), Inside(waiting)), 1.2)
        << "a playable cell looks different from one that waits";
    EXPECT_GE(MarkContrast(cross), 4.5) << "the player's X";
    EXPECT_GE(MarkContrast(nought), 4.5) << "the opponent's 0";
    EXPECT_GE(CursorContrast(cursor), 3.0) << "the keyboard's cursor";
    EXPECT_LT(CursorContrast(playable), 1.1) << "no cursor on a plain cell";
}

INSTANTIATE_TEST_SUITE_P(
    BothThemes, ClientBoardColours,
    ::testing::Values(PaletteCase{"Light", [] { return QApplication::style()->standardPalette(); }},
                      PaletteCase{"Dark", &DarkPalette}),
    [](const auto& info) { return std::string(info.param.name); });
