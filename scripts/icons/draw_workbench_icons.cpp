// Draws the filter workbench's icons (runtime/modules/db_filter/*.png) with QPainter, so every
// picture the program shows is our own. Run through scripts/draw-workbench-icons.sh; the PNGs it
// writes are committed. Each icon is drawn on a 100 x 100 canvas and scaled to its file's size.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

namespace {

// The shared palette. Drawing functions derive shades from it with lighter() and darker(), whose
// argument is a percentage: 100 leaves the colour unchanged.
const QColor INK(0x2b, 0x3a, 0x4a);
const QColor BLUE(0x2f, 0x6f, 0xb5);
const QColor GREEN(0x2e, 0x9a, 0x4f);
const QColor RED(0xc8, 0x3a, 0x32);
const QColor AMBER(0xe8, 0xa8, 0x2c);
const QColor PAPER(0xf7, 0xf7, 0xf2);
const QColor GREY(0x8a, 0x94, 0x9e);

// Round caps and joins let strokes drawn by separate calls meet without notches. A cap also
// lengthens each end of a line by half the pen width, which counts when a shape sits near the
// canvas edge.
QPen pen(const QColor& color, double width) {
    QPen p(color, width);
    p.setCapStyle(Qt::RoundCap);
    p.setJoinStyle(Qt::RoundJoin);
    return p;
}

// The outline cuts off the top right corner diagonally, and two lines added afterwards turn that
// cut into a folded flap. The fold is a fixed 16 units whatever the rectangle, so r has to be
// wider and taller than that.
void page(QPainter& p, QRectF r = QRectF(22, 10, 56, 80)) {
    QPainterPath path;
    const double fold = 16;
    path.moveTo(r.left(), r.top());
    path.lineTo(r.right() - fold, r.top());
    path.lineTo(r.right(), r.top() + fold);
    path.lineTo(r.right(), r.bottom());
    path.lineTo(r.left(), r.bottom());
    path.closeSubpath();
    p.setPen(pen(INK, 5));
    p.setBrush(PAPER);
    p.drawPath(path);
    p.drawLine(QPointF(r.right() - fold, r.top()), QPointF(r.right() - fold, r.top() + fold));
    p.drawLine(QPointF(r.right() - fold, r.top() + fold), QPointF(r.right(), r.top() + fold));
}

// The white outline separates the disc from whatever lies under it, so a badge goes on after the
// picture it marks. Half the pen lies outside the radius: a radius of 42 covers 44 units from the
// centre.
void badge(QPainter& p, const QColor& color, QPointF centre, double radius) {
    p.setPen(pen(Qt::white, 4));
    p.setBrush(color);
    p.drawEllipse(centre, radius, radius);
}

// half is measured to the end of each line, before the round cap. With half 22 and width 12 the
// arms reach 28 units from c.
void plus_mark(QPainter& p, QPointF c, double half, double width, const QColor& color) {
    p.setPen(pen(color, width));
    p.drawLine(QPointF(c.x() - half, c.y()), QPointF(c.x() + half, c.y()));
    p.drawLine(QPointF(c.x(), c.y() - half), QPointF(c.x(), c.y() + half));
}

// half counts along each axis, so the diagonal arms are longer than those of a plus with the same
// value: half 18 gives about 25.5 units, plus the cap.
void cross_mark(QPainter& p, QPointF c, double half, double width, const QColor& color) {
    p.setPen(pen(color, width));
    p.drawLine(QPointF(c.x() - half, c.y() - half), QPointF(c.x() + half, c.y() + half));
    p.drawLine(QPointF(c.x() - half, c.y() + half), QPointF(c.x() + half, c.y() - half));
}

// The spout is 16 units wide, from x = 42 to 58, and its lower end is cut at a slant, 8 units
// deeper on the left.
void funnel(QPainter& p, const QColor& fill) {
    QPainterPath path;
    path.moveTo(12, 16);
    path.lineTo(88, 16);
    path.lineTo(58, 52);
    path.lineTo(58, 84);
    path.lineTo(42, 92);
    path.lineTo(42, 52);
    path.closeSubpath();
    p.setPen(pen(INK, 5));
    p.setBrush(fill);
    p.drawPath(path);
}

// The back panel with its tab is painted first and the front panel over it. Closed, the front
// starts at y = 40 and leaves a strip of the back visible; open, its top edge moves 12 units to
// the right of its bottom edge, so it looks tilted forward.
void folder(QPainter& p, bool open) {
    p.setPen(pen(INK, 5));
    // A darker shade sets the back apart from the front, which uses plain AMBER.
    p.setBrush(AMBER.darker(115));
    QPainterPath back;
    back.moveTo(8, 22);
    back.lineTo(38, 22);
    back.lineTo(46, 30);
    back.lineTo(90, 30);
    back.lineTo(90, 84);
    back.lineTo(8, 84);
    back.closeSubpath();
    p.drawPath(back);
    p.setBrush(AMBER);
    QPainterPath front;
    if (open) {
        front.moveTo(20, 44);
        front.lineTo(98, 44);
        front.lineTo(86, 84);
        front.lineTo(8, 84);
    } else {
        front.moveTo(8, 40);
        front.lineTo(90, 40);
        front.lineTo(90, 84);
        front.lineTo(8, 84);
    }
    front.closeSubpath();
    p.drawPath(front);
}

void circular_arrow(QPainter& p, const QColor& color, double width) {
    p.setPen(pen(color, width));
    p.setBrush(Qt::NoBrush);
    const QRectF r(18, 18, 64, 64);
    // Qt takes arc angles in sixteenths of a degree, counter-clockwise from three o'clock. The arc
    // runs from 60 to 340 degrees and leaves an 80-degree gap for the head.
    p.drawArc(r, 60 * 16, 280 * 16);
    // Arrow head at the arc's start (60 degrees).
    const double a = 60.0 * M_PI / 180.0;
    // The sine is subtracted because canvas y grows downwards while the arc's angles run
    // counter-clockwise. At 60 degrees this gives (66, 22.3), on the circle of radius 32.
    const QPointF tip(50 + 32 * std::cos(a), 50 - 32 * std::sin(a));
    QPainterPath head;
    // These offsets are set by hand for a start at 60 degrees and do not turn with it; another
    // start angle needs other offsets.
    head.moveTo(tip + QPointF(-4, -18));
    head.lineTo(tip + QPointF(16, 2));
    head.lineTo(tip + QPointF(-10, 12));
    head.closeSubpath();
    // Without an outline the head keeps exactly the size of its path.
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPath(head);
}

// Painted from back to front: body, shutter, the slot in the shutter, label, then the label's
// lines. The ink pen set for the body also outlines the shutter, slot and label, until the grey
// one replaces it.
void floppy(QPainter& p, const QColor& body) {
    QPainterPath outline;
    outline.moveTo(12, 12);
    outline.lineTo(76, 12);
    outline.lineTo(88, 24);
    outline.lineTo(88, 88);
    outline.lineTo(12, 88);
    outline.closeSubpath();
    p.setPen(pen(INK, 5));
    p.setBrush(body);
    p.drawPath(outline);
    p.setBrush(PAPER);
    p.drawRect(QRectF(28, 12, 40, 24));
    p.setBrush(INK);
    p.drawRect(QRectF(54, 17, 8, 14));
    p.setBrush(PAPER);
    // The label ends at y = 52 + 36 = 88, on the bottom edge of the body, so the two outlines
    // coincide.
    p.drawRect(QRectF(24, 52, 52, 36));
    p.setPen(pen(GREY, 3));
    p.drawLine(QPointF(32, 64), QPointF(68, 64));
    p.drawLine(QPointF(32, 74), QPointF(68, 74));
}

// Draws a pencil with its eraser at from and its point at to. The painter is moved and turned so
// that the shape can be laid out along the x axis. The point takes up one width of the length, so
// the distance has to exceed width: from (30, 46) to (88, 8) is about 69.3 units, which at width
// 16 leaves a barrel of 53.3.
void pencil(QPainter& p, QPointF from, QPointF to, double width) {
    const QPointF d = to - from;
    const double length = std::hypot(d.x(), d.y());
    // Paired with restore() at the end, which also brings back the caller's pen and brush; without
    // it later drawing would stay shifted and turned.
    p.save();
    p.translate(from);
    // No sign change is needed here: with y growing downwards, both atan2 and rotate() count
    // positive angles clockwise on screen.
    p.rotate(std::atan2(d.y(), d.x()) * 180.0 / M_PI);
    p.setPen(pen(INK, 4));
    p.setBrush(AMBER);
    p.drawRect(QRectF(0, -width / 2, length - width, width));
    QPainterPath tip;
    tip.moveTo(length - width, -width / 2);
    tip.lineTo(length, 0);
    tip.lineTo(length - width, width / 2);
    tip.closeSubpath();
    p.setBrush(PAPER);
    p.drawPath(tip);
    p.setBrush(RED);
    // The eraser begins 2 units behind from and is painted last, over the end of the barrel.
    p.drawRect(QRectF(-2, -width / 2, 8, width));
    p.restore();
}

// Splits the circle into 16 sectors of 22.5 degrees, alternating between radius 44 for teeth and
// 34 for gaps. One sector ends at the angle where the next begins, so the line joining them is a
// radial tooth flank.
void gear(QPainter& p) {
    QPainterPath teeth;
    const int count = 8;
    for (int i = 0; i < count * 2; ++i) {
        // Sector i is centred on i * 22.5 degrees; sector 0 runs from -11.25 to 11.25, which puts
        // a tooth at three o'clock.
        const double a0 = (i - 0.5) * M_PI / count, a1 = (i + 0.5) * M_PI / count;
        const double r = i % 2 == 0 ? 44 : 34;
        const QPointF p0(50 + r * std::cos(a0), 50 + r * std::sin(a0));
        const QPointF p1(50 + r * std::cos(a1), 50 + r * std::sin(a1));
        if (i == 0)
            teeth.moveTo(p0);
        else
            teeth.lineTo(p0);
        teeth.lineTo(p1);
    }
    teeth.closeSubpath();
    p.setPen(pen(INK, 4));
    p.setBrush(GREY);
    p.drawPath(teeth);
    // The hub is a filled disc, not a hole, so it stays opaque on any background.
    p.setBrush(PAPER);
    p.drawEllipse(QPointF(50, 50), 13, 13);
}

void trash(QPainter& p) {
    p.setPen(pen(INK, 5));
    p.setBrush(GREY.lighter(130));
    // The bin narrows from 56 units at the top to 44 at the bottom; the lid and its handle are
    // plain strokes above it.
    QPainterPath bin;
    bin.moveTo(22, 28);
    bin.lineTo(78, 28);
    bin.lineTo(72, 90);
    bin.lineTo(28, 90);
    bin.closeSubpath();
    p.drawPath(bin);
    p.drawLine(QPointF(14, 24), QPointF(86, 24));
    p.drawLine(QPointF(40, 24), QPointF(42, 12));
    p.drawLine(QPointF(42, 12), QPointF(58, 12));
    p.drawLine(QPointF(58, 12), QPointF(60, 24));
    for (double x : {38.0, 50.0, 62.0}) p.drawLine(QPointF(x, 40), QPointF(x, 80));
}

// Leaves the grey pen set on the painter, so a caller that goes on drawing outlines has to set its
// own pen again.
void text_lines(QPainter& p, double left, double right, std::vector<double> ys) {
    p.setPen(pen(GREY, 4));
    for (double y : ys) p.drawLine(QPointF(left, y), QPointF(right, y));
}

void eye(QPainter& p, QPointF c) {
    QPainterPath lid;
    lid.moveTo(c + QPointF(-24, 0));
    // A quadratic curve rises only half as far as its control point, so 22 gives a lid 11 units
    // high. The iris below, with radius 8 and half its pen, reaches 10 and just fits.
    lid.quadTo(c + QPointF(0, -22), c + QPointF(24, 0));
    lid.quadTo(c + QPointF(0, 22), c + QPointF(-24, 0));
    p.setPen(pen(INK, 4));
    p.setBrush(Qt::white);
    p.drawPath(lid);
    p.setBrush(BLUE);
    p.drawEllipse(c, 8, 8);
}

// The order of painting makes the solid shape. The bottom ellipse covers the lower edge of the
// rectangle, a rectangle without outline then hides the upper half of that ellipse, the sides are
// redrawn, and the top ellipse goes on last.
void cylinder(QPainter& p) {
    p.setPen(pen(INK, 4));
    p.setBrush(BLUE.lighter(150));
    p.drawRect(QRectF(18, 20, 64, 60));
    p.drawEllipse(QRectF(18, 70, 64, 20));
    p.setPen(Qt::NoPen);
    p.drawRect(QRectF(20, 22, 60, 58));
    p.setPen(pen(INK, 4));
    p.drawLine(QPointF(18, 20), QPointF(18, 80));
    p.drawLine(QPointF(82, 20), QPointF(82, 80));
    p.setBrush(BLUE.lighter(170));
    p.drawEllipse(QRectF(18, 10, 64, 20));
    // Qt substitutes another family when this one is not installed, which changes the lettering in
    // the written PNG.
    QFont font("DejaVu Sans", 16, QFont::Bold);
    p.setFont(font);
    p.setPen(INK);
    p.drawText(QRectF(18, 38, 64, 30), Qt::AlignCenter, "SQL");
}

// size is the side of the square output in pixels. draw works in the 100-unit canvas and is never
// told the size, so strokes that must survive at small sizes have to be made thick in draw itself.
struct Icon {
    std::string file;
    int size;
    std::function<void(QPainter&)> draw;
};

// The size is given separately from the file name and not parsed from it, so the two have to be
// kept in step by hand. Every entry gets a new painter, so no pen, brush or font carries over from
// one icon to the next.
std::vector<Icon> icons() {
    return {
        {"plus-50x50.png", 50,
         [](QPainter& p) {
             badge(p, GREEN, {50, 50}, 42);
             plus_mark(p, {50, 50}, 22, 12, Qt::white);
         }},
        {"plus-circle-32x32.png", 32,
         [](QPainter& p) {
             badge(p, GREEN, {50, 50}, 42);
             plus_mark(p, {50, 50}, 22, 12, Qt::white);
         }},
        {"folder-4-50x50.png", 50, [](QPainter& p) { folder(p, false); }},
        {"opened-folder-32x32.png", 32, [](QPainter& p) { folder(p, true); }},
        {"filter-50x50.png", 50, [](QPainter& p) { funnel(p, BLUE.lighter(140)); }},
        {"clear-filters-32x32.png", 32,
         [](QPainter& p) {
             funnel(p, BLUE.lighter(140));
             badge(p, RED, {74, 74}, 22);
             cross_mark(p, {74, 74}, 9, 7, Qt::white);
         }},
        {"reset-50x50.png", 50, [](QPainter& p) { circular_arrow(p, GREEN, 11); }},
        {"refresh-16x16.png", 16, [](QPainter& p) { circular_arrow(p, BLUE, 13); }},
        {"close-32x32.png", 32,
         [](QPainter& p) {
             badge(p, RED, {50, 50}, 42);
             cross_mark(p, {50, 50}, 18, 12, Qt::white);
         }},
        {"close-16x16.png", 16,
         [](QPainter& p) {
             // The strokes are thicker than in the 32-pixel version because 100 units shrink to 16
             // pixels: a width of 16 becomes about 2.6 pixels, where 12 would give 1.9.
             badge(p, RED, {50, 50}, 44);
             cross_mark(p, {50, 50}, 20, 16, Qt::white);
         }},
        {"cancel-8x8.png", 8, [](QPainter& p) { cross_mark(p, {50, 50}, 34, 22, RED); }},
        {"help-32x32.png", 32,
         [](QPainter& p) {
             badge(p, BLUE, {50, 50}, 42);
             p.setPen(Qt::white);
             p.setFont(QFont("DejaVu Sans", 48, QFont::Bold));
             // The text rectangle is the whole canvas, so AlignCenter puts the mark in the middle
             // of the badge.
             p.drawText(QRectF(0, 0, 100, 100), Qt::AlignCenter, "?");
         }},
        {"gear-32x32.png", 32, [](QPainter& p) { gear(p); }},
        {"save-32x32.png", 32, [](QPainter& p) { floppy(p, BLUE); }},
        {"save-24x24.png", 24, [](QPainter& p) { floppy(p, BLUE); }},
        {"save2-32x32.png", 32, [](QPainter& p) { floppy(p, GREEN); }},
        {"copy-32x32.png", 32,
         [](QPainter& p) {
             page(p, QRectF(12, 8, 50, 66));
             // The second page is opaque and shifted by (26, 18), so it hides part of the first
             // and the pair reads as a stack.
             page(p, QRectF(38, 26, 50, 66));
         }},
        {"trash-32x32.png", 32, [](QPainter& p) { trash(p); }},
        {"rename-32x32.png", 32,
         [](QPainter& p) {
             p.setPen(pen(INK, 5));
             p.setBrush(PAPER);
             p.drawRoundedRect(QRectF(8, 56, 84, 30), 6, 6);
             p.setPen(pen(GREY, 4));
             p.drawLine(QPointF(18, 71), QPointF(44, 71));
             pencil(p, {30, 46}, {88, 8}, 16);
         }},
        {"checkmark-32x32.png", 32,
         [](QPainter& p) {
             p.setPen(pen(GREEN, 16));
             p.drawLine(QPointF(14, 52), QPointF(40, 78));
             // Both strokes meet at (40, 78), where their round caps form a smooth corner.
             p.drawLine(QPointF(40, 78), QPointF(86, 22));
         }},
        {"add-file-32x32.png", 32,
         [](QPainter& p) {
             page(p, QRectF(12, 8, 56, 80));
             // Radius 24 plus half the white outline reaches 72 + 26 = 98, just inside the canvas.
             badge(p, GREEN, {72, 72}, 24);
             plus_mark(p, {72, 72}, 11, 8, Qt::white);
         }},
        {"delete-file-32x32.png", 32,
         [](QPainter& p) {
             page(p, QRectF(12, 8, 56, 80));
             badge(p, RED, {72, 72}, 24);
             cross_mark(p, {72, 72}, 9, 8, Qt::white);
         }},
        {"view-file-32x32.png", 32,
         [](QPainter& p) {
             page(p, QRectF(12, 8, 56, 80));
             text_lines(p, 22, 52, {32, 44});
             eye(p, {64, 70});
         }},
        {"edit-file-16x16.png", 16,
         [](QPainter& p) {
             page(p, QRectF(10, 8, 56, 80));
             pencil(p, {36, 84}, {94, 26}, 20);
         }},
        {"change-16x16.png", 16,
         [](QPainter& p) {
             p.setPen(pen(BLUE, 11));
             // The shaft stops at 78, short of the head's corner at 82, so that its round cap does
             // not stick out beyond the point. The second arrow mirrors these x values around 50.
             p.drawLine(QPointF(14, 34), QPointF(78, 34));
             p.drawLine(QPointF(62, 16), QPointF(82, 34));
             p.drawLine(QPointF(62, 52), QPointF(82, 34));
             p.setPen(pen(AMBER.darker(130), 11));
             p.drawLine(QPointF(86, 68), QPointF(22, 68));
             p.drawLine(QPointF(38, 50), QPointF(18, 68));
             p.drawLine(QPointF(38, 86), QPointF(18, 68));
         }},
        {"heat-map-32x32.png", 32,
         [](QPainter& p) {
             // The shade depends only on row + column, so equal colours lie along diagonals, from
             // light blue at the top left to dark red at the bottom right.
             const QColor shades[4][4] = {
                 {BLUE.lighter(160), BLUE.lighter(130), BLUE, AMBER},
                 {BLUE.lighter(130), BLUE, AMBER, RED},
                 {BLUE, AMBER, RED, RED.darker(130)},
                 {AMBER, RED, RED.darker(130), RED.darker(160)}};
             p.setPen(pen(Qt::white, 3));
             for (int row = 0; row < 4; ++row)
                 for (int column = 0; column < 4; ++column) {
                     p.setBrush(shades[row][column]);
                     // Four cells of 21 units starting at 8 end at 92, which leaves equal margins.
                     p.drawRect(QRectF(8 + column * 21, 8 + row * 21, 21, 21));
                 }
         }},
        {"flower-50x50.png", 50,
         [](QPainter& p) {
             p.setPen(pen(GREEN.darker(120), 6));
             p.drawLine(QPointF(50, 56), QPointF(50, 94));
             p.setPen(pen(INK, 3));
             p.setBrush(QColor(0xe0, 0x6c, 0x9f));
             for (int i = 0; i < 6; ++i) {
                 const double a = i * M_PI / 3;
                 // Petal centres lie 60 degrees apart on a circle of radius 20, so neighbours are
                 // 20 units apart and overlap at radius 13. The amber disc painted afterwards
                 // covers the middle.
                 p.drawEllipse(QPointF(50 + 20 * std::cos(a), 40 + 20 * std::sin(a)), 13, 13);
             }
             p.setBrush(AMBER);
             p.drawEllipse(QPointF(50, 40), 12, 12);
         }},
        {"book-reading-50x50.png", 50,
         [](QPainter& p) {
             p.setPen(pen(INK, 5));
             p.setBrush(PAPER);
             // The two pages mirror each other around x = 50 and share the spine from (50, 28) to
             // (50, 86).
             QPainterPath left, right;
             left.moveTo(50, 28);
             left.quadTo(30, 18, 8, 24);
             left.lineTo(8, 82);
             left.quadTo(30, 76, 50, 86);
             left.closeSubpath();
             right.moveTo(50, 28);
             right.quadTo(70, 18, 92, 24);
             right.lineTo(92, 82);
             right.quadTo(70, 76, 50, 86);
             right.closeSubpath();
             p.drawPath(left);
             p.drawPath(right);
             text_lines(p, 16, 42, {40, 52, 64});
             text_lines(p, 58, 84, {40, 52, 64});
         }},
        {"sql-50x50.png", 50, [](QPainter& p) { cylinder(p); }},
        {"notepad-50x50.png", 50,
         [](QPainter& p) {
             p.setPen(pen(INK, 5));
             p.setBrush(QColor(0xfb, 0xf0, 0xa8));
             p.drawRect(QRectF(18, 14, 64, 78));
             text_lines(p, 28, 72, {36, 50, 64, 78});
             // text_lines left its grey pen set, so the ink pen is needed again for the binding
             // strokes across the top edge.
             p.setPen(pen(INK, 5));
             for (double x : {32.0, 50.0, 68.0}) p.drawLine(QPointF(x, 6), QPointF(x, 20));
         }},
        {"triangle-down-8x8.png", 8,
         [](QPainter& p) {
             QPainterPath t;
             t.moveTo(10, 24);
             t.lineTo(90, 24);
             t.lineTo(50, 84);
             t.closeSubpath();
             p.setPen(Qt::NoPen);
             p.setBrush(INK);
             p.drawPath(t);
         }},
    };
}

}  // namespace

// Writes every icon into OUT_DIR, which must already exist because saving creates no folders.
// Returns 2 for a wrong argument count and 1 at the first file that cannot be written; icons saved
// before that stay on disk.
int main(int argc, char** argv) {
    // Created before the argument check because Qt removes the options it recognises, such as
    // -platform, from argc and argv. Drawing text also needs the application object.
    QGuiApplication application(argc, argv);
    if (argc != 2) {
        std::cerr << "usage: draw_workbench_icons OUT_DIR\n";
        return 2;
    }
    const QDir out(argv[1]);
    for (const Icon& icon : icons()) {
        // Drawn four times larger, then scaled down smoothly, so small icons keep clean edges.
        const int canvas = icon.size * 4;
        QImage image(canvas, canvas, QImage::Format_ARGB32_Premultiplied);
        // A new QImage has undefined contents, so the background must be cleared first.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        // Maps the 100-unit canvas to the enlarged image: a 16-pixel icon is drawn on 64 pixels at
        // a factor of 0.64.
        painter.scale(canvas / 100.0, canvas / 100.0);
        icon.draw(painter);
        // Painting has to be finished before the image is read for scaling.
        painter.end();
        const QImage scaled =
            image.scaled(icon.size, icon.size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const QString path = out.filePath(QString::fromStdString(icon.file));
        if (!scaled.save(path, "PNG")) {
            std::cerr << "cannot write " << path.toStdString() << "\n";
            return 1;
        }
    }
    return 0;
}
