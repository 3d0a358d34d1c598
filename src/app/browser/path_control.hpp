#pragma once
// The path bar under the browser's file list: one cell per component of the peer's current
// folder, from the drive or root down. Hovering highlights a cell, pressing shows the pressed
// look, and releasing over a cell makes that cell's subpath the bar's path.

#include <QColor>
#include <QPixmap>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <vector>

namespace macsorvel {

// Images the bar draws, by name; a name without an image draws nothing.
using NamedImageLookup = std::function<QPixmap(const QString& name)>;

class WLPathControl : public QWidget {
    Q_OBJECT
public:
    // One image drawn by the bar: its name and target rectangle. `flipped` is false only for
    // the separator arrow; `stretched` marks the middle piece drawn to the rectangle's size.
    struct DrawOp {
        QString image;
        QRectF rect;
        bool stretched = false;
        bool operator==(const DrawOp&) const = default;
    };

    explicit WLPathControl(QWidget* parent = nullptr);

    QString path() const { return _Path; }
    void setPath(const QString& path);

    // Peer paths split Windows-style (backslash) or POSIX-style.
    void setWindowsStyle(bool windowsStyle);
    bool windowsStyle() const { return windowsStyle_; }

    // Text width of a component's name; the widget's font by default (tests use a fixed advance).
    void setTextWidth(std::function<double(const QString&)> measure);
    void setImageLookup(NamedImageLookup lookup);

    QStringList components() const;
    // The subpath made of the first k+1 components of the current path.
    QString subpath(int k) const;
    // The cell rectangle of the subpath's last component.
    QRectF calcFrameRectForPath(const QString& subpath) const;
    // The subpath whose cell holds the point, empty when none.
    QString hitSubpath(QPointF point) const;

    QString highlightPath() const { return _HighlightPath; }
    bool mouseIsDown() const { return _MouseDown; }

    // Everything one repaint draws, in order (the background fill and border aside).
    std::vector<DrawOp> drawOperations() const;

    static constexpr double kIconSize = 16.0;
    static constexpr double kGapBetweenIconAndCaption = 4.0;
    static constexpr double kStartPositionOfPathCell = 3.0;
    static constexpr double kLeftMarginOfPathCell = 4.0;
    static constexpr double kRightMarginOfPathCell = 10.0;
    static QColor backgroundColor() { return QColor::fromRgbF(0.839f, 0.867f, 0.898f, 1.0f); }

signals:
    void pathChanged(const QString& path);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    double cellWidth(const QString& name) const;
    QString lastName(const QString& subpath) const;
    QSizeF imageSize(const QString& name) const;
    QString variant(const QString& base, bool highlighted) const;
    void drawPath(std::vector<DrawOp>& ops, const QString& subpath, QRectF rect, bool drawsBackground,
                  bool drawsLeft, bool end) const;
    void updateHitIndex(QPointF point);

    QString _Path;
    QString _HighlightPath;
    bool _MouseDown = false;
    bool windowsStyle_ = false;
    std::function<double(const QString&)> measure_;
    NamedImageLookup images_;
};

}  // namespace macsorvel
