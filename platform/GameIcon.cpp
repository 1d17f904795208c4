/*
 * Paints the window icon in code: one design on a 128 x 128 grid, drawn afresh through a scaled
 * painter for each pixmap size and gathered in one QIcon. Both variants share the frame, grid
 * lines, one cross and one nought; the variant picks the background and what fills the remaining
 * marks.
 */
#include "GameIcon.h"

#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace platform {

namespace {

// Drawn on the 128 x 128 grid of the SVG icons.
void PaintDesign(QPainter& p, IconVariant variant) {
    const QColor ink(0x3a, 0x3a, 0x3a);
    const QColor cross(0xc0, 0x39, 0x2b);
    const QColor nought(0x24, 0x71, 0xa3);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(ink, 4));
    p.setBrush(variant == IconVariant::Server ? QColor(0xe8, 0xee, 0xf4)
                                              : QColor(0xf4, 0xf1, 0xe8));
    p.drawRoundedRect(QRectF(4, 4, 120, 120), 18, 18);

    p.setPen(QPen(ink, 6, Qt::SolidLine, Qt::RoundCap));
    // Lines at 48 and 80, running from 18 to 110, give cells about 30 units wide; the marks below
    // are placed by these numbers.
    for (int at : {48, 80}) {
        p.drawLine(at, 18, at, 110);
        p.drawLine(18, at, 110, at);
    }
    auto drawCross = [&](int x, int y) {
        p.setPen(QPen(cross, 8, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(x, y, x + 18, y + 18);
        p.drawLine(x + 18, y, x, y + 18);
    };
    auto drawNought = [&](int cx, int cy) {
        p.setPen(QPen(nought, 7));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(cx, cy), 8, 10);
    };
    drawCross(21, 21);
    drawNought(64, 64);
    if (variant == IconVariant::Client) {
        drawCross(89, 89);
        drawNought(98, 30);
    } else {
        // Without this the square would be outlined with the pen left by drawNought.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x1e, 0x84, 0x49));
        p.drawRoundedRect(QRectF(86, 86, 24, 24), 3, 3);
        p.setPen(QPen(QColor(0xe8, 0xee, 0xf4), 3, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(90, 94, 106, 94);
        p.drawLine(90, 102, 106, 102);
    }
}

} // namespace

QIcon PaintGameIcon(IconVariant variant) {
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        QPixmap pixmap(size, size);
        // A new pixmap's content is undefined, and the corners outside the rounded frame are never
        // painted.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        // At size 32 the factor is 0.25, so the 4-unit frame line comes out one pixel wide.
        painter.scale(size / 128.0, size / 128.0);
        PaintDesign(painter, variant);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace platform
