#pragma once
// Small views the browser window and the drop shelf are built from: the icon-and-text cell,
// the outline and table views with menus chosen by the selection, the desktop button, the
// coloured panel, the byte-count formatter and the sidebar's place items.

#include <QHeaderView>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QPainterPath>
#include <QPushButton>
#include <QRectF>
#include <QSizeF>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTreeView>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <memory>

namespace macsorvel {

// Localises a text by key; identity when the caller has no strings table.
using Localizer = std::function<QString(const QString&)>;

// Fits a size into a rectangle. Without force, a size smaller than the rectangle both ways is
// centred unscaled; otherwise it is scaled to fit, keeping its proportions, and centred.
QRectF CenterSizeInRect(QSizeF size, QRectF rect, bool force);

// Byte counts as "1023 bytes", "1.50 KB", "1 MB" ... up to TB. A string is returned as it
// is, any other non-number gives a null string.
class WLFileSizeFormatter {
public:
    explicit WLFileSizeFormatter(Localizer localize = {}) : localize_(std::move(localize)) {}
    QString stringForObjectValue(const QVariant& value) const;

private:
    Localizer localize_;
};

// The value transformer the status bar's free space goes through: a size in bytes as the
// formatter writes it. One way only.
class WLFileSizeTransformer {
public:
    static bool allowsReverseTransformation() { return false; }
    QString transformedValue(const QVariant& value) const { return WLFileSizeFormatter(localize_).stringForObjectValue(value); }
    explicit WLFileSizeTransformer(Localizer localize = {}) : localize_(std::move(localize)) {}

private:
    Localizer localize_;
};

// A display pattern: "%{value1}@" ... "%{value9}@" replaced by the values, in one pass (a
// value that itself reads "%{value2}@" stays as it is).
QString displayPattern(const QString& pattern, const QStringList& values);

// The value holder a hybrid cell shows: a name and an icon.
struct WLHybridTableViewCellObject {
    QString stringValue;
    QIcon image;
};

// Icon at the left in a square as tall as the row, the text after it.
class WLHybridTableViewCell : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    static constexpr double kIconMargin = 3.0;
    QSizeF iconInset() const { return iconInset_; }
    void setIconInset(QSizeF inset) { iconInset_ = inset; }
    // Where an image of the given size sits in a cell frame (the zero rectangle without one).
    static QRectF imageFrameForCellFrame(QRectF frame, QSizeF imageSize);
    // The square the icon is fitted into, and the rest given to the text.
    QRectF iconSquare(QRectF frame) const;
    static QRectF textFrame(QRectF frame);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // A name is edited where its text is drawn (right of the icon), in the font it is drawn in.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    QSizeF iconInset_{0, 0};
};

// Outline view: a context menu for no, one or several selected rows, 22-point rows (for a
// model that gives its rows no height of its own), and no column may be moved to the first place.
class WLOutlineView : public QTreeView {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 22;
    explicit WLOutlineView(QWidget* parent = nullptr);
    QMenu* menuForEmptySelection = nullptr;
    QMenu* menuForSingleSelection = nullptr;
    QMenu* menuForMultipleSelection = nullptr;
    QMenu* menuForSelection() const;
    // The menu a right click shows: by the number of selected rows.
    QMenu* menuForEvent(const QContextMenuEvent*) const { return menuForSelection(); }
    // Once the menus are in place: their titles and the column titles translated, 22-point rows.
    void awakeFromNib(const Localizer& localize);
    // Every titled item translated, submenus too.
    static void localizeMenu(QMenu* menu, const Localizer& localize);
    int rowHeight() const { return rowHeight_; }
    void setRowHeight(int height);
    // Opens the editor on the name column (column 0) of a row, its text selected; false when
    // the list cannot edit there (not shown, waiting for a listing, or the cell is read-only).
    bool editName(int row);
    bool isEditing() const { return state() == QAbstractItemView::EditingState; }
    static bool userCanMoveColumn(int from, int to) { return from != to && to != 0; }
    // Makes and runs the drag of the selected rows, in place of the view's own. The view
    // starts it (past the drag distance from a press on a row) and puts its press and
    // selection state back once the drag has ended, which takes the button's release.
    std::function<void(Qt::DropActions)> dragStarter;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;

private:
    bool reverting_ = false;
    int rowHeight_ = kRowHeight;
};

// Table view: a context menu with or without a selection, 22-point rows, and the data source
// told when a drag that started here ends (the drop shelf removes what was moved away).
class WLTableView : public QTableView {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 22;
    explicit WLTableView(QWidget* parent = nullptr);
    QMenu* menuForEmptySelection = nullptr;
    QMenu* menuForSelection_ = nullptr;
    QMenu* menuForSelection() const;
    // The menu a right click shows: the selection menu when any row is selected.
    QMenu* menuForEvent(const QContextMenuEvent*) const { return menuForSelection(); }
    // Once the menus are in place: their titles translated, 22-point rows.
    void awakeFromNib(const Localizer& localize);
    static void localizeMenu(QMenu* menu, const Localizer& localize) { WLOutlineView::localizeMenu(menu, localize); }
    // A drag that began here ended with `operation` at `endPoint` (global): the data source
    // hears of it when it listens.
    void draggedImageEndedAt(const QPoint& endPoint, Qt::DropAction operation);
    // The data source's drag-end hook; unset when it has none.
    std::function<void(WLTableView& table, const QPoint& endPoint, Qt::DropAction operation)> tableViewDraggedImageEndedAt;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    // Drags the selected rows (what dragData gives for them), then tells the data source how
    // the drag ended (draggedImageEndedAt).
    void startDrag(Qt::DropActions supportedActions) override;
    // The data a drag of these rows carries (nullptr: no drag): the model's, by default.
    virtual QMimeData* dragData(const QModelIndexList& rows);
};

// The peer's desktop picture as a rounded button that accepts dropped local files.
// The desktop button's outline: a rectangle with its corners rounded by quarter circles.
struct WQDesktopButtonCell {
    static QPainterPath roundedPathInRect(const QRectF& rect, qreal radius);
};

class WLDesktopButton : public QPushButton {
    Q_OBJECT
public:
    static constexpr qreal kShadowBlurRadius = 8.0;
    explicit WLDesktopButton(QWidget* parent = nullptr);
    // Once the button is in place: its menu's titles translated (it takes file drops from the start).
    void awakeFromNib(const Localizer& localize) { localizeMenu(menu(), localize); }
    static void localizeMenu(QMenu* menu, const Localizer& localize) { WLOutlineView::localizeMenu(menu, localize); }
    void setImage(const QPixmap& image) { image_ = image; update(); }
    const QPixmap& image() const { return image_; }

signals:
    void didAcceptFiles(const QStringList& localPaths);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap image_;
};

// A plain panel in the browser's blue-grey with a grey border.
class WLColorView : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    static QColor fillColor() { return QColor::fromRgbF(0.69f, 0.74f, 0.8f, 1.0f); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Sidebar place items: a folder of the peer with its title and image name.
class WLRemoteShortCut {
public:
    WLRemoteShortCut(QString path, bool windowsStyle) : path_(std::move(path)), windowsStyle_(windowsStyle) {}
    virtual ~WLRemoteShortCut() = default;
    QString filePath() const { return path_; }
    virtual QString stringValue() const;
    virtual QString imageName() const { return {}; }
    virtual std::unique_ptr<WLRemoteShortCut> clone() const { return std::make_unique<WLRemoteShortCut>(*this); }

protected:
    QString path_;
    bool windowsStyle_;
};

class WLRemoteDesktop : public WLRemoteShortCut {
public:
    WLRemoteDesktop(QString path, bool windowsStyle, uint8_t remoteOSVersion)
        : WLRemoteShortCut(std::move(path), windowsStyle), remoteOSVersion_(remoteOSVersion) {}
    uint8_t remoteOSVersion() const { return remoteOSVersion_; }
    // The named image for the peer's OS; the wallpaper, once it arrives, is shown instead.
    QString imageName() const override { return remoteOSVersion_ > 7 ? "Desktop_Mac" : "Desktop_Windows"; }
    // The peer's desktop picture, shared by every desktop item (null: none yet); kept as a copy.
    static QImage remoteDesktopPicture();
    static void setRemoteDesktopPicture(const QImage& picture);
    // The picture when one is set, else the named image for the peer's OS.
    QImage image() const;
    std::unique_ptr<WLRemoteShortCut> clone() const override { return std::make_unique<WLRemoteDesktop>(*this); }

private:
    uint8_t remoteOSVersion_;
};

class WLRemoteDocument : public WLRemoteShortCut {
public:
    using WLRemoteShortCut::WLRemoteShortCut;
    QString stringValue() const override { return "Documents"; }
    QString imageName() const override { return "Document Folder"; }
    std::unique_ptr<WLRemoteShortCut> clone() const override { return std::make_unique<WLRemoteDocument>(*this); }
};

class WLRemoteMusic : public WLRemoteShortCut {
public:
    using WLRemoteShortCut::WLRemoteShortCut;
    QString stringValue() const override { return "Music"; }
    QString imageName() const override { return "Music Folder"; }
    std::unique_ptr<WLRemoteShortCut> clone() const override { return std::make_unique<WLRemoteMusic>(*this); }
};

class WLRemotePicture : public WLRemoteShortCut {
public:
    using WLRemoteShortCut::WLRemoteShortCut;
    QString stringValue() const override { return "Pictures"; }
    QString imageName() const override { return "Pictures Folder"; }
    std::unique_ptr<WLRemoteShortCut> clone() const override { return std::make_unique<WLRemotePicture>(*this); }
};

}  // namespace macsorvel
