/*
 * Shows a path as a row of cells and lets the mouse pick one of its parent folders. Each cell
 * stands for the subpath up to its component, and its position is the sum of the widths before it.
 * Drawing and hit testing share that geometry, so they stay in step. The mouse handlers only
 * change the highlighted subpath, the pressed state and the path; drawOperations() turns these
 * into a list that paintEvent() paints.
 */
#include "app/browser/path_control.hpp"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>

#include "model/win_path.hpp"

namespace macsorvel {

WLPathControl::WLPathControl(QWidget* parent) : QWidget(parent) {
    // Mouse tracking gives the hover highlight without a loop of our own.
    setMouseTracking(true);
    // Reads font() at each call, so a later font change is followed. The default image lookup
    // gives null pixmaps, which measure 0 by 0 and are skipped when painting.
    measure_ = [this](const QString& s) { return QFontMetricsF(font()).horizontalAdvance(s); };
    images_ = [](const QString&) { return QPixmap(); };
}

void WLPathControl::setPath(const QString& path) {
    // An unchanged path emits nothing, so a pathChanged handler that sets the same path again
    // cannot loop.
    if (path == _Path) return;
    _Path = path;
    update();
    emit pathChanged(_Path);
}

void WLPathControl::setWindowsStyle(bool windowsStyle) {
    windowsStyle_ = windowsStyle;
    update();
}

void WLPathControl::setTextWidth(std::function<double(const QString&)> measure) { measure_ = std::move(measure); }
void WLPathControl::setImageLookup(NamedImageLookup lookup) { images_ = std::move(lookup); }

QStringList WLPathControl::components() const {
    QStringList out;
    for (const auto& c : zem::pathComponents(_Path.toStdString(), windowsStyle_)) out << QString::fromStdString(c);
    return out;
}

// Joins components 0 to k again. A k past the end gives the whole path, a negative one an empty
// string.
QString WLPathControl::subpath(int k) const {
    const QStringList parts = components();
    std::string sub;
    for (int i = 0; i <= k && i < parts.size(); ++i)
        sub = i == 0 ? parts[0].toStdString()
                     : zem::stringByAppendingPathComponent(sub, parts[i].toStdString(), windowsStyle_);
    return QString::fromStdString(sub);
}

QString WLPathControl::lastName(const QString& subpath) const {
    return QString::fromStdString(zem::lastPathComponent(subpath.toStdString(), windowsStyle_).value_or(""));
}

double WLPathControl::cellWidth(const QString& name) const {
    return measure_(name) + kLeftMarginOfPathCell + kIconSize + kGapBetweenIconAndCaption + kRightMarginOfPathCell;
}

QRectF WLPathControl::calcFrameRectForPath(const QString& p) const {
    double x = kStartPositionOfPathCell;
    double width = 0;
    std::string sub;
    bool first = true;
    for (const auto& c : zem::pathComponents(p.toStdString(), windowsStyle_)) {
        // Adds the width of the cell before, so after the loop x is the left edge of the last
        // component. Widths of 40, 60 and 50 give an x of start + 100 and a width of 50.
        x += width;
        sub = first ? c : zem::stringByAppendingPathComponent(sub, c, windowsStyle_);
        first = false;
        width = cellWidth(lastName(QString::fromStdString(sub)));
    }
    return QRectF(x, 0, width, height());
}

QString WLPathControl::hitSubpath(QPointF point) const {
    const int n = static_cast<int>(components().size());
    for (int k = 0; k < n; ++k) {
        const QString sub = subpath(k);
        // Half-open cells: a point on the line between two cells belongs to the right one.
        const QRectF r = calcFrameRectForPath(sub);
        if (point.x() >= r.left() && point.x() < r.right() && point.y() >= r.top() && point.y() < r.bottom()) return sub;
    }
    return {};
}

QSizeF WLPathControl::imageSize(const QString& name) const {
    const QPixmap pm = images_(name);
    // Pixels are divided by the device ratio to get layout units: a 32-pixel image at ratio 2
    // takes 16.
    return pm.isNull() ? QSizeF(0, 0) : QSizeF(pm.size()) / pm.devicePixelRatioF();
}

QString WLPathControl::variant(const QString& base, bool highlighted) const {
    if (!highlighted) return base;
    return base + (_MouseDown ? "-Down" : "-Hover");
}

void WLPathControl::drawPath(std::vector<DrawOp>& ops, const QString& sub, QRectF rect, bool drawsBackground,
                             bool drawsLeft, bool end) const {
    const double x = rect.x(), y = rect.y(), w = rect.width(), h = rect.height();
    const bool highlighted = !_HighlightPath.isEmpty() && _HighlightPath == sub;
    if (drawsBackground) {
        const QString right = variant("Path Cell Right", highlighted);
        // Measured on the plain image, so hovering or pressing never shifts the layout.
        const QSizeF rightSize = imageSize("Path Cell Right");
        // In a cell 100 wide with a right cap of 10, the middle covers 0 to 89, the cap 89 to 99,
        // and the next cell's left cap starts at 90.
        ops.push_back({right, QRectF(x + w - rightSize.width() - 1, y, rightSize.width(), rightSize.height())});
        if (drawsLeft) {
            // The next cell's left cap: highlighted when the next cell is.
            const std::string hl = _HighlightPath.toStdString();
            const bool nextHighlighted =
                zem::pathComponents(hl, windowsStyle_).size() >= 2 &&
                QString::fromStdString(zem::stringByDeletingLastPathComponent(hl, windowsStyle_)) == sub;
            const QSizeF leftSize = imageSize("Path Cell Left");
            ops.push_back({variant("Path Cell Left", nextHighlighted),
                           QRectF(x + w - rightSize.width(), y, leftSize.width(), leftSize.height())});
        }
        ops.push_back({variant("Path Cell Middle", highlighted), QRectF(x, y, w - rightSize.width() - 1, h), true});
    }
    const bool root = zem::pathComponents(sub.toStdString(), windowsStyle_).size() == 1;
    ops.push_back({root ? "Hard Disk" : "Generic Folder", QRectF(x + kLeftMarginOfPathCell, (h - kIconSize) * 0.5, kIconSize, kIconSize)});
    const QString name = lastName(sub);
    const double nameHeight = QFontMetricsF(font()).height();
    // The "#text:" prefix marks this entry as a caption; paintEvent() cuts off those six
    // characters and draws the rest.
    ops.push_back({"#text:" + name, QRectF(x + kLeftMarginOfPathCell + kIconSize + kGapBetweenIconAndCaption,
                                            (height() - nameHeight) * 0.5, measure_(name), nameHeight)});
    if (!end) {
        const QSizeF arrow = imageSize("miniarror");
        ops.push_back({"miniarror", QRectF(x + w - arrow.width(), (h - arrow.height()) * 0.5, arrow.width(), arrow.height())});
    }
}

std::vector<WLPathControl::DrawOp> WLPathControl::drawOperations() const {
    std::vector<DrawOp> ops;
    const int n = static_cast<int>(components().size());
    // Cells draw the left cap of their successor, so the first cell's cap is added here. A lone
    // component has no background and needs none.
    if (n >= 2) {
        const bool oneComponent = zem::pathComponents(_HighlightPath.toStdString(), windowsStyle_).size() == 1;
        const QSizeF left = imageSize("Path Cell Left");
        ops.push_back({variant("Path Cell Left", oneComponent), QRectF(0, 0, left.width(), left.height())});
    }
    for (int k = 0; k < n; ++k) {
        const QString sub = subpath(k);
        // With four components, cells 0 to 2 get a background and an arrow, cells 0 and 1 also
        // draw the next cap, and cell 3 shows only icon and name.
        drawPath(ops, sub, calcFrameRectForPath(sub), k < n - 1, k < n - 2, k == n - 1);
    }
    return ops;
}

void WLPathControl::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), backgroundColor());
    for (const DrawOp& op : drawOperations()) {
        if (op.image.startsWith("#text:")) {
            painter.setPen(palette().color(QPalette::WindowText));
            painter.drawText(op.rect, Qt::AlignLeft | Qt::AlignVCenter, op.image.mid(6));
            continue;
        }
        const QPixmap pm = images_(op.image);
        if (!pm.isNull()) painter.drawPixmap(op.rect, pm, QRectF(QPointF(0, 0), QSizeF(pm.size())));
    }
    painter.setPen(Qt::gray);
    // The half-unit inset puts the one-unit pen inside the widget; on the outer edge part of it
    // would be clipped.
    painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

void WLPathControl::updateHitIndex(QPointF point) {
    const QString hit = hitSubpath(point);
    // Repaints only when another cell is hit, not for every mouse move within one.
    if (hit != _HighlightPath) {
        _HighlightPath = hit;
        update();
    }
}

void WLPathControl::mousePressEvent(QMouseEvent* event) {
    _MouseDown = true;
    updateHitIndex(event->position());
    // Needed even if the same cell stays highlighted, because its images change from "-Hover" to
    // "-Down".
    update();
}

void WLPathControl::mouseReleaseEvent(QMouseEvent* event) {
    // The cell under the release counts, not the one pressed; releasing outside the cells leaves
    // the path alone. Handlers of pathChanged run while _MouseDown is still true.
    const QString hit = hitSubpath(event->position());
    if (!hit.isEmpty()) setPath(hit);
    _MouseDown = false;
    update();
}

void WLPathControl::mouseMoveEvent(QMouseEvent* event) { updateHitIndex(event->position()); }

void WLPathControl::enterEvent(QEnterEvent* event) { updateHitIndex(event->position()); }

void WLPathControl::leaveEvent(QEvent*) {
    // While a button is held, Qt keeps sending moves to this widget, and those update the
    // highlight.
    if (_MouseDown) return;
    _HighlightPath.clear();
    update();
}

}  // namespace macsorvel
