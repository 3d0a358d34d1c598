// A small window that drags local files away the way a file manager does (XDND, with a
// text/uri-list), for the tests that drop files on the application's windows. It prints
// "ready X Y" (its centre on the screen) once shown; a press on it followed by a move starts
// the drag, which is driven by the pointer (xdotool). When the drag ends it prints
// "ended ACTION" (0: refused or cancelled, 1: copied) and quits 5 s later, once the target
// has had the file list.
//
//   xdnd_drag_source X Y FILE...

#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <cstdio>

namespace {

class Source : public QWidget {
public:
    explicit Source(QList<QUrl> urls) : urls_(std::move(urls)) {
        setWindowFlag(Qt::FramelessWindowHint);
        setFixedSize(120, 120);
        setStyleSheet("background: #c04040");
    }

protected:
    void mousePressEvent(QMouseEvent* e) override { press_ = e->position().toPoint(); }
    void mouseMoveEvent(QMouseEvent* e) override {
        if (dragging_ || !(e->buttons() & Qt::LeftButton)) return;
        if ((e->position().toPoint() - press_).manhattanLength() < QApplication::startDragDistance()) return;
        dragging_ = true;
        auto* data = new QMimeData;
        data->setUrls(urls_);
        auto* drag = new QDrag(this);
        drag->setMimeData(data);
        const Qt::DropAction action = drag->exec(Qt::CopyAction, Qt::CopyAction);
        std::printf("ended %d\n", static_cast<int>(action));
        std::fflush(stdout);
        // The target fetches the file list from here after the drop: stay a while to answer.
        QTimer::singleShot(5000, qApp, &QApplication::quit);
    }

private:
    QList<QUrl> urls_;
    QPoint press_;
    bool dragging_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: xdnd_drag_source X Y FILE...\n");
        return 64;
    }
    QList<QUrl> urls;
    for (const QString& f : args.mid(2)) urls << QUrl::fromLocalFile(f);
    Source source(urls);
    source.move(args[0].toInt(), args[1].toInt());
    source.show();
    QTimer::singleShot(300, &source, [&source] {
        const QPoint centre = source.mapToGlobal(source.rect().center());
        std::printf("ready %d %d\n", centre.x(), centre.y());
        std::fflush(stdout);
    });
    return app.exec();
}
