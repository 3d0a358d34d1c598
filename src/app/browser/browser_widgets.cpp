/*
 * Supplies the drawing, menus and drag handling of the browser's widgets. The tree and table views
 * choose a context menu by what is selected and can pass their drags to hooks set from outside,
 * while the desktop button accepts local files dropped on it and reports them by a signal.
 * CenterSizeInRect is the shared geometry, used for the icons in rows and for the picture on the
 * button. Texts are translated by a localizer that gets the existing text as its key. The remote
 * desktop's picture is a single image shared by the whole process.
 */
#include "app/browser/browser_widgets.hpp"

#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGraphicsDropShadowEffect>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>

#include <algorithm>
#include <cmath>

#include "app/browser/drag_out.hpp"
#include "app/browser/peer_places.hpp"
#include "model/remote_item.hpp"
#include "model/win_path.hpp"

namespace macsorvel {

// Centres size in rect, scaled to the largest fit that keeps its proportions. 200 by 100 in a 100
// by 100 square at the origin has factors 0.5 and 1; the smaller wins and the result is 100 by 50
// at (0, 25). Without force, a size smaller than rect both ways is centred unscaled: 10 by 20
// lands at (45, 40), while force enlarges it to 50 by 100 at (25, 0).
QRectF CenterSizeInRect(QSizeF size, QRectF rect, bool force) {
    const double w = size.width(), h = size.height();
    const double W = rect.width(), H = rect.height();
    if (!force && W > w && H > h) return QRectF(rect.x() + (W - w) * 0.5, rect.y() + (H - h) * 0.5, w, h);
    // A zero width or height gets the factor 0 instead of a division by zero, and the result then
    // has no area.
    const float sx = w != 0 ? static_cast<float>(W / w) : 0.0f;
    const float sy = h != 0 ? static_cast<float>(H / h) : 0.0f;
    if (sy > sx) return QRectF(rect.x(), rect.y() + (H - h * sx) * 0.5, W, h * sx);
    return QRectF(rect.x() + (W - w * sy) * 0.5, rect.y(), w * sy, H);
}

// Formats numbers as sizes, passes strings through unchanged and gives an empty string for other
// types.
QString WLFileSizeFormatter::stringForObjectValue(const QVariant& value) const {
    const int type = value.typeId();
    const bool number = type == QMetaType::Int || type == QMetaType::UInt || type == QMetaType::LongLong ||
                        type == QMetaType::ULongLong || type == QMetaType::Double || type == QMetaType::Float ||
                        type == QMetaType::Long || type == QMetaType::ULong;
    if (!number) return type == QMetaType::QString ? value.toString() : QString();
    static const char* const kUnits[] = {"%.*f bytes", "%.*f KB", "%.*f MB", "%.*f GB", "%.*f TB"};
    float size = value.toFloat();
    int index = 0;
    // Four steps at most, because kUnits ends at index 4; larger sizes stay in TB. 1023 remains
    // bytes, while 1024 becomes 1 KB.
    for (int i = 0; i < 4 && size * (1.0f / 1024.0f) >= 1.0f; ++i) {
        size *= 1.0f / 1024.0f;
        ++index;
    }
    // Shows decimals only if the size, cut to hundredths, has some. 2048 gives 200, remainder 0,
    // hence "2 KB"; 1536 gives 150, remainder 50, hence "1.50 KB"; 1028 is about 1.0039, cut to
    // 100, hence "1 KB".
    const int precision = static_cast<long long>(size * 100.0f) % 100 == 0 ? 0 : 2;
    // The pattern, placeholder included, is what the localizer gets to look up.
    QString format = QString::fromLatin1(kUnits[index]);
    if (localize_) format = localize_(format);
    // The unit format is applied with its precision; the localized text keeps the placeholder.
    const QString number_ = QString::number(static_cast<double>(size), 'f', precision);
    QString out = format;
    out.replace("%.*f", number_);
    return out;
}

QRectF WLHybridTableViewCell::imageFrameForCellFrame(QRectF frame, QSizeF imageSize) {
    if (imageSize.isEmpty()) return QRectF();
    // Rounding up keeps the offset whole: a 16 high image in a 17 high frame sits 1 down, not 0.5.
    return QRectF(frame.x() + kIconMargin, frame.y() + std::ceil((frame.height() - imageSize.height()) * 0.5),
                  imageSize.width(), imageSize.height());
}

// The icon's place is a square as high as the row, one margin in from the left, then shrunk by the
// inset on all four sides.
QRectF WLHybridTableViewCell::iconSquare(QRectF frame) const {
    const double side = frame.height();
    return QRectF(frame.x() + kIconMargin, frame.y(), side, side)
        .adjusted(iconInset_.width(), iconInset_.height(), -iconInset_.width(), -iconInset_.height());
}

// Skips the icon square and a margin on either side of it, so a 20 high row starts its text 20
// plus two margins in. This has to agree with iconSquare, or text and icon overlap.
QRectF WLHybridTableViewCell::textFrame(QRectF frame) {
    const double cut = frame.height() + 2 * kIconMargin;
    return frame.adjusted(cut, 0, 0, 0);
}

void WLHybridTableViewCell::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QIcon icon = qvariant_cast<QIcon>(index.data(Qt::DecorationRole));
    // Rows without an icon are left to the base class, which starts their text at its usual place.
    if (icon.isNull()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    const QRectF frame = option.rect;
    // Row background (selection, hover) from the style, then icon and text side by side.
    const QString text = opt.text;
    opt.text.clear();
    opt.icon = QIcon();
    opt.features &= ~QStyleOptionViewItem::HasDecoration;
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, widget);
    const QRectF square = iconSquare(frame);
    const QSize actual = icon.actualSize(square.size().toSize());
    // actualSize can be smaller than the square asked for; force makes the target fill the square
    // as far as the icon's proportions allow.
    icon.paint(painter, CenterSizeInRect(QSizeF(actual), square, true).toRect());
    opt.rect = textFrame(frame).toRect();
    opt.text = text;
    // The view uses the same painter for other cells, so the font and pen set here must not leak
    // out.
    painter->save();
    painter->setFont(opt.font);
    painter->setPen(opt.palette.color((opt.state & QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Text));
    // Cutting in the middle keeps both the start of a file name and its extension readable.
    painter->drawText(opt.rect, Qt::AlignLeft | Qt::AlignVCenter, opt.fontMetrics.elidedText(opt.text, Qt::ElideMiddle, opt.rect.width()));
    painter->restore();
}

QSize WLHybridTableViewCell::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QSize s = QStyledItemDelegate::sizeHint(option, index);
    return QSize(s.width() + static_cast<int>(kIconMargin), s.height());
}

QWidget* WLHybridTableViewCell::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                             const QModelIndex& index) const {
    QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
    // The editor takes the model's font, so a name looks the same while it is edited. The base
    // class may return no editor, hence the check.
    if (const QVariant font = index.data(Qt::FontRole); editor && font.isValid()) editor->setFont(qvariant_cast<QFont>(font));
    return editor;
}

void WLHybridTableViewCell::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                                 const QModelIndex& index) const {
    QStyledItemDelegate::updateEditorGeometry(editor, option, index);
    // Follows the same split as paint: with an icon the editor covers the text area alone, without
    // one it keeps the base geometry.
    if (qvariant_cast<QIcon>(index.data(Qt::DecorationRole)).isNull()) return;
    editor->setGeometry(textFrame(QRectF(option.rect)).toRect());
}

namespace {

// Rows as high as their view says, unless the model gives its rows a height of its own.
class ViewRowHeightDelegate : public QStyledItemDelegate {
public:
    // The view is the delegate's parent as well as its reference, so the delegate is deleted with
    // the view; setItemDelegate alone would not take ownership. The cast is there because a parent
    // cannot be const.
    ViewRowHeightDelegate(const WLOutlineView& view) : QStyledItemDelegate(const_cast<WLOutlineView*>(&view)), view_(view) {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize s = QStyledItemDelegate::sizeHint(option, index);
        // The height is read from the view each time, so setRowHeight has nothing to pass on to
        // the delegate.
        if (!index.data(Qt::SizeHintRole).isValid()) s.setHeight(view_.rowHeight());
        return s;
    }

private:
    const WLOutlineView& view_;
};

}  // namespace

WLOutlineView::WLOutlineView(QWidget* parent) : QTreeView(parent) {
    setItemDelegate(new ViewRowHeightDelegate(*this));
    // The view then measures one row and uses its height for all, which saves asking for each row
    // in long lists.
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    header()->setSectionsMovable(true);
    header()->setFirstSectionMovable(false);
    // A move to the first place is put back: the name column stays first. The first column
    // itself going back there is let through.
    connect(header(), &QHeaderView::sectionMoved, this, [this](int logical, int from, int to) {
        if (reverting_ || logical == 0 || userCanMoveColumn(from, to)) return;
        reverting_ = true;
        // moveSection takes visual positions: a column dragged from 2 to 0 is moved from 0 back to
        // 2. That emits sectionMoved again, and reverting_ keeps the handler from answering its
        // own move.
        header()->moveSection(to, from);
        reverting_ = false;
    });
}

// Replaces texts in place, submenus included, using the current text as the key. A second run
// would look up text that is already translated. Items without text, such as plain separators, are
// skipped.
void WLOutlineView::localizeMenu(QMenu* menu, const Localizer& localize) {
    if (!menu || !localize) return;
    for (QAction* item : menu->actions()) {
        if (!item->text().isEmpty()) item->setText(localize(item->text()));
        if (QMenu* sub = item->menu()) localizeMenu(sub, localize);
    }
}

void WLOutlineView::awakeFromNib(const Localizer& localize) {
    for (QMenu* m : {menuForEmptySelection, menuForSingleSelection, menuForMultipleSelection}) localizeMenu(m, localize);
    setRowHeight(kRowHeight);
    // Column titles live in the model, so it must be set before this call for them to be
    // translated; menus and row height do not depend on it.
    if (!localize || !model()) return;
    for (int c = 0; c < model()->columnCount(); ++c) {
        const QString title = model()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
        if (!title.isEmpty()) model()->setHeaderData(c, Qt::Horizontal, localize(title), Qt::DisplayRole);
    }
}

void WLOutlineView::setRowHeight(int height) {
    if (height == rowHeight_ || height <= 0) return;
    rowHeight_ = height;
    // A new layout makes the view ask the delegate for row heights again.
    doItemsLayout();
}

// Opens the name editor on a top-level row and tells whether it opened. It refuses when the view
// is hidden or disabled, the row does not exist or the model does not allow editing the name.
bool WLOutlineView::editName(int row) {
    if (!isVisible() || !isEnabled() || !model()) return false;
    const QModelIndex index = model()->index(row, 0);
    if (!index.isValid() || !(model()->flags(index) & Qt::ItemIsEditable)) return false;
    scrollTo(index);
    setCurrentIndex(index);
    // The editor selects the whole name as it opens.
    return edit(index, QAbstractItemView::AllEditTriggers, nullptr);
}

QMenu* WLOutlineView::menuForSelection() const {
    // selectedRows counts rows, not cells, so one file selected across several columns counts as
    // 1.
    const int n = selectionModel() ? static_cast<int>(selectionModel()->selectedRows().size()) : 0;
    if (n == 0) return menuForEmptySelection;
    return n == 1 ? menuForSingleSelection : menuForMultipleSelection;
}

void WLOutlineView::contextMenuEvent(QContextMenuEvent* event) {
    if (QMenu* menu = menuForEvent(event)) menu->popup(event->globalPos());
}

void WLOutlineView::startDrag(Qt::DropActions supportedActions) {
    // A dragStarter, when set, takes over the whole drag, including building its data.
    if (dragStarter) dragStarter(supportedActions);
    else QTreeView::startDrag(supportedActions);
}

WLTableView::WLTableView(QWidget* parent) : QTableView(parent) {
    verticalHeader()->setDefaultSectionSize(kRowHeight);
    verticalHeader()->hide();
    // startDrag depends on this: selectedRows reports only rows that are selected across all
    // columns.
    setSelectionBehavior(QAbstractItemView::SelectRows);
}

void WLTableView::awakeFromNib(const Localizer& localize) {
    localizeMenu(menuForEmptySelection, localize);
    localizeMenu(menuForSelection_, localize);
    verticalHeader()->setDefaultSectionSize(kRowHeight);
}

QMenu* WLTableView::menuForSelection() const {
    const bool any = selectionModel() && selectionModel()->hasSelection();
    return any ? menuForSelection_ : menuForEmptySelection;
}

void WLTableView::contextMenuEvent(QContextMenuEvent* event) {
    if (QMenu* menu = menuForEvent(event)) menu->popup(event->globalPos());
    else QTableView::contextMenuEvent(event);
}

QMimeData* WLTableView::dragData(const QModelIndexList& rows) { return model()->mimeData(rows); }

void WLTableView::startDrag(Qt::DropActions supportedActions) {
    const QModelIndexList rows = selectionModel()->selectedRows();
    if (rows.isEmpty()) return;
    QMimeData* data = dragData(rows);
    // A model or dragData that offers no data cancels the drag before a QDrag exists.
    if (!data) return;
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    // The end is reported after execDragOut has returned, with the cursor's position at that
    // moment and the action it gave back.
    const Qt::DropAction result = execDragOut(drag, supportedActions, defaultDropAction());
    draggedImageEndedAt(QCursor::pos(), result);
}

void WLTableView::draggedImageEndedAt(const QPoint& endPoint, Qt::DropAction operation) {
    if (tableViewDraggedImageEndedAt) tableViewDraggedImageEndedAt(*this, endPoint, operation);
}

WLDesktopButton::WLDesktopButton(QWidget* parent) : QPushButton(parent) {
    setAcceptDrops(true);
    // The picture seems to lie on the window: a soft black shadow all round its rounded frame.
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(kShadowBlurRadius);
    shadow->setColor(Qt::black);
    shadow->setOffset(0, 0);
    setGraphicsEffect(shadow);
}

QPainterPath WQDesktopButtonCell::roundedPathInRect(const QRectF& rect, qreal r) {
    // Four quarter circles, one per corner, joined by the straight edges between them.
    const qreal x = rect.x(), y = rect.y(), w = rect.width(), h = rect.height(), d = 2 * r;
    QPainterPath path;
    // Qt counts angles counter-clockwise from three o'clock. The path starts at the top of the
    // upper left circle (90) and runs down the left side, along the bottom and up the right; arcTo
    // adds the straight edge to each next arc, and closeSubpath the top one. In a 100 by 60 rect
    // at the origin with radius 5, the lower right circle's box starts at (90, 50). The radius
    // must not exceed half the shorter side, or the arcs overlap.
    path.arcMoveTo(x, y, d, d, 90);
    path.arcTo(x, y, d, d, 90, 90);
    path.arcTo(x, y + h - d, d, d, 180, 90);
    path.arcTo(x + w - d, y + h - d, d, d, 270, 90);
    path.arcTo(x + w - d, y, d, d, 0, 90);
    path.closeSubpath();
    return path;
}

// The peer's items dragged from this process offer a file list as well; taking it would
// download them only to copy them back.
static bool isPeerItemsDrag(const QMimeData* data) { return data->hasFormat(zem::kRemoteItemsPasteboardType); }

void WLDesktopButton::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls() && !isPeerItemsDrag(event->mimeData())) {
        // The drop is offered as a copy, whatever action the source proposed.
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void WLDesktopButton::dropEvent(QDropEvent* event) {
    if (isPeerItemsDrag(event->mimeData())) {
        event->ignore();
        return;
    }
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile()) paths << url.toLocalFile();
    // Links that are not local files were left out above, and no signal is sent if none remain.
    if (!paths.isEmpty()) emit didAcceptFiles(paths);
    event->acceptProposedAction();
}

// Fills numbered places: "%{value1}@ of %{value2}@" with "3" and "10" gives "3 of 10". The number
// is a single digit, so nine values at most can be reached. A place numbered 0 or beyond the list
// is copied as it stands, and inserted values are not searched for places themselves.
QString displayPattern(const QString& pattern, const QStringList& values) {
    QString out;
    for (qsizetype i = 0; i < pattern.size();) {
        // "%{value" n "}@": ten characters.
        if (pattern.mid(i, 7) == "%{value" && pattern.mid(i + 8, 2) == "}@" && pattern[i + 7].isDigit()) {
            const int n = pattern[i + 7].digitValue();
            if (n >= 1 && n <= values.size()) {
                out += values[n - 1];
                i += 10;
                continue;
            }
        }
        out += pattern[i++];
    }
    return out;
}

void WLDesktopButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the one-pixel outline on whole pixels and inside the widget.
    const QPainterPath rounded = WQDesktopButtonCell::roundedPathInRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5.0);
    painter.setClipPath(rounded);
    // Without the peer's picture the button shows the default desktop rather than an empty box.
    static const QPixmap fallback = QPixmap::fromImage(namedImage("Desktop_Mac"));
    const QPixmap& shown = image_.isNull() ? fallback : image_;
    // force scales the picture up or down to the button; if the proportions differ, a strip on two
    // sides stays uncovered.
    if (!shown.isNull()) painter.drawPixmap(CenterSizeInRect(QSizeF(shown.size()), QRectF(rect()), true), shown, QRectF(shown.rect()));
    // The clip cuts the picture's corners, but it would also cut off the outer half of the
    // outline, so it ends before the outline is drawn.
    painter.setClipping(false);
    painter.setPen(QPen(Qt::gray, 1.0));
    painter.drawPath(rounded);
}

void WLColorView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    // Only the area to be repainted is filled, while the frame is drawn for the whole widget so
    // that its edges stay in place.
    painter.fillRect(event->rect(), fillColor());
    painter.setPen(Qt::gray);
    painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

namespace {
// Created on first use and shared by all WLRemoteDesktop objects, so a new picture shows in each
// of them at the next call of image.
QImage& sharedRemoteDesktopPicture() {
    static QImage picture;
    return picture;
}
}  // namespace

QImage WLRemoteDesktop::remoteDesktopPicture() { return sharedRemoteDesktopPicture(); }

// A QImage can refer to a buffer it does not own; copy gives the stored one its own pixels, so the
// caller may free its buffer. Setting a null image makes image fall back to the named icon.
void WLRemoteDesktop::setRemoteDesktopPicture(const QImage& picture) { sharedRemoteDesktopPicture() = picture.copy(); }

QImage WLRemoteDesktop::image() const {
    const QImage& picture = sharedRemoteDesktopPicture();
    return picture.isNull() ? namedImage(imageName()) : picture;
}

QString WLRemoteShortCut::stringValue() const {
    // The name is worked out from the path at each call and is empty when the path has no last
    // component.
    return QString::fromStdString(zem::lastPathComponent(path_.toStdString(), windowsStyle_).value_or(""));
}

}  // namespace macsorvel
