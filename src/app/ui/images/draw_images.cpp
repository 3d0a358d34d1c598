// Draws the application's status icon images, the path bar's cell pieces and its connection
// splash into PNG files, the ones shipped in the program's resources. Run again after
// changing a drawing:
//   draw_app_images OUTPUT_FOLDER

#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>
#include <utility>

namespace {

constexpr int kSize = 64;

// Two small screens joined by the cable; the colour says the state, the marks what is shared.
struct Look {
    const char* file;
    QColor base;
    bool crossed = false;      // no link
    bool arrowToPeer = false;  // keyboard and mouse on the other computer
    int shared = 0;            // 0 nothing, 1 one feature, 2 both
    bool dataWaiting = false;  // clipboard data ready
};

void screen(QPainter& p, QRectF r, QColor fill) {
    p.setPen(QPen(QColor(30, 30, 30), 2));
    p.setBrush(fill);
    p.drawRoundedRect(r, 3, 3);
    p.drawLine(QPointF(r.center().x(), r.bottom()), QPointF(r.center().x(), r.bottom() + 5));
    p.drawLine(QPointF(r.center().x() - 5, r.bottom() + 5), QPointF(r.center().x() + 5, r.bottom() + 5));
}

QImage icon(const Look& look) {
    QImage img(kSize, kSize, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(look.base);
    p.drawRoundedRect(QRectF(1, 1, kSize - 2, kSize - 2), 12, 12);
    screen(p, QRectF(6, 14, 20, 16), Qt::white);
    screen(p, QRectF(38, 14, 20, 16), Qt::white);
    p.setPen(QPen(look.crossed ? QColor(120, 120, 120) : Qt::white, 3, look.crossed ? Qt::DashLine : Qt::SolidLine));
    p.drawLine(QPointF(26, 22), QPointF(38, 22));
    if (look.crossed) {
        p.setPen(QPen(QColor(220, 30, 30), 5, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(14, 40), QPointF(50, 60));
        p.drawLine(QPointF(50, 40), QPointF(14, 60));
    }
    if (look.arrowToPeer) {
        QPainterPath arrow;
        arrow.moveTo(14, 48);
        arrow.lineTo(38, 48);
        arrow.lineTo(38, 42);
        arrow.lineTo(52, 51);
        arrow.lineTo(38, 60);
        arrow.lineTo(38, 54);
        arrow.lineTo(14, 54);
        arrow.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawPath(arrow);
    } else if (!look.crossed) {
        // One bar per shared feature; an empty frame for each one off.
        for (int i = 0; i < 2; ++i) {
            const QRectF bar(12 + i * 22, 44, 18, 10);
            p.setPen(QPen(Qt::white, 2));
            p.setBrush(i < look.shared ? QBrush(Qt::white) : QBrush(Qt::NoBrush));
            p.drawRect(bar);
        }
    }
    if (look.dataWaiting) {
        p.setPen(QPen(QColor(60, 40, 0), 2));
        p.setBrush(QColor(255, 200, 0));
        p.drawEllipse(QPointF(52, 10), 8, 8);
    }
    return img;
}

QImage splash() {
    QImage img(480, 300, QImage::Format_ARGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 0, 300);
    g.setColorAt(0, QColor(36, 84, 160));
    g.setColorAt(1, QColor(12, 30, 72));
    p.fillRect(img.rect(), g);
    // A cable running across the lower part, ending in two plugs.
    p.setPen(QPen(QColor(255, 255, 255, 90), 6, Qt::SolidLine, Qt::RoundCap));
    QPainterPath cable;
    cable.moveTo(40, 250);
    cable.cubicTo(160, 190, 320, 300, 440, 230);
    p.drawPath(cable);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 160));
    p.drawRoundedRect(QRectF(20, 238, 28, 22), 4, 4);
    p.drawRoundedRect(QRectF(432, 218, 28, 22), 4, 4);
    return img;
}

// The path bar's cell pieces, 22 points high like the bar: a left cap, a middle strip that
// is stretched under the icon and name, and a right cap that ends the cell in a point over
// the next one. Plain, hovered and pressed cells differ in their fill.
enum class CellState { Plain, Hover, Down };
enum class CellPiece { Left, Middle, Right };
constexpr int kCellHeight = 22;

QLinearGradient cellFill(CellState state) {
    QLinearGradient g(0, 0, 0, kCellHeight);
    switch (state) {
    case CellState::Plain:
        g.setColorAt(0, QColor(236, 240, 245));
        g.setColorAt(1, QColor(205, 212, 222));
        break;
    case CellState::Hover:
        g.setColorAt(0, QColor(214, 230, 250));
        g.setColorAt(1, QColor(160, 192, 232));
        break;
    case CellState::Down:
        g.setColorAt(0, QColor(120, 160, 215));
        g.setColorAt(1, QColor(80, 124, 190));
        break;
    }
    return g;
}

QImage pathCell(CellPiece piece, CellState state) {
    const int width = piece == CellPiece::Left ? 4 : piece == CellPiece::Middle ? 8 : 10;
    QImage img(width, kCellHeight, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor edge(150, 160, 175);
    const QColor light(255, 255, 255, 150);
    if (piece == CellPiece::Right) {
        // The cell's end: the fill runs into a point, with the edge line along it.
        QPainterPath point;
        point.moveTo(0, 0);
        point.lineTo(width - 3, 0);
        point.lineTo(width - 0.5, kCellHeight / 2.0);
        point.lineTo(width - 3, kCellHeight);
        point.lineTo(0, kCellHeight);
        point.closeSubpath();
        p.fillPath(point, cellFill(state));
        p.setPen(QPen(edge, 1));
        p.drawLine(QPointF(width - 3, 0.5), QPointF(width - 0.5, kCellHeight / 2.0));
        p.drawLine(QPointF(width - 0.5, kCellHeight / 2.0), QPointF(width - 3, kCellHeight - 0.5));
    } else {
        p.fillRect(img.rect(), cellFill(state));
        if (piece == CellPiece::Left) {
            p.setPen(QPen(light, 1));
            p.drawLine(QPointF(0.5, 1), QPointF(0.5, kCellHeight - 1));
        }
    }
    // A highlight along the top, a shade along the bottom.
    p.setPen(QPen(light, 1));
    p.drawLine(QPointF(0, 0.5), QPointF(piece == CellPiece::Right ? width - 3 : width, 0.5));
    p.setPen(QPen(QColor(0, 0, 0, 40), 1));
    p.drawLine(QPointF(0, kCellHeight - 0.5), QPointF(piece == CellPiece::Right ? width - 3 : width, kCellHeight - 0.5));
    return img;
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: draw_app_images OUTPUT_FOLDER\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]) + "/";
    const Look looks[] = {
        {"icon_01.png", QColor(40, 150, 70), false, false, 2, false},   // both shared, control here
        {"icon_02.png", QColor(110, 110, 110), true, false, 0, false},  // not connected
        {"icon_03.png", QColor(230, 120, 20), false, true, 0, false},   // control on the peer
        {"icon_04.png", QColor(60, 70, 90), false, false, 0, false},    // nothing shared
        {"icon_05.png", QColor(40, 150, 70), false, false, 2, true},    // both shared, data waiting
        {"icon_06.png", QColor(30, 130, 150), false, false, 1, false},  // one shared
        {"icon_07.png", QColor(230, 120, 20), false, true, 0, true},    // on the peer, data waiting
    };
    for (const Look& look : looks)
        if (!icon(look).save(out + look.file, "PNG")) return 1;
    const std::pair<CellPiece, const char*> pieces[] = {
        {CellPiece::Left, "Path Cell Left"}, {CellPiece::Middle, "Path Cell Middle"}, {CellPiece::Right, "Path Cell Right"}};
    const std::pair<CellState, const char*> states[] = {{CellState::Plain, ""}, {CellState::Hover, "-Hover"}, {CellState::Down, "-Down"}};
    for (const auto& [piece, name] : pieces)
        for (const auto& [state, suffix] : states)
            if (!pathCell(piece, state).save(out + name + suffix + ".png", "PNG")) return 1;
    return splash().save(out + "Splash_Pellora.png", "PNG") ? 0 : 1;
}
