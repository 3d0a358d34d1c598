/*
 * Reads and writes typed user defaults under QString keys and emits valueChanged when a write
 * changes what a read returns. The setters all go through store, which reads the value before and
 * after the write to decide; the getters pass the caller's fallback on.
 */
#include "app/settings/user_defaults_controller.hpp"

namespace macsorvel {

bool UserDefaultsController::boolean(const QString& key, bool fallback) const {
    return defaults_.boolean(key.toStdString(), fallback);
}

int64_t UserDefaultsController::integer(const QString& key, int64_t fallback) const {
    return defaults_.integer(key.toStdString(), fallback);
}

double UserDefaultsController::real(const QString& key, double fallback) const {
    return defaults_.real(key.toStdString(), fallback);
}

QStringList UserDefaultsController::stringList(const QString& key, int cap) const {
    QStringList out;
    const auto value = defaults_.object(key.toStdString());
    if (!value) return out;
    const auto* array = value->get<plat::plist::Array>();
    if (!array) return out;
    for (const auto& v : *array) {
        // The cap counts strings taken, not elements seen: with a cap of 2, the array "a", 5, "b",
        // "c" gives "a" and "b".
        if (out.size() >= cap) break;
        if (const auto* s = v.get<std::string>()) out << QString::fromStdString(*s);
    }
    return out;
}

void UserDefaultsController::store(const QString& key, plat::plist::Value value) {
    const std::string k = key.toStdString();
    const auto before = defaults_.object(k);
    defaults_.set(k, std::move(value));
    // Emitted after the write, so a slot that reads the key gets the new value, and one that
    // writes the same value back causes no further signal.
    if (before != defaults_.object(k)) emit valueChanged(key);
}

void UserDefaultsController::setBoolean(const QString& key, bool value) { store(key, value); }
void UserDefaultsController::setInteger(const QString& key, int64_t value) { store(key, value); }
void UserDefaultsController::setReal(const QString& key, double value) { store(key, value); }

void UserDefaultsController::setStringList(const QString& key, const QStringList& value) {
    plat::plist::Array array;
    for (const QString& s : value) array.emplace_back(s.toStdString());
    store(key, std::move(array));
}

}  // namespace macsorvel
