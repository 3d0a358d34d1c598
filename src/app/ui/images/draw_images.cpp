// Draws the application's status icon images and its connection splash into PNG files, the
// ones shipped in the program's resources. Run again after changing a drawing:
//   draw_app_images OUTPUT_FOLDER

#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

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
    return splash().save(out + "Splash_Pellora.png", "PNG") ? 0 : 1;
}
