#pragma once
// The shared user-defaults controller: the one place the application's windows read and
// write the view settings through, so that every view showing a setting hears when it
// changes (the view-options panel writes, the browser window follows).

#include <QObject>
#include <QString>
#include <QStringList>

#include "platform/core/user_defaults.hpp"

namespace macsorvel {

class UserDefaultsController : public QObject {
    Q_OBJECT
public:
    explicit UserDefaultsController(plat::UserDefaults& defaults, QObject* parent = nullptr)
        : QObject(parent), defaults_(defaults) {}

    plat::UserDefaults& defaults() const { return defaults_; }

    bool boolean(const QString& key, bool fallback = false) const;
    int64_t integer(const QString& key, int64_t fallback = 0) const;
    double real(const QString& key, double fallback = 0.0) const;
    // An array of strings; other elements are skipped, and at most `cap` are read.
    QStringList stringList(const QString& key, int cap = 64) const;

    // Each setter stores the value and reports the key when the value it answers changed.
    void setBoolean(const QString& key, bool value);
    void setInteger(const QString& key, int64_t value);
    void setReal(const QString& key, double value);
    void setStringList(const QString& key, const QStringList& value);

signals:
    void valueChanged(const QString& key);

private:
    void store(const QString& key, plat::plist::Value value);

    plat::UserDefaults& defaults_;
};

}  // namespace macsorvel
