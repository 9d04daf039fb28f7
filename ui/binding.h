#pragma once
// Ties controls to fields of a record. Each binding writes the field when the user changes
// the control and then calls its `changed` callback; show() writes every bound field back
// into its control without calling any callback. A window declares one line per control:
//
//   bind_.spin(BunchFactor, block.bunch, edited);
//   bind_.number(Bin0, block.bin0, "%g", edited, Positive);
//   bind_.check(KickerNoise, block.kickernoise, edited);
//   bind_.choice({{Diamagnetic, AlphaMethod::Diamagnetic}, {General, AlphaMethod::General}},
//                block.alphamethod, edited);
//
// A field that moves with a selection (the selected histogram's row of a table) is given as
// a function returning a reference to it.
#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QObject>
#include <QSpinBox>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/format.h"
#include "ui/widget_helpers.h"

namespace pelta {

template <class T>
using FieldRef = std::function<T&()>;

// Accepts every number; a number binding may be given a stricter test.
inline bool AnyNumber(double) { return true; }
inline bool Positive(double v) { return v > 0; }

class Binder {
public:
  using Changed = std::function<void()>;

  // `context` owns the connections (normally the window).
  explicit Binder(QObject* context) : context_(context) {}
  Binder(const Binder&) = delete;
  Binder& operator=(const Binder&) = delete;

  // A number typed in a field, shown with the printf `format`. A text that does not read as
  // a number (or fails `accept`) leaves the value unchanged and calls nothing.
  template <class T>
  void number(QLineEdit* edit, FieldRef<T> field, const char* format, Changed changed,
              bool (*accept)(double) = AnyNumber) {
    QObject::connect(edit, &QLineEdit::editingFinished, context_,
                     [this, edit, field, accept, changed = std::move(changed)] {
                       if (showing_) return;
                       const std::optional<double> v = FieldNumber(edit);
                       if (!v || !accept(*v)) return;
                       field() = static_cast<T>(*v);
                       if (changed) changed();
                     });
    // A number longer than its field shows its sign and leading digits, not its last digits.
    shows_.push_back([edit, field, format] {
      edit->setText(Q(Format(format, static_cast<double>(field()))));
      edit->setCursorPosition(0);
    });
  }

  // An integer in a spin box.
  template <class T>
  void spin(QSpinBox* box, FieldRef<T> field, Changed changed) {
    QObject::connect(box, &QSpinBox::valueChanged, context_,
                     [this, field, changed = std::move(changed)](int v) {
                       if (showing_) return;
                       field() = static_cast<T>(v);
                       if (changed) changed();
                     });
    shows_.push_back([box, field] { box->setValue(static_cast<int>(field())); });
  }

  // A check box (or a lone radio button) to a bool or a 0/1 flag; the user's click only.
  template <class T>
  void check(QAbstractButton* box, FieldRef<T> field, Changed changed) {
    QObject::connect(box, &QAbstractButton::clicked, context_,
                     [this, field, changed = std::move(changed)](bool on) {
                       if (showing_) return;
                       field() = static_cast<T>(on);
                       if (changed) changed();
                     });
    shows_.push_back([box, field] { box->setChecked(static_cast<bool>(field())); });
  }

  // Radio buttons, each standing for one value of an enum or integer field.
  template <class T>
  void choice(std::vector<std::pair<QAbstractButton*, T>> buttons, FieldRef<T> field,
              Changed changed) {
    auto shared = std::make_shared<Changed>(std::move(changed));
    for (const auto& [button, value] : buttons) {
      QObject::connect(button, &QAbstractButton::clicked, context_,
                       [this, field, value = value, shared] {
                         if (showing_) return;
                         field() = value;
                         if (*shared) (*shared)();
                       });
    }
    shows_.push_back([buttons, field] {
      for (const auto& [button, value] : buttons) button->setChecked(field() == value);
    });
  }

  // A combo box whose items carry their values as item data (else the index is the value).
  template <class T>
  void combo(QComboBox* box, FieldRef<T> field, Changed changed) {
    QObject::connect(box, &QComboBox::activated, context_,
                     [this, box, field, changed = std::move(changed)](int index) {
                       if (showing_) return;
                       const QVariant data = box->itemData(index);
                       field() = static_cast<T>(data.isValid() ? data.toInt() : index);
                       if (changed) changed();
                     });
    shows_.push_back([box, field] {
      const int value = static_cast<int>(field());
      const int index = box->findData(value);
      box->setCurrentIndex(index >= 0 ? index : value);
    });
  }

  // The same bindings for a field held in a stable place.
  template <class T>
  void number(QLineEdit* e, T& f, const char* format, Changed c,
              bool (*accept)(double) = AnyNumber) {
    number<T>(e, Ref(f), format, std::move(c), accept);
  }
  template <class T>
  void spin(QSpinBox* b, T& f, Changed c) {
    spin<T>(b, Ref(f), std::move(c));
  }
  template <class T>
  void check(QAbstractButton* b, T& f, Changed c) {
    check<T>(b, Ref(f), std::move(c));
  }
  template <class T>
  void choice(std::vector<std::pair<QAbstractButton*, T>> buttons, T& f, Changed c) {
    choice<T>(std::move(buttons), Ref(f), std::move(c));
  }
  template <class T>
  void combo(QComboBox* b, T& f, Changed c) {
    combo<T>(b, Ref(f), std::move(c));
  }

  // Fields -> controls. Signals the controls send meanwhile are ignored by every binding
  // and, through showing(), by the window's own handlers.
  void show() {
    const ShowScope scope(*this);
    for (const auto& s : shows_) s();
  }

  // While a window writes its controls itself: `const auto scope = bind_.scope();`.
  class ShowScope {
  public:
    explicit ShowScope(Binder& b) : b_(b), was_(b.showing_) { b_.showing_ = true; }
    ~ShowScope() { b_.showing_ = was_; }
    ShowScope(const ShowScope&) = delete;
    ShowScope& operator=(const ShowScope&) = delete;

  private:
    Binder& b_;
    bool was_;
  };
  [[nodiscard]] ShowScope scope() { return ShowScope(*this); }
  bool showing() const { return showing_; }

private:
  template <class T>
  static FieldRef<T> Ref(T& f) {
    return [&f]() -> T& { return f; };
  }

  QObject* context_;
  std::vector<std::function<void()>> shows_;
  bool showing_ = false;
};

}  // namespace pelta
