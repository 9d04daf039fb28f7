#pragma once
// Small pieces every window uses to build its controls and read them back.
#include <QLineEdit>
#include <QLocale>
#include <QString>
#include <optional>
#include <string>

namespace pelta {

inline QString Q(const std::string& s) { return QString::fromStdString(s); }

// The number typed in a field, read in the "C" locale; nullopt when it is not one.
inline std::optional<double> FieldNumber(const QLineEdit* e) {
  bool ok = false;
  const double v = QLocale::c().toDouble(e->text().trimmed(), &ok);
  if (!ok) return std::nullopt;
  return v;
}

// Gives a control the name by which the program's tests find it.
template <class T>
T* Named(T* w, const char* name) {
  w->setObjectName(name);
  return w;
}

}  // namespace pelta
