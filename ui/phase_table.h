#pragma once
// The phase table of the Fourier transform: one line "%15s %8.3f" (group name, phase in
// degrees) per group, edited as text. "Get from Maxent" takes the maximum-entropy engine's
// phases, "Send to Maxent" hands the table to the engine and holds them there.
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

#include "ui/session.h"

namespace pelta {

class TPhaseTable : public QWidget {
  Q_OBJECT
public:
  explicit TPhaseTable(Session& session, QWidget* parent = nullptr);

  // Table -> text.
  void showState();
  // Text -> table (what the user typed); the Fourier spectrum is redrawn when it uses the table.
  void applyText();
  void getFromMaxent();
  void sendToMaxent();

  QPlainTextEdit* PhaseMemo;
  QPushButton *ApplyButton, *GetFromMaxent, *SendToMaxent, *CloseButton;

protected:
  void showEvent(QShowEvent* event) override;

private:
  void buildLayout();
  void connectControls();
  void connectToSession();
  void replotFourier();

  Session& session_;
};

}  // namespace pelta
